/*
 * Table-driven checks of the command-line parser, each row giving an argument list and the exact
 * values expected back. A mode with too few arguments has to fall back to a window start with an
 * empty path and id 0, so that a cut-off command never half-selects a mode. The askpass rule and
 * the process id parser are called directly, without ParseCommandLine. The functions take plain
 * values, so the tests need no set-up and no order.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

TEST(CommandLineTest, ModesNeedTheirArguments) {
    struct Case {
        std::vector<std::wstring> args;
        StartMode mode;
        std::wstring path;
        std::uint32_t pid;
    } cases[] = {
        {{L"a.exe"}, StartMode::Window, L"", 0},
        {{L"a.exe", L"--job", L"C:\\j.json"}, StartMode::Job, L"C:\\j.json", 0},
        {{L"a.exe", L"--job"}, StartMode::Window, L"", 0},  // no job file: the window starts
        {{L"a.exe", L"--update-from", L"42", L"C:\\old.exe"}, StartMode::UpdateFrom, L"C:\\old.exe", 42},
        {{L"a.exe", L"--update-from", L"42"}, StartMode::Window, L"", 0},
        {{L"a.exe", L"--finish-removal", L"7", L"C:\\kept"}, StartMode::FinishRemoval, L"C:\\kept", 7},
        {{L"a.exe", L"--finish-removal", L"7"}, StartMode::Window, L"", 0},
        {{L"a.exe", L"--updated", L"C:\\new.exe"}, StartMode::Updated, L"C:\\new.exe", 0},
        {{L"a.exe", L"--updated", L"C:\\new.exe", L"99"}, StartMode::Updated, L"C:\\new.exe", 99},
        {{L"a.exe", L"--JOB", L"x"}, StartMode::Window, L"", 0},             // case matters
        {{L"a.exe", L"--tray", L"--job", L"x"}, StartMode::Window, L"", 0},  // only as the first word
    };
    for (const auto& c : cases) {
        const CommandLine line = ParseCommandLine(c.args);
        // The argument count in the message narrows down which row failed; rows of equal length
        // are told apart by their expected values.
        EXPECT_EQ(line.mode, c.mode) << c.args.size();
        EXPECT_EQ(line.path, c.path);
        EXPECT_EQ(line.processId, c.pid);
    }
}

TEST(CommandLineTest, TrayAndRemoveAnywhereAfterTheProgram) {
    // The flags count on both sides of the stray word x, so the scan must not stop at a word it
    // does not know.
    CommandLine line = ParseCommandLine({L"a.exe", L"--remove", L"x", L"--tray"});
    EXPECT_TRUE(line.tray && line.remove);
    line = ParseCommandLine({L"a.exe", L"--job", L"j", L"--tray"});
    EXPECT_EQ(line.mode, StartMode::Job);
    EXPECT_TRUE(line.tray);
    EXPECT_FALSE(line.remove);
    line = ParseCommandLine({L"--tray"});  // the program path itself is never a word
    EXPECT_FALSE(line.tray);
    EXPECT_FALSE(ParseCommandLine({}).tray);
}

TEST(CommandLineTest, OnlyTheProgramWithOnePromptIsTheAskpassStart) {
    struct Case {
        std::vector<std::wstring> args;
        bool askpass;
    } cases[] = {
        {{L"a.exe", L"ann@host's password: "}, true},
        {{L"a.exe", L"Enter passphrase for key: "}, true},
        {{L"a.exe", L"--job"}, false},
        {{L"a.exe", L"--tray"}, false},
        {{L"a.exe", L"--job", L"C:\\j.json"}, false},
        {{L"a.exe", L"--update-from", L"1", L"C:\\p.exe"}, false},
        {{L"a.exe", L"prompt", L"more"}, false},
        {{L"a.exe"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsAskpassStart(c.args), c.askpass) << c.args.size();
    }
}

// The rows around 4294967295, the largest 32-bit value, pin the upper limit. 4294967296 alone
// would prove little, since it also wraps to 0 in 32 bits; 99999999999 would wrap to 1215752191,
// so its 0 shows that overflow is refused.
TEST(CommandLineTest, ProcessIdsAreUnsignedDecimalsOrZero) {
    struct Case {
        const wchar_t* text;
        std::uint32_t id;
    } cases[] = {{L"0", 0},          {L"123", 123}, {L"4294967295", 4294967295u},
                 {L"4294967296", 0}, {L"-5", 0},    {L"12a", 0},
                 {L"", 0},           {L" 5", 0},    {L"0x10", 0},
                 {L"99999999999", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(ParseProcessId(c.text), c.id) << c.text;
    }
}

}  // namespace
}  // namespace nv
