/*
 * Drives the window thread's presses, close requests and messages against an App whose flows and
 * window operations are mostly replaced by counters, so a test sees where an action led without a
 * window, network or installer. A press goes in through Press or HandleAppMessage, and the outcome
 * is read from the counters, app.screens and app.state. Where work really runs on a worker slot,
 * its result waits in app.results until the test hands the matching message to HandleAppMessage;
 * no message loop does that here. Tests of background work therefore wait for the queue first and
 * then deliver the message. The fixture joins the workers after each test, before the App goes
 * away.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "admin/elevated_runner.h"
#include "app/app_win.h"
#include "app/self_update_flow_win.h"
#include "testing/temp_folder.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

using screens::Dialog;

// An application object on the products screen with three rows (the first the installed core),
// every flow and window operation counted instead of run.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // InstallerFile puts names straight behind this path, so the log and state.json of a test
        // land in its temporary folder.
        app.locations.installer = folder.Path();
        app.screens.screen = Screen::Products;
        RowView core;
        core.name = L"Core";
        core.installedVersion = L"1.0.0";
        core.isCore = core.isService = true;
        core.canPrimary = core.canActivate = core.canChangePassword = core.canChoosePassword = true;
        core.canMoveToChip = true;
        RowView app2;
        app2.name = L"Terminal";
        app2.canPrimary = true;
        // View rows and product rows are matched by index, so both lists need the same length and
        // order; flows receive that index.
        app.screens.rows = {core, app2, RowView{}};
        // The product rows behind the view rows: the installed core's service, then the others.
        app.rows.resize(3);
        app.rows[0].productId = "brenvik.core";
        app.rows[0].installed = true;
        app.rows[0].installedRecord.type = "service";
        app.rows[1].productId = "brenvik.desk";
        app.rows[2].productId = "brenvik.arena";
        app.screens.selectedRow = 0;
        app.coreLetIn = true;
        Count(app.flows.pressSignIn, "signIn");
        CountRow(app.flows.install, "install");
        // The key carries both arguments, so a wrong product or a wrong record kind shows up as
        // another key: code "brenvik.core" with service true counts as "uninstall brenvik.core
        // service".
        app.flows.uninstall = [this](const std::string& code, bool service) {
            ++calls["uninstall " + code + (service ? " service" : "")];
        };
        CountRow(app.flows.start, "start");
        CountRow(app.flows.close, "close");
        app.flows.startLoad = [this](const std::wstring&) { ++calls["load"]; };
        Count(app.flows.pressSignOut, "signOut");
        app.flows.startDoorRead = [this](int purpose) { ++calls["door" + std::to_string(purpose)]; };
        app.flows.openActivation = [this](screens::ActivationMode mode) {
            // The enumerator's number becomes part of the key. The table's "activation1" and
            // "activation2" therefore depend on the values of ActivationMode, and reordering that
            // enum changes what they mean.
            ++calls["activation" + std::to_string(static_cast<int>(mode))];
        };
        CountRow(app.flows.chooseInElevatedCopy, "choose");
        CountRow(app.flows.moveInElevatedCopy, "move");
        Count(app.flows.openLinuxServers, "linux");
        Count(app.flows.openRemovalScreen, "removal");
        CountRow(app.flows.olderVersions, "older");
        CountRow(app.flows.signCoreIn, "coreSignIn");
        Count(app.flows.leaveRemovalScreen, "leaveRemoval");
        Count(app.flows.startRemoval, "startRemoval");
        Count(app.windowOps.closeMainWindow, "closeWindow");
        Count(app.windowOps.destroyWindow, "destroy");
        Count(app.windowOps.hideWindow, "hide");
        Count(app.windowOps.scrubSecretFields, "scrub");
    }
    // Runs after a failed ASSERT too, so a worker still going is joined while the queue, the
    // counters and the folder it may use exist.
    void TearDown() override { JoinAllWorkers(app); }

    void Count(std::function<void()>& f, std::string name) {
        // The name is captured by value because the stored function outlives this call; the
        // counter is reached through the fixture.
        f = [this, name] { ++calls[name]; };
    }
    void CountRow(std::function<void(int)>& f, std::string name) {
        // The row index goes into the key, so install called with row 0 counts as "install@0" and
        // a call for another row is not mistaken for it.
        f = [this, name](int row) { calls[name + "@" + std::to_string(row)] += 1; };
    }
    int Total() const {
        // Sums every counter. Together with a check of one key it proves that nothing else ran;
        // looking up a missing key adds an entry of zero and leaves the sum alone.
        int total = 0;
        for (const auto& [name, n] : calls) {
            total += n;
        }
        return total;
    }

    // The order of these members matters: they are destroyed in reverse, so the folder outlives
    // the application object that works in it.
    TempFolder folder;
    App app;
    std::map<std::string, int> calls;
};

// Every press of the products screen that starts work, and the flow it reaches when idle.
const std::pair<std::int32_t, const char*> kProductPresses[] = {
    {PressId::Primary, "install@0"},
    {PressId::Uninstall, nullptr},
    {PressId::Start, "start@0"},
    {PressId::Stop, "close@0"},
    {PressId::Refresh, "load"},
    {PressId::ChannelPrerelease, "load"},
    {PressId::SignOut, "signOut"},
    {PressId::DataDoor, "door1"},
    {PressId::Activate, "activation1"},
    {PressId::ChangePassword, "activation2"},
    {PressId::ChoosePassword, "choose@0"},
    {PressId::MoveToChip, "move@0"},
    {PressId::LinuxServer, "linux"},
    {PressId::RemoveEverything, "removal"},
    {PressId::OlderVersion, "older@0"},
    {PressId::SignCoreIn, "coreSignIn@0"},
};

TEST_F(AppTest, BusyBlocksEveryProductPressButRowSelection) {
    // Only the atomic flag is set, not app.screens.busy, so the presses have to be held back by
    // the flag that RunInBackground takes.
    app.busy = true;
    for (const auto& [id, flow] : kProductPresses) {
        Press(app, id);
    }
    EXPECT_EQ(Total(), 0);
    EXPECT_EQ(app.screens.dialog, Dialog::None);
    // The table contains ChannelPrerelease and Uninstall. A press that changed the channel or
    // stored a pending action before looking at the flag would be caught here, although no flow
    // had been called.
    EXPECT_EQ(app.state.channel, "production");
    EXPECT_FALSE(app.pendingAction);

    Press(app, PressId::ProductRowBase + 1);
    EXPECT_EQ(app.screens.selectedRow, 1);
    // Three rows have the indexes 0 to 2, so base + 3 is the first id without a row and the
    // selection has to stay at 1.
    Press(app, PressId::ProductRowBase + 3);  // past the last row: nothing
    EXPECT_EQ(app.screens.selectedRow, 1);
}

TEST_F(AppTest, IdlePressesReachTheirFlows) {
    for (const auto& [id, flow] : kProductPresses) {
        calls.clear();
        // Each press needs a fresh start: Uninstall leaves its question open, and
        // ChannelPrerelease leaves the other channel chosen, which would influence the presses
        // after it.
        app.screens.dialog = Dialog::None;
        app.state.channel = "production";
        Press(app, id);
        // Uninstall has no flow in the table because it first opens a question; the next test
        // follows it through to the flow.
        if (flow != nullptr) {
            EXPECT_EQ(calls[flow], 1) << id;
            EXPECT_EQ(Total(), 1) << id;
        }
    }
}

TEST_F(AppTest, UninstallAsksFirstAndRunsOnTheConfirmation) {
    Press(app, PressId::Uninstall);
    EXPECT_EQ(app.screens.dialog, Dialog::RemoveProduct);
    EXPECT_EQ(app.screens.dialogSubject, L"Core");
    EXPECT_EQ(app.screens.dialogText, L"");  // the core while signed out: no account note
    EXPECT_EQ(Total(), 0);
    // The confirmation runs the stored action and also clears it, so a later primary press cannot
    // run the same removal again.
    Press(app, PressId::DialogPrimary);
    EXPECT_EQ(calls["uninstall brenvik.core service"], 1);
    EXPECT_EQ(app.screens.dialog, Dialog::None);
    EXPECT_FALSE(app.pendingAction);

    // A token that is not empty means signed in, which adds the account sentence to the question.
    app.accessToken = "token";
    Press(app, PressId::Uninstall);
    EXPECT_EQ(app.screens.dialogText, L"It is also removed from your Norvale account.");
    Press(app, PressId::DialogSecond);  // cancel forgets the action
    EXPECT_EQ(app.screens.dialog, Dialog::None);
    EXPECT_FALSE(app.pendingAction);
    // The count is still the 1 from the confirmed round above, so cancelling ran nothing.
    EXPECT_EQ(calls["uninstall brenvik.core service"], 1);

    app.screens.selectedRow = 1;  // not installed: no confirmation
    Press(app, PressId::Uninstall);
    EXPECT_EQ(app.screens.dialog, Dialog::None);
}

// The rows are rebuilt while the question is open (a reload puts another product first): Remove
// still removes the product the question named, with its record's kind.
TEST_F(AppTest, UninstallConfirmationNamesItsProductWhateverTheRowsBecome) {
    Press(app, PressId::Uninstall);
    ASSERT_EQ(app.screens.dialog, Dialog::RemoveProduct);
    // Both lists are swapped so that they still match by index, as after a real reload; the
    // selected index stays 0 and now points at the other product.
    std::swap(app.rows[0], app.rows[1]);
    std::swap(app.screens.rows[0], app.screens.rows[1]);
    // Without this a lookup by row could fail merely because the product is not installed. Now a
    // confirmation that used index 0 would remove brenvik.desk, and the expected key would be
    // missing.
    app.rows[0].installed = true;  // the product now first is installed too
    Press(app, PressId::DialogPrimary);
    EXPECT_EQ(calls["uninstall brenvik.core service"], 1);
    EXPECT_EQ(Total(), 1);
}

// A list load that finds a newer installer while a dialog is open leaves that dialog and its
// pending action alone; the offer comes once the dialog is closed.
TEST_F(AppTest, AnInstallerUpdateOfferWaitsForTheOpenDialog) {
    Product installer;
    installer.code = kInstallerCode;
    // One above the 1.0.17 that ShownStartsTheSignInForm expects as the program's own version, so
    // the catalog holds a newer installer.
    installer.version = "1.0.18";
    app.catalog.products = {installer};
    int coreInstalls = 0;
    // Cancel has to come first: coreInstalls is not reset between the rounds, so it is expected to
    // be 0 after the cancel and 1 after the install. The confirmCoreName flow is also installed
    // only in the second round.
    for (const std::int32_t close : {PressId::DialogSecond, PressId::DialogPrimary}) {
        SCOPED_TRACE(close);
        app.updateOffered = false;
        app.screens.dialog = Dialog::CoreName;
        app.pendingAction = [&coreInstalls] { ++coreInstalls; };
        OfferSelfUpdate(app);
        EXPECT_EQ(app.screens.dialog, Dialog::CoreName);
        // Waiting does not count as offered; the flag turns true only when the update dialog
        // really opens.
        EXPECT_FALSE(app.updateOffered);
        HandleAppMessage(app, AppMessage::Progress, 0, 0);  // any message: the dialog stays open
        EXPECT_EQ(app.screens.dialog, Dialog::CoreName);
        if (close == PressId::DialogPrimary) {
            // The set-up's Install runs the core's install that was kept, not the update.
            app.flows.confirmCoreName = [this] {
                app.screens.dialog = Dialog::None;
                // The exchange empties pendingAction before the old action runs. Clearing it
                // afterwards would wipe an action that was stored in the meantime.
                RunFlow(std::exchange(app.pendingAction, nullptr));
            };
        }
        Press(app, close);
        EXPECT_EQ(coreInstalls, close == PressId::DialogPrimary ? 1 : 0);
        EXPECT_EQ(app.screens.dialog, Dialog::UpdateInstaller);
        EXPECT_EQ(app.screens.dialogText, L"1.0.18");
        EXPECT_TRUE(app.updateOffered);
        // The core's action was dropped or used up by now, so what is stored here belongs to the
        // update offer, and coreInstalls shows that it has not been mixed up with the core's
        // install.
        EXPECT_TRUE(static_cast<bool>(app.pendingAction));
    }
}

// The dialog that kept the offer waiting closes by starting a task (Remove of an uninstall, Install
// of the core's set-up): the offer waits on while the task runs and comes once it has ended.
TEST_F(AppTest, AWaitingInstallerUpdateOfferComesAfterTheTaskTheDialogStarted) {
    Product installer;
    installer.code = kInstallerCode;
    installer.version = "1.0.18";
    const auto startATask = [this] {
        // A failed ASSERT inside this lambda leaves only the lambda, not the test; the check of
        // app.busy after the press is what stops the test when no task started.
        ASSERT_TRUE(RunInBackground(app, [](const ProgressFunction&) {
            Result done;
            done.ok = true;
            done.message = "Done.";
            return done;
        }));
    };
    app.flows.uninstall = [startATask](const std::string&, bool) { startATask(); };
    app.flows.confirmCoreName = [this] {
        app.screens.dialog = Dialog::None;
        RunFlow(std::exchange(app.pendingAction, nullptr));
    };
    // The uninstall round comes first because it needs the fixture's installed core row. The end
    // of a task loads the state and builds the rows again, so that row cannot be counted on
    // afterwards; the second round sets its dialog by hand.
    for (const Dialog dialog : {Dialog::RemoveProduct, Dialog::CoreName}) {
        SCOPED_TRACE(static_cast<int>(dialog));
        app.catalog.products = {installer};
        app.screens.screen = Screen::Products;
        app.updateOffered = false;
        if (dialog == Dialog::RemoveProduct) {
            app.screens.selectedRow = 0;
            Press(app, PressId::Uninstall);
        } else {
            app.screens.dialog = Dialog::CoreName;
            app.pendingAction = startATask;
        }
        ASSERT_EQ(app.screens.dialog, dialog);
        OfferSelfUpdate(app);  // a list load while the question is open
        ASSERT_EQ(app.screens.dialog, dialog);

        Press(app, PressId::DialogPrimary);  // Remove, Install: the task starts
        // True even if the worker has already finished: the flag is cleared by handling TaskResult
        // on this thread, which has not happened yet, so these checks do not depend on timing.
        ASSERT_TRUE(app.busy.load());
        EXPECT_EQ(app.screens.dialog, Dialog::None);
        EXPECT_FALSE(app.updateOffered);
        HandleAppMessage(app, AppMessage::Progress, 0, 0);  // the task's progress: it still runs
        EXPECT_EQ(app.screens.dialog, Dialog::None);

        // Delivering TaskResult while nothing is queued changes nothing, so the loop may repeat it
        // until the worker's result is there. It gives up after 3000 rounds of 10 ms, about 30
        // seconds.
        for (int i = 0; i < 3000 && app.busy.load(); ++i) {
            HandleAppMessage(app, AppMessage::TaskResult, 0, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(app.busy.load());
        EXPECT_EQ(app.screens.dialog, Dialog::UpdateInstaller);
        EXPECT_EQ(app.screens.dialogText, L"1.0.18");
        EXPECT_TRUE(app.updateOffered);
        EXPECT_TRUE(static_cast<bool>(app.pendingAction));
        // Closes the offer so that the next round starts without an open dialog.
        Press(app, PressId::DialogSecond);
    }
}

TEST_F(AppTest, ChannelChangeSavesTheStateAndReloadsOnlyOnAChange) {
    Press(app, PressId::ChannelProduction);  // already chosen
    EXPECT_EQ(calls["load"], 0);
    // Choosing the current channel must not even write the state file; its absence proves that
    // nothing was saved.
    EXPECT_FALSE(folder.Exists(L"state.json"));

    Press(app, PressId::ChannelPrerelease);
    EXPECT_EQ(calls["load"], 1);
    EXPECT_TRUE(app.screens.prereleaseChosen);
    // Read back from the disk rather than from app.state, so it proves the choice was saved and
    // not just held in memory.
    EXPECT_EQ(LoadState(folder.Join(L"state.json")).channel, "prerelease");
}

TEST_F(AppTest, CloseBoxHidesInTrayAsksWhileBusyElseCloses) {
    app.trayMode = true;
    app.busy = true;
    // Both flags are set together, as RunInBackground does for a real task.
    app.screens.busy = true;
    Press(app, PressId::Close);
    EXPECT_EQ(calls["hide"], 1);
    EXPECT_EQ(app.screens.dialog, Dialog::None);

    app.trayMode = false;
    Press(app, PressId::Close);
    EXPECT_EQ(app.screens.dialog, Dialog::LeaveWhileBusy);
    Press(app, PressId::DialogPrimary);  // Leave: closes although the task runs
    // The quitting flag and one destroy are what CloseForGood leaves behind. The idle close
    // further down goes through closeMainWindow instead and is counted under another key.
    EXPECT_TRUE(app.quitting);
    EXPECT_EQ(calls["destroy"], 1);

    app.busy = false;
    app.screens.busy = false;
    app.screens.dialog = Dialog::None;
    Press(app, PressId::Close);
    EXPECT_EQ(calls["closeWindow"], 1);
}

TEST_F(AppTest, CloseRequests) {
    // A task runs: the first request asks, the second (with the question open) closes.
    app.screens.busy = true;
    // False keeps the window and true lets it close. The busy flag set above stays on for the
    // whole test, so the later cases also show which rule wins over a running task.
    EXPECT_FALSE(HandleCloseRequest(app));
    EXPECT_EQ(app.screens.dialog, Dialog::LeaveWhileBusy);
    EXPECT_TRUE(HandleCloseRequest(app));

    // A Linux job runs: it is cancelled and the window stays.
    app.screens.dialog = Dialog::None;
    app.linuxJobRunning = true;
    app.linuxPasswordAsked = true;
    // The job rule comes before the busy question: no dialog asks, the job is cancelled, and the
    // secret fields are wiped because a password was being asked for.
    EXPECT_FALSE(HandleCloseRequest(app));
    EXPECT_TRUE(app.linuxBridge.Cancelled());
    EXPECT_EQ(app.screens.linuxProgressText, L"Cancelling...");
    EXPECT_EQ(app.screens.linuxView, 3);
    EXPECT_EQ(calls["scrub"], 1);
    app.linuxJobRunning = false;

    // Tray mode only hides, also while a task runs.
    app.trayMode = true;
    EXPECT_FALSE(HandleCloseRequest(app));
    EXPECT_EQ(calls["hide"], 1);

    // The removal screen: never while it runs; once done, close for good.
    app.screens.screen = Screen::Removal;
    // Tray mode is still on here, so the removal screen's own rules have to come before hiding:
    // state 1 refuses, state 0 leaves the screen, state 2 closes.
    app.screens.removalState = 1;
    EXPECT_FALSE(HandleCloseRequest(app));
    app.screens.removalState = 0;
    EXPECT_FALSE(HandleCloseRequest(app));
    EXPECT_EQ(calls["leaveRemoval"], 1);
    app.screens.removalState = 2;
    EXPECT_TRUE(HandleCloseRequest(app));
    EXPECT_TRUE(app.quitting);
}

TEST_F(AppTest, RemovalScreenPressesFollowItsState) {
    app.screens.screen = Screen::Removal;
    app.screens.removalState = 1;
    // While the removal runs (state 1) none of these ids may reach a flow, which the zero total
    // below checks.
    for (std::int32_t id : {3, 17, 18, 53, 54}) {
        Press(app, id);
    }
    EXPECT_EQ(Total(), 0);
    // Starting is accepted again from state 3 and puts the state back to 0. The counter in place
    // of the real flow leaves it there, so the delete-data choice can be pressed next.
    app.screens.removalState = 3;
    Press(app, PressId::RemovalStart);
    EXPECT_EQ(app.screens.removalState, 0);
    EXPECT_EQ(calls["startRemoval"], 1);
    Press(app, PressId::RemovalDeleteData);
    EXPECT_TRUE(app.screens.removalDeleteData);
    app.screens.removalState = 2;
    Press(app, PressId::DialogPrimary);
    EXPECT_TRUE(app.quitting);
    EXPECT_EQ(calls["destroy"], 1);
}

TEST_F(AppTest, DialogCancelRules) {
    app.screens.dialog = Dialog::ActivationPassword;
    app.screens.dialogBusy = true;
    Press(app, PressId::DialogSecond);  // its request runs: nothing
    EXPECT_EQ(app.screens.dialog, Dialog::ActivationPassword);
    // The secret fields must not be wiped under a request that is still running; the wipe comes
    // with the cancel that really closes the dialog.
    EXPECT_EQ(calls["scrub"], 0);
    app.screens.dialogBusy = false;
    app.screens.dialogError = L"Too short.";
    Press(app, PressId::Close);
    EXPECT_EQ(app.screens.dialog, Dialog::None);
    EXPECT_EQ(app.screens.dialogError, L"");
    EXPECT_EQ(calls["scrub"], 1);

    // Esc while the core sign-in waits stops the wait and keeps the dialog.
    app.screens.dialog = Dialog::CoreSignIn;
    app.screens.coreSignInPhase = 1;
    // No worker runs; the flag stands in for one, so the first press can only ask for the stop.
    app.coreSignInRunning = true;
    Press(app, PressId::DialogSecond);
    EXPECT_TRUE(app.coreSignInStop.load());
    EXPECT_EQ(app.screens.dialog, Dialog::CoreSignIn);
    app.coreSignInRunning = false;
    // Once no sign-in runs, the same press closes the dialog and goes back to the one it was
    // opened from, with that dialog's view reset from 4 to 0.
    app.coreSignInReturnDialog = Dialog::LinuxServers;
    app.screens.linuxView = 4;
    Press(app, PressId::DialogSecond);
    EXPECT_EQ(app.screens.dialog, Dialog::LinuxServers);
    EXPECT_EQ(app.screens.linuxView, 0);
}

// Waits (a bounded time) until the queue holds the given number of results.
void WaitForResults(const App& app, std::size_t count) {
    // At most 500 rounds of 10 ms, about 5 seconds. Running out of time is not reported here; the
    // caller's own checks then fail.
    for (int i = 0; i < 500 && app.results.Size() < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST_F(AppTest, BackgroundTaskReportsAndCompletesOnTheWindowThread) {
    // The file differs from the state in memory, whose channel is still "production", so the
    // checks after the task can tell that the state was read again from disk.
    folder.WriteFile(L"state.json", R"({"channel":"prerelease","products":[{"code":"brenvik.desk",)"
                                    R"("version":"1.0.0","type":"archive","name":"Desk"}]})");
    RunInBackground(app, [](const ProgressFunction& progress) {
        progress("Downloading", 5, 10);
        Result r;
        r.ok = true;
        r.message = "Core 1.0.0 is installed.";
        return r;
    });
    EXPECT_TRUE(app.busy.load());
    EXPECT_TRUE(app.screens.busy);
    EXPECT_EQ(app.screens.progressText, L"Working");
    EXPECT_EQ(app.screens.progress, -1.0);
    // Two entries are expected: the progress note and the task's result. Until they are delivered
    // the screen still shows "Working" and -1.0, however fast the worker was.
    WaitForResults(app, 2);

    // A wake-up from anywhere else finds nothing of its number and changes nothing.
    HandleAppMessage(app, AppMessage::Load, 0, 0x1234);
    HandleAppMessage(app, AppMessage::Progress, 0, 0);
    EXPECT_EQ(app.screens.progressText, L"Downloading");
    // 5 of 10 gives 0.5, replacing the -1.0 that stood for unknown progress.
    EXPECT_EQ(app.screens.progress, 0.5);
    HandleAppMessage(app, AppMessage::TaskResult, 0, 0);
    EXPECT_FALSE(app.busy.load());
    EXPECT_FALSE(app.screens.busy);
    EXPECT_FALSE(app.busyWorker.HasThread());
    EXPECT_EQ(app.screens.statusText, L"Core 1.0.0 is installed.");
    EXPECT_EQ(app.state.channel, "prerelease");  // reloaded after the task, the rows built again
    // The fixture's three rows are gone; the single row comes from the one product in state.json.
    ASSERT_EQ(app.screens.rows.size(), 1u);
    EXPECT_EQ(app.screens.rows[0].name, L"Desk");
    EXPECT_EQ(app.screens.rows[0].installedVersion, L"1.0.0");

    HandleAppMessage(app, AppMessage::TaskResult, 0, 0x7fff0000);  // forged: nothing to take
    EXPECT_EQ(app.screens.statusText, L"Core 1.0.0 is installed.");
}

TEST_F(AppTest, FailedTaskForgetsTheCoreChoicesAndTheNextTaskStartsOnlyAfterItsCompletion) {
    app.coreNameChoice = "desk";
    app.doorChoiceValid = true;
    ASSERT_TRUE(RunInBackground(app, [](const ProgressFunction&) { return Result::Failure("It failed."); }));
    WaitForResults(app, 1);
    // Ended but not completed yet: the busy flag is still the first task's, so nothing starts.
    EXPECT_FALSE(RunInBackground(app, [](const ProgressFunction&) { return Result::Failure("Too early."); }));
    HandleAppMessage(app, AppMessage::TaskResult, 0, 0);
    EXPECT_EQ(app.screens.statusText, L"It failed.");
    EXPECT_TRUE(app.coreNameChoice.empty());
    EXPECT_FALSE(app.doorChoiceValid);
    EXPECT_FALSE(app.busy.load());
    ASSERT_TRUE(RunInBackground(app, [](const ProgressFunction&) { return Result::Failure("Again."); }));
    WaitForResults(app, 1);
    HandleAppMessage(app, AppMessage::TaskResult, 0, 0);
    EXPECT_EQ(app.screens.statusText, L"Again.");
    // Nothing is left over: the two accepted tasks queued one result each, and both were taken.
    EXPECT_EQ(app.results.Size(), 0u);
}

TEST_F(AppTest, ShutdownJoinsEverySlotEvenWhileWorkersWait) {
    std::atomic<int> ended{0};
    auto waitFor = [&ended](std::atomic<bool>* flag) {
        return [&ended, flag] {
            while (!flag->load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ++ended;
        };
    };
    auto brief = [&ended] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++ended;
    };
    // The Linux job waits for the window's answer to its question.
    app.linuxBridge.Begin(nullptr, &app.results);
    app.linuxJobWorker.Start([this, &ended] {
        SecretText answer;
        // AskPassword blocks for an answer that never comes here. It returns false once
        // JoinAllWorkers cancels the bridge, and only that refusal is counted.
        if (!app.linuxBridge.AskPassword("srv", 0, answer)) {
            ++ended;
        }
    });
    // Ends only when its stop flag is set, so shutdown would hang here if JoinAllWorkers joined
    // this slot before setting the flag.
    app.coreSignInWorker.Start(waitFor(&app.coreSignInStop));
    for (WorkerSlot* slot : {&app.busyWorker, &app.coreStatusWorker, &app.activationWorker,
                             &app.coreNameWorker, &app.doorWorker, &app.registrationWorker, &app.quietWorker,
                             &app.liveCoresWorker, &app.appSignInsWorker, &app.olderWorker}) {
        slot->Start(brief);
    }
    // A result nobody takes; the queue is cleared after the joins, so that a worker's last result
    // cannot arrive behind the clearing.
    app.results.Push(AppMessage::TaskResult, Result::Failure("never taken"));
    JoinAllWorkers(app);
    // Ten brief workers, the Linux job and the core sign-in worker make 12; a smaller number means
    // that a slot was not waited for.
    EXPECT_EQ(ended, 12);
    EXPECT_EQ(app.results.Size(), 0u);
    EXPECT_FALSE(app.busyWorker.HasThread() || app.linuxJobWorker.HasThread() ||
                 app.coreSignInWorker.HasThread());
}

// A worker may wait up to 30 minutes for an elevated copy; closing the program does not wait with
// it: the worker answers at once and shutdown goes on.
TEST_F(AppTest, ShutdownDoesNotWaitForAnElevatedCopyThatDoesNotEnd) {
    // Both events are manual-reset and start unsignalled. This one is never set and plays the
    // process handle of an elevated copy that does not end.
    HANDLE neverEnds = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE asked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(neverEnds != nullptr && asked != nullptr);
    Result answer;
    app.busyWorker.Start([&] {
        RunnerSystem system;
        system.elevated = false;
        system.program = L"C:\\Program Files\\Norvale\\NorvaleInstaller.exe";
        system.jobFolder = app.locations.installer;
        system.startElevated = [&](const std::wstring&, const std::wstring&, std::uint32_t&) -> void* {
            HANDLE copy = nullptr;
            // The runner gets a handle of its own, separate from neverEnds, which the test closes
            // itself at the end.
            DuplicateHandle(GetCurrentProcess(), neverEnds, GetCurrentProcess(), &copy, 0, FALSE,
                            DUPLICATE_SAME_ACCESS);
            SetEvent(asked);
            return copy;
        };
        answer = RunElevatedJobWith(app.locations, MakeServiceJob("stop", L"NorvaleTool", "", ""), system);
    });
    // Shutdown starts only after the copy was launched, so the worker is at its wait or about to
    // enter it. Either is fine, because JoinAllWorkers keeps the stop switched on until the
    // workers are joined.
    WaitForSingleObject(asked, INFINITE);
    JoinAllWorkers(app);
    EXPECT_FALSE(app.busyWorker.HasThread());
    // Written by the worker and read only after the join, so the two threads do not race for it.
    EXPECT_EQ(answer.message, "The elevated step ended without an answer.");
    CloseHandle(asked);
    CloseHandle(neverEnds);
}

TEST_F(AppTest, CloseForGoodFromAnotherCopyWaitsOnlyForARunningRemoval) {
    app.screens.screen = Screen::Removal;
    // The removal screen together with the busy flag means a running removal; the flag stays set
    // below, so only the change of screen makes the difference.
    app.busy = true;
    HandleAppMessage(app, AppMessage::CloseForGood, 0, 0);
    EXPECT_FALSE(app.quitting);
    app.screens.screen = Screen::Products;  // any other task: close at once
    HandleAppMessage(app, AppMessage::CloseForGood, 0, 0);
    EXPECT_TRUE(app.quitting);
    EXPECT_EQ(calls["destroy"], 1);
}

TEST_F(AppTest, RemovalStepsComeThroughTheQueue) {
    app.screens.removalSteps = {{L"a", 0}, {L"b", 0}, {L"c", 0}};
    // The count in the message itself is ignored: a 2 that was believed would have marked the
    // first steps as done.
    HandleAppMessage(app, AppMessage::RemovalSteps, 2, 0);  // forged: no queued count
    EXPECT_EQ(app.screens.removalSteps[0].status, ProgressStep::Waiting);
    // The queued number counts the finished steps: with 1, step 0 is done, step 1 runs and step 2
    // still waits.
    PostNumbers(app.results, nullptr, AppMessage::RemovalSteps, 1, 0);
    HandleAppMessage(app, AppMessage::RemovalSteps, 0, 0);
    EXPECT_EQ(app.screens.removalSteps[0].status, ProgressStep::Done);
    EXPECT_EQ(app.screens.removalSteps[1].status, ProgressStep::Running);
    EXPECT_EQ(app.screens.removalSteps[2].status, ProgressStep::Waiting);
}

TEST_F(AppTest, RefreshTimerLoadsOnlyOnTheIdleProductList) {
    HandleAppMessage(app, WM_TIMER, 2, 0);
    EXPECT_EQ(calls["load"], 1);
    // This and the two messages below each break one condition: the timer's number, being idle,
    // and the product screen. The count has to stay at 1 through them.
    HandleAppMessage(app, WM_TIMER, 1, 0);  // another timer
    app.screens.busy = true;
    HandleAppMessage(app, WM_TIMER, 2, 0);
    app.screens.busy = false;
    app.screens.screen = Screen::SignIn;
    HandleAppMessage(app, WM_TIMER, 2, 0);
    EXPECT_EQ(calls["load"], 1);
}

TEST_F(AppTest, HostKeyQuestionOpensTheServersDialogOnItsQuestionPage) {
    // Any value but 0 would do; it makes the later check prove that opening the question takes the
    // focus from the field.
    app.screens.focusField = 36;
    app.linuxJobRunning = true;  // a question of no running job is answered no, unseen
    HandleAppMessage(app, AppMessage::HostKeyQuestion, 0, 0);  // nothing queued: nothing shown
    EXPECT_EQ(app.screens.dialog, Dialog::None);
    // PostResult takes its type from the argument, so the text is made a std::wstring here; a bare
    // literal would be queued as a pointer to characters.
    PostResult(app.results, nullptr, AppMessage::HostKeyQuestion, std::wstring(L"SHA256:abc"));
    HandleAppMessage(app, AppMessage::HostKeyQuestion, 0, 0);
    EXPECT_EQ(app.screens.dialog, Dialog::LinuxServers);
    EXPECT_EQ(app.screens.linuxView, 2);
    EXPECT_EQ(app.screens.hostKeyText, L"SHA256:abc");
    EXPECT_EQ(app.screens.focusField, 0);
}

TEST_F(AppTest, ShownStartsTheSignInForm) {
    app.state.email = "ana@example.com";
    HandleShown(app);
    // The program's own version is written out here, so this line has to change together with it.
    EXPECT_EQ(app.screens.version, L"1.0.17");
    EXPECT_EQ(app.screens.screen, Screen::SignIn);
    EXPECT_EQ(app.screens.email, L"ana@example.com");
    // With a remembered address the password is the next thing to type; without one, checked
    // below, the focus goes to the address field.
    EXPECT_EQ(app.screens.focusField, PressId::PasswordField);

    app.state.email.clear();
    StartFirstFlow(app);
    EXPECT_EQ(app.screens.focusField, PressId::EmailField);

    app.removalRequested = true;
    HandleShown(app);
    EXPECT_TRUE(app.removalFromCommandLine);
    EXPECT_EQ(calls["removal"], 1);
}

}  // namespace
}  // namespace nv
