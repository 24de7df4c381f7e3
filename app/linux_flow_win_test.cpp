// The window's half of a Linux job without a server: the bridge between the job thread and the
// window, the busy flag the job takes, forgetting a server, and how an outcome reaches state.json.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "app/app_win.h"
#include "app/door_flow_win.h"
#include "app/linux_flow_win.h"
#include "app/linux_servers.h"
#include "foundation/safe_file.h"
#include "foundation/state.h"
#include "foundation/door_setting.h"
#include "foundation/encoding.h"
#include "linux/job_runner.h"
#include "linux/known_hosts.h"
#include "testing/scripted_session.h"
#include "testing/temp_folder.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

using screens::Dialog;

SecretText Secret(const std::wstring& text) {
    return SecretText::FromWide(text.data(), text.size());
}

LinuxServerEntry Server(const char* host, const char* user) {
    LinuxServerEntry entry;
    entry.host = host;
    entry.user = user;
    entry.hostKeyType = "ssh-ed25519";
    entry.hostKey = "QUJD";
    return entry;
}

class LinuxFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        app.locations.installer = folder.Path();
        app.screens.screen = Screen::Products;
        app.windowOps.scrubSecretFields = [this] { ++scrubbed; };
        app.windowOps.readSecretField = [this](std::int32_t) { return Secret(typed); };
        // Wine runs every program as administrator; the job's start checks its askpass copy then.
        SetElevationOverrideForTests(false);
    }
    void TearDown() override {
        JoinAllWorkers(app);
        SetElevationOverrideForTests(std::nullopt);
    }

    std::wstring StatePath() const { return folder.Join(L"state.json"); }
    void Keep(const std::vector<LinuxServerEntry>& servers) {
        InstallerState state;
        state.linuxServers = servers;
        ASSERT_TRUE(SaveState(StatePath(), state));
        app.state = state;
        BuildServerList(app);
    }
    // Waits until the job thread has queued a message for the window.
    void WaitForQueued() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (app.results.Size() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_GT(app.results.Size(), 0u);
    }

    TempFolder folder;
    App app;
    std::wstring typed = L"pw-typed";
    int scrubbed = 0;
};

TEST_F(LinuxFlowTest, APasswordTypedInTheWindowReachesTheJobThread) {
    app.linuxBridge.Begin(nullptr, &app.results);
    app.linuxJobRunning = true;
    app.linuxJobUser = "ops";
    bool answered = false;
    std::string password;
    std::thread job([&] {
        SecretText answer;
        answered = app.linuxBridge.AskPassword("srv", 2, answer);
        password = std::string(answer.View());
    });
    WaitForQueued();
    ASSERT_TRUE(HandleLinuxMessage(app, AppMessage::PasswordQuestion, 0));
    EXPECT_EQ(app.screens.dialog, Dialog::LinuxServers);
    EXPECT_EQ(app.screens.linuxView, 5);
    EXPECT_EQ(app.screens.linuxPasswordKind, 2);
    EXPECT_EQ(app.screens.focusField, PressId::ServerPasswordField);

    typed.clear();  // Continue with nothing typed: the question stays
    PressServers(app, PressId::DialogPrimary);
    EXPECT_EQ(app.screens.dialogError, L"Type the password of ops on the server.");
    EXPECT_TRUE(app.linuxPasswordAsked);
    typed = L"pw-typed";
    PressServers(app, PressId::DialogPrimary);
    job.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(password, "pw-typed");
    EXPECT_EQ(app.screens.linuxView, 3);
    EXPECT_EQ(app.screens.linuxProgressText, L"Logging in...");
}

