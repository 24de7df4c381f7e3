#pragma once
// One product is changed by one elevated copy at a time. Two copies (two Windows users, or two
// installers) applying or removing the same product at once would empty each other's staging
// folder and move a partial tree into place, so apply, remove and deleting the core's data hold a
// machine-wide lock per product: a mutex in the Global namespace, made by and owned by the
// Administrators, so that no other account can take it first or hold it.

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
};

// "Global\Norvale.Installer.Product." + code.
std::wstring ProductLockName(std::string_view code);

// Takes the product's lock without waiting. Empty when it is held; otherwise the refusal: another
// copy holds it, or a mutex of that name exists that the Administrators do not own.
std::string TakeProductLock(std::string_view code, ProductLock& lock);

}  // namespace nv
