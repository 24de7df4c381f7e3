#pragma once
// The product locks of a test world: made and taken as the program's own, but under Global names
// that hold this test program's process id. Test programs run side by side, each with its own
// folders, and one's job must never be refused because another program's job holds the same
// product's lock. Windows only.

#include "elevated/product_lock.h"

namespace nv::test {

const LockNamespaceCalls& OwnProductLocks();

}  // namespace nv::test