// The activation question of a job comes to the window as the activation card naming the server;
// what the user types there goes back to the job thread, checked first as on this computer.
TEST_F(LinuxFlowTest, TheActivationPasswordTypedInTheWindowReachesTheJobThread) {
    std::map<std::int32_t, std::wstring> fields;
    app.windowOps.readSecretField = [&fields](std::int32_t id) { return Secret(fields[id]); };
    app.linuxBridge.Begin(nullptr, &app.results);
    app.linuxJobRunning = true;
    app.linuxJobHost = "srv";
    ScreenModel& m = app.screens;
    struct Asked {
        bool answered = false;
        std::string first, second;
    };
    const auto ask = [this](bool choose, std::string refusal, Asked& asked) {
        return std::thread([this, choose, refusal, &asked] {
            SecretText first;
            SecretText second;
            asked.answered = app.linuxBridge.AskActivationPassword(choose, refusal, first, second);
            asked.first = std::string(first.View());
            asked.second = std::string(second.View());
        });
    };

    Asked chosen;
    std::thread job = ask(true, "", chosen);
    WaitForQueued();
    ASSERT_TRUE(HandleLinuxMessage(app, AppMessage::ActivationQuestion, 1));
    EXPECT_EQ(m.dialog, Dialog::ActivationPassword);
    EXPECT_EQ(m.activationMode, screens::ActivationMode::Choose);
    EXPECT_EQ(m.activationServer, L"srv");
    EXPECT_EQ(m.focusField, PressId::SecretField1);
    // Refused in the window; the job goes on waiting.
    struct Typed {
        std::wstring first, second, error;
    };
    for (const Typed& t :
         {Typed{L"short", L"short", L"The activation password has at least 16 characters."},
          Typed{L"sixteen-chars-ok", L"sixteen-chars-ko", L"The two passwords are not the same."}}) {
        fields[PressId::SecretField1] = t.first;
        fields[PressId::SecretField2] = t.second;
        AnswerActivationPassword(app, false);
        EXPECT_EQ(m.dialogError, t.error);
        EXPECT_EQ(m.dialog, Dialog::ActivationPassword);
        EXPECT_TRUE(app.linuxActivationAsked);
    }
    fields[PressId::SecretField2] = L"sixteen-chars-ok";
    AnswerActivationPassword(app, false);
    job.join();
    EXPECT_TRUE(chosen.answered);
    EXPECT_EQ(chosen.first, "sixteen-chars-ok");
    EXPECT_EQ(chosen.second, "sixteen-chars-ok");
    EXPECT_EQ(m.dialog, Dialog::LinuxServers);
    EXPECT_EQ(m.linuxProgressText, L"Choosing the activation password...");

    // Typing it for a locked core: the core's refusal shows, one password goes back.
    Asked typed;
    job = ask(false, "The activation password is not right.", typed);
    WaitForQueued();
    ASSERT_TRUE(HandleLinuxMessage(app, AppMessage::ActivationQuestion, 0));
    EXPECT_EQ(m.activationMode, screens::ActivationMode::Activate);
    EXPECT_EQ(m.dialogError, L"The activation password is not right.");
    fields[PressId::SecretField1] = L"open sesame";
    fields[PressId::SecretField2] = L"left over";
    AnswerActivationPassword(app, false);
    job.join();
    EXPECT_TRUE(typed.answered);
    EXPECT_EQ(typed.first, "open sesame");
    EXPECT_EQ(typed.second, "");

    // Cancel on the card: the job hears no, and the dialog returns to the job's progress.
    Asked declined;
    job = ask(false, "", declined);
    WaitForQueued();
    ASSERT_TRUE(HandleLinuxMessage(app, AppMessage::ActivationQuestion, 0));
    AnswerActivationPassword(app, true);
    job.join();
    EXPECT_FALSE(declined.answered);
    EXPECT_EQ(declined.first, "");
    EXPECT_EQ(m.dialog, Dialog::LinuxServers);
}

// After a cancel, a question already on its way is answered no and never shown.
TEST_F(LinuxFlowTest, AQuestionThatArrivesAfterACancelIsAnsweredNoUnseen) {
    app.linuxBridge.Begin(nullptr, &app.results);
    app.linuxJobRunning = true;
    app.screens.dialog = Dialog::LinuxServers;
    app.screens.linuxView = 3;
    bool trusted = true;
    std::thread job([&] { trusted = app.linuxBridge.ConfirmHostKey("srv", "SHA256:x"); });
    WaitForQueued();
    CancelLinuxJob(app);
    job.join();
    EXPECT_FALSE(trusted);
    EXPECT_EQ(app.screens.linuxProgressText, L"Cancelling...");
    ASSERT_TRUE(HandleLinuxMessage(app, AppMessage::HostKeyQuestion, 0));
    EXPECT_EQ(app.screens.linuxView, 3);

    // Every later question of the job is no at once, without a message.
    SecretText first;
    SecretText second;
    EXPECT_FALSE(app.linuxBridge.AskActivationPassword(true, "", first, second));
    EXPECT_EQ(app.results.Size(), 0u);

    // A step report after the job ended changes nothing.
    app.linuxJobRunning = false;
    app.results.Push(AppMessage::LinuxStep, StepMessage{"check", "Checking the server", 0.5});
    ASSERT_TRUE(HandleLinuxMessage(app, AppMessage::LinuxStep, 0));
    EXPECT_EQ(app.screens.linuxProgressText, L"Cancelling...");
}

