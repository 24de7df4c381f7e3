#include "products/uninstall_entry.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace nv {
namespace {

TEST(UninstallEntryRulesTest, SizeIsWholeKibibytesAndClampsFromFourTebibytes) {
    struct Case {
        std::uint64_t bytes;
        std::uint32_t kib;
    };
    constexpr std::uint64_t kTiB = std::uint64_t{1} << 40;
    const Case cases[] = {
        {0, 0},
        {1023, 0},
        {1024, 1},
        {2047, 1},
        {4 * kTiB - 1, 0xffffffffu},  // the largest size that still fits
        {4 * kTiB, 0xffffffffu},
        {5 * kTiB, 0xffffffffu},  // shifting alone would wrap to 1 GiB
        {~std::uint64_t{0}, 0xffffffffu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EstimatedSizeKiB(c.bytes), c.kib) << c.bytes;
    }
}

TEST(UninstallEntryRulesTest, TestHooksMoveTheKeyOrKeepItAwayFromATestRoot) {
    const std::wstring standard =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Norvale.Installer";
    EXPECT_EQ(UninstallKeyFromHooks(L"", L""), standard);
    EXPECT_EQ(UninstallKeyFromHooks(L"", L"C:\\root"), L"");
    EXPECT_EQ(UninstallKeyFromHooks(L"Software\\T", L"C:\\root"), L"Software\\T");
    EXPECT_EQ(UninstallKeyFromHooks(std::wstring(255, L'k'), L""), std::wstring(255, L'k'));
    EXPECT_EQ(UninstallKeyFromHooks(std::wstring(256, L'k'), L""), standard);
    EXPECT_EQ(UninstallKeyFromHooks(std::wstring(256, L'k'), L"C:\\root"), L"");
}

}  // namespace
}  // namespace nv
