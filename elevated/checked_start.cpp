#include "elevated/checked_start.h"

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
    // Only what Windows loads as code counts: the product writes its own settings, logs and data
    // into its folder, and those must not stop its next start.
    if (!IsExecutableKind(lower) || recorded.contains(lower))
        return FolderEntryVerdict::Fine;
    return FolderEntryVerdict::NotRecorded;
}

}  // namespace nv
