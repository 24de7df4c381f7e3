// The program's modes and the window mode's start and end, apart from the window itself: the
// entry hands in how the main window is made and run, so that the modes and the start-up steps
// can run (and be tested) without a screen.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "elevated/elevated_copy.h"
#include "app/app_win.h"
#include "app/command_line.h"

namespace nv {

class ServiceControl;

struct MainWindowBinding {
    // Makes the main window for the application (its screens model, the four callbacks); null
    // when it cannot be made.
    std::function<HWND(App& app)> create;
    // Shows it with the show state and runs the message loop; gives the loop's exit code.
    std::function<int(HWND window, int show)> runLoop;
};

// The whole program after the library-loading restriction: askpass, the command-line modes, and
// the window mode; returns the process exit code.
// The "--job" mode hands the job runner `jobHooks`.
int RunProgram(App& app, const MainWindowBinding& window, int show, const JobHooks& jobHooks = {});
// The same with the command line's words given (argument 0 is the program path).
int RunProgramWithWords(App& app, const MainWindowBinding& window, int show,
                        const std::vector<std::wstring>& words, const JobHooks& jobHooks = {});

// The hooks of the "--job" mode: the questions this elevated copy asks in windows of its own
// (choosing the core's activation password, moving its keys to the chip, going back to an older
// version), each holding the program's instance.
JobHooks JobModeHooks(HINSTANCE instance);

// The whole program as wWinMain runs it: the real main window bound to the application.
int ProgramMain(HINSTANCE instance, int show);

// What every start of a copy (but the job runner) puts right first: a kept program lost half way
// through an earlier self-update comes back from its ".old" file, the archive products' folders,
// records and file records agree again (PutRightArchiveProducts), the files of earlier finishing
// copies of a removal go, and the service installs whose answer an earlier run never had are
// settled by what is on the computer (`control` null: the real service manager).
void PutRightWhatAnEarlierRunLeft(const Locations& locations, ServiceControl* control = nullptr);

// The window mode's steps before the window: folders, log, state, own path, the test hooks that
// turn keeping off, the shell's restart message.
void PrepareWindowMode(App& app, const CommandLine& line);

}  // namespace nv
