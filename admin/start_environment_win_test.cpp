#include "admin/start_environment.h"

#include <gtest/gtest.h>

#include "foundation/file_rules.h"
#include "foundation/safe_file.h"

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
    for (const wchar_t* at = environment.block.data(); *at != L'\0'; at += wcslen(at) + 1) {
        const std::wstring entry = at;
        if (entry.starts_with(L"Path="))
            path = entry.find(L"\\System32;") != std::wstring::npos;
        EXPECT_FALSE(entry.starts_with(L"NV_TEST")) << "test variables stay behind";
    }
    EXPECT_TRUE(path);
}

}  // namespace
}  // namespace nv
