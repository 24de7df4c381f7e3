#include "products/uninstall_entry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

// The entry's key is deleted as a tree at removal, so a hook moves it only below the tests' own
// prefix: a stray "Software" must never name what the removal deletes.
TEST(UninstallEntryRulesTest, TestHooksMoveTheKeyOnlyAmongTheTestsKeysOrKeepItAwayFromATestRoot) {
    const std::wstring standard =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Norvale.Installer";
    const std::wstring prefix = L"Software\\Norvale\\InstallerTests\\";
    const std::wstring longest = prefix + std::wstring(255 - prefix.size(), L'k');
    struct Case {
        std::wstring key;
        std::wstring root;
        std::wstring chosen;
    };
    const std::vector<Case> cases{
        {L"", L"", standard},
        {L"", L"C:\\root", L""},
        {prefix + L"T", L"C:\\root", prefix + L"T"},
        {prefix + L"T\\Uninstall-1", L"", prefix + L"T\\Uninstall-1"},
        {longest, L"", longest},
        {longest + L"k", L"", standard},
        {longest + L"k", L"C:\\root", L""},
        // Keys outside the prefix, the prefix itself, and names that are not plain names.
        {L"Software", L"", standard},
        {L"Software", L"C:\\root", L""},
        {L"Software\\T", L"C:\\root", L""},
        {L"Software\\Norvale", L"", standard},
        {prefix, L"", standard},
        {L"Software\\Norvale\\InstallerTests", L"", standard},
        {L"Software\\Norvale\\InstallerTestsX\\T", L"", standard},
        {prefix + L"..", L"", standard},
        {prefix + L"T\\.", L"", standard},
        {prefix + L"T\\", L"", standard},
        {prefix + L"\\T", L"", standard},
        {prefix + L"T/..", L"", standard},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_TRUE(UninstallKeyFromHooks(cases[i].key, cases[i].root) == cases[i].chosen) << "case " << i;
    }
    EXPECT_TRUE(IsRemovableUninstallKey(standard));
    EXPECT_TRUE(IsRemovableUninstallKey(prefix + L"T"));
    EXPECT_FALSE(IsRemovableUninstallKey(L""));
    EXPECT_FALSE(IsRemovableUninstallKey(L"Software"));
}

}  // namespace
}  // namespace nv
