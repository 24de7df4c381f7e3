/*
 * Works out the program's folders on Windows and guards the variables that tests use to redirect
 * them. ResolveLocations first asks ReadTestHook for a test root and turns to the known folders
 * only when it gets no usable one. Each hook read passes the process-wide off flag first, then, in
 * an elevated process, a check of who owns a named mutex, and only then reaches the environment.
 * Failures come back as empty strings or false, so callers have to test for empty before building
 * a path.
 */
#include <windows.h>
#include <aclapi.h>
#include <shlobj.h>

#include "foundation/locations.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"
#include "foundation/version.h"

namespace nv {
namespace {

// The Global prefix makes one mutex visible to every session, so its holder may run in a different
// session from this process.
constexpr wchar_t kTestHookMutexName[] = L"Global\\Norvale.Installer.TestHooks";
// The root's limit: a root of 260 characters or more is not a test root.
constexpr std::size_t kMaxRootLength = 259;
// ReadTestHook's buffer: values of 1 to 1023 characters count.
constexpr DWORD kVariableBuffer = 1024;

}  // namespace

std::wstring KnownFolderPath(const GUID& id) {
    PWSTR path = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &path);
    std::wstring result;
    if (SUCCEEDED(hr) && path != nullptr)
        result = path;
    // The shell asks callers to release the path even when the call fails, so this does not depend
    // on `hr`.
    if (path != nullptr)
        CoTaskMemFree(path);
    return result;
}

std::wstring Locations::ProductFolder(std::string_view code) const {
    // Without a products folder there is no product folder either (never a path at a drive's root).
    // Nor for a text that is not a product code: the code becomes a path part.
    if (products.empty() || !IsProductCode(code))
        return {};
    return products + L"\\" + Utf8ToWide(std::string(code));
}

// Follows the same two rules as ProductFolder, under the machine-wide folder.
std::wstring Locations::ServiceFolder(std::string_view code) const {
    if (programFiles.empty() || !IsProductCode(code))
        return {};
    return programFiles + L"\\" + Utf8ToWide(std::string(code));
}

std::wstring Locations::WorkstationIdFile() const {
    return programData.empty() ? std::wstring() : programData + L"\\workstation.id";
}

// A usable test root replaces all eight folders together, so test and real places never mix. A
// root of 260 to 1023 characters passes ReadTestHook but is ignored here, and the known folders
// are used.
Locations ResolveLocations(bool create) {
    std::wstring root = ReadTestHook(L"NV_INSTALLER_ROOT");
    if (!root.empty() && root.size() <= kMaxRootLength) {
        Locations at = LocationsUnderRoot(root);
        if (create) {
            // The local folder is not in this list, and the roaming one comes about only as the
            // parent of products and installer.
            for (const std::wstring* folder : {&at.products, &at.programFiles, &at.programData, &at.installer,
                                               &at.desktop, &at.startMenu}) {
                SafeMakeFolders(*folder);  // a folder that cannot be made shows up when it is written
            }
        }
        return at;
    }

    Locations at;
    std::wstring roaming = KnownFolderPath(FOLDERID_RoamingAppData);
    if (!roaming.empty()) {
        at.roaming = roaming + L"\\Norvale";
        at.products = at.roaming + L"\\Products";
        at.installer = at.roaming + L"\\Installer";
        // With the known folders, only the user's own products, installer and Start-menu folders
        // are made. The machine-wide ones are just named.
        if (create) {
            SafeMakeFolders(at.products);
            SafeMakeFolders(at.installer);
        }
    }
    std::wstring local = KnownFolderPath(FOLDERID_LocalAppData);
    if (!local.empty())
        at.local = local + L"\\Norvale";
    std::wstring programFiles = KnownFolderPath(FOLDERID_ProgramFiles);
    if (!programFiles.empty())
        at.programFiles = programFiles + L"\\Norvale";
    std::wstring programData = KnownFolderPath(FOLDERID_ProgramData);
    if (!programData.empty())
        at.programData = programData + L"\\Norvale";
    at.desktop = KnownFolderPath(FOLDERID_Desktop);
    std::wstring programs = KnownFolderPath(FOLDERID_Programs);
    if (!programs.empty()) {
        at.startMenu = programs + L"\\Norvale";
        if (create)
            SafeMakeFolders(at.startMenu);
    }
    return at;
}

bool IsOwnedByAdministratorsOrSystem(void* object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD status = GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                   nullptr, nullptr, &descriptor);
    // `owner` points into `descriptor`, so the tests must finish before the descriptor is freed.
    bool trusted =
        status == ERROR_SUCCESS && owner != nullptr &&
        (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsWellKnownSid(owner, WinLocalSystemSid));
    if (descriptor != nullptr)
        LocalFree(descriptor);
    return trusted;
}

bool HasTrustedMutexNamed(const std::wstring& name) {
    // READ_CONTROL is what allows the owner to be read afterwards. A mutex that is absent or may
    // not be opened with these rights counts as not trusted.
    HANDLE mutex = OpenMutexW(SYNCHRONIZE | READ_CONTROL, FALSE, name.c_str());
    if (mutex == nullptr)
        return false;
    const bool trusted = IsOwnedByAdministratorsOrSystem(mutex);
    CloseHandle(mutex);
    return trusted;
}

bool HasTrustedTestHookMutex() {
    return HasTrustedMutexNamed(kTestHookMutexName);
}

std::wstring ReadTestHook(std::wstring_view name) {
    return ReadTestHookGuardedBy(name, kTestHookMutexName);
}

std::wstring ReadTestHookGuardedBy(std::wstring_view name, const std::wstring& mutexName) {
    if (TestHooksOff())
        return {};
    // Asked on every call: the mutex may come and go while the process runs.
    if (IsElevated() && !HasTrustedMutexNamed(mutexName))
        return {};
    return ReadEnvironmentVariable(name);
}

std::wstring ReadEnvironmentVariable(std::wstring_view name) {
    const std::wstring variable(name);
    wchar_t buffer[kVariableBuffer];
    const DWORD length = GetEnvironmentVariableW(variable.c_str(), buffer, kVariableBuffer);
    // On success the length leaves out the terminator; when the buffer is too small it is the room
    // needed, terminator included. So 1023 characters return 1023 and are accepted, while 1024
    // return 1025 and read as empty.
    if (length == 0 || length >= kVariableBuffer)
        return {};
    return std::wstring(buffer, length);
}

bool HasEnvironmentVariable(std::wstring_view name) {
    const std::wstring variable(name);
    // Cleared first so that an error left by an earlier call cannot decide the answer. Only "not
    // found" means absent; any other failure counts as present.
    SetLastError(ERROR_SUCCESS);
    const DWORD size = GetEnvironmentVariableW(variable.c_str(), nullptr, 0);
    return size > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

std::string ComputerName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? WideToUtf8(std::wstring(name, size)) : std::string();
}

std::wstring OwnProgramPath() {
    constexpr DWORD kPathRoom = 520;
    wchar_t path[kPathRoom] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, kPathRoom);
    // A path too long for the buffer is cut and returns the full 520, so that value means
    // truncation and is refused.
    return n > 0 && n < kPathRoom ? std::wstring(path, n) : std::wstring();
}

}  // namespace nv
