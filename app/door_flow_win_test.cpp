#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/core_jobs_win.h"
#include "app/door_flow_win.h"
#include "testing/scripted_core.h"
#include "testing/temp_folder.h"
#include "testing/test_core.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

using screens::Dialog;

// An application object whose core jobs go to a test core of their own, with
// the installer folder in a temporary folder.
class DoorFlowTest : public ::testing::Test {
protected:
    void Prepare(const TestCore& core) {
        ASSERT_TRUE(core.Started());
        app.locations.installer = folder.Path();
        app.coreLink.channel = core.Channel();
        app.account = "me@example.com";
        InstallDoorFlows(app);
    }
    void TearDown() override { JoinAllWorkers(app); }

    // Waits for the worker's one result and hands it to the message callback.
    void Deliver(std::uint32_t message) {
        for (int i = 0; i < 3000 && app.results.Size() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(app.results.Size(), 1u);
        HandleAppMessage(app, message, 0, 0);
    }
    std::string Log() const { return folder.ReadFile(L"installer.log").value_or(""); }

    TempFolder folder;
    App app;
};

TEST_F(DoorFlowTest, TheNameIsSentOnceAndKeptWhileTheCoreIsLocked) {
    {
        TestCore locked(L"--lock=2 --password=a-good-password-16");
        Prepare(locked);
        app.coreNameChoice = "Desk core";
        StartCoreName(app);
        Deliver(AppMessage::CoreName);
        EXPECT_EQ(app.coreNameChoice,
                  "Desk core");  // sent again after the activation
        EXPECT_TRUE(app.screens.statusText.empty());
        EXPECT_NE(Log().find("core name: 2: The core is locked: it takes its name "
                             "once it is activated."),
                  std::string::npos);
    }
    TestCore core;
    Prepare(core);
    StartCoreName(app);
    Deliver(AppMessage::CoreName);
    EXPECT_TRUE(app.coreNameChoice.empty());
    EXPECT_EQ(app.screens.statusText, L"The core has its name.");
    EXPECT_NE(Log().find("core name: 0: The core has its name."), std::string::npos);
    EXPECT_TRUE(core.WaitForLine("name=\"Desk core\"", 2000));
    StartCoreName(app);  // nothing pending: no worker
    EXPECT_FALSE(app.coreNameWorker.HasThread());
}

TEST_F(DoorFlowTest, SetUpChoiceThroughTheDialog) {
    TestCore core(L"--lock=2 --password=a-good-password-16");
    Prepare(core);
    ScreenModel& m = app.screens;
    bool installed = false;
    m.dialog = Dialog::CoreName;
    app.offeredCoreName = "DESK-7";
    m.coreName = L"\tDESK-7 ";
    app.pendingAction = [&installed] { installed = true; };

    // "Change..." opens the data door for the set-up choice; Cancel goes back to
    // the name.
    Press(app, PressId::ChangeDoor);
    EXPECT_EQ(m.dialog, Dialog::DataDoor);
    EXPECT_EQ(m.doorPort, L"5801");
    EXPECT_EQ(m.doorButton, L"OK");
    EXPECT_FALSE(m.doorBusy);
    m.doorPort = L"0";
    Press(app, PressId::DialogPrimary);
    EXPECT_EQ(m.dialogError, L"The port is a number from 1 to 65535.");
    m.focusField = PressId::DoorAnnouncedField;
    m.doorAnnounced = L"not sent";
    Press(app, PressId::DoorLocalOnly);
    EXPECT_TRUE(m.doorLocalOnly);
    EXPECT_EQ(m.focusField, 0);
    m.doorPort = L" 5802 ";
    Press(app, PressId::DialogPrimary);
    EXPECT_EQ(m.dialog, Dialog::CoreName);
    EXPECT_TRUE(m.dialogError.empty());
    EXPECT_EQ(app.doorChoice.port, 5802);
    EXPECT_EQ(app.doorChoice.bind, "127.0.0.1");
    EXPECT_EQ(app.doorChoice.announced, "");
    EXPECT_TRUE(app.doorChoiceValid);
    EXPECT_EQ(m.doorSummary, L"Data door: port 5802 \u00b7 this computer only");

    // Install: a name that is too long stays in the dialog; the offered name is
    // not sent again.
    m.coreName = std::wstring(81, L'n');
    Press(app, PressId::DialogPrimary);
    EXPECT_EQ(m.dialogError, L"The name has up to 80 characters.");
    EXPECT_EQ(m.focusField, PressId::CoreNameField);
    EXPECT_FALSE(installed);
    m.coreName = L"\tDESK-7 ";
    Press(app, PressId::DialogPrimary);
    EXPECT_EQ(m.dialog, Dialog::None);
    EXPECT_TRUE(installed);
    EXPECT_TRUE(app.coreNameChoice.empty());

    // After the install the choice goes to the core; a locked core keeps it
    // pending.
    RetryDoorSet(app);
    EXPECT_TRUE(app.doorRunning);
    Deliver(AppMessage::DoorSet);
    EXPECT_TRUE(app.doorChoiceValid);
    EXPECT_FALSE(folder.Exists(L"core-door.json"));
    EXPECT_NE(Log().find("data door: 2: The core is locked: it takes this "
                         "setting once it is activated."),
              std::string::npos);
}

TEST_F(DoorFlowTest, ThisComputersCoreIsReadThenSet) {
    TestCore core(L"--door-port=5809");
    Prepare(core);
    ASSERT_TRUE(SaveDoorSetting(folder.Join(L"core-door.json"), DoorSetting{6000, "", ""}));
    ScreenModel& m = app.screens;

    // The file shows while the core's own door is read.
    StartDoorRead(app, kDoorForThisCore);
    EXPECT_EQ(m.dialog, Dialog::DataDoor);
    EXPECT_EQ(m.doorPort, L"6000");
    EXPECT_EQ(m.doorButton, L"Set");
    EXPECT_TRUE(m.doorBusy);
    EXPECT_EQ(m.doorStatus, L"Reading the core's setting...");
    Press(app, PressId::DialogPrimary);  // ignored while reading
    Deliver(AppMessage::DoorRead);
    EXPECT_FALSE(m.doorBusy);
    EXPECT_EQ(m.doorPort, L"5809");

    m.doorPort = L"6001";
    m.doorAnnounced = L"desk.example, desk.example:6001";
    Press(app, PressId::DialogPrimary);
    EXPECT_TRUE(m.doorBusy);
    EXPECT_EQ(m.doorStatus, L"Setting it...");
    Press(app,
          PressId::DialogSecond);  // the dialog stays until the core has answered
    Press(app, PressId::Close);
    EXPECT_EQ(m.dialog, Dialog::DataDoor);
    Deliver(AppMessage::DoorSet);
    EXPECT_EQ(m.dialog, Dialog::None);
    EXPECT_EQ(m.statusText, L"The data door is set.");
    EXPECT_EQ(m.doorSummary,
              L"Data door: port 6001 \u00b7 any computer \u00b7 "
              L"announced as desk.example, "
              L"desk.example:6001");
    EXPECT_EQ(folder.ReadFile(L"core-door.json").value_or(""),
              DoorSettingFileText({6001, "", "desk.example, desk.example:6001"}));
    EXPECT_TRUE(core.WaitForLine("advertised=[\"desk.example:6001\"]", 2000));

    // Opened again it shows what the core took; Cancel while reading closes at
    // once and the late answer changes nothing.
    StartDoorRead(app, kDoorForThisCore);
    EXPECT_EQ(m.doorPort, L"6001");
    Press(app, PressId::DialogSecond);
    EXPECT_EQ(m.dialog, Dialog::None);
    m.doorPort = L"unchanged";
    Deliver(AppMessage::DoorRead);
    EXPECT_EQ(m.doorPort, L"unchanged");
    EXPECT_TRUE(m.dialogError.empty());
}

TEST_F(DoorFlowTest, AnOlderCoreAndALinuxServersChoice) {
    TestCore core(L"--extended=29");
    Prepare(core);
    ScreenModel& m = app.screens;
    StartDoorRead(app, kDoorForThisCore);
    Deliver(AppMessage::DoorRead);
    EXPECT_EQ(m.dialogError,
              L"This core is older and does not take this "
              L"setting: update it, then set it.");
    Press(app, PressId::DialogPrimary);
    Deliver(AppMessage::DoorSet);
    EXPECT_EQ(m.dialog, Dialog::DataDoor);  // stays for another try
    EXPECT_EQ(m.dialogError,
              L"This core is older and does not take this "
              L"setting: update it, then set it.");
    EXPECT_FALSE(folder.Exists(L"core-door.json"));
    Press(app, PressId::DialogSecond);

    // A Linux server's choice touches neither this core nor core-door.json.
    m.dialog = Dialog::LinuxServers;
    m.serverHost = L"trade-1.example.net";
    StartDoorRead(app, kDoorForServer);
    EXPECT_EQ(m.doorSubject, L"The core on trade-1.example.net.");
    EXPECT_FALSE(app.doorWorker.HasThread() && app.doorRunning);
    m.doorPort = L"7001";
    Press(app, PressId::DialogPrimary);
    EXPECT_EQ(m.dialog, Dialog::LinuxServers);
    EXPECT_TRUE(app.serverDoorSet);
    EXPECT_EQ(app.serverDoorChoice.port, 7001);
    EXPECT_FALSE(folder.Exists(L"core-door.json"));
}

// A channel that someone other than the core's service serves is a refusal for the name and door
// jobs, as for an attach: neither job asks it again while the core might be starting.
TEST_F(DoorFlowTest, AChannelOfAnotherOwnerIsNotAskedAgain) {
    ScriptedCore impostor;
    impostor.onConnect = [](const ConnectOptions&) {
        return ChannelResult{kChannelOwnerNotAllowed, kOwnerNotAllowedText};
    };
    app.locations.installer = folder.Path();
    app.account = "me@example.com";
    app.coreLink.environment = impostor.Environment();
    InstallDoorFlows(app);
    const std::wstring refusal = Utf8ToWide(kOwnerNotAllowedText);

    app.coreNameChoice = "Desk core";
    StartCoreName(app);
    Deliver(AppMessage::CoreName);
    EXPECT_EQ(app.screens.statusText, L"The core's name was not given: " + refusal);
    StartDoorSet(app, DoorSetting(), true, kCoreStartWaitMs);
    Deliver(AppMessage::DoorSet);
    EXPECT_EQ(app.screens.statusText, L"The data door was not set: " + refusal);
    EXPECT_EQ(impostor.connects.size(), 2u);
    EXPECT_TRUE(impostor.sleeps.empty());
}

}  // namespace
}  // namespace nv
