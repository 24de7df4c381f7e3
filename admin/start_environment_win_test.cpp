#include "admin/start_environment.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "foundation/file_rules.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"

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

}  // namespace
}  // namespace nv
