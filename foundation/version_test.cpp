/*
 * Pins down which texts count as product codes and versions, how a version is taken apart, and how
 * two versions rank. Nearly every test walks a table of inputs and expected answers and prints the
 * input when a row fails. The rows sit close to the limits: the longest accepted text beside one a
 * byte longer, and the largest 64-bit number beside the next one. The strict and the loose version
 * form are tested apart because they disagree on some texts, such as "1..2".
 */
#include "foundation/version.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace nv {
namespace {

// One row for the yes-or-no tests: a text and the answer expected for it.
struct TextCase {
    std::string text;
    bool accepted;
};

TEST(ProductCode, AcceptsLowerCaseCodesOnly) {
    const TextCase cases[] = {
        {"brenvik.core", true},
        {"0abc", true},
        {"a-b_c.d", true},
        {std::string(64, 'a'), true},
        {"", false},
        {"Brenvik.core", false},
        {"-core", false},
        {".core", false},
        {"_core", false},
        {"core app", false},
        {"core/app", false},
        {"cor\xC3\xA9", false},
        // Windows drops a name's trailing dots: these would name the folder of another code.
        {"norvale.tool.", false},
        {"norvale.tool..", false},
        {"norvale..tool", false},
        {"fingerprints.", false},
        {"0.", false},
        {std::string(65, 'a'), false},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(IsProductCode(c.text), c.accepted) << c.text;
        // Runs the same rows through the second name, so the two cannot drift apart unnoticed.
        EXPECT_EQ(IsManifestProductCode(c.text), c.accepted) << c.text;
    }
}

TEST(LooseVersion, AcceptsDigitFirstAndVersionCharacters) {
    // "1..2" passes here though the strict form refuses it: only the first byte and the character
    // set count. The long rows hold 40 bytes, the limit, and 41.
    const TextCase cases[] = {
        {"1.0.17", true},
        {"2.0.0-rc.1", true},
        {"3+build.5", true},
        {"1..2", true},
        {"1" + std::string(39, 'A'), true},
        {"", false},
        {"v1.0", false},
        {"1,0", false},
        {"1.0 beta", false},
        {"1_0", false},
        {"1" + std::string(40, '0'), false},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(IsLooseVersion(c.text), c.accepted) << c.text;
}

TEST(StrictVersion, AcceptsOneToFourPartsWithOneSuffix) {
    // The 30-digit row passes because the form sets no limit on a run's length or value;
    // SplitVersion caps the value later. The limit of 40 applies to the suffix alone, without its
    // '-', so "1-" and 40 letters is accepted at 42 bytes.
    const TextCase cases[] = {
        {"1", true},
        {"1.0.17", true},
        {"1.2.3.4", true},
        {"1.0-rc.1", true},
        {"1.0+build", true},
        {"01.002", true},
        {"1-a-b", true},
        {"123456789012345678901234567890", true},
        {"1-" + std::string(40, 'x'), true},
        {"", false},
        {"1.2.3.4.5", false},
        {"1.", false},
        {".1", false},
        {"1..2", false},
        {"1.0-", false},
        {"1.0+", false},
        {"1.0-rc+b", false},
        {"1.0_rc", false},
        {"1.0-rc_1", false},
        {"v1.0", false},
        {"1.0 ", false},
        {"1-" + std::string(41, 'x'), false},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(IsVersion(c.text), c.accepted) << c.text;
}

TEST(SplitVersion, GivesNumericPartsAndPreRelease) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::string version;
        std::vector<std::uint64_t> parts;
        std::string preRelease;
    };
    // In "1.0+build-7" the '-' comes after the '+', so it belongs to the build information and
    // opens no pre-release. In "3x-rc" the 'x' stands where the '-' would have to be, so "rc" is
    // not read either.
    const Case cases[] = {
        {"1.0.17", {1, 0, 17}, ""},
        {"2.0.0-rc.1+build.9", {2, 0, 0}, "rc.1"},
        {"1.0+build-7", {1, 0}, ""},
        {"1.0-", {1, 0}, ""},
        {"1..2", {1}, ""},
        {"v2.0", {}, ""},
        {"", {}, ""},
        {"18446744073709551615", {kMax}, ""},
        {"18446744073709551616.3", {kMax, 3}, ""},
        {"1234567890123456789012345", {kMax}, ""},
        {"3x-rc", {3}, ""},
    };
    for (const Case& c : cases) {
        // Starts with leftovers in both outputs, so a row fails if SplitVersion adds to old
        // content instead of clearing it.
        std::vector<std::uint64_t> parts = {99};
        std::string preRelease = "stale";
        SplitVersion(c.version, parts, preRelease);
        EXPECT_EQ(parts, c.parts) << c.version;
        EXPECT_EQ(preRelease, c.preRelease) << c.version;
    }
}

TEST(SplitOnDots, KeepsEmptyPieces) {
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(SplitOnDots("rc.1"), (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(SplitOnDots("a..b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(SplitOnDots("a."), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(SplitOnDots("alpha"), (std::vector<std::string>{"alpha"}));
    EXPECT_EQ(SplitOnDots(""), (std::vector<std::string>{""}));
}

TEST(CompareVersions, OrdersReleasesAndPreReleases) {
    // The field names fit the rows with -1. In a row with 1 the first text is the newer one, and
    // with 0 neither is.
    struct Case {
        std::string older;  // first
        std::string newer;  // second
        int order;          // CompareVersions(first, second)
    };
    // One digit over the 18 that an identifier may have to be compared as a number.
    const std::string digits19 = "1234567890123456789";
    // The two 25-digit versions differ but tie, since both are capped at the largest 64-bit value.
    // That value is still one above 18446744073709551614, so the next row gives 1.
    const Case cases[] = {
        {"1.2", "1.2.0.0", 0},
        {"1.9", "1.10", -1},
        {"1.0.17", "1.0.9", 1},
        {"1.0.0-rc.1", "1.0.0", -1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-alpha.beta", "1.0.0-beta", -1},
        {"1.0.0-rc.2", "1.0.0-rc.10", -1},
        {"1.0.0-rc.01", "1.0.0-rc.1", 0},
        {"1.0.0-RC.1", "1.0.0-rc.1", -1},  // byte order: upper case sorts first
        {"1.0.0+build.7", "1.0.0", 0},
        {"1.0.0-", "1.0.0", 0},
        {"v2.0", "0", 0},
        {"v2.0", "0.1", -1},
        {"", "0", 0},
        {"", "0.0.1", -1},
        {"1234567890123456789012345", "9999999999999999999999999", 0},
        {"1234567890123456789012345", "18446744073709551614", 1},
        // 19 digits are no longer a number: above every numeric identifier.
        {"1.0-999999999999999999", "1.0-" + digits19, -1},
        {"1.0-" + digits19, "1.0-2", 1},
        {"1.0-" + digits19, "1.0-a", -1},
        {"1.0-\xC3\xA9", "1.0-z", 1},  // unsigned bytes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareVersions(c.older, c.newer), c.order) << c.older << " vs " << c.newer;
        // Swapping the arguments has to flip the sign, which an ordering needs if it is to be used
        // for sorting.
        EXPECT_EQ(CompareVersions(c.newer, c.older), -c.order) << c.newer << " vs " << c.older;
    }
}

}  // namespace
}  // namespace nv
