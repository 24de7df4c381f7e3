#include "app/app_win.h"

#include <utility>

#include "admin/elevated_runner.h"
#include "config/api_config.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace nv {

Auth DefaultAuth() {
    Auth auth;
    auth.baseUrl = std::string(BuildApiBaseUrl());
    auth.whitelabel = "1";
    auth.scope = "installer";
    return auth;
}

App& TheApp() {
    static App app;
    return app;
}

std::wstring InstallerFile(const App& app, const wchar_t* name) {
    return app.locations.installer + name;
}

void AppLog(const App& app, std::string_view line) {
    AppendLogLine(InstallerFile(app, L"\\installer.log"), line);
}

void CloseForGood(App& app) {
    app.quitting = true;
    RunFlow(app.windowOps.scrubSecretFields);
    RunFlow(app.windowOps.destroyWindow);
}

void PostNumbers(PostedResults& queue, HWND window, std::uint32_t message, std::uint64_t wParam,
                 std::int64_t lParam) {
    queue.Push(PostedEntry{message, wParam, lParam, nullptr});
    PostMessageW(window, message, 0, 0);
}

bool PostProgress(PostedResults& queue, HWND window, const std::string& text, std::uint64_t done,
                  std::uint64_t total) {
    PostResult(queue, window, AppMessage::Progress,
               ProgressNote{Utf8ToWide(text), ProgressFraction(done, total)});
    return true;
}

bool RunInBackground(App& app, BackgroundTask task) {
    // Taken only when free: a second action while one runs must neither wait for it on the window
    // thread nor share the flag, whose first completion would clear it under the running one.
    bool expected = false;
    if (!app.busy.compare_exchange_strong(expected, true)) {
        return false;
    }
    // Normally empty: every completion joins its thread. A finished, unjoined thread is joined
    // here first (joining from the window thread itself raises, as std::thread does).
    app.busyWorker.Join();
    app.screens.busy = true;
    app.screens.progressText = L"Working";
    app.screens.progress = -1.0;
    PostedResults* queue = &app.results;
    HWND window = app.window;
    app.busyWorker.Start([queue, window, task = std::move(task)] {
        const ProgressFunction progress = [queue, window](const std::string& text, std::uint64_t done,
                                                          std::uint64_t total) {
            return PostProgress(*queue, window, text, done, total);
        };
        Result result = task(progress);
        PostResult(*queue, window, AppMessage::TaskResult, std::move(result));
    });
    return true;
}

void JoinAllWorkers(App& app) {
    // A worker waiting for an elevated copy (up to 30 minutes) answers at once instead.
    StopElevatedWaits(true);
    // A Linux job may wait for an answer from the window: cancel it and answer no so it wakes up.
    if (app.linuxJobWorker.HasThread()) {
        app.linuxBridge.Cancel();
        app.linuxJobWorker.Join();
    }
    app.busyWorker.Join();
    app.coreStatusWorker.Join();
    app.activationWorker.Join();
    app.coreNameWorker.Join();
    app.doorWorker.Join();
    app.registrationWorker.Join();
    // The core sign-in worker polls its stop flag while it waits for the core.
    app.coreSignInStop.exchange(true);
    app.coreSignInWorker.Join();
    app.quietWorker.Join();
    app.liveCoresWorker.Join();
    app.appSignInsWorker.Join();
    app.olderWorker.Join();
    app.results.Clear();
    StopElevatedWaits(false);
}

}  // namespace nv
