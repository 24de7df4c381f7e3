// The window's callbacks: closing, the shown notice, and the application messages through which
// every worker's result comes back to the window thread.
#include <windows.h>
#include <shellapi.h>

#include <utility>

#include "app/activation_flow_win.h"
#include "app/app_sign_ins_win.h"
#include "app/live_cores_win.h"
#include "app/app_win.h"
#include "app/core_jobs_win.h"
#include "app/core_sign_in_flow_win.h"
#include "app/sign_out_win.h"
#include "app/door_flow_win.h"
#include "app/registration_flow_win.h"
#include "app/linux_flow_win.h"
#include "app/sign_in_win.h"
#include "app/older_versions_win.h"
#include "app/self_update_flow_win.h"
#include "app/tray_win.h"
#include "app/removal_win.h"
#include "foundation/installer_version.h"
#include "app/view_report_win.h"
#include "products/copy_locks.h"
#include "products/pending_install.h"
#include "account/session_file.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"

namespace nv {

namespace {

using screens::Dialog;

// Finishes a task on the window thread, and the order matters. The worker is joined first, the
// state file is read again next, and only then are rows, texts and follow-up flows built from the
// fresh state. A hand-over to a staged installer ends the method early, so none of the later steps
// run.
void CompleteTask(App& app, Result& result) {
    app.busyWorker.Join();
    // There are two busy flags: this one is read with load() by the timer, close and removal
    // messages, while the one in the screen model is read by the close request. Both drop only
    // after the join, so nothing that checks them can start work while the old thread is still
    // alive.
    app.busy.exchange(false);
    app.screens.busy = false;
    // The self-update hand-over needs a staged installer, which only the self-update task writes.
    if (HandOverToStagedInstaller(app, result)) {
        return;
    }
    app.stagedInstaller.clear();
    // The old state is kept aside because AppsToSignInAfterTask needs both the state before the
    // task and the one loaded below. After the move app.state must not be read until LoadState
    // fills it again.
    const InstallerState before = std::move(app.state);
    // An install whose answer never came (its wait ran out) is settled by what is on the computer,
    // by the one window that puts right what runs left.
    if (TakeSingleWindowLock(app.locations)) {
        // Runs before LoadState, so that anything it settles on disk is already in the state read
        // next. When another window holds the lock, this step is skipped and the file is read as
        // it stands.
        ReconcilePendingInstalls(app.locations);
    }
    app.state = LoadState(InstallerFile(app, L"\\state.json"));
    // Only the task that just ended decides which row shows a failed install.
    const std::string attempted = std::exchange(app.installingCode, std::string());
    app.failedInstallCode = result.ok ? std::string() : attempted;
    // Comes after both the state and failedInstallCode are set, so that the rows are not refreshed
    // from the values of the previous task.
    RefreshRows(app);
    app.screens.statusText = Utf8ToWide(result.message);
    app.screens.failedStatusText = result.ok ? std::wstring() : app.screens.statusText;
    StartAppSignIns(app, AppsToSignInAfterTask(app, before));
    // The exchange stands left of the && so that the flag is cleared even when the task failed.
    // Otherwise the next successful task of another kind would run the core follow-ups.
    if (std::exchange(app.coreTaskPending, false) && result.ok) {
        // The core was installed or started: read it as it comes up, and send what waited for it.
        app.coreFollowUps = true;
        StartCoreStatus(app, true);
        RunFlow(app.flows.startCoreName);
        RunFlow(app.flows.retryDoorSet);
        app.registrationWanted = true;
        RunFlow(app.flows.registerCoreNow);
        return;
    }
    StartCoreStatus(app, false);
    if (!result.ok) {
        // A failed core install sends no name and no data door later.
        app.coreNameChoice.clear();
        app.doorChoiceValid = false;
    }
}

// Here done is the number of finished steps, which is also the index of the running one. With four
// steps and done = 2, steps 0 and 1 are Done, step 2 is Running and step 3 is Waiting. With done =
// 4 no index matches, so all four are Done.
void MarkRemovalSteps(App& app, std::uint64_t done) {
    auto& steps = app.screens.removalSteps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i].status = i < done    ? ProgressStep::Done
                          : i == done ? ProgressStep::Running
                                      : ProgressStep::Waiting;
    }
}

