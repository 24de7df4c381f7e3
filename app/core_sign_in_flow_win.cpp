/*
 * Signs cores in to the account or out of it on two workers: one handles a single core that the
 * window can show in a dialog, the other a quiet batch. The window's side fills a record with
 * everything the worker needs and starts it. The worker posts a token with its result, and the
 * matching Finish function ends the run and drops a result whose token is no longer current.
 * Results still wanted are kept per core id, and the rows are then redrawn from them. The Start,
 * Show and Finish functions change the application's state without locks, so they belong on the
 * window's thread.
 */
#include "app/core_sign_in_flow_win.h"

#include <windows.h>

#include <memory>
#include <utility>

#include "app/core_jobs_win.h"
#include "app/sign_in_win.h"
#include "app/sign_out_win.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace nv {

namespace {

using screens::Dialog;

// The sign-in worker's own copies: it touches nothing of the application.
struct CoreSignInRecord : SignedInWorker {
    std::string coreId;
    bool signOut = false;
    // Empty when the record is built, because it is made from the sign-in data the record itself
    // receives; it must be set before the worker starts.
    CoreSignInCall call;
    // Points at the application's own stop flag, which therefore has to outlive the worker.
    const std::atomic<bool>* stop = nullptr;
};

struct QuietRecord : SignedInWorker {
    CoreSignInCall call;
    CorePairs cores;
};

// Asks the cores one after another and posts a single message after the last answer. It posts even
// when no core had an id, since FinishQuietSignIn is what ends the run.
void RunQuietSignIns(const QuietRecord& record) {
    QuietSignInPosted posted;
    posted.token = record.token;
    for (const auto& [id, host] : record.cores) {
        if (!id.empty()) {
            posted.entries.push_back(QuietSignInEntry{id, host, record.call(id)});
        }
    }
    PostResult(*record.queue, record.window, AppMessage::QuietSignIn, std::move(posted));
}

// The kept result of a core: a sign-in that says who is signed in is kept, any other result and
// every sign-out drop it.
void KeepCoreResult(App& app, const std::string& coreId, const CoreSignInResult& result, bool signOut) {
    if (!signOut && !DescribeSignedInState(result).empty())
        app.coreSignIns[coreId] = result;
    else
        app.coreSignIns.erase(coreId);
}

// A sign-out is asked once, without waiting. A sign-in is handed to WaitForCoreToConnect as a call
// it can repeat until the core connects, the time is up or the stop flag is set.
void RunCoreSignIn(const CoreSignInRecord& record) {
    CoreSignInPosted posted;
    posted.token = record.token;
    if (record.signOut) {
        posted.result =
            SignCoreInOrOut(record.auth, record.accessToken, record.coreId, record.renew, false, false);
    } else {
        CoreWaitOptions options;
        options.totalMs = kCoreWaitTotalMs;
        options.intervalMs = kCoreWaitIntervalMs;
        options.pollMs = kCoreWaitPollMs;
        options.cancel = record.stop;
        options.progress = [&record](std::uint32_t waited, std::uint32_t total) {
            // Whole seconds, rounded down: 2500 ms waited is shown as 2.
            PostNumbers(*record.queue, record.window, AppMessage::CoreSignInWait, waited / 1000,
                        total / 1000);
        };
        posted.result = WaitForCoreToConnect([&record] { return record.call(record.coreId); }, options);
    }
    PostResult(*record.queue, record.window, AppMessage::CoreSignIn, std::move(posted));
}

}  // namespace

// Any mismatch gives an empty id, which the callers take as "no core to sign in".
std::string ReadRegisteredCoreId(const App& app) {
    std::string id = ReadInstalledCoreId(app);
    return id == app.state.registeredWorkstation ? id : std::string();
}

void StartCoreSignIn(App& app, const std::string& coreId, const std::string& host, bool signOut,
                     bool showDialog, Dialog returnDialog, bool byItself) {
    if (app.coreSignInRunning || app.accessToken.empty() || coreId.empty())
        return;
    auto record = std::make_shared<CoreSignInRecord>(CoreSignInRecord{
        BeginSignedInWorker(app, app.coreSignInWorker, app.coreSignInRunning, &app.coreSignInToken), coreId,
        signOut, CoreSignInCall(), &app.coreSignInStop});
    // Cleared before the worker starts; a stop left over from an earlier request would otherwise
    // end this wait too.
    app.coreSignInStop.exchange(false);
    app.coreSignInInDialog = showDialog;
    app.coreSignInLeft = false;
    app.coreSignInIsSignOut = signOut;
    // On a retry coreId and host refer to these very fields, so they must not be cleared before
    // this point.
    app.coreSignInCoreId = coreId;
    app.coreSignInHost = host;
    app.coreSignInReturnDialog = returnDialog;

    ScreenModel& m = app.screens;
    m.coreSignOut = signOut;
    m.coreSignInOk = false;
    m.coreSignInSubject = Utf8ToWide(DescribeCore(host));
    // Phases of the dialog: 0 asked, 1 waiting for the core, 2 ended with another try offered, 3
    // ended.
    m.coreSignInPhase = 0;
    m.coreSignInSeconds = 0;
    m.coreSignInLimit = 60;
    m.coreSignInText.clear();
    if (showDialog) {
        m.dialog = Dialog::CoreSignIn;
        m.dialogError.clear();
        m.focusField = 0;
    }
    RefreshRows(app);
    AppLog(app, std::string(signOut ? "core sign-out" : "core sign-in") + ": asked for " + coreId +
                    (host.empty() ? "" : " on " + host));

    if (byItself) {
        record->call = SignInByItselfCall(record->auth, record->accessToken, record->renew);
    } else {
        // Captures copies, not the record: a record whose own call held a shared pointer to it
        // would never be freed.
        record->call = [auth = record->auth, token = record->accessToken,
                        renew = record->renew](const std::string& id) {
            return SignCoreInOrOut(auth, token, id, renew, true, false);
        };
    }
    app.coreSignInWorker.Start([record] { RunCoreSignIn(*record); });
}

