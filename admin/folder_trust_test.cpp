/*
 * Pins the refused rights of each place in the chain and the wording for an access mask; both are
 * pure functions, so no folder is needed.
 */
#include "admin/folder_trust.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

TEST(FolderTrustRulesTest, EachPlaceInTheChainRefusesItsOwnRights) {
    EXPECT_EQ(FolderTrustMask(FolderTrustKind::Folder), 0x520D0056u);
    EXPECT_EQ(FolderTrustMask(FolderTrustKind::Ancestor), 0x120D0040u);
    EXPECT_EQ(FolderTrustMask(FolderTrustKind::DriveRoot), 0x120C0040u);
    // A value outside the enum gets the mask of Folder.
    EXPECT_EQ(FolderTrustMask(static_cast<FolderTrustKind>(7)), 0x520D0056u);
}

TEST(FolderTrustRulesTest, ThePhraseNamesTheStrongestRight) {
    // Several masks hold more than one right, to test the order: 0x10040 has both delete bits and
    // gets the phrase for the contents, while 0x1301BF lacks 0x40 and gets the plain one.
    const struct {
        std::uint32_t mask;
        const char* phrase;
    } cases[] = {
        {0x10000000, "take full control of"},         // GENERIC_ALL
        {0x02000000, "take full control of"},         // MAXIMUM_ALLOWED
        {0x1F01FF, "take full control of"},           // FILE_ALL_ACCESS
        {0x1F01FF & ~0x40u, "change the rights of"},  // all but FILE_DELETE_CHILD
        {0x80000, "take the ownership of"},
        {0x10040, "delete or rename what is in"},
        {0x1301BF, "delete or rename"},
        {0x40000000, "add or write files in"},  // GENERIC_WRITE
        {0x4, "add or write files in"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(AccessPhrase(c.mask), c.phrase) << std::hex << c.mask;
}

}  // namespace
}  // namespace nv
