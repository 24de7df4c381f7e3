/*
 * Turns a system environment block and an account's folders and names into the block a new process
 * gets. BuildEnvironmentBlock leads: it walks the system entries once, drops the names it fills
 * itself and those on the denied list, appends its own values, then sorts and joins the rest. The
 * search path goes a way of its own: it is picked up during the walk, cut down by
 * SanitizeSystemPath and put back as one entry. Names are compared without regard to ASCII case,
 * as Windows treats variable names without regard to case.
 */
#include "admin/start_environment.h"

#include <algorithm>

#include "foundation/text.h"

namespace nv {

namespace {

// The names the program fills with its own values. The system's TEMP and TMP name the shared
// Windows temporary folder, where every user may plant files for a program that runs as
// administrator to pick up: those get the account's own temporary folder instead.
const wchar_t* const kReplacedNames[] = {L"PATH",      L"USERPROFILE", L"APPDATA",  L"LOCALAPPDATA",
                                         L"HOMEDRIVE", L"HOMEPATH",    L"USERNAME", L"USERDOMAIN",
                                         L"TEMP",      L"TMP"};

// Compares whole NAME=value entries, not names alone. Path=... still comes before PATHEXT=...,
// because '=' sorts before the letters.
bool LessIgnoringAsciiCase(const std::wstring& a, const std::wstring& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](wchar_t x, wchar_t y) { return AsciiLower(x) < AsciiLower(y); });
}

// The name must already be in upper case, as the table is; "Path" would not be found.
bool IsReplacedName(const std::wstring& upperName) {
    return std::any_of(std::begin(kReplacedNames), std::end(kReplacedNames),
                       [&](const wchar_t* name) { return upperName == name; });
}

}  // namespace

// A star counts only at the end, where it makes the pattern a prefix; without it the whole name
// must match. Patterns may be written in any case, because IsDeniedVariable raises both sides.
const std::vector<std::wstring>& DeniedVariablePatterns() {
    static const std::vector<std::wstring> patterns = {L"DOTNET_*",      L"COMPlus_*",
                                                       L"CORECLR_*",     L"COR_*",
                                                       L"ASPNETCORE_*",  L"__COMPAT_LAYER",
                                                       L"_NT_*",         L"OPENSSL_*",
                                                       L"NODE_OPTIONS",  L"JAVA_TOOL_OPTIONS",
                                                       L"_JAVA_OPTIONS", L"JDK_JAVA_OPTIONS",
                                                       L"PYTHON*",       L"NV_*"};
    return patterns;
}

bool IsDeniedVariable(const std::wstring& name) {
    const std::wstring upper = AsciiUppered(name);
    for (const std::wstring& pattern : DeniedVariablePatterns()) {
        const std::wstring p = AsciiUppered(pattern);
        if (!p.empty() && p.back() == L'*') {
            const std::wstring prefix = p.substr(0, p.size() - 1);
            // The bare prefix matches as well: PYTHON* denies PYTHONPATH and also PYTHON itself.
            // complus_x is denied because both sides become COMPLUS_ before the comparison.
            if (upper.size() >= prefix.size() && upper.compare(0, prefix.size(), prefix) == 0)
                return true;
        } else if (upper == p) {
            return true;
        }
    }
    return false;
}

std::wstring TrimPathEntry(const std::wstring& entry) {
    const auto isTrimmed = [](wchar_t c) { return c == L' ' || c == L'"'; };
    std::size_t first = 0;
    while (first < entry.size() && isTrimmed(entry[first]))
        ++first;
    std::size_t last = entry.size();
    while (last > first && isTrimmed(entry[last - 1]))
        --last;
    std::wstring trimmed = entry.substr(first, last - first);
    while (trimmed.size() > 3 && trimmed.back() == L'\\')
        trimmed.pop_back();
    return trimmed;
}

