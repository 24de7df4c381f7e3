// The core's status read and the activation dialog's flow through the application's functions: a
// scripted core for the rules (retry, merging, what opens when), and nv-test-core.exe for the road
// over the real channel.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "app/activation_flow_win.h"
#include "app/core_jobs_win.h"
#include "app/sign_in_win.h"
#include "foundation/safe_file.h"
#include "foundation/state.h"
#include "products/service_control.h"
#include "testing/scripted_core.h"
#include "testing/temp_folder.h"
#include "testing/test_core.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

using screens::ActivationMode;
using screens::Dialog;

SecretText Secret(const std::wstring& text) {
    return SecretText::FromWide(text.data(), text.size());
}

// An application whose installer folder is a temporary folder and whose state holds this
// computer's core as an installed service; the core's service state and the secret fields are the
// test's.
class CoreFlowTest : public ::testing::Test {
protected:
    // StartCoreStatus finds the core through a row with this product code and the type "service",
    // so the record needs both, and RefreshRows has to run after it is added.
    void SetUp() override {
        app->locations.installer = folder.Path();
        InstalledProduct core;
        core.code = kCoreCode;
        core.version = "3.1.0";
        core.type = "service";
        core.serviceName = "NorvaleCore";
        app->state.products.push_back(core);
        ASSERT_TRUE(SaveState(folder.Join(L"state.json"), app->state));
        RefreshRows(*app);
        app->coreLink.serviceState = [this](const std::wstring&) { return serviceState; };
        // An id that a test did not fill reads as an empty secret, because the map's index
        // operator creates the missing entry.
        app->windowOps.readSecretField = [this](std::int32_t id) { return Secret(fields[id]); };
        // Scrubbing empties the map as the real fields would be emptied, so a test has to fill the
        // fields again before each SubmitActivation.
        app->windowOps.scrubSecretFields = [this] {
            ++scrubs;
            fields.clear();
        };
        app->flows.decideCoreSignIn = [this] { ++decisions; };
        // The three follow-up flows append to one string, so a comparison with "name door
        // registration" checks their order as well as that each ran once.
        app->flows.startCoreName = [this] { followUps += "name "; };
        app->flows.retryDoorSet = [this] { followUps += "door "; };
        app->flows.registerCoreNow = [this] { followUps += "registration"; };
    }
    // The workers hold pointers into app, and the scripted functions refer to this fixture.
    // Members are destroyed in reverse order, core before app, so all threads have to end here
    // first.
    void TearDown() override { JoinAllWorkers(*app); }

    // Tests that skip this call get the real environment from CoreJobContextFor; the test against
    // the test core relies on that.
    void UseScriptedCore() { app->coreLink.environment = core.Environment(); }

