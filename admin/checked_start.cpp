#include "admin/checked_start.h"

#include "admin/file_record.h"

namespace nv {

FolderEntryVerdict JudgeFolderEntry(const std::wstring& relative, std::uint32_t attributes,
                                    const std::unordered_set<std::wstring>& recorded) {
    constexpr std::uint32_t kDirectory = 0x10;
    constexpr std::uint32_t kReparsePoint = 0x400;
    if (attributes & kReparsePoint)
        return FolderEntryVerdict::Link;
    const std::wstring lower = LowerAsciiPath(relative);
    if (lower.ends_with(L".local"))
        return FolderEntryVerdict::LocalName;
    if (attributes & kDirectory)
        return FolderEntryVerdict::Fine;
    // Any file may run code or steer what runs (scripts, modules under other names, settings that
    // name libraries), so a file the download did not bring refuses the start whatever its kind.
    return recorded.contains(lower) ? FolderEntryVerdict::Fine : FolderEntryVerdict::NotRecorded;
}

}  // namespace nv