// The job takes the busy flag like every task: it starts only when the flag is free, and its end
// clears it.
TEST_F(LinuxFlowTest, AJobTakesTheBusyFlagOnlyWhenItIsFree) {
    app.linuxCoreKnown = true;
    OpenServerForm(app, kFormActivate, nullptr, false);
    app.screens.serverHost = L"srv.example.com";
    app.screens.serverUser = L"ops";
    app.busy.store(true);  // another task runs
    StartLinuxJob(app);
    EXPECT_EQ(app.screens.dialogError,
              L"Another task is running: wait for it to end, then start this again.");
    EXPECT_FALSE(app.linuxJobRunning);
    EXPECT_FALSE(app.linuxJobWorker.HasThread());
    EXPECT_TRUE(app.busy.load()) << "the other task's flag stays";
    EXPECT_EQ(app.screens.linuxView, 1);

    // A job that ended before the server was trusted: the flag is free again, state.json untouched.
    app.linuxJobRunning = true;
    app.linuxJobHost = "srv.example.com";
    app.linuxJobUser = "ops";
    LinuxOutcome outcome;
    outcome.text = "The server's identity was not confirmed: nothing was sent.";
    FinishLinuxJob(app, outcome);
    EXPECT_FALSE(app.busy.load());
    EXPECT_FALSE(app.linuxJobRunning);
    EXPECT_EQ(app.screens.linuxView, 4);
    EXPECT_FALSE(app.screens.linuxResultOk);
    EXPECT_FALSE(folder.Exists(L"state.json"));
}

// The job's log lines reach the installer's log from the job thread, in one append before the
// window hears of the end; the window writes only its own closing line.
TEST_F(LinuxFlowTest, TheJobsLogIsWrittenFromTheJobThreadOnce) {
    Keep({Server("srv", "ops")});
    app.runLinuxJob = [](const LinuxJob&, LinuxPrompt&) {
        LinuxOutcome outcome;
        outcome.text = "scripted";
        outcome.log = {"first line of the job", "second line of the job"};
        return outcome;
    };
    app.screens.dialog = Dialog::LinuxServers;
    app.screens.linuxView = 0;
    app.screens.linuxSelected = 0;
    PressServers(app, PressId::LinuxActivate);
    PressServers(app, PressId::DialogPrimary);
    ASSERT_TRUE(app.linuxJobRunning) << WideToUtf8(app.screens.dialogError);
    WaitForQueued();
    const std::string before = folder.ReadFile(L"installer.log").value_or("");
    const std::size_t first = before.find("linux: first line of the job\r\n");
    EXPECT_NE(first, std::string::npos) << before;
    EXPECT_NE(before.find("linux: second line of the job\r\n", first), std::string::npos) << before;

    ASSERT_TRUE(HandleLinuxMessage(app, AppMessage::LinuxOutcome, 0));
    const std::string after = folder.ReadFile(L"installer.log").value_or("");
    EXPECT_EQ(after.find("first line of the job"), after.rfind("first line of the job")) << after;
    EXPECT_NE(after.find("linux: failed: scripted"), std::string::npos) << after;
}

