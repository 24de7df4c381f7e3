/*
 * Builds the kept program's paths from the user's folders, compares paths as normalized text, and
 * reads the version text beside the program. It also writes or deletes the start-with-Windows
 * value under HKEY_CURRENT_USER. Test hooks can redirect both registry key paths, and each hook is
 * read again on every call, so nothing is cached between calls.
 */
#include <windows.h>

#include <cwctype>

#include "foundation/safe_file.h"
#include "products/keep_stand_in.h"

namespace nv {

KeptPaths GetKeptPaths(const Locations& locations) {
    KeptPaths p;
    const std::wstring folder = locations.ProductFolder("installer");
    p.exe = folder + L"\\Norvale.Installer.exe";
    p.versionFile = folder + L"\\installer.version";
    if (!locations.startMenu.empty())
        p.startMenuLink = locations.startMenu + L"\\Norvale.lnk";
    if (!locations.desktop.empty())
        p.desktopLink = locations.desktop + L"\\Norvale.lnk";
    return p;
}

std::wstring NormalizeFullPath(const std::wstring& path) {
    wchar_t buffer[520] = {};
    const DWORD n = GetFullPathNameW(path.c_str(), 520, buffer, nullptr);
    // The call returns 0 on failure and the needed size when the buffer is too small. Success is
    // therefore 1 to 519 characters, and otherwise the text is used as given.
    std::wstring text = n == 0 || n >= 520 ? path : std::wstring(buffer, n);
    for (wchar_t& c : text) {
        c = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}

// Compares spellings and opens no file, so a link or short name for the same file counts as
// different. Two empty paths are not the same.
bool IsSamePath(const std::wstring& a, const std::wstring& b) {
    return !a.empty() && !b.empty() && NormalizeFullPath(a) == NormalizeFullPath(b);
}

std::wstring ParentFolder(const std::wstring& path) {
    const auto at = path.find_last_of(L"\\/");
    return at == std::wstring::npos ? std::wstring() : path.substr(0, at);
}

std::wstring LastPathPart(const std::wstring& path) {
    const auto at = path.find_last_of(L"\\/");
    return at == std::wstring::npos ? path : path.substr(at + 1);
}

std::string ReadKeptVersion(const KeptPaths& paths) {
    // A version file left behind without its program must not count as a kept version.
    if (GetFileAttributesW(paths.exe.c_str()) == INVALID_FILE_ATTRIBUTES)
        return {};
    std::string bytes;
    if (!ReadWholeFile(paths.versionFile, bytes))
        return {};
    // The cut comes before the trim, so blanks that end up last after the cut are removed too.
    if (bytes.size() > 256)
        bytes.resize(256);
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r' || bytes.back() == ' '))
        bytes.pop_back();
    return bytes;
}

namespace {
std::wstring RunKey() {
    const std::wstring hook = ReadTestHook(L"NV_INSTALLER_RUN_KEY");
    return !hook.empty() && hook.size() <= 255 ? hook : L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
}
}  // namespace

bool SetRunValue(const std::wstring& text) {
    HKEY key = nullptr;
    // Opens the key or creates it when missing, so even a delete needs no earlier set-up.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, RunKey().c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    LSTATUS status;
    if (text.empty()) {
        // A value that is already gone is the wanted state, so deleting twice succeeds both times.
        status = RegDeleteValueW(key, L"Norvale");
        if (status == ERROR_FILE_NOT_FOUND)
            status = ERROR_SUCCESS;
    } else {
        // The size is in bytes and includes the ending null: a text of 2 characters gives (2 + 1)
        // * 2 = 6.
        status = RegSetValueExW(key, L"Norvale", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

std::wstring UninstallKeyPath() {
    const std::wstring hook = ReadTestHook(L"NV_INSTALLER_UNINSTALL_KEY");
    if (!hook.empty() && hook.size() <= 255)
        return hook;
    // With a test root but no usable key hook the result is empty, so a test run is not given the
    // user's real uninstall key.
    if (!ReadTestHook(L"NV_INSTALLER_ROOT").empty())
        return {};
    return L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Norvale.Installer";
}

}  // namespace nv