std::wstring SanitizeSystemPath(const std::wstring& path, const std::wstring& windowsFolder) {
    const std::wstring windows = TrimPathEntry(windowsFolder);
    const std::wstring windowsKey = AsciiUppered(windows);
    // These two lead the result whatever the path holds, and they are not checked, so
    // windowsFolder must be right. keys holds the same entries in upper case, for finding
    // duplicates.
    std::vector<std::wstring> kept = {windows + L"\\System32", windows};
    std::vector<std::wstring> keys = {AsciiUppered(kept[0]), windowsKey};
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find(L';', start);
        const std::wstring piece =
            TrimPathEntry(path.substr(start, end == std::wstring::npos ? end : end - start));
        // The test below compares text only, and C:\Windows\..\Tools would pass it though it leads
        // outside. A percent sign marks a variable not yet expanded, whose folder is unknown here.
        const bool unsafe = (piece.size() > 1 && piece.find(L"..") != std::wstring::npos) ||
                            (!piece.empty() && piece.find(L'%') != std::wstring::npos);
        const std::wstring key = AsciiUppered(piece);
        // The backslash right after the prefix is required, or C:\WindowsOld would count as inside
        // C:\Windows.
        const bool inside = key == windowsKey || (key.size() > windowsKey.size() &&
                                                  key.compare(0, windowsKey.size(), windowsKey) == 0 &&
                                                  key[windowsKey.size()] == L'\\');
        if (!unsafe && inside && std::find(keys.begin(), keys.end(), key) == keys.end()) {
            kept.push_back(piece);
            keys.push_back(key);
        }
        if (end == std::wstring::npos)
            break;
        start = end + 1;
    }
    std::wstring joined;
    for (const std::wstring& entry : kept)
        joined += (joined.empty() ? L"" : L";") + entry;
    return joined;
}

std::vector<wchar_t> BuildEnvironmentBlock(const wchar_t* systemBlock, const std::wstring& windowsFolder,
                                           const std::wstring& profile, const std::wstring& roaming,
                                           const std::wstring& local, const std::wstring& accountName,
                                           const std::wstring& accountDomain,
                                           const std::vector<std::wstring>& passThrough) {
    std::vector<std::wstring> entries;
    std::wstring systemPath;
    // Each entry ends in NUL and an empty one ends the block, so the step is the length plus one.
    // A null block is read as having no entries.
    for (const wchar_t* at = systemBlock; at != nullptr && *at != L'\0';) {
        const std::wstring entry = at;
        at += entry.size() + 1;
        // Names that begin with '=' are the hidden entries in which Windows keeps the current
        // folder of each drive, such as =C:=C:\Work.
        if (entry.size() <= 1 || entry[0] == L'=')
            continue;
        const std::size_t equals = entry.find(L'=', 1);
        if (equals == std::wstring::npos)
            continue;
        const std::wstring name = entry.substr(0, equals);
        const std::wstring upper = AsciiUppered(name);
        // Must come before the check below: PATH is itself a replaced name, and its value would be
        // lost with the skipped entry.
        if (upper == L"PATH")
            systemPath = entry.substr(equals + 1);
        if (IsReplacedName(upper) || IsDeniedVariable(name))
            continue;
        entries.push_back(entry);
    }
    entries.push_back(L"Path=" + SanitizeSystemPath(systemPath, windowsFolder));
    if (!profile.empty()) {
        entries.push_back(L"USERPROFILE=" + profile);
        // C:\Users\me gives HOMEDRIVE=C: and HOMEPATH=\Users\me. A profile on a network share has
        // no drive letter and gets neither.
        if (profile.size() > 2 && profile[1] == L':') {
            entries.push_back(L"HOMEDRIVE=" + profile.substr(0, 2));
            entries.push_back(L"HOMEPATH=" + profile.substr(2));
        }
    }
    const std::pair<const wchar_t*, const std::wstring*> own[] = {{L"APPDATA=", &roaming},
                                                                  {L"LOCALAPPDATA=", &local},
                                                                  {L"USERNAME=", &accountName},
                                                                  {L"USERDOMAIN=", &accountDomain}};
    // An empty value leaves the variable out altogether, since the system's own entry of that name
    // was dropped in the walk.
    for (const auto& [name, value] : own) {
        if (!value->empty())
            entries.push_back(name + *value);
    }
    // Without a local folder the child gets no TEMP or TMP from here; the system's shared folder
    // is not put back.
    if (!local.empty()) {
        entries.push_back(L"TEMP=" + local + L"\\Temp");
        entries.push_back(L"TMP=" + local + L"\\Temp");
    }
    // Added as given, past the denied list and without a search for duplicates, so the caller
    // answers for the names and for the NAME=value form.
    for (const std::wstring& entry : passThrough)
        entries.push_back(entry);
    // Windows expects the block sorted by name without regard to case. The stable sort keeps
    // entries that compare equal in the order they were added.
    std::stable_sort(entries.begin(), entries.end(), LessIgnoringAsciiCase);
    std::vector<wchar_t> block;
    for (const std::wstring& entry : entries) {
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    if (block.empty())
        block.push_back(L'\0');
    // The second NUL in a row ends the list: A=1 and B=2 become A=1, NUL, B=2, NUL, NUL.
    block.push_back(L'\0');
    return block;
}

}  // namespace nv