// The form's sudo-rule choice travels into the job: off unless the user turned it on (or chose it
// for this server before), and never for a removal, which takes the rule off.
TEST_F(LinuxFlowTest, TheSudoRuleChoiceOfTheFormReachesTheJob) {
    LinuxServerEntry ruled = Server("srv", "ops");
    ruled.sudoRule = true;
    Keep({Server("plain", "ops"), ruled});
    std::vector<LinuxJob> jobs;
    app.runLinuxJob = [&jobs](const LinuxJob& job, LinuxPrompt&) {
        jobs.push_back(job);
        LinuxOutcome outcome;
        outcome.text = "scripted";
        return outcome;
    };
    const auto run = [this](std::int32_t press) {
        PressServers(app, press);
        ASSERT_TRUE(app.linuxJobRunning) << WideToUtf8(app.screens.dialogError);
        WaitForQueued();
        ASSERT_TRUE(HandleLinuxMessage(app, AppMessage::LinuxOutcome, 0));
        EXPECT_FALSE(app.linuxJobRunning);
    };
    struct Case {
        std::int32_t selected;
        std::int32_t action;
        std::vector<std::int32_t> presses;  // on the form, before its primary button
        bool shown;                         // the form's choice as it opened
        bool sent;
    };
    const Case cases[] = {
        {0, PressId::LinuxActivate, {}, false, false},
        {0, PressId::LinuxActivate, {PressId::LinuxKeepSudoRule}, false, true},
        {0, PressId::LinuxDataDoor, {PressId::LinuxKeepSudoRule, PressId::LinuxKeepSudoRule}, false, false},
        {1, PressId::LinuxActivate, {}, true, true},
        {1, PressId::LinuxActivate, {PressId::LinuxKeepSudoRule}, true, false},
        {1, PressId::LinuxRemove, {PressId::LinuxKeepSudoRule}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.selected) + " " + std::to_string(c.action));
        app.screens.dialog = Dialog::LinuxServers;
        app.screens.linuxView = 0;
        app.screens.linuxSelected = c.selected;
        PressServers(app, c.action);
        ASSERT_EQ(app.screens.linuxView, 1);
        EXPECT_EQ(app.screens.linuxKeepSudoRule, c.shown);
        for (std::int32_t press : c.presses)
            PressServers(app, press);
        const std::size_t before = jobs.size();
        run(PressId::DialogPrimary);
        ASSERT_EQ(jobs.size(), before + 1);
        EXPECT_EQ(jobs.back().keepSudoRule, c.sent);
        EXPECT_EQ(app.screens.linuxView, 4);
        PressServers(app, PressId::DialogPrimary);  // Close
    }
}

// A server's data door from the form to the server and back: the door chosen in the form's door
// dialog travels in the door session's options, the server's answer is shown, and the server's
// entry keeps the door it took, which the next form reads back. The job runs through the runner
// against a scripted server.
TEST_F(LinuxFlowTest, TheDoorChosenForAServerIsSentAndWhatTheServerTookIsReadBack) {
    Keep({Server("srv", "ops")});
    test::ScriptedServer server;
    LinuxJobWorld world;
    world.learnHostKey = [](const LinuxJob&, LinuxOutcome& outcome, std::string&, std::string& methods,
                            LinuxPrompt&) {
        outcome.hostKey = {"ssh-ed25519", "QUJD"};
        methods = "publickey,password";
    };
    world.sessions = [&server](const LinuxJob&) { return test::ScriptedWorld(server); };
    app.runLinuxJob = [&world](const LinuxJob& job, LinuxPrompt& prompt) {
        return RunLinuxJob(job, prompt, world);
    };
    app.flows.startDoorRead = [this](int purpose) { StartDoorRead(app, purpose); };
    ScreenModel& m = app.screens;
    const auto openDoorForm = [&] {
        m.dialog = Dialog::LinuxServers;
        m.linuxView = 0;
        m.linuxSelected = 0;
        PressServers(app, PressId::LinuxDataDoor);
        ASSERT_EQ(m.linuxView, 1);
        ASSERT_EQ(m.linuxFormKind, kFormDoor);
    };
    const auto runJob = [&] {
        PressServers(app, PressId::DialogPrimary);
        ASSERT_TRUE(app.linuxJobRunning) << WideToUtf8(m.dialogError);
        // The job's own messages until its outcome: steps only, no question.
        while (app.linuxJobRunning) {
            WaitForQueued();
            HandleLinuxMessage(app, AppMessage::LinuxStep, 0);
            HandleLinuxMessage(app, AppMessage::LinuxOutcome, 0);
        }
        ASSERT_EQ(m.linuxView, 4);
    };

    openDoorForm();
    PressServers(app, PressId::ChangeDoor);
    ASSERT_EQ(m.dialog, Dialog::DataDoor);
    EXPECT_EQ(m.doorSubject, L"The core on srv.");
    m.doorPort = L"5802";
    m.doorLocalOnly = false;
    m.doorAnnounced = L"10.0.0.5";
    ReadDoorInput(app, PressId::DialogPrimary);
    ASSERT_EQ(m.dialog, Dialog::LinuxServers);
    EXPECT_EQ(m.linuxView, 1);
    PressServers(app, PressId::LinuxKeepSudoRule);
    server.Out("@nvi hello 3")
        .Out("@nvi script")
        .Out("@nvi sudo password")
        .OutAfter("pw-typed", "@nvi root ok")
        .Out("@nvi status activated")
        .Out("@nvi protection password")
        .Out("@nvi door done The data door is on port 5802 for every computer.")
        .Out("@nvi fact workstation WS-7")
        .Out("@nvi ok door")
        .Out("@nvi rule set");
    runJob();

    ASSERT_EQ(server.remoteCommands.size(), 1u);
    EXPECT_EQ(server.remoteCommands[0], "bash -s -- 'door' '--door-port' '5802' '--door-advertised-b64' '" +
                                            EncodeBase64("10.0.0.5:5802") + "' '--keep-sudo-rule'");
    EXPECT_TRUE(server.Wrote("pw-typed\n")) << "the typed password answered sudo";
    EXPECT_TRUE(m.linuxResultOk);
    EXPECT_EQ(WideToUtf8(m.linuxResultText)
                  .rfind("The core on srv: The data door is on port 5802 for every computer. A sudo rule for "
                         "the Norvale script is on the server now: no password is asked next time.",
                         0),
              0u)
        << WideToUtf8(m.linuxResultText);
    InstallerState state = LoadState(StatePath());
    ASSERT_EQ(state.linuxServers.size(), 1u);
    const LinuxServerEntry& entry = state.linuxServers[0];
    EXPECT_EQ(entry.doorPort, 5802);
    EXPECT_EQ(entry.doorBind, "");
    EXPECT_EQ(entry.doorAnnounced, "10.0.0.5");
    EXPECT_TRUE(entry.sudoRule);
    EXPECT_EQ(entry.workstationId, "") << "the server's word records no id: only a registration does";
    PressServers(app, PressId::DialogPrimary);  // Close

    // The next form shows the door the server took; an older core takes no door, and the entry
    // keeps the one it has.
    openDoorForm();
    DoorSetting took;
    took.port = 5802;
    took.announced = "10.0.0.5";
    EXPECT_EQ(m.doorSummary, Utf8ToWide(DescribeDoorSetting(took)));
    EXPECT_TRUE(m.linuxKeepSudoRule) << "the rule chosen for this server before";
    server = test::ScriptedServer{};
    server.Out("@nvi hello 3")
        .Out("@nvi script")
        .Out("@nvi sudo rule")
        .Out("@nvi root ok")
        .Out("@nvi status activated")
        .Out("@nvi door older")
        .Out("@nvi ok door");
    runJob();
    EXPECT_FALSE(m.linuxResultOk);
    EXPECT_EQ(WideToUtf8(m.linuxResultText)
                  .rfind("This core is older and does not take this setting: update it, then set it.", 0),
              0u)
        << WideToUtf8(m.linuxResultText);
    EXPECT_EQ(LoadState(StatePath()).linuxServers[0].doorPort, 5802);
    PressServers(app, PressId::DialogSecond);  // Back to the form, as it was
    EXPECT_EQ(m.linuxView, 1);
    EXPECT_EQ(m.doorSummary, Utf8ToWide(DescribeDoorSetting(took)));
}