void ShowCoreSignInWait(App& app, std::int32_t seconds, std::int32_t limit) {
    if (!app.coreSignInRunning)
        return;  // a tick of a request a sign-out took along
    ScreenModel& m = app.screens;
    // A request started without a dialog gets one at its first tick, but only on the products
    // screen, with no other dialog open and when the user has not left it.
    if (!app.coreSignInInDialog && !app.coreSignInLeft && m.dialog == Dialog::None &&
        m.screen == Screen::Products) {
        app.coreSignInInDialog = true;
        m.dialog = Dialog::CoreSignIn;
    }
    m.coreSignInSeconds = seconds;
    m.coreSignInLimit = limit;
    if (app.coreSignInInDialog && m.dialog == Dialog::CoreSignIn) {
        // Without the dialog the wait goes to the status line, unless a running task is using that
        // line.
        m.coreSignInPhase = 1;
    } else if (!app.busy.load()) {
        m.statusText = Utf8ToWide(DescribeCoreWaiting(static_cast<std::uint32_t>(seconds) * 1000));
    }
}

void FinishCoreSignIn(App& app, CoreSignInPosted& posted) {
    if (!EndSignedInWorker(app.coreSignInWorker, app.coreSignInRunning, posted.token, app.coreSignInToken)) {
        // A request that a sign-out took along: its thread is joined there and its result is dropped.
        return;
    }
    const CoreSignInResult& result = posted.result;
    const bool signOut = app.coreSignInIsSignOut;
    std::string line = std::string(signOut ? "core sign-out: " : "core sign-in: ") +
                       std::to_string(static_cast<int>(result.kind));
    if (!result.reason.empty())
        line += " " + result.reason;
    AppLog(app, line + " after " + std::to_string(result.elapsedMs) + " ms");

    const std::string text =
        signOut ? DescribeCoreSignOut(result) : DescribeCoreSignIn(result, DescribeCore(app.coreSignInHost));
    ScreenModel& m = app.screens;
    m.coreSignInOk = result.kind == CoreSignInKind::SignedIn || result.kind == CoreSignInKind::SignedOut;
    m.coreSignInText = Utf8ToWide(text);
    if (app.coreSignInInDialog && m.dialog == Dialog::CoreSignIn) {
        // Only a sign-in that found the core offline or was stopped can be retried; a sign-out
        // always ends in phase 3.
        const bool mayRetry = !signOut && (result.kind == CoreSignInKind::CoreOffline ||
                                           result.kind == CoreSignInKind::StoppedWaiting);
        m.coreSignInPhase = mayRetry ? 2 : 3;
    }
    m.statusText = Utf8ToWide(text);
    // Kept before the rows are refreshed, so that they show this result.
    KeepCoreResult(app, app.coreSignInCoreId, result, signOut);
    RefreshRows(app);
    // An empty host means this computer's core, whose status is read again; for a Linux server the
    // server list is rebuilt.
    if (app.coreSignInHost.empty())
        StartCoreStatus(app, false);
    else
        RunFlow(app.flows.buildServerList);
}

// The lock and the account count only once the core has let the installer in. The lock comes
// first: lock 2 with nobody logged in gives Locked, not Nobody, so no sign-in is tried. Accounts
// are compared without regard to case.
SignInDecision DecideFromStatus(const CoreAdmission& status, const std::string& account) {
    switch (status.code) {
        case kAdmissionLetIn:
            break;
        case kAdmissionRefused:
            return SignInDecision::SomeoneElse;
        case kAdmissionNotRunning:
            return SignInDecision::NotRunning;
        default:
            return SignInDecision::ChannelFailed;
    }
    if (status.lock != 0)
        return SignInDecision::Locked;
    if (!status.loggedIn)
        return SignInDecision::Nobody;
    return EqualsIgnoringCase(status.eMail, account) ? SignInDecision::Account : SignInDecision::SomeoneElse;
}

