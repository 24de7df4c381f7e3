/*
 * Tests the folder checks against real processes and windows. TestProgram starts a program from a
 * folder under a TempFolder, with arguments that say which windows it opens, and the checks then
 * look at the live system. The tests assert Started() first, because a program that never ran
 * would make the "nothing found" answers pass for the wrong reason.
 */
#include "foundation/running_programs.h"

#include <gtest/gtest.h>

#include "testing/temp_folder.h"
#include "testing/test_program.h"

namespace nv {
namespace {

std::wstring UpperAscii(std::wstring text) {
    for (wchar_t& c : text) {
        // Changes a-z only, the counterpart of the A-Z lowering in the code under test.
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return text;
}

// The prefix ends in "\app\", which "\appx\sibling.exe" does not start with; without the added
// backslash the sibling would match.
TEST(IsAnythingRunningFrom, MatchesTheFolderButNotASiblingThatSharesItsName) {
    TempFolder temp;
    TestProgram sibling(temp.Join(L"AppX"), L"sibling.exe");
    ASSERT_TRUE(sibling.Started());
    // Upper case and no trailing backslash: the check lowers A-Z and adds the backslash itself.
    EXPECT_FALSE(IsAnythingRunningFrom(UpperAscii(temp.Join(L"App"))));
    EXPECT_TRUE(IsAnythingRunningFrom(UpperAscii(temp.Join(L"AppX"))));

    TestProgram inside(temp.Join(L"App"), L"product.exe");
    ASSERT_TRUE(inside.Started());
    // A folder given with its trailing backslash must not get a second one, or nothing would
    // match.
    EXPECT_TRUE(IsAnythingRunningFrom(temp.Join(L"App") + L"\\"));
}

TEST(IsAnythingRunningFrom, EmptyFolderCountsAsInUse) {
    // The empty prefix matches any readable image path, and the test's own process is already one.
    EXPECT_TRUE(IsAnythingRunningFrom(L""));
}

TEST(IsAnythingRunningFrom, NothingRunningFromAFreshFolder) {
    TempFolder temp;
    EXPECT_FALSE(IsAnythingRunningFrom(temp.Path()));
}

// One start of the test program: its window arguments and how many windows should be asked to
// close.
struct CloseCase {
    const char* name;
    const wchar_t* arguments;
    int expectedClosed;
};

class CloseWindowsOfFolderTest : public testing::TestWithParam<CloseCase> {};

// Only visible, unowned top-level windows of programs inside the folder are asked to close.
TEST_P(CloseWindowsOfFolderTest, CountsTheWindowsAskedToClose) {
    TempFolder temp;
    TestProgram program(temp.Join(L"Product"), L"product.exe", GetParam().arguments);
    ASSERT_TRUE(program.Started());
    // Its visible window lies outside the folder; if the folder were ignored, the count would be
    // one too high.
    TestProgram elsewhere(temp.Join(L"Other"), L"other.exe", L"--windows 1");
    ASSERT_TRUE(elsewhere.Started());

    CloseWindowsRecord record{FolderPrefix(temp.Join(L"Product")), 0};
    // EnumWindows calls back before it returns, so a record on the stack is enough.
    EnumWindows(CloseWindowsOfFolder, reinterpret_cast<LPARAM>(&record));
    EXPECT_EQ(record.closed, GetParam().expectedClosed);
}

// In the mixed case one visible, one hidden and two owned windows give 1: only the visible window
// without an owner counts.
INSTANTIATE_TEST_SUITE_P(Windows, CloseWindowsOfFolderTest,
                         testing::Values(CloseCase{"TwoVisible", L"--windows 2", 2},
                                         CloseCase{"HiddenOnly", L"--hidden 1", 0},
                                         CloseCase{"OwnedDialogSkipped", L"--windows 1 --owned 1", 1},
                                         CloseCase{"Mixed", L"--windows 1 --hidden 1 --owned 2", 1}),
                         [](const testing::TestParamInfo<CloseCase>& info) {
                             // Names each case in the test report by its own name instead of a
                             // number.
                             return std::string(info.param.name);
                         });

TEST(CloseWindowsOfFolder, AskedWindowsCloseAndTheProgramEnds) {
    TempFolder temp;
    TestProgram program(temp.Join(L"Product"), L"product.exe", L"--windows 2");
    ASSERT_TRUE(program.Started());
    CloseWindowsRecord record{FolderPrefix(temp.Join(L"Product")), 0};
    EnumWindows(CloseWindowsOfFolder, reinterpret_cast<LPARAM>(&record));
    EXPECT_EQ(record.closed, 2);
    // WM_CLOSE is posted, not sent, so the program ends some time after EnumWindows returns; the
    // wait allows it ten seconds.
    EXPECT_TRUE(program.WaitForExit(10000));
}

TEST(CloseWindowsOfFolder, EmptyPrefixMatchesNoWindow) {
    TempFolder temp;
    TestProgram program(temp.Join(L"Product"), L"product.exe", L"--windows 1");
    ASSERT_TRUE(program.Started());
    CloseWindowsRecord record{L"", 0};
    // The program has a visible window, so a count of 0 comes from the empty prefix and not from a
    // lack of windows.
    EnumWindows(CloseWindowsOfFolder, reinterpret_cast<LPARAM>(&record));
    EXPECT_EQ(record.closed, 0);
}

}  // namespace
}  // namespace nv