TEST_F(LinuxFlowTest, AServerIsNotForgottenWhileAJobRunsOnIt) {
    Keep({Server("srv", "ops"), Server("srv", "deploy"), Server("other", "ops")});
    ASSERT_TRUE(RememberHostKey(folder.Join(L"known_hosts"), "srv", 22, {"ssh-ed25519", "QUJD"}));
    app.screens.dialog = Dialog::LinuxServers;
    app.screens.linuxView = 0;
    app.linuxJobRunning = true;
    app.linuxJobHost = "SRV";
    app.linuxJobPort = 22;
    app.screens.linuxSelected = 0;
    PressServers(app, PressId::LinuxForget);
    EXPECT_EQ(app.screens.dialogError, L"A job runs on this server: wait for it to end, then forget it.");
    EXPECT_EQ(LoadState(StatePath()).linuxServers.size(), 3u);

    // The job ended: only the selected user's entry goes; the server's key stays for the other user.
    app.linuxJobRunning = false;
    PressServers(app, PressId::LinuxForget);
    InstallerState state = LoadState(StatePath());
    ASSERT_EQ(state.linuxServers.size(), 2u);
    EXPECT_EQ(state.linuxServers[0].user, "deploy");
    EXPECT_NE(folder.ReadFile(L"known_hosts").value_or("").find("QUJD"), std::string::npos);
    EXPECT_EQ(app.screens.linuxRows.size(), 2u);

    // The last user of the server: its known_hosts line goes too.
    app.screens.linuxSelected = 0;
    PressServers(app, PressId::LinuxForget);
    EXPECT_EQ(folder.ReadFile(L"known_hosts").value_or(""), "");
    EXPECT_EQ(LoadState(StatePath()).linuxServers.size(), 1u);
}

}  // namespace
}  // namespace nv