void DecideCoreSignIn(App& app) {
    // Taken before the early returns, so the first decision after a sign-in uses up the allowance
    // even if it asks nothing.
    const bool quietAllowed = std::exchange(app.quietSignInAllowed, false);
    const std::string id = ReadRegisteredCoreId(app);
    if (id.empty() || app.accessToken.empty())
        return;
    const SignInDecision decision = DecideFromStatus(app.coreStatus, app.account);
    AppLog(app, "core sign-in: the core's account " + std::to_string(static_cast<std::int32_t>(decision)));
    switch (decision) {
        case SignInDecision::Nobody:
            // Starts without a dialog; ShowCoreSignInWait opens one if the core has to be waited
            // for.
            StartCoreSignIn(app, id, "", false, false, Dialog::None, true);
            break;
        case SignInDecision::NotRunning:
        case SignInDecision::ChannelFailed:
            if (quietAllowed)
                StartQuietSignIn(app, {{id, ""}});
            break;
        case SignInDecision::SomeoneElse:
            if (!app.busy.load())
                app.screens.statusText =
                    L"Someone else is signed in on the core, so the installer did not sign it in.";
            break;
        default:
            break;
    }
}

void StartQuietSignIn(App& app, const CorePairs& cores) {
    if (cores.empty() || app.accessToken.empty())
        return;
    if (app.quietRunning) {
        // Two lists of one core each, asked for during a run, become one batch of two that
        // FinishQuietSignIn starts.
        app.quietQueue.insert(app.quietQueue.end(), cores.begin(), cores.end());
        return;
    }
    auto record = std::make_shared<QuietRecord>(
        QuietRecord{BeginSignedInWorker(app, app.quietWorker, app.quietRunning, &app.quietToken),
                    CoreSignInCall(), cores});
    record->call = SignInByItselfCall(record->auth, record->accessToken, record->renew);
    // Counts the cores without an id too: a list of three with one nameless core logs 3, but two
    // are asked.
    AppLog(app, "core sign-in: asking quietly for " + std::to_string(cores.size()) + " core(s)");
    app.quietWorker.Start([record] { RunQuietSignIns(*record); });
}

void FinishQuietSignIn(App& app, QuietSignInPosted& posted) {
    // A run that a sign-out took along was joined there: its answers are logged, never kept.
    const bool current = EndSignedInWorker(app.quietWorker, app.quietRunning, posted.token, app.quietToken);
    // Both are needed: the run must be the current one and the account still signed in before an
    // answer may be kept.
    const bool signedIn = current && !app.accessToken.empty();
    std::string summary;
    for (const QuietSignInEntry& entry : posted.entries) {
        const CoreSignInResult& result = entry.result;
        std::string line = "core sign-in (quiet): " + entry.coreId;
        if (!entry.host.empty())
            line += " on " + entry.host;
        line += ": " + std::to_string(static_cast<std::int32_t>(result.kind));
        if (!result.reason.empty())
            line += " " + result.reason;
        if (!result.signedInBy.empty())
            line += " by " + result.signedInBy;
        AppLog(app, line);
        if (!signedIn)
            continue;
        KeepCoreResult(app, entry.coreId, result, false);
        // Only fresh sign-ins reach the status line; a core that already had someone signed in is
        // kept for its row without a message.
        if (result.kind == CoreSignInKind::SignedIn) {
            if (!summary.empty())
                summary += " ";
            summary += DescribeCoreSignIn(result, DescribeCore(entry.host));
        }
    }
    if (!signedIn)
        return;
    RefreshRows(app);
    RunFlow(app.flows.buildServerList);
    if (!summary.empty() && !app.busy.load())
        app.screens.statusText = Utf8ToWide(summary);
    // The queue is emptied before the call, which returns at once for an empty list, so the chain
    // of batches ends there.
    StartQuietSignIn(app, std::exchange(app.quietQueue, {}));
}

// Pairs each core's id with its label, which serves as the host in the log, the messages and the
// kept request.
CorePairs LinuxServerCores(const InstallerState& state) {
    CorePairs cores;
    for (const KnownCore& core : CollectKnownCores(state.linuxServers, ""))
        cores.emplace_back(core.workstationId, core.label);
    return cores;
}

void InstallCoreSignInFlows(App& app) {
    app.flows.signCoreIn = [&app](int) {
        StartCoreSignIn(app, ReadRegisteredCoreId(app), "", false, true, Dialog::None, false);
    };
    app.flows.decideCoreSignIn = [&app] { DecideCoreSignIn(app); };
    // Repeats the last request from the fields StartCoreSignIn stored, always as a sign-in with
    // the dialog.
    app.flows.retryCoreSignIn = [&app] {
        StartCoreSignIn(app, app.coreSignInCoreId, app.coreSignInHost, false, true,
                        app.coreSignInReturnDialog, false);
    };
}

}  // namespace nv
