#include "elevated/product_lock.h"

#include <windows.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace nv {
namespace {

std::string Busy(const std::string& code) {
    return "Refused: another installer is changing " + code +
           " right now. Try again when it has finished. Nothing was changed.";
}

// A private namespace as Windows keeps one (Wine makes none): it can be made once; it can be opened
// only while the copy that made it holds its handle; it stays, unopenable, while another holder
// keeps it. Its locks live under "Local\", one namespace of this process.
struct NamespaceDouble {
    bool exists = false;
    bool makerHolds = false;
    int otherHolders = 0;
    int closes = 0;
    char maker = 0;
    char opener = 0;

    LockNamespaceCalls Calls() {
        return {[this](bool make, void*, unsigned long& error) -> void* {
                    if (make && !exists) {
                        exists = makerHolds = true;
                        return &maker;
                    }
                    if (!make && exists && makerHolds) {
                        ++otherHolders;
                        return &opener;
                    }
                    error = make ? ERROR_ALREADY_EXISTS : ERROR_PATH_NOT_FOUND;
                    return nullptr;
                },
                [this](void* space) {
                    ++closes;
                    if (space == &maker)
                        makerHolds = false;
                    else
                        --otherHolders;
                    exists = makerHolds || otherHolders > 0;
                },
                L"Local"};
    }
};

// Takes the lock on a thread of its own: a mutex lets the thread that holds it take it again.
std::string TakeElsewhere(const char* code, const LockNamespaceCalls& calls) {
    std::string answer;
    std::thread([&] {
        ProductLock lock;
        answer = TakeProductLockWith(code, lock, calls);
    }).join();
    return answer;
}

// Two products changed by one copy at once: releasing the lock that made the namespace first must
// not leave the other's lock in a namespace nobody can open, where a third copy would make its
// lock under another name and take it while the second lock is held.
TEST(ProductLockNamespaceTest, TheNamespaceStaysOpenWhileAnyLockOfThisCopyLives) {
    NamespaceDouble space;
    const LockNamespaceCalls calls = space.Calls();
    ProductLock first;
    ProductLock second;
    ASSERT_EQ(TakeProductLockWith("norvale.first", first, calls), "");
    ASSERT_EQ(TakeProductLockWith("norvale.second", second, calls), "");
    first.Release();
    EXPECT_TRUE(space.makerHolds);
    EXPECT_EQ(TakeElsewhere("norvale.second", calls), Busy("norvale.second"));
    second.Release();
    EXPECT_FALSE(space.exists);
    EXPECT_EQ(space.closes, 1);
    // With every lock gone the namespace is made anew and the lock taken.
    EXPECT_EQ(TakeElsewhere("norvale.second", calls), "");
    EXPECT_FALSE(space.exists);
}

// Another copy made the namespace and is gone while a third still holds a lock in it: this copy
// cannot open it and refuses, rather than going on with a lock of the Global name.
TEST(ProductLockNamespaceTest, ANamespaceThatExistsButCannotBeOpenedRefusesTheLock) {
    NamespaceDouble space;
    space.exists = true;
    space.otherHolders = 1;
    ProductLock lock;
    EXPECT_EQ(TakeProductLockWith("norvale.tool", lock, space.Calls()), Busy("norvale.tool"));
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(space.closes, 0);
    // Nothing of the Global name was made either.
    HANDLE global = OpenMutexW(SYNCHRONIZE, FALSE, ProductLockName("norvale.tool").c_str());
    EXPECT_EQ(global, nullptr);
    if (global != nullptr)
        CloseHandle(global);
}

}  // namespace
}  // namespace nv
