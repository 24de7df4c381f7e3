#include "app/sign_out_win.h"

#include <windows.h>

#include <memory>
#include <thread>
#include <utility>

#include "account/app_sign_in.h"
#include "account/refresh.h"
#include "app/install_flow_win.h"
#include "app/sign_in_win.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/workstation_id.h"
#include "ui/press_ids.h"

namespace nv {

namespace {

struct SignOutRecord {
    HWND window = nullptr;
    PostedResults* queue = nullptr;
    std::string coreId;
    std::string accessToken;
    RenewalFunction renew;
    std::shared_ptr<Tokens> renewed;  // tokens renewed during the sign-out stay here
    std::thread appSignIns;
    std::thread quiet;
    std::thread coreSignIn;  // a running core sign-in, told to stop
    Auth auth;
    std::string refreshToken;
    Locations locations;

    ~SignOutRecord() {
        // Never destroyed while a taken thread still runs: the worker joins them all first.
        for (std::thread* thread : {&appSignIns, &quiet, &coreSignIn}) {
            if (thread->joinable())
                thread->join();
        }
    }
};

void JoinIfRunning(std::thread& thread) {
    if (thread.joinable())
        thread.join();
}

void RunSignOut(SignOutRecord& record) {
    JoinIfRunning(record.quiet);
    // The stop flag is set: the wait ends within a second, or once its request in flight returns.
    JoinIfRunning(record.coreSignIn);
    SignOutReport report;
    report.core.kind = CoreSignInKind::Unreachable;
    if (!record.coreId.empty()) {
        report.coreAsked = true;
        report.core =
            SignCoreInOrOut(record.auth, record.accessToken, record.coreId, record.renew, false, false);
    }
    JoinIfRunning(record.appSignIns);
    if (!(report.coreAsked && report.core.kind == CoreSignInKind::Refused)) {
        const std::string& refresh =
            record.renewed->refreshToken.empty() ? record.refreshToken : record.renewed->refreshToken;
        report.sessionEnded = record.auth.SignOutTokens(refresh, &report.sessionError);
        report.appsForgotten = ForgetAppSignIns(record.locations, &report.appsError);
    }
    PostResult(*record.queue, record.window, AppMessage::SignOut, std::move(report));
}

}  // namespace

std::string ReadInstalledCoreId(const App& app) {
    for (const InstalledProduct& product : app.state.products) {
        if (product.code != kCoreCode)
            continue;
        if (product.type != "service")
            return {};
        return ReadWorkstationId(app.locations.WorkstationIdFile()).value_or("");
    }
    return {};
}

CoreUnregistration AccountUnregistration(App& app) {
    if (app.accessToken.empty())
        return {};
    return [auth = app.auth, token = app.accessToken, renew = WorkerRefresh(app)](const std::string& coreId) {
        return UnregisterCore(auth, token, coreId, renew);
    };
}

void PressSignOut(App& app) {
    if (app.busy.load())
        return;
    // The tray's sign-out may come while the core's set-up is open: the set-up goes with the session.
    LeaveCoreSetUp(app);
    app.busyWorker.Join();
    app.busy.exchange(true);
    ScreenModel& m = app.screens;
    m.busy = true;
    m.progressText = L"Signing out";
    m.progress = -1.0;
    m.statusText = L"Signing out of this computer...";

    auto record = std::make_shared<SignOutRecord>();
    record->window = app.window;
    record->queue = &app.results;
    record->coreId = ReadInstalledCoreId(app);
    record->accessToken = app.accessToken;
    record->renewed = std::make_shared<Tokens>();
    record->renew = RefreshOnce(app.auth, app.refreshToken,
                                [kept = record->renewed](const Tokens& tokens) { *kept = tokens; });

    // The app and quiet sign-ins go along: their completions never run for this session (their
    // tokens are no longer the current ones), and nothing they queued is asked for.
    record->appSignIns = app.appSignInsWorker.Take();
    app.appSignInsRunning = false;
    app.appSignInQueue.clear();
    app.appSignInsAfterLoad = false;
    ++app.appSignInsToken;
    record->quiet = app.quietWorker.Take();
    app.quietRunning = false;
    app.quietQueue.clear();
    app.quietSignInAllowed = false;
    ++app.quietToken;

    // A core sign-in still running (perhaps waiting a minute for its core) goes along too: it is
    // told to stop, joined by the worker, and whatever it posts later is dropped (its token is no
    // longer the current one).
    if (app.coreSignInRunning || app.coreSignInWorker.HasThread()) {
        app.coreSignInStop.exchange(true);
        record->coreSignIn = app.coreSignInWorker.Take();
        app.coreSignInRunning = false;
        ++app.coreSignInToken;
        app.coreSignInInDialog = false;
        if (m.dialog == screens::Dialog::CoreSignIn)
            m.dialog = screens::Dialog::None;
    }

    record->auth = app.auth;
    record->refreshToken = app.refreshToken;
    record->locations = app.locations;
    app.busyWorker.Start([record] { RunSignOut(*record); });
}

void FinishSignOut(App& app, const SignOutReport& report) {
    const std::wstring log = InstallerFile(app, L"\\installer.log");
    const bool refused = report.coreAsked && report.core.kind == CoreSignInKind::Refused;
    if (report.coreAsked) {
        std::string line = "sign-out: the core " + std::to_string(static_cast<int>(report.core.kind));
        if (!report.core.reason.empty())
            line += " " + report.core.reason;
        AppendLogLine(log, line);
    }
    if (!refused) {
        AppendLogLine(
            log,
            std::string("sign-out: the apps' sign-ins ") +
                (report.sessionEnded ? "ended at the API" : "not ended at the API: " + report.sessionError) +
                (report.appsForgotten ? "; their files deleted" : "; a file left: " + report.appsError));
    }
    app.busyWorker.Join();
    app.busy.exchange(false);
    ScreenModel& m = app.screens;
    m.busy = false;
    if (refused) {
        m.statusText = Utf8ToWide(DescribeCoreSignOut(report.core));
        return;
    }
    ClearLocalSession(app);
    app.coreSignIns.clear();
    app.rows.clear();
    app.shownRowIds.clear();
    m.rows.clear();
    m.selectedRow = -1;
    m.screen = Screen::SignIn;
    m.signInMode = SignInMode::Password;
    m.errorText.clear();
    m.animate = AnimationsWanted();
    WipeWideString(m.password);
    m.focusField = PressId::PasswordField;
    const bool coreFine = !report.coreAsked || report.core.kind == CoreSignInKind::SignedOut ||
                          report.core.kind == CoreSignInKind::NotRegistered ||
                          report.core.kind == CoreSignInKind::Revoked;
    m.statusText = coreFine ? std::wstring(L"Signed out of this computer.")
                            : L"Signed out of the installer. " + Utf8ToWide(DescribeCoreSignOut(report.core));
    // The sign-in screen has no status line: a core left signed in would otherwise go unseen.
    if (!coreFine)
        m.errorText = m.statusText;
}

void InstallSignOutFlows(App& app) {
    app.flows.pressSignOut = [&app] { PressSignOut(app); };
}

}  // namespace nv
