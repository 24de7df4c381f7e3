// The program's command line: which of its modes a start asks for, and the two flags that any
// start may carry. Words are compared exactly (case-sensitive, whole arguments); argument 0 is the
// program path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nv {

enum class StartMode {
    Window,         // every start that is not one of the others
    Job,            // --job <job file>
    UpdateFrom,     // --update-from <process id> <path> [... --signed <four words>]
    FinishRemoval,  // --finish-removal <process id> <folder>
    Updated,        // --updated <path> [<process id>]; continues into the window mode
};

struct CommandLine {
    StartMode mode = StartMode::Window;
    std::wstring path;  // the job file, the new or old program, or the kept folder
    std::uint32_t processId = 0;
    bool tray = false;    // --tray anywhere after the program path
    bool remove = false;  // --remove anywhere after the program path
};

// An unsigned decimal process id; anything that does not parse whole reads as 0.
std::uint32_t ParseProcessId(const std::wstring& text);

// The modes are tested in the order --job, --update-from, --finish-removal, --updated, each
// needing its own count of arguments (too few: not that mode); --tray and --remove are recorded
// whatever the mode.
CommandLine ParseCommandLine(const std::vector<std::wstring>& args);

// Whether this start is the one ssh makes of its askpass helper: the program and one argument, the
// prompt, which is none of the program's own words (they all begin with "--"). Only such a start
// answers from the askpass pipe; every other start ignores NV_INSTALLER_ASKPASS, so that a variable
// left in the environment never takes the place of a mode (an elevated "--job" above all).
bool IsAskpassStart(const std::vector<std::wstring>& args);

}  // namespace nv
