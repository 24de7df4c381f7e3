#include "admin/asking_account.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace nv {
namespace {

// Whether this process's debug privilege is enabled now.
bool DebugPrivilegeEnabled() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    LUID debug{};
    LookupPrivilegeValueW(nullptr, SE_DEBUG_NAME, &debug);
    DWORD size = 0;
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::string buffer(size, '\0');
    bool enabled = false;
    if (size != 0 && GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size)) {
        const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
        for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
            const LUID_AND_ATTRIBUTES& p = privileges->Privileges[i];
            if (p.Luid.LowPart == debug.LowPart && p.Luid.HighPart == debug.HighPart)
                enabled = (p.Attributes & SE_PRIVILEGE_ENABLED) != 0;
        }
    }
    CloseHandle(token);
    return enabled;
}

// Sets this process's debug privilege; true when it was set.
bool SetDebugPrivilege(bool enabled) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return false;
    TOKEN_PRIVILEGES set{};
    set.PrivilegeCount = 1;
    set.Privileges[0].Attributes = enabled ? SE_PRIVILEGE_ENABLED : 0;
    const bool done = LookupPrivilegeValueW(nullptr, SE_DEBUG_NAME, &set.Privileges[0].Luid) &&
                      AdjustTokenPrivileges(token, FALSE, &set, 0, nullptr, nullptr) &&
                      GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
    return done;
}

// An open that Windows refuses the first time (access denied) and lets through the second, noting
// whether the debug privilege was enabled then.
struct RefusedOnce {
    int calls = 0;
    bool enabledOnRetry = false;
    bool operator()() {
        if (++calls == 1) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        enabledOnRetry = DebugPrivilegeEnabled();
        return true;
    }
};

// The debug privilege is enabled only for the one open that Windows refused without it, and is off
// again afterwards; when it was on before, it stays on.
TEST(DebugPrivilegeTest, ARefusedOpenIsRetriedWithTheDebugPrivilegeWhichIsPutBackAsItWas) {
    for (const bool before : {false, true}) {
        ASSERT_TRUE(SetDebugPrivilege(before));
        ASSERT_EQ(DebugPrivilegeEnabled(), before);
        RefusedOnce open;
        std::string failure = "old";
        EXPECT_TRUE(OpenWithDebugPrivilegeIfRefused(std::ref(open), failure));
        EXPECT_EQ(failure, "");
        EXPECT_EQ(open.calls, 2);
        EXPECT_TRUE(open.enabledOnRetry);
        EXPECT_EQ(DebugPrivilegeEnabled(), before) << before;
    }
    ASSERT_TRUE(SetDebugPrivilege(false));

    // Refused for another reason, nothing is retried and no privilege changes.
    int calls = 0;
    std::string failure;
    EXPECT_TRUE(OpenWithDebugPrivilegeIfRefused(
        [&] {
            ++calls;
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        },
        failure));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(DebugPrivilegeEnabled());
}

// When the privilege cannot be put back, the answer says so, and the caller ends the job.
TEST(DebugPrivilegeTest, APrivilegeThatCannotBePutBackEndsTheCallWithAText) {
    ASSERT_TRUE(SetDebugPrivilege(false));
    RefusedOnce open;
    std::string failure;
    const bool answered = OpenWithDebugPrivilegeIfRefused(std::ref(open), failure, [](void*, const void*) {
        SetLastError(ERROR_NOT_ALL_ASSIGNED);
        return false;
    });
    const bool leftOn = DebugPrivilegeEnabled();
    ASSERT_TRUE(SetDebugPrivilege(false));
    EXPECT_FALSE(answered);
    EXPECT_TRUE(open.enabledOnRetry);
    EXPECT_TRUE(leftOn);
    EXPECT_EQ(
        failure,
        "The administrator step stopped: the debug privilege it enabled for one call could not be turned "
        "off again.");
}

}  // namespace
}  // namespace nv
