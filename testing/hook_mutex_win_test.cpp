// The harness must hold the test-hook mutex with the Administrators group as its owner, or every
// test that reads an NV_* variable in this (elevated) process would silently run unredirected.
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

TEST(HookMutex, HeldWithAdministratorsAsOwner) {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE | READ_CONTROL, FALSE, L"Global\\Norvale.Installer.TestHooks");
    ASSERT_NE(mutex, nullptr) << "the test script did not start nv-hook-mutex.exe";
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(mutex, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(owner, nullptr);
    EXPECT_TRUE(IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
    LocalFree(descriptor);
    CloseHandle(mutex);
}
