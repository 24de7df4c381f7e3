// wWinMain: binds the real main window and its operations to the application and runs the
// program.
#include <windows.h>

#include <utility>

#include "admin/own_program.h"
#include "app/program_win.h"
#include "ui/main_window_win.h"
#include "ui/text_fields_win.h"

namespace nv {

int ProgramMain(HINSTANCE instance, int show) {
    // Every library loaded from now on comes from the system folder only.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Then the program's own file is held for the process's life, before anything could copy it: a
    // program started from someone else's folder copies itself only from what it runs.
    HoldOwnProgram();
    App& app = TheApp();
    app.windowOps.closeMainWindow = [] { CloseMainWindow(); };
    app.windowOps.scrubSecretFields = [] { ScrubSecretFields(); };
    app.windowOps.destroyWindow = [&app] {
        if (app.window != nullptr && IsWindow(app.window)) {
            DestroyWindow(app.window);
        }
    };
    app.windowOps.hideWindow = [&app] { ShowWindow(app.window, SW_HIDE); };
    app.windowOps.readSecretField = [](std::int32_t id) { return ReadSecretText(id); };

    MainWindowBinding window;
    window.create = [instance](App& app) {
        WindowCallbacks callbacks;
        callbacks.press = [&app](std::int32_t id) { Press(app, id); };
        callbacks.close = [&app] { return HandleCloseRequest(app); };
        callbacks.message = [&app](std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
            HandleAppMessage(app, message, wParam, lParam);
        };
        callbacks.shown = [&app] { HandleShown(app); };
        return CreateMainWindow(instance, &app.screens, std::move(callbacks), L"Norvale.Installer.Window");
    };
    window.runLoop = [](HWND hwnd, int showState) { return RunMessageLoop(hwnd, showState); };
    return RunProgram(app, window, show, JobModeHooks(instance));
}

}  // namespace nv

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    return nv::ProgramMain(instance, show);
}
