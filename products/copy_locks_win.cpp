#include "products/copy_locks.h"

#include <windows.h>

#include <map>
#include <string>

#include "admin/admin_paths.h"
#include "foundation/sha256.h"
#include "foundation/text.h"

namespace nv {

namespace {

// "Local\Norvale.Installer." + what + a digest of the installer folder and the name's own part, so
// that copies of other installer folders (other accounts, test roots side by side) never meet.
std::wstring LockName(const Locations& locations, std::wstring_view what, std::string_view part) {
    const std::string key = WideToUtf8(LowerFullPath(locations.installer)) + "|" + std::string(part);
    const std::string digest = Sha256Hex(key).value_or(std::string());
    return L"Local\\Norvale.Installer." + std::wstring(what) + L"." + Utf8ToWide(digest.substr(0, 32));
}

// Makes the named object; null when it exists already (another holder) or cannot be made.
HANDLE MakeOnly(const std::wstring& name) {
    HANDLE made = CreateMutexW(nullptr, FALSE, name.c_str());
    if (made != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(made);
        return nullptr;
    }
    return made;
}

}  // namespace

std::wstring SingleWindowLockName(const Locations& locations) {
    return LockName(locations, L"Window", "");
}

bool TakeSingleWindowLock(const Locations& locations) {
    // Per installer folder: a process that works for several (tests do) holds each one's own.
    static std::map<std::wstring, HANDLE> held;
    if (locations.installer.empty())
        return false;
    const std::wstring name = SingleWindowLockName(locations);
    HANDLE& lock = held[name];
    if (lock == nullptr)
        lock = MakeOnly(name);
    return lock != nullptr;
}

bool ProductTaskLock::Take(const Locations& locations, std::string_view code) {
    Release();
    if (locations.installer.empty() || code.empty())
        return false;
    handle_ = MakeOnly(LockName(locations, L"Product", code));
    return handle_ != nullptr;
}

void ProductTaskLock::Release() {
    if (handle_ != nullptr)
        CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

}  // namespace nv
