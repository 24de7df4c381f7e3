/*
 * Decides, from strings alone, which folder prefix Close may use and which texts and platform the
 * older-versions list needs. The prefix check first measures the path's root, then walks the parts
 * behind it and refuses whatever does not clearly name a folder below that root. The other
 * functions build their result from their arguments and share no state.
 */
#include "app/product_actions.h"

#include "foundation/version.h"

namespace nv {

namespace {

bool IsLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// The length of the root of an absolute path ("C:\" or "\\server\share\"), or 0 when the path
// is not absolute.
std::size_t AbsoluteRootLength(const std::wstring& path) {
    if (path.size() >= 3 && IsLetter(path[0]) && path[1] == L':' && path[2] == L'\\') {
        return 3;
    }
    // For "\\server\share\X" the server ends at 8 and the share at 14, so the root is 15 long.
    // Without a backslash after the share the whole path is root. An empty server or share name
    // gives 0.
    if (path.size() > 2 && path[0] == L'\\' && path[1] == L'\\') {
        const std::size_t server = path.find(L'\\', 2);
        if (server == std::wstring::npos || server == 2) {
            return 0;
        }
        const std::size_t share = path.find(L'\\', server + 1);
        if (share == server + 1) {
            return 0;
        }
        return share == std::wstring::npos ? path.size() : share + 1;
    }
    return 0;
}

}  // namespace

std::optional<std::wstring> CloseWindowsPrefix(const std::wstring& folder) {
    const std::size_t root = AbsoluteRootLength(folder);
    if (root == 0) {
        return std::nullopt;
    }
    // Something beyond the root other than backslashes, and no "." or ".." part that could lead
    // back up to it.
    bool named = false;
    std::size_t start = root;
    // Start may equal the size: then the last part is empty, which names nothing, and the next
    // step ends the loop. "C:\" is such a case and is refused below.
    while (start <= folder.size()) {
        std::size_t end = folder.find(L'\\', start);
        if (end == std::wstring::npos) {
            end = folder.size();
        }
        const std::wstring_view part(folder.data() + start, end - start);
        if (part == L"." || part == L"..") {
            return std::nullopt;
        }
        named = named || !part.empty();
        start = end + 1;
    }
    // A forward slash is refused because the walk above splits only at backslashes and would miss
    // a ".." between slashes.
    if (!named || folder.find(L'/') != std::wstring::npos) {
        return std::nullopt;
    }
    std::wstring prefix = folder;
    for (wchar_t& c : prefix) {
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
    }
    // The closing backslash keeps a neighbour out: without it the prefix for "x" would also match
    // "x2".
    if (prefix.back() != L'\\') {
        prefix.push_back(L'\\');
    }
    return prefix;
}

std::string OlderReleaseNote(const Product& release, std::string_view installedVersion) {
    std::string note;
    // The first 10 characters are the date of a time such as "2026-05-01T10:00:00Z"; a shorter
    // text is left out whole.
    if (release.releasedUtc.size() >= 10) {
        note = "released " + release.releasedUtc.substr(0, 10);
    }
    if (!installedVersion.empty()) {
        if (!note.empty()) {
            note += " \u00b7 ";
        }
        note += CompareVersions(release.version, installedVersion) < 0 ? "older than " : "newer than ";
        note += installedVersion;
    }
    return note;
}

std::string OlderChosenLogLine(std::string_view code, std::string_view version, bool forLinux,
                               std::string_view installedVersion) {
    std::string line = "older version chosen: ";
    line.append(code).append(" ").append(version);
    if (forLinux) {
        line += " (linux)";
    }
    if (!installedVersion.empty()) {
        line.append(" over ").append(installedVersion);
    }
    return line;
}

std::string OlderVersionsPlatform(const Product& product, bool forLinux) {
    // Asked first, so a server gets "linux-x64" even when the product itself names another
    // platform.
    if (forLinux) {
        return "linux-x64";
    }
    if (std::string_view(product.platform).starts_with("linux-")) {
        return product.platform;
    }
    return "win-x64";
}

}  // namespace nv
