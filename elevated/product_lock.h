#pragma once
// One product is changed by one elevated copy at a time. Two copies (two Windows users, or two
// installers) applying or removing the same product at once would empty each other's staging
// folder and move a partial tree into place, so apply, remove and deleting the core's data hold a
// machine-wide lock per product. The lock is a mutex in a private namespace whose boundary is the
// Administrators group: only a process that runs as administrator can make that namespace, so no
// standard user can make the lock first and block the administrator step. Where Windows makes no
// private namespace, the lock is a mutex in the Global namespace made by and owned by the
// Administrators, and one that another account made first is never taken.

#include <string>
#include <string_view>

namespace nv {

class ProductLock {
public:
    ProductLock() = default;
    ~ProductLock() { Release(); }
    ProductLock(const ProductLock&) = delete;
    ProductLock& operator=(const ProductLock&) = delete;

    bool Held() const { return mutex_ != nullptr; }
    void Release();

private:
    friend std::string TakeProductLock(std::string_view code, ProductLock& lock);
    void* mutex_ = nullptr;
    void* namespace_ = nullptr;  // the private namespace, kept open while the lock is held
};

// The Global name of the lock where there is no private namespace:
// "Global\Norvale.Installer.Product." + code.
std::wstring ProductLockName(std::string_view code);
// Whether the locks live in the Administrators' private namespace on this computer.
bool ProductLocksArePrivate();

// Takes the product's lock without waiting. Empty when it is held; otherwise the refusal: another
// copy holds it, or another account made or holds a lock of that name.
std::string TakeProductLock(std::string_view code, ProductLock& lock);

}  // namespace nv
