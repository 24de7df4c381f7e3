/*
 * Signs installed apps in on a worker and brings the outcome back in a posted message. The two
 * AppsToSignIn functions choose the codes, StartAppSignIns starts a run or queues codes behind the
 * current one, and RunAppSignIns works through them in order. FinishAppSignIns then logs the
 * results, updates the status line and starts a further run for what is still queued. The run's
 * token travels with its results, so those of a run that is no longer current change nothing on
 * screen.
 */
#include "app/app_sign_ins_win.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "app/sign_in_win.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace nv {

namespace {

// The worker's own copies: it touches nothing of the application.
struct AppSignInsRecord : SignedInWorker {
    Locations locations;
    std::vector<std::string> codes;
};

void RunAppSignIns(AppSignInsRecord& record) {
    AppSignInOptions options;
    // The hook may be unset, and calling it may give no value; the second case sends an empty
    // workstation id.
    if (record.auth.hostWorkstationId) {
        options.workstationId = record.auth.hostWorkstationId().value_or("");
    }
    options.hostName = ComputerName();
    AppSignInsPosted posted;
    posted.token = record.token;
    for (const std::string& code : record.codes) {
        // A renewal during the run replaces the token, and the later apps use the new one.
        posted.results.push_back(
            SignAppIn(record.auth, record.accessToken, code, record.locations, options, record.renew));
    }
    // Wiped once the last app has been asked, before the results are posted.
    WipeText(record.accessToken);
    PostResult(*record.queue, record.window, AppMessage::AppSignIns, std::move(posted));
}

bool Holds(const std::vector<std::string>& list, const std::string& code) {
    return std::find(list.begin(), list.end(), code) != list.end();
}

}  // namespace

// Goes by whether the file exists, not by its content. A failed query counts as no sign-in, so the
// app is asked for again.
bool HasAppSignIn(const App& app, const std::string& code) {
    return GetFileAttributesW(MakeAppSignInPath(app.locations, code).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> AppsToSignInAfterLoad(const App& app) {
    std::vector<std::string> codes;
    for (const InstalledProduct& product : app.state.products) {
        // With appSignInsAfterLoad set, each installed app is chosen; otherwise just those without
        // a sign-in file.
        if (IsAppCode(product.code) && (app.appSignInsAfterLoad || !HasAppSignIn(app, product.code))) {
            codes.push_back(product.code);
        }
    }
    return codes;
}

std::vector<std::string> AppsToSignInAfterTask(const App& app, const InstallerState& before) {
    std::vector<std::string> codes;
    for (const InstalledProduct& product : app.state.products) {
        // An app absent before the task is chosen even if a sign-in file is already there. If A
        // was installed with its file and the task added B, the result is B alone.
        if (IsAppCode(product.code) &&
            (before.FindProduct(product.code) == nullptr || !HasAppSignIn(app, product.code))) {
            codes.push_back(product.code);
        }
    }
    return codes;
}

void StartAppSignIns(App& app, const std::vector<std::string>& codes) {
    // Without an access token the codes are dropped, not queued.
    if (codes.empty() || app.accessToken.empty()) {
        return;
    }
    if (app.appSignInsRunning) {
        // One run at a time: later requests wait here without duplicates until FinishAppSignIns
        // takes them.
        for (const std::string& code : codes) {
            if (!Holds(app.appSignInQueue, code)) {
                app.appSignInQueue.push_back(code);
            }
        }
        return;
    }
    auto record = std::make_shared<AppSignInsRecord>(AppSignInsRecord{
        BeginSignedInWorker(app, app.appSignInsWorker, app.appSignInsRunning, &app.appSignInsToken),
        app.locations, codes});
    AppLog(app, "app sign-in: asking for " + std::to_string(codes.size()) + " app(s)");
    app.appSignInsWorker.Start([record] { RunAppSignIns(*record); });
}

void FinishAppSignIns(App& app, AppSignInsPosted& posted) {
    // A run that a sign-out took along was joined there; its results are only logged.
    const bool current =
        EndSignedInWorker(app.appSignInsWorker, app.appSignInsRunning, posted.token, app.appSignInsToken);
    std::wstring shown;
    for (const AppSignInResult& result : posted.results) {
        std::string line = "app sign-in: " + result.product + ": " +
                           std::to_string(static_cast<std::int32_t>(result.status));
        if (!result.reason.empty()) {
            line += " " + result.reason;
        }
        AppLog(app, line + ": " + result.message);
        if (!shown.empty()) {
            shown += L" ";
        }
        shown += Utf8ToWide(result.message);
    }
    if (!current) {
        return;
    }
    // While a busy task runs, its own texts keep the status line.
    if (!shown.empty() && !app.busy.load()) {
        app.screens.statusText = shown;
    }
    std::vector<std::string> again;
    // The queue is emptied before the next start. Codes whose product has since gone, or which
    // have a sign-in file by now, are dropped; if none remain, StartAppSignIns returns at once.
    for (const std::string& code : std::exchange(app.appSignInQueue, {})) {
        if (app.state.FindProduct(code) != nullptr && !HasAppSignIn(app, code)) {
            again.push_back(code);
        }
    }
    StartAppSignIns(app, again);
}

}  // namespace nv
