#include "testing/own_product_locks.h"

#include <windows.h>

#include <string>

namespace nv::test {

const LockNamespaceCalls& OwnProductLocks() {
    static const LockNamespaceCalls calls{
        [](bool, void*, unsigned long& error) -> void* {
            error = ERROR_NOT_SUPPORTED;  // no private namespace: the locks go by their Global names
            return nullptr;
        },
        [](void*) {}, L"",
        L"Global\\Norvale.Installer.Test" + std::to_wstring(GetCurrentProcessId()) + L".Product."};
    return calls;
}

}  // namespace nv::test
