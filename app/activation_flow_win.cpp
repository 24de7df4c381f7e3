/*
 * Carries one activation command from the dialog to the running core and its answer back to the
 * window. OpenActivation prepares the dialog, SubmitActivation checks the entries and moves them
 * into a request owned by the worker, and ActivationWorker runs the command and queues the outcome
 * for FinishActivation. The dialogBusy flag spans that whole round trip: it is set before the
 * worker starts and cleared when the outcome arrives. In between, the worker uses its request and
 * not the screen model.
 */
#include "app/activation_flow_win.h"

#include <memory>
#include <utility>

#include "app/sign_in_win.h"
#include "foundation/log.h"
#include "ui/press_ids.h"

namespace nv {

namespace {

using screens::ActivationMode;
using screens::Dialog;

constexpr const char* kActivatedText = "The core is activated.";

// Without a reader installed by the window, each field counts as empty, which
// CheckActivationEntries then refuses.
SecretText ReadField(const App& app, std::int32_t id) {
    return app.windowOps.readSecretField ? app.windowOps.readSecretField(id) : SecretText();
}

bool SameSecret(const SecretText& a, const SecretText& b) {
    return a.ByteCount() == b.ByteCount() && a.View() == b.View();
}

}  // namespace

void OpenActivation(App& app, ActivationMode mode) {
    // Scrubbed before the new mode applies, so an entry typed for an earlier question can't be
    // submitted for this one.
    RunFlow(app.windowOps.scrubSecretFields);
    ScreenModel& m = app.screens;
    m.dialog = Dialog::ActivationPassword;
    m.activationMode = mode;
    m.dialogBusy = false;
    m.dialogError.clear();
    m.focusField = PressId::SecretField1;
}

std::string CheckActivationEntries(ActivationMode mode, const SecretText& first, const SecretText& second,
                                   const SecretText& third) {
    // The checks stop at the first failure: a new password of 15 units with a different repetition
    // is reported as too short, not as a mismatch. An empty current password gets the same text as
    // a wrong one. Activate ignores the second and third entries.
    if (first.Empty()) {
        return kWrongPasswordText;
    }
    if (mode != ActivationMode::Change) {
        return {};
    }
    if (second.WideCount() < kMinPasswordUnits) {
        return "The activation password has at least 16 characters.";
    }
    if (!SameSecret(second, third)) {
        return "The two passwords are not the same.";
    }
    return {};
}

void SubmitActivation(App& app) {
    ScreenModel& m = app.screens;
    // A second press of Enter while a command is running would otherwise join the worker and hold
    // up the window until it ended.
    if (m.dialogBusy) {
        return;
    }
    // The dialog also serves the Linux activation. This branch returns before the fields are read
    // or scrubbed, leaving them to that flow.
    if (app.linuxActivationAsked) {
        RunFlow(app.flows.answerLinuxActivation);
        return;
    }
    SecretText first = ReadField(app, PressId::SecretField1);
    SecretText second = ReadField(app, PressId::SecretField2);
    SecretText third = ReadField(app, PressId::SecretField3);
    // The order matters: the entries are taken first, then the fields are scrubbed, even if the
    // check below refuses them.
    RunFlow(app.windowOps.scrubSecretFields);
    if (m.activationMode != ActivationMode::Activate && m.activationMode != ActivationMode::Change) {
        // Choosing and moving the keys are the elevated copy's: nothing is sent from here.
        m.dialog = Dialog::None;
        m.dialogError.clear();
        m.focusField = 0;
        return;  // the three secrets are wiped as they go
    }
    const std::string refusal = CheckActivationEntries(m.activationMode, first, second, third);
    if (!refusal.empty()) {
        m.dialogError = Utf8ToWide(refusal);
        m.focusField = PressId::SecretField1;
        return;
    }
    m.dialogError.clear();
    m.dialogBusy = true;
    m.focusField = 0;
    // The previous thread has to be joined before the worker is started again.
    app.activationWorker.Join();
    auto request = std::make_unique<ActivationRequest>();
    request->results = &app.results;
    request->window = app.window;
    request->eMail = app.account;
    // The earlier return let only Activate and Change through, so anything but Activate is Change
    // here.
    request->command =
        m.activationMode == ActivationMode::Activate ? ActivationKind::Unlock : ActivationKind::Change;
    request->first = std::move(first);
    request->second = std::move(second);
    request->context = CoreJobContextFor(app, kCoreCommandTimeoutMs);
    // The repetition has served its purpose in the check and isn't part of the request, so it is
    // wiped now and not at the end of the function.
    third.Wipe();
    // The closure owns the request, so the secrets live no longer than the job. The request still
    // points at app.results, so the app must outlive the worker.
    app.activationWorker.Start([request = std::move(request)] { ActivationWorker(*request); });
}

void ActivationWorker(ActivationRequest& request) {
    ActivationOutcome outcome =
        RunActivationCommand(request.command, request.eMail, request.first, request.second,
                             request.context.options, request.context.environment);
    // Wiped before the outcome is posted, so the passwords are gone by the time the window can
    // react.
    request.first.Wipe();
    request.second.Wipe();
    PostResult(*request.results, request.window, AppMessage::Activation, std::move(outcome));
}

void FinishActivation(App& app, const ActivationOutcome& outcome) {
    ScreenModel& m = app.screens;
    // The outcome is posted as the worker's last step, so this wait is short.
    app.activationWorker.Join();
    m.dialogBusy = false;
    AppLog(app, "activation: " + std::to_string(outcome.status));
    if (outcome.status != kActivationDone) {
        // The dialog stays open with the reason shown and the focus on the first field, ready for
        // another try.
        m.dialogError = Utf8ToWide(outcome.message);
        m.focusField = PressId::SecretField1;
        if (outcome.status != kActivationNotDone) {
            // Not let in, not running or the channel failed: the rows show the core as it is now.
            StartCoreStatus(app, false);
        }
        return;
    }
    m.dialog = Dialog::None;
    m.dialogError.clear();
    m.focusField = 0;
    app.coreStatus = outcome.admission;
    // Taken from the admission and not from the command's success, since the two are separate
    // answers. Both fields are set before RefreshRows and the flows below run.
    app.coreLetIn = outcome.admission.code == kAdmissionLetIn;
    m.statusText = Utf8ToWide(outcome.message.empty() ? std::string(kActivatedText) : outcome.message);
    RefreshRows(app);
    // The work that waited for an unlocked core; each starter does nothing without a pending item.
    RunFlow(app.flows.startCoreName);
    RunFlow(app.flows.retryDoorSet);
    RunFlow(app.flows.registerCoreNow);
}

}  // namespace nv
