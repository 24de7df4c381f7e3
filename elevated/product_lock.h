#pragma once
// One product is changed by one elevated copy at a time. Two copies (two Windows users, or two
// installers) applying or removing the same product at once would empty each other's staging
// folder and move a partial tree into place, so apply, remove and deleting the core's data hold a
// machine-wide lock per product. The lock is a mutex in a private namespace whose boundary is the
// Administrators group: only a process that runs as administrator can make that namespace, so no
// standard user can make the lock first and block the administrator step. Where Windows makes no
// private namespace, the lock is a mutex in the Global namespace made by and owned by the
// Administrators, and one that another account made first is never taken.
//
// Windows lets nobody open a private namespace again once the copy that made it has closed its
// handle, while what is inside lives on for those who hold it. So this copy keeps its handle of the
// namespace for as long as any of its locks lives, and a namespace that exists but cannot be opened
// (its maker is gone, another copy still holds a lock in it) refuses the lock rather than taking a
// lock of another name.

#include <functional>
#include <string>
#include <string_view>

namespace nv {

struct LockNamespaceCalls;

class ProductLock {
public:
    ProductLock() = default;
    ~ProductLock() { Release(); }
    ProductLock(const ProductLock&) = delete;
    ProductLock& operator=(const ProductLock&) = delete;

    bool Held() const { return mutex_ != nullptr; }
    void Release();

private:
    friend std::string TakeProductLockWith(std::string_view code, ProductLock& lock,
                                           const LockNamespaceCalls& calls);
    void* mutex_ = nullptr;
    bool inNamespace_ = false;  // holds this copy's handle of the private namespace
};

// The calls that reach the private namespace; tests give their own (Wine makes none).
struct LockNamespaceCalls {
    // Makes the namespace (make true) or opens it (false), with the given security attributes
    // (SECURITY_ATTRIBUTES*); null with the Windows error when it cannot. ERROR_NOT_SUPPORTED: this
    // computer makes no private namespace.
    std::function<void*(bool make, void* attributes, unsigned long& error)> reach;
    std::function<void(void* space)> close;
    std::wstring alias;  // the namespace's prefix in the names of the locks
    // The start of a lock's Global name, where the computer makes no private namespace.
    std::wstring globalPrefix;
};
// The real calls: the Administrators' boundary, the alias "NorvaleInstaller", the Global names
// of ProductLockName.
const LockNamespaceCalls& RealLockNamespaceCalls();

// The Global name of the lock where there is no private namespace:
// "Global\Norvale.Installer.Product." + code.
std::wstring ProductLockName(std::string_view code);
// Whether the locks live in the Administrators' private namespace on this computer.
bool ProductLocksArePrivate();

// Takes the product's lock without waiting. Empty when it is held; otherwise the refusal: another
// copy holds it, or another account made or holds a lock of that name.
std::string TakeProductLock(std::string_view code, ProductLock& lock);
// The same through the given namespace calls.
std::string TakeProductLockWith(std::string_view code, ProductLock& lock, const LockNamespaceCalls& calls);

}  // namespace nv
