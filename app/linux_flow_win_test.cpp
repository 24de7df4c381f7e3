// The window's half of a Linux job without a server: the bridge between the job thread and the
// window, the busy flag the job takes, forgetting a server, and how an outcome reaches state.json.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/app_win.h"
#include "app/linux_flow_win.h"
#include "app/linux_servers.h"
#include "foundation/safe_file.h"
#include "foundation/state.h"
#include "linux/known_hosts.h"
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