    // Waits for the worker's one result and hands it to the message callback.
    void Deliver(std::uint32_t message) {
        // Polls for at most 3000 x 10 ms = 30 s. There is no message loop here, so the handler is
        // called directly and the test's thread plays the window thread. A failed ASSERT leaves
        // only this helper, not the calling test.
        for (int i = 0; i < 3000 && app->results.Size() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(app->results.Size(), 1u);
        HandleAppMessage(*app, message, 0, 0);
    }

    std::string Log() {
        std::string text;
        ReadWholeFile(folder.Join(L"installer.log"), text);
        return text;
    }

    TempFolder folder;
    std::unique_ptr<App> app = std::make_unique<App>();
    ScriptedCore core;
    std::int32_t serviceState = kServiceRunning;
    std::map<std::int32_t, std::wstring> fields;
    int scrubs = 0;
    int decisions = 0;
    std::string followUps;
};

// Builds one scripted attach reply; the values are captured by copy, so the reply can outlive the
// call. With attached false, a lock of 1 or 2 still counts as let in, while lock 0 is a refusal;
// the tests below use both.
std::function<ChannelResult(AttachAnswer&)> Answer(bool attached, std::int32_t lock, std::int32_t keys) {
    return [=](AttachAnswer& answer) {
        answer.attached = attached;
        answer.lock = lock;
        answer.keyProtection = keys;
        return ChannelResult{};
    };
}

// Only a service that is running is asked. The other states, even one that is starting and a read
// that may wait, are answered inside StartCoreStatus without a worker.
TEST_F(CoreFlowTest, NoRunningCoreIsNotAskedAndTheDecisionRunsAtOnce) {
    UseScriptedCore();
    for (std::int32_t state : {kServiceStopped, kServiceNotInstalled, kServiceStarting}) {
        serviceState = state;
        // Stale let-in values are planted so that the checks show them being reset, not merely
        // never set.
        app->coreLetIn = true;
        app->coreStatus.code = kAdmissionLetIn;
        app->decideAfterStatus = true;
        StartCoreStatus(*app, true);
        EXPECT_FALSE(app->coreStatusWorker.HasThread());
        EXPECT_FALSE(app->coreLetIn);
        EXPECT_EQ(app->coreStatus.code, kAdmissionNotRunning);
        EXPECT_FALSE(app->decideAfterStatus);
    }
    // One decision for each of the three states, run before StartCoreStatus returned, since no
    // result was delivered in this test.
    EXPECT_EQ(decisions, 3);
    // Without an installed core the service is not even asked.
    serviceState = kServiceRunning;
    app->state.products.clear();
    RefreshRows(*app);
    StartCoreStatus(*app, false);
    EXPECT_FALSE(app->coreStatusWorker.HasThread());
    // Covers all four starts above: none of them reached the channel.
    EXPECT_TRUE(core.connects.empty());
    EXPECT_EQ(Log(), "");
}

// Each row but the first changes one condition for opening the dialog: the kind of lock, another
// open dialog, or a running task. The core lets the installer in every time, so the follow-up is
// used up in every row.
TEST_F(CoreFlowTest, ALockedCoreAfterAnInstallOpensTheDialogOnlyWhenNothingElseIs) {
    UseScriptedCore();
    struct Case {
        const char* what;
        std::int32_t lock;
        Dialog open;
        bool busy;
        bool opens;
    } cases[] = {
        {"locked to type", 2, Dialog::None, false, true},
        {"locked to choose", 1, Dialog::None, false, false},
        {"another dialog open", 2, Dialog::CoreName, false, false},
        {"a task runs", 2, Dialog::None, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core.onAttach = Answer(false, c.lock, 0);
        app->coreFollowUps = true;
        app->screens.dialog = c.open;
        app->busy.exchange(c.busy);
        StartCoreStatus(*app, true);
        Deliver(AppMessage::CoreStatus);
        EXPECT_TRUE(app->coreLetIn);
        EXPECT_EQ(app->coreStatus.lock, c.lock);
        EXPECT_FALSE(app->coreFollowUps);  // let in: asked once
        // In the row with another dialog open, the dialog stays CoreName, so the comparison is
        // false as expected; an open dialog is not replaced.
        EXPECT_EQ(app->screens.dialog == Dialog::ActivationPassword, c.opens);
        if (c.opens) {
            EXPECT_EQ(app->screens.activationMode, ActivationMode::Activate);
            EXPECT_EQ(app->screens.focusField, PressId::SecretField1);
        }
        app->busy.exchange(false);
    }
    // The rows show the core's state.
    ASSERT_EQ(app->screens.rows.size(), 1u);
    // The last row left the core at lock 2, which is what the refreshed product row reflects.
    EXPECT_TRUE(app->screens.rows[0].canActivate);
    EXPECT_NE(Log().find("core keys: locked"), std::string::npos);
}

TEST_F(CoreFlowTest, AWaitingReadTriesEverySecondForThirtySecondsButNotARefusal) {
    UseScriptedCore();
    core.onConnect = [](const ConnectOptions&) { return ChannelResult{kChannelNoCore, kNoCoreText}; };
    app->coreFollowUps = true;
    StartCoreStatus(*app, true);
    Deliver(AppMessage::CoreStatus);
    EXPECT_EQ(app->coreStatus.code, kAdmissionNotRunning);
    // The loop goes on while fewer than 30000 ms have passed. At 29000 it sleeps once more, the
    // attempt at 30000 fails too, and 30000 is no longer below the limit: 31 attempts with 30
    // sleeps between them.
    EXPECT_EQ(core.connects.size(), 31u);  // at 0, 1, ..., 30 s on the scripted clock
    EXPECT_EQ(core.sleeps, std::vector<std::uint32_t>(30, 1000));
    EXPECT_TRUE(app->coreFollowUps);  // not let in: left for the next read
    EXPECT_EQ(Log(), "");             // no "core keys" line without an answer

    // Without wait: one attempt.
    core.connects.clear();
    StartCoreStatus(*app, false);
    Deliver(AppMessage::CoreStatus);
    EXPECT_EQ(core.connects.size(), 1u);

    // A core that refuses the installer is asked once, even with wait.
    core.connects.clear();
    // The connection now succeeds and the attach is refused. A refusal is an answer, not a core
    // that is still starting, so CoreNotReachedYet ends the loop after one attempt.
    core.onConnect = [](const ConnectOptions&) { return ChannelResult{}; };
    core.onAttach = Answer(false, 0, 0);
    StartCoreStatus(*app, true);
    Deliver(AppMessage::CoreStatus);
    EXPECT_EQ(core.connects.size(), 1u);
    EXPECT_EQ(app->coreStatus.code, kAdmissionRefused);
    EXPECT_EQ(app->coreStatus.message, kNotLetInText);
    EXPECT_FALSE(app->coreLetIn);

    // A core that comes up after 4 s is read as let in.
    core.connects.clear();
    // The earlier wait moved the scripted clock on, so it goes back to 0 for the comparison below.
    // Attempts at 0, 1000, 2000 and 3000 ms fail and the one at 4000 ms connects, which makes
    // five.
    core.now = 0;
    core.onAttach = Answer(true, 0, 2);
    core.onConnect = [this](const ConnectOptions&) {
        return core.now < 4000 ? ChannelResult{kChannelNoCore, kNoCoreText} : ChannelResult{};
    };
    StartCoreStatus(*app, true);
    Deliver(AppMessage::CoreStatus);
    EXPECT_EQ(core.connects.size(), 5u);
    EXPECT_TRUE(app->coreLetIn);
    EXPECT_NE(Log().find("core keys: password"), std::string::npos);
}

TEST_F(CoreFlowTest, ReadsAskedForWhileOneRunsBecomeOneWaitingRead) {
    UseScriptedCore();
    std::promise<void> release;
    // A shared future can be copied into the scripted function and waited on more than once. The
    // first read blocks on it until the release; the second passes straight through.
    std::shared_future<void> gate = release.get_future().share();
    core.onConnect = [gate](const ConnectOptions&) {
        gate.wait();
        return ChannelResult{};
    };
    StartCoreStatus(*app, false);
    // The first read is held inside its connect, so these two calls are certain to find it
    // running. The second of them asks to wait, and that wish has to survive the merge.
    StartCoreStatus(*app, false);
    StartCoreStatus(*app, true);
    EXPECT_TRUE(app->coreStatusAgain);
    EXPECT_TRUE(app->coreStatusWaitAgain);
    release.set_value();
    Deliver(AppMessage::CoreStatus);
    // The merged read runs now, and it is the only one.
    EXPECT_TRUE(app->coreStatusRunning);
    // FinishCoreStatus starts the merged read inside the delivery above and clears both flags
    // before it, so these checks do not depend on how fast the second worker runs.
    EXPECT_FALSE(app->coreStatusAgain);
    EXPECT_FALSE(app->coreStatusWaitAgain);
    Deliver(AppMessage::CoreStatus);
    EXPECT_FALSE(app->coreStatusRunning);
    // Three requests made two connections: the first read and one for the two merged requests.
    EXPECT_EQ(core.connects.size(), 2u);

    // After everything was removed from this computer no keys line is written.
    const std::string before = Log();
    // With removalDone set the status is still read and stored; only the log line is left out, so
    // the whole log text is compared.
    app->removalDone = true;
    StartCoreStatus(*app, false);
    Deliver(AppMessage::CoreStatus);
    EXPECT_TRUE(app->coreLetIn);
    EXPECT_EQ(Log(), before);
}

TEST_F(CoreFlowTest, ACoreInstallThatSucceededWaitsForTheCoreAndSendsWhatWaitedForIt) {
    UseScriptedCore();
    core.onAttach = Answer(false, 2, 0);
    // Marks the background task as a core install. Its success turns this flag into coreFollowUps,
    // which lets the later status read open the activation dialog.
    app->coreTaskPending = true;
    ASSERT_TRUE(RunInBackground(*app, [](const ProgressFunction&) {
        return Result{true, "Installed and running."};
    }));
    Deliver(AppMessage::TaskResult);
    EXPECT_FALSE(app->coreTaskPending);
    EXPECT_TRUE(app->coreFollowUps);
    // The waiting work is sent while the task result is handled, before the status answer has been
    // delivered.
    EXPECT_EQ(followUps, "name door registration");
    EXPECT_TRUE(app->coreStatusRunning);
    Deliver(AppMessage::CoreStatus);
    EXPECT_EQ(app->screens.dialog, Dialog::ActivationPassword);  // the locked core asks for its password

    // Any other task reads the status once, and sends nothing.
    followUps.clear();
    // The dialog is closed by hand while the scripted core stays locked at 2, so a dialog that
    // opened again would show. It stays closed because the earlier let-in answer used up the
    // follow-up.
    app->screens.dialog = Dialog::None;
    ASSERT_TRUE(RunInBackground(*app, [](const ProgressFunction&) { return Result{true, "Stopped."}; }));
    Deliver(AppMessage::TaskResult);
    EXPECT_TRUE(app->coreStatusRunning);
    Deliver(AppMessage::CoreStatus);
    EXPECT_EQ(followUps, "");
    EXPECT_EQ(app->screens.dialog, Dialog::None);
}

TEST_F(CoreFlowTest, TheRunnerSendsEachJobWithTheFoldersItWasMadeWith) {
    std::vector<std::pair<std::wstring, std::string>> sent;
    app->coreLink.elevate = [&sent](const Locations& locations, const Job& job) {
        // Records the folder and the operation of each job in place of an administrator prompt.
        // The worker writes here too, and its join comes before the main thread's next use.
        sent.emplace_back(locations.installer, job.GetString("op"));
        return Result{true, "Installed and running."};
    };
    const CoreJobFunction runner = CoreJobRunner(*app);
    // The runner copied the locations when it was made, so this change must not reach it; the
    // first recorded job still has to name the temporary folder.
    app->locations.installer = L"C:\\elsewhere";
    const CoreJobFunction copy = runner;  // a copy runs on the busy worker
    Result result;
    std::thread worker([&] { result = copy(MakeServiceJob("start", L"NorvaleCore", kCoreCode, "")); });
    worker.join();
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "Installed and running.");
    // The original runner still works after its copy was used, and a job for another product's
    // service passes through the same way.
    EXPECT_EQ(runner(MakeServiceJob("stop", L"Other", "brenvik.desk", "")).message, "Installed and running.");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], std::make_pair(folder.Path(), std::string("start")));
    EXPECT_EQ(sent[1].second, "stop");
}

