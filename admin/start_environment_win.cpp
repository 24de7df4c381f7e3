/*
 * Builds the environment for a program started from an elevated one out of the system's variables
 * and the account's own folders, instead of copying this process's variables. MakeStartEnvironment
 * decides whether a block is needed, and BuildAdminEnvironment gathers the inputs from Windows and
 * leaves the filtering to BuildEnvironmentBlock. If the system block can't be had, the result is
 * an empty block and an error text. A missing account name or folder is passed on as an empty
 * string instead.
 */
#include "admin/start_environment.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <mutex>
#include <vector>

#include "foundation/locations.h"
#include "foundation/safe_file.h"

namespace nv {

namespace {

using CreateBlock = BOOL(WINAPI*)(void**, HANDLE, BOOL);
using DestroyBlock = BOOL(WINAPI*)(void*);

// The search is limited to System32, so a userenv.dll beside the program isn't picked up. The
// library is never freed, which keeps the function pointers taken from it valid. A failed load is
// remembered as null and not tried again.
HMODULE UserEnvironmentLibrary() {
    static HMODULE library = nullptr;
    static std::once_flag once;
    std::call_once(once,
                   [] { library = LoadLibraryExW(L"userenv.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); });
    return library;
}

// Gives the path even if the folder doesn't exist, and an empty string on failure. The returned
// buffer has to be freed in both cases, and CoTaskMemFree accepts null.
std::wstring KnownFolderPathUnchecked(const KNOWNFOLDERID& id) {
    PWSTR path = nullptr;
    std::wstring result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path != nullptr)
        result = path;
    CoTaskMemFree(path);
    return result;
}

bool CurrentAccountName(std::wstring& name, std::wstring& domain) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    std::vector<BYTE> buffer(256);
    DWORD size = 0;
    bool ok = GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size);
    // The first call also reports the size needed, so one retry with that size is enough. The
    // error has to be read before another call can replace it.
    if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        buffer.resize(size);
        ok = GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    }
    CloseHandle(token);
    if (!ok)
        return false;
    wchar_t n[256] = {};
    wchar_t d[256] = {};
    DWORD nSize = 256;
    DWORD dSize = 256;
    SID_NAME_USE use;
    // The Sid points into the buffer, which must therefore outlive this call; the token itself is
    // no longer needed.
    if (!LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, n, &nSize, d,
                           &dSize, &use)) {
        return false;
    }
    name = n;
    domain = d;
    return true;
}

}  // namespace

std::vector<wchar_t> BuildAdminEnvironment(std::string& error) {
    HMODULE library = UserEnvironmentLibrary();
    auto create = library ? reinterpret_cast<CreateBlock>(
                                reinterpret_cast<void*>(GetProcAddress(library, "CreateEnvironmentBlock")))
                          : nullptr;
    auto destroy = library ? reinterpret_cast<DestroyBlock>(
                                 reinterpret_cast<void*>(GetProcAddress(library, "DestroyEnvironmentBlock")))
                           : nullptr;
    // Both functions are required before anything is created, so that a block can't be obtained
    // without the means to free it.
    if (create == nullptr || destroy == nullptr) {
        error =
            "Windows' system environment could not be read (userenv.dll), so nothing was started as "
            "administrator.";
        return {};
    }
    void* system = nullptr;
    // Without a token, Windows returns the system variables alone, and FALSE keeps this process's
    // own variables out.
    if (!create(&system, nullptr, FALSE) || system == nullptr) {
        error = "Windows' system environment could not be built (" + std::to_string(GetLastError()) +
                "), so nothing was started as administrator.";
        return {};
    }
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemWindowsDirectoryW(folder, MAX_PATH);
    // On success the length excludes the null, 10 for C:\Windows, so 259 is the most that fits in
    // MAX_PATH. Zero means failure and a larger value means the buffer was too small; both use the
    // default folder.
    const std::wstring windows = length >= 1 && length <= 259 ? std::wstring(folder, length) : L"C:\\Windows";
    std::wstring name, domain;
    if (!CurrentAccountName(name, domain))
        name.clear(), domain.clear();
    std::vector<std::wstring> passThrough;
    // The system block doesn't carry this process's variables, so the hooks have to be added by
    // name. An empty or overlong value is left out whole, not cut short.
    if (IsElevated() && HasTrustedTestHookMutex()) {
        for (const wchar_t* hook :
             {L"NV_INSTALLER_NO_WINDOW", L"NV_INSTALLER_ROOT", L"NV_INSTALLER_RELEASE_KEY",
              L"NV_INSTALLER_UNINSTALL_KEY", L"NV_INSTALLER_RUN_KEY"}) {
            const std::wstring value = ReadTestHook(hook);
            if (!value.empty() && value.size() <= 2047)
                passThrough.push_back(std::wstring(hook) + L"=" + value);
        }
    }
    std::vector<wchar_t> block = BuildEnvironmentBlock(
        static_cast<const wchar_t*>(system), windows, KnownFolderPathUnchecked(FOLDERID_Profile),
        KnownFolderPathUnchecked(FOLDERID_RoamingAppData), KnownFolderPathUnchecked(FOLDERID_LocalAppData),
        name, domain, passThrough);
    // BuildEnvironmentBlock reads from this memory, so it is released only after that call; the
    // vector has its own storage.
    destroy(system);
    return block;
}

StartEnvironment MakeStartEnvironment() {
    StartEnvironment environment;
    if (IsStrictMode()) {
        environment.block = BuildAdminEnvironment(environment.error);
        // An empty block without this flag means that the child inherits, so callers must check
        // failed before they use the block.
        environment.failed = environment.block.empty();
    }
    return environment;
}

}  // namespace nv
