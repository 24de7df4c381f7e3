/*
 * Turns a product code into a named mutex, tries to own it at once and hands it to a ProductLock,
 * which gives it up on Release or destruction. A text comes back when the lock is not taken, and
 * the ProductLock is then empty. Windows ties ownership of a mutex to a thread, so Release has to
 * run on the thread that took the lock.
 */
#include "admin/product_lock.h"

#include <windows.h>
#include <sddl.h>

#include "foundation/locations.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace nv {

namespace {

// Owned by the Administrators; only the system and the Administrators may open it at all.
constexpr wchar_t kLockSddl[] = L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)";

}  // namespace

// Ownership is given up before the handle is closed, since closing alone does not release a mutex.
// The null makes a second call, such as the destructor's, do nothing.
void ProductLock::Release() {
    if (mutex_ != nullptr) {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
        mutex_ = nullptr;
    }
}

std::wstring ProductLockName(std::string_view code) {
    return L"Global\\Norvale.Installer.Product." + Utf8ToWide(code);
}

std::string TakeProductLock(std::string_view code, ProductLock& lock) {
    lock.Release();
    const std::string busy = "Refused: another installer is changing " + std::string(code) +
                             " right now. Try again when it has finished. Nothing was changed.";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kLockSddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return LogWindowsError("Refused: the lock of " + std::string(code) + " could not be made",
                               GetLastError());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // Not asked for as initial owner: the wait below settles ownership for a new and an existing
    // mutex alike.
    HANDLE mutex = CreateMutexW(&attributes, FALSE, ProductLockName(code).c_str());
    // Read at once, before LocalFree or another call can change it; success with
    // ERROR_ALREADY_EXISTS means an existing mutex was opened.
    DWORD created = GetLastError();
    LocalFree(descriptor);
    if (mutex == nullptr) {
        // Access denied: a mutex of that name exists whose list keeps this account out.
        LogWindowsError("product lock: " + std::string(code) + " could not be opened", created);
        return busy;
    }
    // Windows ignores the owner and access list passed in when the mutex already exists, so the
    // real owner is checked.
    if (created == ERROR_ALREADY_EXISTS && !IsOwnedByAdministratorsOrSystem(mutex)) {
        CloseHandle(mutex);
        LogLine("product lock: the lock of " + std::string(code) +
                " exists and the administrators do not own it");
        return "Refused: the lock of " + std::string(code) +
               " was made by another account, so it cannot be changed safely now. Restart the computer and "
               "try "
               "again. Nothing was changed.";
    }
    // A wait of zero only tries. WAIT_ABANDONED also gives ownership: the last owner's thread
    // ended without releasing.
    DWORD wait = WaitForSingleObject(mutex, 0);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return busy;
    }
    lock.mutex_ = mutex;
    return {};
}

}  // namespace nv
