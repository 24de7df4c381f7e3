/*
 * Reads the running core's admission in the background and builds the runner for jobs that need
 * administrator permission. StartCoreStatus asks for the service state on the window thread; only
 * for a running core does CoreStatusWorker attach, and its posted answer reaches FinishCoreStatus,
 * which stores it, updates the rows and starts a merged read if one was asked for. The flags in
 * App that link these steps belong to the window thread, while the worker works from its own
 * request record.
 */
#include "app/core_jobs_win.h"

#include <memory>
#include <utility>

#include "elevated/core_statements.h"
#include "elevated/elevated_copy.h"
#include "app/activation_flow_win.h"
#include "app/sign_in_win.h"
#include "corelink/door_keeper.h"
#include "corelink/registration.h"
#include "foundation/log.h"
#include "products/service_control.h"

namespace nv {

namespace {

using screens::Dialog;

const char* KeysWord(const CoreAdmission& admission) {
    // The lock is tested before the key protection, so a locked core is logged as locked whatever
    // protection it reports; lock 0 with protection 2 gives "password".
    if (admission.lock != kLockOpen) {
        return "locked";
    }
    switch (admission.keyProtection) {
        case kKeysInChip:
            return "chip";
        case kKeysByPassword:
            return "password";
        default:
            return "not said";
    }
}

// The installed core's service name: the first row of the core that is installed as a service.
const Row* InstalledCoreRow(const App& app) {
    for (const Row& row : app.rows) {
        if (row.productId == kCoreCode && row.installed && row.installedRecord.type == "service") {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

CoreJobContext CoreJobContextFor(const App& app, std::uint32_t commandTimeoutMs) {
    CoreJobContext context;
    context.options = CoreJobOptions(commandTimeoutMs);
    context.options.channel = app.coreLink.channel;
    // newConnection decides for the whole environment: either all system parts come from App or
    // all are real, never a mix.
    context.environment =
        app.coreLink.environment.newConnection ? app.coreLink.environment : RealCoreJobEnvironment();
    return context;
}

std::int32_t CoreServiceState(const App& app, const std::wstring& service) {
    return app.coreLink.serviceState ? app.coreLink.serviceState(service)
                                     : RealServiceControl().Query(service).state;
}

CoreJobFunction CoreJobRunner(App& app) {
    const Locations locations = app.locations;
    std::function<Result(const Locations&, const Job&)> elevate =
        app.coreLink.elevate ? app.coreLink.elevate : RunElevatedJob;
    // The same administrator permission brings back the core's registration statement for the
    // account's nonce (signed out: a local one, for the offline door alone).
    auto handed = std::make_shared<HandedStatement>();
    // Runner and App share the holder, so the window thread can reach what a job on a worker
    // brings back. Each new runner puts its own holder in App.
    app.handedStatement = handed;
    std::function<std::string()> nonce;
    if (!app.accessToken.empty()) {
        nonce = [auth = app.auth, token = std::make_shared<const HeldToken>(app.accessToken),
                 renew = WorkerRefresh(app)] {
            return FetchRegistrationNonce(auth, token->text, renew, nullptr);
        };
    }
    return [locations, elevate = std::move(elevate), handed, nonce = std::move(nonce),
            keeper = KeeperFor(locations)](const Job& job) {
        return RunCoreJobWithRegistration(
            job, [&](const Job& sent) { return elevate(locations, sent); }, nonce, handed, keeper);
    };
}

void StartCoreStatus(App& app, bool wait) {
    if (app.coreStatusRunning) {
        app.coreStatusAgain = true;
        // Waiting wins in a merge: a plain read asked for after a waiting one does not take the
        // wait away.
        app.coreStatusWaitAgain = app.coreStatusWaitAgain || wait;
        return;
    }
    const Row* core = InstalledCoreRow(app);
    const bool running =
        core != nullptr &&
        CoreServiceState(app, Utf8ToWide(core->installedRecord.serviceName)) == kServiceRunning;
    if (!running) {
        // Not installed or not running: nothing is asked of the channel.
        app.coreLetIn = false;
        app.coreStatus = CoreAdmission();
        // The flag is cleared before the flow runs, so a flow that starts another read does not
        // find the same decision still pending.
        if (std::exchange(app.decideAfterStatus, false)) {
            RunFlow(app.flows.decideCoreSignIn);
        }
        return;
    }
    app.coreStatusRunning = true;
    CoreStatusRequest request{&app.results, app.window, app.account, wait,
                              CoreJobContextFor(app, kCoreCommandTimeoutMs)};
    app.coreStatusWorker.Start([request = std::move(request)] { CoreStatusWorker(request); });
}

void CoreStatusWorker(const CoreStatusRequest& request) {
    const CoreJobEnvironment& environment = request.context.environment;
    // The clock is taken after the first attempt, so a slow first attach does not use up the 30 s.
    CoreAdmission admission = RepeatWhileCoreStarts(
        environment, request.wait ? kCoreStartWaitMs : 0, true,
        [&] { return AttachOnce(request.eMail, request.context.options, environment); }, CoreNotReachedYet);
    PostResult(*request.results, request.window, AppMessage::CoreStatus, std::move(admission));
}

void FinishCoreStatus(App& app, const CoreAdmission& admission) {
    // Posting is the worker's last step, so this join is short. It must come before a merged read
    // starts the same worker again.
    app.coreStatusWorker.Join();
    app.coreStatusRunning = false;
    app.coreLetIn = admission.code == kAdmissionLetIn;
    app.coreStatus = admission;
    if (app.coreLetIn && !app.removalDone) {
        AppLog(app, std::string("core keys: ") + KeysWord(admission));
    }
    RefreshRows(app);
    // The follow-up ends with the first answer that lets the installer in, even if a dialog or a
    // task kept the activation dialog from opening; it is not opened later for that install.
    if (app.coreFollowUps) {
        if (app.coreLetIn && admission.lock == kLockToType && app.screens.dialog == Dialog::None &&
            !app.busy.load()) {
            OpenActivation(app, screens::ActivationMode::Activate);
        }
        if (app.coreLetIn) {
            app.coreFollowUps = false;
        }
    }
    // The decision runs before the merged read, which resets the stored status at once if the
    // service has stopped meanwhile.
    if (std::exchange(app.decideAfterStatus, false)) {
        RunFlow(app.flows.decideCoreSignIn);
    }
    if (app.coreStatusAgain) {
        // Both flags are cleared before the call; left set, they would make each finished read
        // start another.
        const bool wait = std::exchange(app.coreStatusWaitAgain, false);
        app.coreStatusAgain = false;
        StartCoreStatus(app, wait);
    }
}

void InstallCoreFlows(App& app) {
    app.flows.openActivation = [&app](screens::ActivationMode mode) { OpenActivation(app, mode); };
    app.flows.submitActivation = [&app] { SubmitActivation(app); };
}

}  // namespace nv
