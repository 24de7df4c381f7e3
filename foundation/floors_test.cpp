/*
 * Checks the floor rules that need no registry: version order, prefix removal, refusal text and
 * the built-in table. Places that store floors are tested with the Windows part.
 */
#include "foundation/floors.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

TEST(IsOlderVersion, EmptyAndPrefixedVersions) {
    struct Case {
        const char* a;
        const char* b;
        bool older;
    };
    // Parts compare as numbers, so 1.2 is older than 1.10 (2 < 10), and 1.0 is not older than
    // 1.0.0. An empty first version is older than any given floor, but an empty floor makes
    // nothing older.
    const Case cases[] = {
        {"", "1.0", true},         {"1.0", "", false},      {"", "", false},
        {"v1.2", "1.10", true},    {"1.10", "V1.2", false}, {"1.0", "1.0.0", false},
        {"2.0-rc.1", "2.0", true}, {"vv1.0", "0.1", true},  // "v1.0" has no numeric part
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsOlderVersion(c.a, c.b), c.older) << c.a << " / " << c.b;
    }
}

TEST(StripVersionPrefix, RemovesOneLeadingV) {
    EXPECT_EQ(StripVersionPrefix("v1.0"), "1.0");
    EXPECT_EQ(StripVersionPrefix("V1.0"), "1.0");
    EXPECT_EQ(StripVersionPrefix("vv1.0"), "v1.0");
    EXPECT_EQ(StripVersionPrefix("1.0v"), "1.0v");
    EXPECT_EQ(StripVersionPrefix(""), "");
}

TEST(FloorRefusalText, OnlyForAVersionBelowTheFloor) {
    Product release;
    release.code = "brenvik.core";
    release.name = "Brenvik Core";
    release.version = "2.9";
    EXPECT_EQ(FloorRefusalText(release, "3.0"),
              "Brenvik Core 2.9 is older than 3.0, the lowest version Norvale allows, so it was "
              "refused. Nothing was changed.");
    EXPECT_EQ(FloorRefusalText(release, "2.9.0"), "");
    EXPECT_EQ(FloorRefusalText(release, ""), "");
    // Without a name the text falls back to the code. The floor is quoted as given, with its
    // prefix, though the comparison ignores it.
    release.name.clear();
    EXPECT_EQ(FloorRefusalText(release, "v3"),
              "brenvik.core 2.9 is older than v3, the lowest version Norvale allows, so it was "
              "refused. Nothing was changed.");
}

// The table's null entry must be skipped, even for an empty code.
TEST(BuiltInFloor, NoProductHasOneInThisBuild) {
    EXPECT_EQ(BuiltInFloor("brenvik.core"), "");
    EXPECT_EQ(BuiltInFloor(""), "");
}

}  // namespace
}  // namespace nv
