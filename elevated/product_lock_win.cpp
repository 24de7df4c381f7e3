#include "elevated/product_lock.h"

#include <windows.h>
#include <sddl.h>

#include <mutex>

#include "foundation/locations.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace nv {

namespace {

// Owned by the Administrators; only the system and the Administrators may open it at all.
constexpr wchar_t kLockSddl[] = L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)";
constexpr wchar_t kBoundaryName[] = L"Norvale.Installer";
constexpr wchar_t kNamespaceAlias[] = L"NorvaleInstaller";

// Makes or opens the Administrators' private namespace of the locks.
void* ReachLockNamespace(bool make, void* attributes, unsigned long& error) {
    HANDLE boundary = CreateBoundaryDescriptorW(kBoundaryName, 0);
    if (boundary == nullptr) {
        error = ERROR_NOT_SUPPORTED;  // Wine has no boundary descriptors
        return nullptr;
    }
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    HANDLE space = nullptr;
    if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) &&
        AddSIDToBoundaryDescriptor(&boundary, administrators)) {
        space = make ? CreatePrivateNamespaceW(static_cast<SECURITY_ATTRIBUTES*>(attributes), boundary,
                                               kNamespaceAlias)
                     : OpenPrivateNamespaceW(boundary, kNamespaceAlias);
    }
    error = space == nullptr ? GetLastError() : ERROR_SUCCESS;
    DeleteBoundaryDescriptor(boundary);
    return space;
}

// This copy's one handle of the namespace, shared by all its locks and closed with the last of
// them: the namespace can be opened by other copies only while the copy that made it holds it.
struct SharedNamespace {
    std::mutex lock;
    void* space = nullptr;
    int users = 0;
    std::function<void(void*)> close;
};

SharedNamespace& TheNamespace() {
    static SharedNamespace shared;
    return shared;
}

enum class NamespaceAnswer { Held, None, Unreachable };

// Takes a use of this copy's namespace handle, making or opening the namespace the first time.
// None: this computer makes no private namespace (or refuses one for another reason than that it
// exists), so the lock goes by its Global name. Unreachable: the namespace exists but cannot be
// opened.
NamespaceAnswer UseNamespace(const LockNamespaceCalls& calls, SECURITY_ATTRIBUTES& attributes) {
    SharedNamespace& shared = TheNamespace();
    std::lock_guard<std::mutex> guard(shared.lock);
    if (shared.space != nullptr) {
        ++shared.users;
        return NamespaceAnswer::Held;
    }
    // Another copy may close the namespace between a failed make and the open: one more try.
    unsigned long error = ERROR_SUCCESS;
    void* space = nullptr;
    for (int attempt = 0; attempt < 2 && space == nullptr; ++attempt) {
        space = calls.reach(true, &attributes, error);
        if (space == nullptr && error != ERROR_ALREADY_EXISTS)
            return NamespaceAnswer::None;
        if (space == nullptr)
            space = calls.reach(false, &attributes, error);
    }
    if (space == nullptr)
        return NamespaceAnswer::Unreachable;
    shared.space = space;
    shared.users = 1;
    shared.close = calls.close;
    return NamespaceAnswer::Held;
}

void LeaveNamespace() {
    SharedNamespace& shared = TheNamespace();
    std::lock_guard<std::mutex> guard(shared.lock);
    if (shared.users > 0 && --shared.users == 0 && shared.space != nullptr) {
        shared.close(shared.space);
        shared.space = nullptr;
    }
}

}  // namespace

const LockNamespaceCalls& RealLockNamespaceCalls() {
    static const LockNamespaceCalls calls{ReachLockNamespace,
                                          [](void* space) { ClosePrivateNamespace(space, 0); },
                                          kNamespaceAlias, L"Global\\Norvale.Installer.Product."};
    return calls;
}

void ProductLock::Release() {
    if (mutex_ != nullptr) {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
        mutex_ = nullptr;
    }
    if (inNamespace_) {
        LeaveNamespace();
        inNamespace_ = false;
    }
}

std::wstring ProductLockName(std::string_view code) {
    return RealLockNamespaceCalls().globalPrefix + Utf8ToWide(code);
}

bool ProductLocksArePrivate() {
    HANDLE boundary = CreateBoundaryDescriptorW(kBoundaryName, 0);
    if (boundary == nullptr)
        return false;
    DeleteBoundaryDescriptor(boundary);
    return true;
}

std::string TakeProductLock(std::string_view code, ProductLock& lock) {
    return TakeProductLockWith(code, lock, RealLockNamespaceCalls());
}

std::string TakeProductLockWith(std::string_view code, ProductLock& lock, const LockNamespaceCalls& calls) {
    lock.Release();
    const std::string busy = "Refused: another installer is changing " + std::string(code) +
                             " right now. Try again when it has finished. Nothing was changed.";
    const std::string foreign = "Refused: the lock of " + std::string(code) +
                                " was made by another account, so it cannot be changed safely now. Restart "
                                "the computer and try again. Nothing was changed.";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kLockSddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return LogWindowsError("Refused: the lock of " + std::string(code) + " could not be made",
                               GetLastError());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const NamespaceAnswer space = UseNamespace(calls, attributes);
    if (space == NamespaceAnswer::Unreachable) {
        // A lock of the Global name would not meet the copy that holds this product's lock inside it.
        LocalFree(descriptor);
        LogLine("product lock: the locks' private namespace exists but could not be opened");
        return busy;
    }
    const bool inNamespace = space == NamespaceAnswer::Held;
    const std::wstring name =
        inNamespace ? calls.alias + L"\\Product." + Utf8ToWide(code) : calls.globalPrefix + Utf8ToWide(code);
    HANDLE mutex = CreateMutexW(&attributes, FALSE, name.c_str());
    DWORD created = GetLastError();
    LocalFree(descriptor);
    const auto refuse = [&](const std::string& text) {
        if (mutex != nullptr)
            CloseHandle(mutex);
        if (inNamespace)
            LeaveNamespace();
        return text;
    };
    if (mutex == nullptr) {
        LogWindowsError("product lock: " + std::string(code) + " could not be opened", created);
        // Every copy of the installer makes the lock with rights for the Administrators, so a lock
        // that keeps this administrator out was made by another account.
        return refuse(created == ERROR_ACCESS_DENIED ? foreign : busy);
    }
    if (created == ERROR_ALREADY_EXISTS && !IsOwnedByAdministratorsOrSystem(mutex)) {
        LogLine("product lock: the lock of " + std::string(code) +
                " exists and the administrators do not own it");
        return refuse(foreign);
    }
    DWORD wait = WaitForSingleObject(mutex, 0);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED)
        return refuse(busy);
    lock.mutex_ = mutex;
    lock.inNamespace_ = inNamespace;
    return {};
}

}  // namespace nv
