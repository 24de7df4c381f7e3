/*
 * Four checks and a lower-casing helper judge the paths, file names, codes and digests that go
 * with installed-file records. They keep no state and share only the constant suffix table, so no
 * order of calls is needed. Each check answers false at the first rule broken; IsExecutableKind
 * first passes its text through LowerAsciiPath, whereas IsRecordedSha256 accepts lower case alone.
 */
#include "admin/file_record.h"

#include <array>

#include "foundation/text.h"

namespace nv {

namespace {

// Programs, libraries and drivers, and the files that steer which libraries and runtime Windows
// or .NET load for a program.
constexpr std::array<std::wstring_view, 15> kExecutableSuffixes = {
    L".exe",
    L".dll",
    L".sys",
    L".ocx",
    L".cpl",
    L".com",
    L".scr",
    L".drv",
    L".winmd",
    L".mui",
    L".config",
    L".manifest",
    L".deps.json",
    L".runtimeconfig.json",
    L".runtimeconfig.dev.json",
};

}  // namespace

std::wstring LowerAsciiPath(std::wstring_view path) {
    return AsciiLowered(path);
}

bool IsSafeRecordedPath(std::wstring_view path) {
    // The empty test must come first, because front() is undefined on an empty view.
    if (path.empty() || path.size() > kMaxRecordedPathUnits || path.front() == L'\\')
        return false;
    // Windows also takes "/" as a separator, which the split below would not see, and ":" can mark
    // a drive, as in "C:app.exe".
    if (path.find_first_of(L":/") != std::wstring_view::npos)
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t cut = path.find(L'\\', start);
        const std::wstring_view part =
            path.substr(start, cut == std::wstring_view::npos ? std::wstring_view::npos : cut - start);
        // A trailing backslash ends here too: for "bin\" the cut is 3, start becomes 4, and substr
        // at the very end gives an empty part.
        if (part.empty() || part == L"." || part == L"..")
            return false;
        if (cut == std::wstring_view::npos)
            return true;
        start = cut + 1;
    }
}

bool IsExecutableKind(std::wstring_view name) {
    const std::wstring lower = LowerAsciiPath(name);
    for (std::wstring_view suffix : kExecutableSuffixes) {
        if (lower.ends_with(suffix))
            return true;
    }
    return false;
}

bool IsRecordCode(std::string_view code) {
    if (code.empty() || code.size() > 100 || code == "." || code == "..")
        return false;
    for (char c : code) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

bool IsRecordedSha256(std::string_view text) {
    if (text.size() != 64)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

}  // namespace nv