// Sends each message to the method that finishes its work. For a worker's result the message is
// only a signal: the data is taken from app.results under the same message number. If no entry is
// there, or As finds another type than expected, the message is dropped without any change to the
// screen.
void HandleMessage(App& app, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
    ScreenModel& m = app.screens;
    // This number is a run-time value, so it cannot be a case label below. The test against 0
    // keeps an unset number from matching message 0, which is WM_NULL.
    if (message != 0 && message == app.taskbarCreatedMessage) {
        HandleTaskbarCreated(app);
        return;
    }
    if (message == WM_TIMER) {
        if (wParam == kViewReportTimer) {
            WriteViewReport(app);
            return;
        }
        // The 4-hour refresh of tray mode: only while the product list is shown and nothing runs.
        if (wParam == kTrayRefreshTimer && !app.busy.load() && m.screen == Screen::Products && !m.busy) {
            RunFlow(app.flows.startLoad, std::wstring());
        }
        return;
    }
    switch (message) {
        case AppMessage::Progress:
            if (auto entry = app.results.Take(message)) {
                if (auto* note = entry->As<ProgressNote>()) {
                    m.progressText = note->text;
                    m.progress = note->fraction;
                }
            }
            return;
        case AppMessage::TaskResult:
            if (auto entry = app.results.Take(message)) {
                if (auto* result = entry->As<Result>()) {
                    CompleteTask(app, *result);
                }
            }
            return;
        case AppMessage::Load:
            if (auto entry = app.results.Take(message)) {
                if (auto* outcome = entry->As<LoadOutcome>()) {
                    FinishLoad(app, *outcome);
                }
            }
            return;
        case AppMessage::SignIn:
            if (auto entry = app.results.Take(message)) {
                if (auto* answer = entry->As<AuthAnswer>()) {
                    FinishSignIn(app, *answer);
                }
            }
            return;
        case AppMessage::CoreStatus:
            if (auto entry = app.results.Take(message)) {
                if (auto* admission = entry->As<CoreAdmission>()) {
                    FinishCoreStatus(app, *admission);
                }
            }
            return;
        case AppMessage::Activation:
            if (auto entry = app.results.Take(message)) {
                if (auto* outcome = entry->As<ActivationOutcome>()) {
                    FinishActivation(app, *outcome);
                }
            }
            return;
        case AppMessage::OlderVersions:
            if (auto entry = app.results.Take(message)) {
                if (auto* list = entry->As<ListResult>()) {
                    FinishOlderVersions(app, *list);
                }
            }
            return;
        case AppMessage::SignOut:
            if (auto entry = app.results.Take(message)) {
                if (auto* report = entry->As<SignOutReport>()) {
                    FinishSignOut(app, *report);
                }
            }
            return;
        case AppMessage::CoreSignInWait:
            if (auto entry = app.results.Take(message)) {
                // The two numbers come from the stored entry, not from the wParam and lParam
                // passed to this method, and are narrowed to 32 bits for the call.
                ShowCoreSignInWait(app, static_cast<std::int32_t>(entry->wParam),
                                   static_cast<std::int32_t>(entry->lParam));
            }
            return;
        case AppMessage::CoreSignIn:
            if (auto entry = app.results.Take(message)) {
                if (auto* posted = entry->As<CoreSignInPosted>()) {
                    FinishCoreSignIn(app, *posted);
                }
            }
            return;
        case AppMessage::QuietSignIn:
            if (auto entry = app.results.Take(message)) {
                if (auto* posted = entry->As<QuietSignInPosted>()) {
                    FinishQuietSignIn(app, *posted);
                }
            }
            return;
        case AppMessage::AppSignIns:
            if (auto entry = app.results.Take(message)) {
                if (auto* posted = entry->As<AppSignInsPosted>()) {
                    FinishAppSignIns(app, *posted);
                }
            }
            return;
        case AppMessage::LiveCores:
            if (auto entry = app.results.Take(message)) {
                if (auto* posted = entry->As<LiveCoresPosted>()) {
                    FinishLiveCores(app, *posted);
                }
            }
            return;
        case AppMessage::Registration:
            if (auto entry = app.results.Take(message)) {
                if (auto* registration = entry->As<RegistrationResult>()) {
                    FinishRegistration(app, *registration);
                }
            }
            return;
        case AppMessage::RenewedTokens:
            if (auto entry = app.results.Take(message)) {
                if (auto* renewed = entry->As<RenewedTokens>()) {
                    KeepRenewedTokens(app, *renewed);
                }
            }
            return;
        case AppMessage::TrayIcon:
            // Only the low 16 bits hold the mouse or balloon event; the shell may use the upper
            // bits for the icon's id, so they are masked off before the comparison.
            switch (static_cast<std::uint32_t>(lParam) & 0xffff) {
                case WM_CONTEXTMENU:
                case WM_RBUTTONUP:
                    RunFlow(app.flows.showTrayMenu);
                    break;
                // Windows sends a button-up before the double-click message, so one double click
                // can run showMainWindow more than once. The flow has to bear being repeated.
                case WM_LBUTTONUP:
                case WM_LBUTTONDBLCLK:
                case NIN_BALLOONUSERCLICK:
                    RunFlow(app.flows.showMainWindow);
                    break;
                default:
                    break;
            }
            return;
        case AppMessage::ShowWindow:
            RunFlow(app.flows.showMainWindow);
            return;
        case AppMessage::CloseForGood:
            // Another copy asks this one to go; only a running removal holds it.
            if (m.screen == Screen::Removal && app.busy.load()) {
                return;
            }
            CloseForGood(app);
            return;
        case AppMessage::ShowAndRemove:
            RunFlow(app.flows.showMainWindow);
            // The window comes forward in either case, but the removal screen opens only when no
            // task runs and it is not already shown, so a repeated request does not start it over.
            if (!app.busy.load() && m.screen != Screen::Removal) {
                RunFlow(app.flows.openRemovalScreen);
            }
            return;
        case AppMessage::RemovalSteps:
            if (auto entry = app.results.Take(message)) {
                MarkRemovalSteps(app, entry->wParam);
            }
            return;
        case AppMessage::RemovalResult:
            if (auto entry = app.results.Take(message)) {
                if (auto* outcome = entry->As<RemovalOutcome>()) {
                    FinishRemoval(app, *outcome);
                }
            }
            return;
        default:
            // The Linux handler is asked first and returns whether the message was its own; only
            // what it declines goes on to the door handler. A new message number must not overlap
            // with either group.
            if (!HandleLinuxMessage(app, message, wParam)) {
                HandleDoorMessage(app, message);
            }
            return;
    }
}

}  // namespace

