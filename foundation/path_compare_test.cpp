/*
 * Pins the path text rules with tables of inputs and expected results, all without touching a file
 * system. Normalising and prefix stripping are tested apart because just the former changes case
 * and trailing backslashes. The parent table checks ParentOfPath and ParentIsDrive on the same
 * paths, since their answers can differ in form.
 */
#include "foundation/path_compare.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nv {
namespace {

TEST(PathCompareForm, StripsPrefixTrailingBackslashesAndFoldsOnlyAsciiLetters) {
    struct Case {
        std::wstring in;
        std::wstring out;
    };
    const Case cases[] = {
        {L"\\\\?\\C:\\Users\\Ann\\Data", L"c:\\users\\ann\\data"},
        {L"\\\\?\\UNC\\Server\\Share\\X", L"\\\\server\\share\\x"},
        {L"C:\\Data\\\\", L"c:\\data"},
        {L"C:\\", L"c:\\"},  // the root keeps its backslash
        {L"\\\\?\\C:\\", L"c:\\"},
        {L"C:\\\xC4RGER\\\x00C9T\xC9", L"c:\\\xC4rger\\\x00C9t\xC9"},  // only A to Z change
        {L"c:/Mixed/Slash", L"c:/mixed/slash"},                        // '/' is left as it is
        {L"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NormalizeFinalPath(c.in), c.out);
    }
}

TEST(PathCompareForm, FinalPathKeepsCaseAndTrailingBackslash) {
    EXPECT_EQ(StripLongPathPrefix(L"\\\\?\\C:\\Data\\"), L"C:\\Data\\");
    EXPECT_EQ(StripLongPathPrefix(L"\\\\?\\UNC\\Srv\\Sh"), L"\\\\Srv\\Sh");
    EXPECT_EQ(StripLongPathPrefix(L"C:\\Plain"), L"C:\\Plain");
}

TEST(PathParent, FollowsTheBackslashRule) {
    struct Case {
        std::wstring path;
        std::optional<std::wstring> parent;
        bool parentIsDrive;
    };
    // In the third row the parent stays "\\?\C:" without a root backslash, yet it counts as a
    // drive, because ParentIsDrive looks just at the character before the last backslash.
    const Case cases[] = {
        {L"C:\\a\\b", L"C:\\a", false},
        {L"C:\\a", L"C:\\", true},              // a drive becomes its root
        {L"\\\\?\\C:\\a", L"\\\\?\\C:", true},  // more than two characters: kept as it is
        {L"a\\b", L"a", false},
        {L"name", std::nullopt, false},    // no backslash
        {L"\\name", std::nullopt, false},  // the only backslash is the first character
        {L"C:/a/b", std::nullopt, false},  // '/' does not separate
        {L"C:\\a\\", L"C:\\a", false},
        {L"\\\\server\\share", L"\\\\server", false},
    };
    for (const Case& c : cases) {
        // The narrow copy serves the failure message; these paths are plain ASCII, so nothing is
        // lost.
        EXPECT_EQ(ParentOfPath(c.path), c.parent) << std::string(c.path.begin(), c.path.end());
        EXPECT_EQ(ParentIsDrive(c.path), c.parentIsDrive) << std::string(c.path.begin(), c.path.end());
    }
}

TEST(PathParent, LeafAndUnusablePaths) {
    EXPECT_EQ(LeafOfPath(L"C:\\a\\leaf.txt"), L"leaf.txt");
    // A trailing backslash and a missing one both give an empty leaf, so the result alone cannot
    // tell them apart.
    EXPECT_EQ(LeafOfPath(L"C:\\a\\"), L"");
    EXPECT_EQ(LeafOfPath(L"noslash"), L"");
    EXPECT_TRUE(IsUnusablePath(L""));
    // The explicit length of 6 carries the NUL and the "b" into the string; without it the text
    // would end at "C:\a", which is usable.
    EXPECT_TRUE(IsUnusablePath(std::wstring(L"C:\\a\0b", 6)));
    EXPECT_FALSE(IsUnusablePath(L"C:\\a"));
}

}  // namespace
}  // namespace nv
