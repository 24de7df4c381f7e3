#include "admin/start_environment.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "foundation/file_rules.h"
#include "foundation/locations.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"
#include "testing/scoped_variable.h"
#include "testing/test_service.h"

namespace nv {
namespace {

TEST(MakeStartEnvironmentTest, BuildsTheCleanedEnvironmentOnlyAsAdministrator) {
    // Not running as administrator, the child inherits: no block at all.
    SetElevationOverrideForTests(false);
    const StartEnvironment inherited = MakeStartEnvironment();
    SetElevationOverrideForTests(std::nullopt);
    EXPECT_TRUE(inherited.block.empty());
    EXPECT_FALSE(inherited.failed);
    EXPECT_EQ(inherited.error, "");

    StrictScope strict;
    const StartEnvironment environment = MakeStartEnvironment();
    ASSERT_FALSE(environment.failed) << environment.error;
    ASSERT_GE(environment.block.size(), 2u);
    EXPECT_EQ(environment.block.back(), L'\0');
    bool path = false;
    std::wstring temp;
    for (const wchar_t* at = environment.block.data(); *at != L'\0'; at += wcslen(at) + 1) {
        const std::wstring entry = at;
        if (entry.starts_with(L"Path="))
            path = entry.find(L"\\System32;") != std::wstring::npos;
        if (entry.starts_with(L"TEMP="))
            temp = entry.substr(5);
        EXPECT_FALSE(entry.starts_with(L"NV_TEST")) << "test variables stay behind";
    }
    EXPECT_TRUE(path);
    // The account's own temporary folder, never the shared one of the Windows folder.
    wchar_t windows[MAX_PATH] = {};
    ASSERT_GT(GetSystemWindowsDirectoryW(windows, MAX_PATH), 0u);
    EXPECT_TRUE(temp.ends_with(L"\\Temp")) << WideToUtf8(temp);
    EXPECT_NE(_wcsnicmp(temp.c_str(), windows, wcslen(windows)), 0) << WideToUtf8(temp);
}

// A copy started under the tests' hooks (the finishing copy of a removal, the kept copy) must find
// the same root and the same installer entries as the program that started it, or it works on
// the computer's own.
TEST(MakeStartEnvironmentTest, TheHooksThatPlaceTheInstallersOwnFilesAndEntriesPassThrough) {
    if (!HasTrustedTestHookMutex()) {
        if (test::RunningInCi())
            GTEST_FAIL() << "the test-hook mutex is not held";
        GTEST_SKIP() << "the test-hook mutex is not held";
    }
    const std::vector<std::pair<std::wstring, std::wstring>> hooks = {
        {L"NV_INSTALLER_ROOT", L"C:\\nv-root"},
        {L"NV_INSTALLER_UNINSTALL_KEY", L"Software\\Norvale\\InstallerTests\\Uninstall-env"},
        {L"NV_INSTALLER_RUN_KEY", L"Software\\Norvale\\InstallerTests\\Run-env"},
    };
    std::deque<test::ScopedVariable> set;
    for (const auto& [name, value] : hooks)
        set.emplace_back(name.c_str(), value);
    StrictScope strict;
    const StartEnvironment environment = MakeStartEnvironment();
    ASSERT_FALSE(environment.failed) << environment.error;
    std::vector<std::wstring> entries;
    for (const wchar_t* at = environment.block.data(); *at != L'\0'; at += wcslen(at) + 1)
        entries.emplace_back(at);
    for (const auto& [name, value] : hooks) {
        EXPECT_NE(std::find(entries.begin(), entries.end(), name + L"=" + value), entries.end())
            << WideToUtf8(name);
    }
}

}  // namespace
}  // namespace nv