// Each refused row has a single fault, so its error text can come from one check only. A row with
// an empty error is the one that has to reach the core.
TEST_F(CoreFlowTest, TheDialogRefusesBadEntriesBeforeTheCoreIsAsked) {
    UseScriptedCore();
    struct Case {
        const char* what;
        ActivationMode mode;
        std::wstring first, second, third;
        std::wstring error;
    } cases[] = {
        {"activate, empty", ActivationMode::Activate, L"", L"", L"",
         L"The activation password is not right."},
        {"change, no current password", ActivationMode::Change, L"", L"0123456789abcdef", L"0123456789abcdef",
         L"The activation password is not right."},
        {"change, 15 units", ActivationMode::Change, L"old", L"0123456789abcde", L"0123456789abcde",
         L"The activation password has at least 16 characters."},
        {"change, 15 characters in 16 units", ActivationMode::Change, L"old", L"0123456789abcd\U0001F511",
         L"0123456789abcd\U0001F511", L""},
        {"change, repeat differs in case", ActivationMode::Change, L"old", L"0123456789abcdef",
         L"0123456789ABCDEF", L"The two passwords are not the same."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Opened anew for each row, so an error or a closed dialog left by the row before does not
        // count towards this one.
        OpenActivation(*app, c.mode);
        // Ids 27, 28 and 29 are the first, second and third secret fields. For a change they hold
        // the current password, the new one and its repeat.
        fields = {{27, c.first}, {28, c.second}, {29, c.third}};
        const int scrubsBefore = scrubs;
        SubmitActivation(*app);
        EXPECT_GT(scrubs, scrubsBefore);  // the fields are scrubbed as soon as they are read
        if (c.error.empty()) {
            EXPECT_TRUE(app->screens.dialogBusy);
            // The key symbol lies outside the 16-bit range and takes two UTF-16 units, so 14 + 2 =
            // 16 units pass the minimum. Length is counted in units, not in visible characters.
            Deliver(AppMessage::Activation);
            continue;
        }
        EXPECT_EQ(app->screens.dialogError, c.error);
        EXPECT_EQ(app->screens.dialog, Dialog::ActivationPassword);
        EXPECT_EQ(app->screens.focusField, PressId::SecretField1);
        EXPECT_FALSE(app->screens.dialogBusy);
        EXPECT_FALSE(app->activationWorker.HasThread());
    }
    EXPECT_EQ(core.connects.size(), 1u);  // only the 16-unit change was sent
}

TEST_F(CoreFlowTest, OutcomesOfTheCommandInTheDialog) {
    UseScriptedCore();
    core.onAttach = Answer(false, 2, 0);
    // Outcome 1 is a refusal by the core. The reply carries the id of the command, and its reason
    // is the text the dialog is expected to show.
    core.onCommand = [](const Frame&, CommandCompleted& done) {
        done.commandId = kCommandId;
        done.outcome = 1;
        done.reason = kWrongPasswordText;
        return ChannelResult{};
    };
    // A refused password keeps the dialog with the core's words and reads no status.
    OpenActivation(*app, ActivationMode::Activate);
    fields = {{27, L"not-the-password"}};
    SubmitActivation(*app);
    EXPECT_TRUE(app->screens.dialogBusy);
    SubmitActivation(*app);  // a second press while the command runs does nothing
    Deliver(AppMessage::Activation);
    EXPECT_EQ(app->screens.dialogError, L"The activation password is not right.");
    EXPECT_EQ(app->screens.dialog, Dialog::ActivationPassword);
    EXPECT_FALSE(app->screens.dialogBusy);
    EXPECT_FALSE(app->coreStatusRunning);
    // Two presses led to one command: while dialogBusy is set, SubmitActivation starts nothing.
    EXPECT_EQ(core.commands.size(), 1u);
    EXPECT_NE(Log().find("activation: 1"), std::string::npos);

    // A core that stopped meanwhile: its text, and a status read without waiting.
    core.onConnect = [](const ConnectOptions&) { return ChannelResult{kChannelNoCore, kNoCoreServiceText}; };
    fields = {{27, L"the-right-password"}};
    SubmitActivation(*app);
    Deliver(AppMessage::Activation);
    EXPECT_EQ(app->screens.dialogError, Utf8ToWide(kNoCoreServiceText));
    EXPECT_TRUE(app->coreStatusRunning);
    Deliver(AppMessage::CoreStatus);
    EXPECT_EQ(core.sleeps.size(), 0u);  // that read did not wait

    // The right password: the dialog closes and the work that waited is sent again.
    core.onConnect = [](const ConnectOptions&) { return ChannelResult{}; };
    // The outcome is left at its default, which counts as done.
    core.onCommand = [](const Frame&, CommandCompleted& done) {
        done.commandId = kCommandId;
        return ChannelResult{};
    };
    fields = {{27, L"the-right-password"}};
    SubmitActivation(*app);
    Deliver(AppMessage::Activation);
    EXPECT_EQ(app->screens.dialog, Dialog::None);
    EXPECT_EQ(app->screens.statusText, L"The core is activated.");
    EXPECT_TRUE(app->coreLetIn);
    // The scripted attach still reports lock 2, so the open lock and the password protection come
    // from the successful command itself, not from a new status read.
    EXPECT_EQ(app->coreStatus.lock, 0);
    EXPECT_EQ(app->coreStatus.keyProtection, 2u);
    EXPECT_EQ(followUps, "name door registration");
    ASSERT_EQ(app->screens.rows.size(), 1u);
    EXPECT_TRUE(app->screens.rows[0].canChangePassword);
    // The password went only to the checked core's service.
    EXPECT_TRUE(core.connects.back().serviceRequired);
}

TEST_F(CoreFlowTest, ALinuxQuestionAndTheElevatedModesSendNothingFromHere) {
    UseScriptedCore();
    int answered = 0;
    app->flows.answerLinuxActivation = [&answered] { ++answered; };
    OpenActivation(*app, ActivationMode::Activate);
    // With this flag set, the same dialog answers another question: SubmitActivation passes the
    // entry to answerLinuxActivation and starts no activation worker.
    app->linuxActivationAsked = true;
    fields = {{27, L"the-right-password"}};
    SubmitActivation(*app);
    EXPECT_EQ(answered, 1);
    EXPECT_FALSE(app->activationWorker.HasThread());

    app->linuxActivationAsked = false;
    OpenActivation(*app, ActivationMode::Choose);
    // Choosing has no current password, so the two equal entries sit in the first two fields,
    // while a change has them in the second and third.
    fields = {{27, L"0123456789abcdef"}, {28, L"0123456789abcdef"}};
    SubmitActivation(*app);
    // Choosing closes the dialog at once and uses neither the activation worker nor the channel.
    EXPECT_EQ(app->screens.dialog, Dialog::None);
    EXPECT_FALSE(app->activationWorker.HasThread());
    EXPECT_TRUE(core.connects.empty());
}

TEST_F(CoreFlowTest, TheWorkersRecordHoldsNoSecretAfterwards) {
    UseScriptedCore();
    core.onAttach = Answer(false, 2, 0);
    // The record is filled by hand and the thread body is called on the test's own thread, so that
    // its secrets can be looked at after the work is done.
    ActivationRequest request;
    request.results = &app->results;
    request.command = ActivationKind::Change;
    request.first = Secret(L"the-current-password");
    request.second = Secret(L"the-new-password-16");
    request.context = CoreJobContextFor(*app, kCoreCommandTimeoutMs);
    ActivationWorker(request);
    // The size of the buffer is checked as well as the character count: the storage has to be
    // gone, not only marked empty.
    EXPECT_EQ(request.first.BufferSize(), 0u);
    EXPECT_EQ(request.second.BufferSize(), 0u);
    EXPECT_EQ(request.first.WideCount(), 0u);
    // The result is taken from the queue without the message handler, so that the raw outcome can
    // be checked and not its effect on the dialog.
    auto entry = app->results.Take(AppMessage::Activation);
    ASSERT_NE(entry, nullptr);
    const ActivationOutcome* outcome = entry->As<ActivationOutcome>();
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(outcome->status, kActivationNotDone);  // change asked of a locked core
    EXPECT_EQ(outcome->message, "This core is locked: type its activation password to activate it.");
}

// Runs the whole road with real system parts against a test core on its own channel. Only the
// service state still comes from the fixture, which reports it as running so that StartCoreStatus
// goes on to attach.
TEST_F(CoreFlowTest, StatusUnlockAndChangeAgainstTheTestCore) {
    TestCore testCore(L"--lock=2 --password=a-good-password-16");
    ASSERT_TRUE(testCore.Started());
    app->coreLink.channel = testCore.Channel();
    app->account = "ann@norvale.example";

    // After an install: the waiting read finds the locked core and opens the dialog.
    app->coreFollowUps = true;
    StartCoreStatus(*app, true);
    Deliver(AppMessage::CoreStatus);
    ASSERT_TRUE(app->coreLetIn) << app->coreStatus.message;
    EXPECT_EQ(app->coreStatus.lock, 2);
    ASSERT_EQ(app->screens.dialog, Dialog::ActivationPassword);

    // The refusal comes from the test core, so only the presence of an error text is checked, not
    // its words. The dialog stays open, and the next entry can be sent without opening it again.
    fields = {{27, L"not-the-password"}};
    SubmitActivation(*app);
    Deliver(AppMessage::Activation);
    EXPECT_FALSE(app->screens.dialogError.empty());
    EXPECT_EQ(app->screens.dialog, Dialog::ActivationPassword);

    fields = {{27, L"a-good-password-16"}};
    SubmitActivation(*app);
    Deliver(AppMessage::Activation);
    EXPECT_EQ(app->screens.dialog, Dialog::None) << WideToUtf8(app->screens.dialogError);
    EXPECT_EQ(app->coreStatus.lock, 0);

    // Change it, then read the status again.
    OpenActivation(*app, ActivationMode::Change);
    fields = {{27, L"a-good-password-16"}, {28, L"another-good-password"}, {29, L"another-good-password"}};
    SubmitActivation(*app);
    Deliver(AppMessage::Activation);
    EXPECT_EQ(app->screens.dialog, Dialog::None) << WideToUtf8(app->screens.dialogError);
    // Asks the core itself, so that the checks rest on its own report and not on the status kept
    // from the change command.
    StartCoreStatus(*app, false);
    Deliver(AppMessage::CoreStatus);
    EXPECT_TRUE(app->coreLetIn);
    EXPECT_EQ(app->coreStatus.keyProtection, 2u);
    EXPECT_TRUE(testCore.WaitForLine("<- choose", 1000));  // change shares the choose frame
    const std::string log = Log();
    EXPECT_NE(log.find("activation: 1"), std::string::npos);
    EXPECT_NE(log.find("activation: 0"), std::string::npos);
    // The refused and the accepted activation are both logged by number. The search uses the start
    // of the password, so a shortened form of it in the log would be found too.
    EXPECT_EQ(log.find("a-good-password"), std::string::npos);
}

}  // namespace
}  // namespace nv
