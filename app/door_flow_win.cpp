/*
 * Moves the core's name and its data-door setting between the dialog fields in the screen model
 * and jobs that talk to the core. A job starts on a worker with copies of what it needs from the
 * App, posts its result to the App's queue, and HandleDoorMessage passes that result to the
 * matching Finish function, which joins the worker, clears the running flag and updates the
 * screen. Reading and setting the door share one worker and one flag. Choices made before an
 * install or for a server are only stored here when the dialog closes.
 */
#include "app/door_flow_win.h"

#include <utility>

#include "app/core_jobs_win.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "ui/door_dialogs.h"
#include "ui/press_ids.h"

namespace nv {

namespace {

using screens::Dialog;

constexpr std::uint32_t kNameCommandMs = 60000;
constexpr std::uint32_t kDoorCommandMs = 30000;
constexpr wchar_t kReadingText[] = L"Reading the core's setting...";
constexpr wchar_t kSettingText[] = L"Setting it...";

// Decides which outcomes are worth repeating while the core starts. Any other outcome, such as a
// locked core or a refusal, is a final answer and ends the repeat at once.
bool NotReachedYet(std::int32_t kind) {
    return kind == kJobNotRunning || kind == kJobChannelFailure;
}

// Goes back to the dialog that was open before the data door. A read still running is not stopped:
// FinishDoorRead drops its answer when it finds the dialog gone.
void CloseDoorDialog(App& app) {
    ScreenModel& m = app.screens;
    m.dialog = app.doorReturnDialog;
    m.dialogError.clear();
    m.focusField = 0;
}

std::wstring DoorFile(const App& app) {
    return InstallerFile(app, L"\\core-door.json");
}

}  // namespace

void InstallDoorFlows(App& app) {
    screens::InstallDoorDialogs();
    // The callbacks hold a reference to the App that also stores them, so it must stay at the same
    // address for as long as they can be called.
    app.flows.startDoorRead = [&app](int purpose) { StartDoorRead(app, purpose); };
    app.flows.readDoorInput = [&app](std::int32_t id) { ReadDoorInput(app, id); };
    app.flows.confirmCoreName = [&app] { ConfirmCoreName(app); };
    app.flows.startCoreName = [&app] { StartCoreName(app); };
    app.flows.retryDoorSet = [&app] { RetryDoorSet(app); };
}

void ConfirmCoreName(App& app) {
    if (app.busy.load()) {
        // A task the tray started runs (a list load, a start): the install could not start now,
        // so the set-up stays open, its install still pending, for Install once the task has ended.
        return;
    }
    ScreenModel& m = app.screens;
    std::string trimmed;
    // On an error the dialog stays open with the focus in the name field, and the pending install
    // is kept for the next press.
    if (std::string error = CheckCoreName(WideToUtf8(m.coreName), trimmed); !error.empty()) {
        m.dialogError = Utf8ToWide(error);
        m.focusField = PressId::CoreNameField;
        return;
    }
    // With "DESK-7" offered, typing a tab, "DESK-7" and a space is trimmed to "DESK-7" and gives
    // an empty choice, so StartCoreName later has nothing to send.
    app.coreNameChoice = ChangedCoreName(trimmed, app.offeredCoreName);
    app.registrationName = app.coreNameChoice;
    m.dialog = Dialog::None;
    m.dialogError.clear();
    m.focusField = 0;
    // The action is taken out of the App before it runs, so a second press cannot run the same
    // install again.
    auto install = std::exchange(app.pendingAction, nullptr);
    RunFlow(install);
}

void StartCoreName(App& app) {
    // The flag stays set until FinishCoreName has handled the result, so calls in between start no
    // second job.
    if (app.coreNameChoice.empty() || app.coreNameRunning) {
        return;
    }
    app.coreNameWorker.Join();
    app.coreNameRunning = true;
    PostedResults* queue = &app.results;
    // The account, name and job context are copied here, on the calling thread, so the worker does
    // not read them from the App while the window changes it. Only the queue is shared by pointer,
    // so the worker must be joined before the App goes away.
    app.coreNameWorker.Start([queue, window = app.window, email = app.account, name = app.coreNameChoice,
                              context = CoreJobContextFor(app, kNameCommandMs)] {
        CoreJobOutcome outcome = RepeatWhileCoreStarts(
            context.environment, kCoreStartWaitMs, false,
            [&] { return NameCore(email, name, context.options, context.environment); },
            [](const CoreJobOutcome& o) { return NotReachedYet(o.kind); });
        PostResult(*queue, window, AppMessage::CoreName, std::move(outcome));
    });
}

void FinishCoreName(App& app, const CoreJobOutcome& outcome) {
    app.coreNameWorker.Join();
    app.coreNameRunning = false;
    AppLog(app, "core name: " + std::to_string(outcome.kind) + ": " + outcome.message);
    // Returning before the clear below keeps the name, and the running flag is already down, so
    // the next StartCoreName can send it.
    if (outcome.kind == kJobLocked) {
        return;  // sent again once the core is activated
    }
    // Every outcome but a locked core ends the matter, failures included: the name is dropped and
    // the status line tells the result.
    app.coreNameChoice.clear();
    app.screens.statusText = outcome.kind == kJobDone
                                 ? Utf8ToWide(outcome.message)
                                 : L"The core's name was not given: " + Utf8ToWide(outcome.message);
}

void ShowDoorSetting(App& app, DoorSetting setting) {
    setting.Normalise();
    ScreenModel& m = app.screens;
    m.doorPort = std::to_wstring(setting.port);
    m.doorLocalOnly = setting.bind == "127.0.0.1";
    m.doorAnnounced = Utf8ToWide(setting.announced);
}

void StartDoorRead(App& app, int purpose) {
    ScreenModel& m = app.screens;
    m.doorSubject.clear();
    DoorSetting setting;
    if (purpose == kDoorForChoice) {
        setting = app.doorChoice;
    } else if (purpose == kDoorForThisCore) {
        // The last saved setting fills the fields until the core's own answer replaces it.
        LoadDoorSetting(DoorFile(app), setting);
    } else {
        setting = app.serverDoorChoice;
        m.doorSubject = L"The core on " + m.serverHost + L".";
    }
    app.doorReadPurpose = purpose;
    // Must be noted before the dialog changes below, or closing would lead back to the data door
    // itself.
    app.doorReturnDialog = m.dialog;
    ShowDoorSetting(app, setting);
    m.doorButton = purpose == kDoorForThisCore ? L"Set" : L"OK";
    m.doorBusy = false;
    m.doorStatus.clear();
    m.dialog = Dialog::DataDoor;
    m.dialogError.clear();
    m.focusField = 0;
    if (purpose != kDoorForThisCore) {
        return;
    }
    // A read whose dialog was closed early may still have its thread, which has to end before the
    // worker is used again.
    app.doorWorker.Join();
    m.doorBusy = true;
    m.doorStatus = kReadingText;
    app.doorRunning = true;
    PostedResults* queue = &app.results;
    app.doorWorker.Start(
        [queue, window = app.window, email = app.account, context = CoreJobContextFor(app, kDoorCommandMs)] {
            DoorOutcome outcome = ReadCoreDoor(email, context.options, context.environment);
            PostResult(*queue, window, AppMessage::DoorRead, std::move(outcome));
        });
}

void FinishDoorRead(App& app, const DoorOutcome& outcome) {
    app.doorWorker.Join();
    app.doorRunning = false;
    ScreenModel& m = app.screens;
    // The purpose is checked too, because the dialog may have been opened again for a set-up or
    // server choice, whose fields this answer must not overwrite.
    if (m.dialog != Dialog::DataDoor || app.doorReadPurpose != kDoorForThisCore) {
        return;  // the dialog was left: the answer changes nothing
    }
    m.doorBusy = false;
    m.doorStatus.clear();
    // After a failed read the fields keep the saved setting, and as the dialog is no longer busy,
    // Set can still be pressed.
    if (outcome.kind != kJobDone) {
        m.dialogError = Utf8ToWide(DoorOutcomeText(outcome));
        return;
    }
    ShowDoorSetting(app, DoorSettingFromCore(CoreDoor{outcome.port, outcome.bind, outcome.advertised}));
}

void StartDoorSet(App& app, const DoorSetting& setting, bool fromChoice, std::uint32_t waitMs) {
    app.doorWorker.Join();
    app.doorRunning = true;
    PostedResults* queue = &app.results;
    app.doorWorker.Start([queue, window = app.window, email = app.account, setting, fromChoice, waitMs,
                          context = CoreJobContextFor(app, kDoorCommandMs)] {
        DoorSetReport report;
        report.outcome = RepeatWhileCoreStarts(
            context.environment, waitMs, false,
            [&] { return SetCoreDoor(email, setting, context.options, context.environment); },
            [](const DoorOutcome& o) { return NotReachedYet(o.kind); });
        // The setting travels with its outcome, because the form or the stored choice may have
        // changed by the time the answer is handled.
        report.setting = setting;
        report.fromChoice = fromChoice;
        PostResult(*queue, window, AppMessage::DoorSet, std::move(report));
    });
}

void FinishDoorSet(App& app, const DoorSetReport& report) {
    app.doorWorker.Join();
    app.doorRunning = false;
    const DoorOutcome& outcome = report.outcome;
    AppLog(app, "data door: " + std::to_string(outcome.kind) + ": " + outcome.message);
    // Saved for a set-up choice as well as for the dialog, and only after the core took it, so a
    // refused setting never replaces the last good one.
    if (outcome.kind == kJobDone) {
        SaveDoorSetting(DoorFile(app), report.setting);
    }
    ScreenModel& m = app.screens;
    const std::wstring text = Utf8ToWide(DoorOutcomeText(outcome));
    if (report.fromChoice) {
        // The choice stays valid here, which is what lets RetryDoorSet send it later.
        if (outcome.kind == kJobLocked) {
            return;  // sent again once the core is activated
        }
        app.doorChoiceValid = false;
        m.statusText = outcome.kind == kJobDone ? text : L"The data door was not set: " + text;
        return;
    }
    if (m.dialog != Dialog::DataDoor) {
        return;
    }
    m.doorBusy = false;
    m.doorStatus.clear();
    if (outcome.kind != kJobDone) {
        m.dialogError = text;  // the dialog stays for another try
        return;
    }
    m.doorSummary = Utf8ToWide(DescribeDoorSetting(report.setting));
    CloseDoorDialog(app);
    m.statusText = text;
}

// The running flag also covers reads, so a call made during a read sends nothing and the choice
// stays pending until a later call.
void RetryDoorSet(App& app) {
    if (app.doorChoiceValid && !app.doorRunning) {
        StartDoorSet(app, app.doorChoice, true, kCoreStartWaitMs);
    }
}

void ReadDoorInput(App& app, std::int32_t id) {
    ScreenModel& m = app.screens;
    switch (id) {
        case PressId::Close:
        case PressId::DialogSecond:
            // Reading and setting both make the dialog busy, and the status text tells them apart:
            // Cancel closes at once during a read but is ignored during a set. The two texts must
            // therefore stay different.
            if (m.doorBusy && app.doorReadPurpose == kDoorForThisCore && app.doorRunning &&
                m.doorStatus == kSettingText) {
                return;  // the dialog stays until the core has answered
            }
            CloseDoorDialog(app);
            return;
        case PressId::DialogPrimary: {
            if (m.doorBusy) {
                return;
            }
            DoorSetting setting;
            if (std::string error =
                    DoorSettingFromForm(m.doorPort, m.doorLocalOnly, m.doorAnnounced, setting);
                !error.empty()) {
                m.dialogError = Utf8ToWide(error);
                return;
            }
            if (app.doorReadPurpose == kDoorForThisCore) {
                m.doorBusy = true;
                m.doorStatus = kSettingText;
                m.dialogError.clear();
                // No wait time here, as the user is watching the dialog and can press Set again
                // after a failure.
                StartDoorSet(app, setting, false, 0);
                return;
            }
            if (app.doorReadPurpose == kDoorForServer) {
                app.serverDoorChoice = setting;
                app.serverDoorSet = true;
            } else {
                app.doorChoice = setting;
                app.doorChoiceValid = IsDoorSettingValid(setting);
            }
            m.doorSummary = Utf8ToWide(DescribeDoorSetting(setting));
            CloseDoorDialog(app);
            return;
        }
        case PressId::DoorLocalOnly:
        case PressId::DoorAnyComputer:
            if (m.doorBusy) {
                return;
            }
            m.doorLocalOnly = id == PressId::DoorLocalOnly;
            // A door for this computer only announces nothing, so the focus leaves the announced
            // field.
            if (m.doorLocalOnly && m.focusField == PressId::DoorAnnouncedField) {
                m.focusField = 0;
            }
            return;
        default:
            return;
    }
}

// Returns true for its three messages even when the queue holds no matching entry. The type asked
// for in each case must be the type the worker posted, or the result is passed over and the
// running flag stays set.
bool HandleDoorMessage(App& app, std::uint32_t message) {
    switch (message) {
        case AppMessage::CoreName:
            if (auto entry = app.results.Take(message)) {
                if (auto* outcome = entry->As<CoreJobOutcome>()) {
                    FinishCoreName(app, *outcome);
                }
            }
            return true;
        case AppMessage::DoorRead:
            if (auto entry = app.results.Take(message)) {
                if (auto* outcome = entry->As<DoorOutcome>()) {
                    FinishDoorRead(app, *outcome);
                }
            }
            return true;
        case AppMessage::DoorSet:
            if (auto entry = app.results.Take(message)) {
                if (auto* report = entry->As<DoorSetReport>()) {
                    FinishDoorSet(app, *report);
                }
            }
            return true;
        default:
            return false;
    }
}

}  // namespace nv