// HandleMessage returns from many places, so the check for a waiting update sits in this wrapper,
// where it runs after every message, timers included.
void HandleAppMessage(App& app, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
    HandleMessage(app, message, wParam, lParam);
    // A result may have closed the dialog that an installer update was waiting for.
    OfferWaitingSelfUpdate(app);
}

// Returns true when the window may close now and false when it must stay. The checks run in order
// of weight: removal screen, Linux job, tray mode, then an ordinary busy task. Setting
// app.quitting skips the Linux and tray checks, but not the busy question at the end.
bool HandleCloseRequest(App& app) {
    ScreenModel& m = app.screens;
    if (m.screen == Screen::Removal) {
        // Tested before app.quitting, so in this state even a close for good is refused.
        if (m.removalState == 1) {
            return false;
        }
        if (m.removalState == 2 || app.removalFromCommandLine || app.quitting) {
            app.quitting = true;
            return true;
        }
        RunFlow(app.flows.leaveRemovalScreen);
        return false;
    }
    if (app.linuxJobRunning && !app.quitting) {
        // The window stays until the job has ended; every later question is answered no.
        CancelLinuxJob(app);
        return false;
    }
    if (app.trayMode && !app.quitting) {
        RunFlow(app.windowOps.hideWindow);
        return false;
    }
    // The first close request during a task puts up the question and keeps the window. A second
    // one, made while that question is still shown, counts as a yes and lets the window close.
    if (!m.busy || m.dialog == Dialog::LeaveWhileBusy) {
        return true;
    }
    m.dialog = Dialog::LeaveWhileBusy;
    return false;
}

// Picks the first screen, and the earlier case wins: a requested removal, then the offer to keep a
// copy, then the normal start. The version text, tray and view report are set up before the
// choice, so they are there on every path.
void HandleShown(App& app) {
    app.screens.version = Utf8ToWide(kInstallerVersion);
    ShowTrayAtFirstShow(app);
    StartViewReport(app);
    if (app.removalRequested) {
        // HandleCloseRequest reads this flag: closing the removal screen then ends the program
        // instead of going back to a screen that was never shown.
        app.removalFromCommandLine = true;
        RunFlow(app.flows.openRemovalScreen);
        return;
    }
    if (!app.noKeep && (app.keepState == 2 || app.keepState == 3)) {
        app.screens.screen = Screen::Keep;
        app.screens.keptCopyOlder = app.keepState == 3;
        app.screens.keptCopyVersion = Utf8ToWide(ReadKeptVersion(app.keptPaths));
        app.screens.animate = AnimationsWanted();
        return;
    }
    StartFirstFlow(app);
}

void StartFirstFlow(App& app) {
    ScreenModel& m = app.screens;
    m.screen = Screen::SignIn;
    m.signInMode = SignInMode::Password;
    m.animate = AnimationsWanted();
    m.errorText.clear();
    // A manifest or a kept sign-in: the list loads at once (manifest first; the session is then not
    // read).
    std::string manifest;
    // Only the success of the read counts here; the manifest text itself is not used in this
    // method.
    if (ReadWholeFile(InstallerFile(app, L"\\manifest.json"), manifest) ||
        ReadSessionFile(InstallerFile(app, L"\\session.bin"))) {
        m.signInMode = SignInMode::Message;
        m.messageTitle = L"Authorization...";
        RunFlow(app.flows.startLoad, std::wstring(L"Authorization..."));
        return;
    }
    // Must be set before the focus is chosen, since the focus depends on whether the saved state
    // supplied an email.
    m.email = Utf8ToWide(app.state.email);
    m.focusField = m.email.empty() ? 5 : 6;
}

}  // namespace nv
