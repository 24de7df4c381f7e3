#include "elevated/product_lock.h"

#include <windows.h>
#include <sddl.h>

#include "foundation/locations.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace nv {

namespace {

// Owned by the Administrators; only the system and the Administrators may open it at all.
constexpr wchar_t kLockSddl[] = L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)";
constexpr wchar_t kBoundaryName[] = L"Norvale.Installer";
constexpr wchar_t kNamespaceAlias[] = L"NorvaleInstaller";

// Opens the Administrators' private namespace of the locks, making it when no copy holds it open;
// null where Windows makes no private namespace (Wine has no boundary descriptors).
HANDLE OpenLockNamespace(SECURITY_ATTRIBUTES& attributes) {
    HANDLE boundary = CreateBoundaryDescriptorW(kBoundaryName, 0);
    if (boundary == nullptr)
        return nullptr;
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    HANDLE space = nullptr;
    if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) &&
        AddSIDToBoundaryDescriptor(&boundary, administrators)) {
        // Another copy may close the namespace between a failed make and the open: one more try.
        for (int attempt = 0; attempt < 2 && space == nullptr; ++attempt) {
            space = CreatePrivateNamespaceW(&attributes, boundary, kNamespaceAlias);
            if (space == nullptr && GetLastError() == ERROR_ALREADY_EXISTS)
                space = OpenPrivateNamespaceW(boundary, kNamespaceAlias);
        }
    }
    DeleteBoundaryDescriptor(boundary);
    return space;
}

}  // namespace

void ProductLock::Release() {
    if (mutex_ != nullptr) {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
        mutex_ = nullptr;
    }
    if (namespace_ != nullptr) {
        ClosePrivateNamespace(namespace_, 0);
        namespace_ = nullptr;
    }
}

std::wstring ProductLockName(std::string_view code) {
    return L"Global\\Norvale.Installer.Product." + Utf8ToWide(code);
}

bool ProductLocksArePrivate() {
    HANDLE boundary = CreateBoundaryDescriptorW(kBoundaryName, 0);
    if (boundary == nullptr)
        return false;
    DeleteBoundaryDescriptor(boundary);
    return true;
}

std::string TakeProductLock(std::string_view code, ProductLock& lock) {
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
    HANDLE space = OpenLockNamespace(attributes);
    const std::wstring name = space != nullptr
                                  ? std::wstring(kNamespaceAlias) + L"\\Product." + Utf8ToWide(code)
                                  : ProductLockName(code);
    HANDLE mutex = CreateMutexW(&attributes, FALSE, name.c_str());
    DWORD created = GetLastError();
    LocalFree(descriptor);
    const auto refuse = [&](const std::string& text) {
        if (mutex != nullptr)
            CloseHandle(mutex);
        if (space != nullptr)
            ClosePrivateNamespace(space, 0);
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
    lock.namespace_ = space;
    return {};
}

}  // namespace nv
