// The removal screen's lists and texts, its start on the busy worker and its result, over an
// application object whose folders lie in a test root.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/app_under_root_test.h"
#include "app/removal_win.h"
#include "foundation/file_handles.h"
#include "foundation/safe_file.h"
#include "foundation/state.h"
#include "foundation/text.h"
#include "testing/scoped_variable.h"
#include "testing/temp_folder.h"
#include "testing/test_program.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

// Each test gets an App under its own temporary folder and an administrator step that merely
// records its jobs and reports success, so no test asks for elevation.
class RemovalFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::PlaceAppUnderRoot(app, root));
        app.screens.screen = Screen::Products;
        app.windowOps.destroyWindow = [this] { ++destroyed; };
        // The worker's thread appends to jobs, so a test may read it after FinishWork has joined
        // that thread. An entry looks like "remove brenvik.core".
        app.productSystem.runElevatedJob = [this](const Locations&, const Job& job) {
            jobs.push_back(job.GetString("op") + " " + job.GetString("code"));
            Result r;
            r.ok = true;
            r.message = "Removed.";
            return r;
        };
        InstallRemovalFlows(app);
    }
    // A failed assertion can end a test while a worker still uses the App, so the workers are
    // joined before the members are destroyed.
    void TearDown() override { JoinAllWorkers(app); }

    // Each call adds to the same state and writes the whole file again, so products pile up in the
    // order of the calls. An archive also gets its folder; a service gets a service name instead.
    void Record(const std::string& code, const std::string& type, const std::string& name) {
        InstalledProduct p;
        p.code = code;
        p.version = "1.0.0";
        p.type = type;
        p.name = name;
        p.serviceName = type == "service" ? "NorvaleCore" : "";
        state.products.push_back(p);
        ASSERT_TRUE(SaveState(app.locations.installer + L"\\state.json", state));
        if (type == "archive") {
            ASSERT_TRUE(SafeMakeFolders(app.locations.ProductFolder(code)));
        }
    }
    // Waits for the busy worker and hands its messages to the window's callback.
    void FinishWork() {
        // The join comes first: after it the worker can post nothing more, so the queue's size is
        // final when the loop reads it.
        app.busyWorker.Join();
        for (std::size_t n = app.results.Size(); n > 0; --n) {
            HandleAppMessage(app, AppMessage::RemovalSteps, 0, 0);
        }
        HandleAppMessage(app, AppMessage::RemovalResult, 0, 0);
    }
    // The pointer leads into removalDataItems and is good until the next rebuild. A missing row
    // gives null, which is why the tests assert on it before reading the detail.
    const RemovalItem* Item(const std::wstring& name) const {
        for (const RemovalItem& item : app.screens.removalDataItems) {
            if (item.name == name)
                return &item;
        }
        return nullptr;
    }

    // Members are destroyed in reverse order, so the App is gone before the folder it lies in.
    TempFolder root;
    App app;
    InstallerState state;
    int destroyed = 0;
    std::vector<std::string> jobs;
};

// Nobody is signed in here, so the core's text has no sentence about the account.
TEST_F(RemovalFlowTest, TheScreenListsWhatGoesAndWhatStays) {
    Record("arena", "archive", "Arena");
    Record("brenvik.core", "service", "Norvale Core");
    // A path outside the kept copy's place brings in the sentence about the copy that is the
    // user's to delete.
    app.ownExePath = root.Join(L"Downloads\\NorvaleInstaller.exe");
    OpenRemovalScreen(app);
    const ScreenModel& m = app.screens;
    EXPECT_EQ(m.screen, Screen::Removal);
    EXPECT_EQ(app.screenBeforeRemoval, static_cast<int>(Screen::Products));
    // Two products and the row of the installer itself. The core is listed first although Arena
    // was recorded first.
    ASSERT_EQ(m.removalItems.size(), 3u);
    EXPECT_EQ(m.removalItems[0].name, L"Norvale Core 1.0.0");
    EXPECT_EQ(
        m.removalItems[0].detail,
        L"The service is stopped and removed, with its program in Program Files and the firewall rules an "
        L"earlier installer made. Windows asks for administrator rights once.");
    EXPECT_EQ(m.removalItems[1].name, L"Arena 1.0.0");
    EXPECT_EQ(m.removalItems[2].name, L"Norvale Installer 1.0.17");
    EXPECT_EQ(
        m.removalItems[2].detail,
        L"Its shortcuts, its start with Windows and its entry in Installed apps (no copy of it is kept on "
        L"this computer). This copy, " +
            app.ownExePath + L", is yours to delete.");
    // The installer's folder holds state.json: it is the one data item, under its own name.
    ASSERT_NE(Item(L"Your data"), nullptr);
    EXPECT_EQ(Item(L"Your data")->detail,
              L"Installer (settings, sign-in) in " + app.locations.roaming + L" - deleted.");
    EXPECT_EQ(Item(L"The core's data"), nullptr);  // no core data folders
    EXPECT_TRUE(m.removalError.empty());
}

TEST_F(RemovalFlowTest, WithoutDataNothingOfYoursIsHere) {
    // RemoveDirectoryW removes empty folders only; this works because no product was recorded, so
    // no state.json was written.
    ASSERT_TRUE(RemoveDirectoryW(app.locations.installer.c_str()));
    OpenRemovalScreen(app);
    ASSERT_NE(Item(L"Your data"), nullptr);
    EXPECT_EQ(Item(L"Your data")->detail, L"Nothing of yours is here.");
}

TEST_F(RemovalFlowTest, RunningProductsAreNamedAndKeepTheRemovalFromStarting) {
    Record("arena", "archive", "Arena");
    Record("desk", "archive", "Desk");
    // The program runs from inside the product's folder, and the inventory reports that product as
    // running.
    TestProgram arena(app.locations.ProductFolder("arena"), L"arena.exe");
    ASSERT_TRUE(arena.Started());
    OpenRemovalScreen(app);
    EXPECT_EQ(app.screens.removalError, L"Arena is running. Close it first, then press the button again.");
    EXPECT_TRUE(app.screens.removalItems[0].running);
    EXPECT_EQ(app.screens.removalItems[0].detail,
              L"The program, its desktop icon and its Start menu entry. It is running: close it first.");
    {
        // Desk starts after the screen was built, so only the inventory that StartRemoval takes
        // itself can find it. The text naming both products proves that it looked again.
        TestProgram desk(app.locations.ProductFolder("desk"), L"desk.exe");
        ASSERT_TRUE(desk.Started());
        StartRemoval(app);
        EXPECT_EQ(app.screens.removalState, 0);
        EXPECT_FALSE(app.busy.load());
        EXPECT_EQ(app.screens.removalError,
                  L"Arena and Desk are running. Close them first, then press the button again.");
    }
    // The refused start left both records in place.
    EXPECT_EQ(LoadState(app.locations.installer + L"\\state.json").products.size(), 2u);
}

TEST_F(RemovalFlowTest, RemovingFromTheKeptCopyLeavesItsFolderForTheFinisher) {
    Record("arena", "archive", "Arena");
    Record("brenvik.core", "service", "Norvale Core");
    const KeptPaths kept = GetKeptPaths(app.locations);
    ASSERT_TRUE(SafeMakeFolders(ParentFolder(kept.exe)));
    ASSERT_TRUE(WriteFileAtomically(kept.exe, "installer"));
    // Running as the kept copy is what makes the outcome ask for the finisher.
    app.ownExePath = kept.exe;
    OpenRemovalScreen(app);
    // The choice is set directly instead of by a press, and has to come after OpenRemovalScreen,
    // which resets it.
    app.screens.removalDeleteData = true;
    BuildRemovalText(app);
    StartRemoval(app);
    EXPECT_EQ(app.screens.removalState, 1);
    ASSERT_EQ(app.screens.removalSteps.size(), 4u);
    // While it runs, the busy flag keeps the screen from being opened again.
    OpenRemovalScreen(app);
    // Had the second opening gone through, it would have put the state back to 0.
    EXPECT_EQ(app.screens.removalState, 1);
    FinishWork();
    EXPECT_EQ(app.screens.removalState, 2) << WideToUtf8(app.screens.removalError);
    EXPECT_TRUE(app.removalDone);
    EXPECT_TRUE(app.finisherNeeded);
    EXPECT_FALSE(app.busy.load());
    // One job in all: the archive product needs no administrator step, and no separate job for the
    // core's data was sent.
    EXPECT_EQ(jobs, std::vector<std::string>{"remove brenvik.core"});
    for (const ProgressStep& step : app.screens.removalSteps) {
        EXPECT_EQ(step.status, ProgressStep::Done);
    }
    ASSERT_FALSE(app.screens.removalNotes.empty());
    EXPECT_EQ(app.screens.removalNotes[0], L"Norvale Core 1.0.0: the service is stopped and removed.");
    // The kept file is still there after a successful removal, which is the part that
    // finisherNeeded announces.
    EXPECT_TRUE(IsRegularFile(kept.exe));
}

TEST_F(RemovalFlowTest, AFailedServiceRemovalShowsItsReasonAndTryAgainGoesOn) {
    Record("brenvik.core", "service", "Norvale Core");
    Record("arena", "archive", "Arena");
    // Replaces the recorder from SetUp. It must be in place before StartRemoval, because
    // FillOptions copies the function and a later change would not reach the worker.
    app.productSystem.runElevatedJob = [](const Locations&, const Job&) {
        return Result::Failure("Windows refused to stop the service.");
    };
    OpenRemovalScreen(app);
    StartRemoval(app);
    FinishWork();
    EXPECT_EQ(app.screens.removalState, 3);
    EXPECT_EQ(
        app.screens.removalError,
        L"The removal stopped at Norvale Core: Windows refused to stop the service. What was removed before "
        L"stays removed.");
    EXPECT_FALSE(app.finisherNeeded);
    // The removal stopped at the core, so Arena, which had not been reached, is still recorded as
    // well.
    EXPECT_EQ(LoadState(app.locations.installer + L"\\state.json").products.size(), 2u);
}

TEST_F(RemovalFlowTest, LeavingAScreenOpenedForRemoveEndsTheProgram) {
    // With this flag set, leaving closes the program instead of going back to a screen; destroyed
    // counts the calls that would destroy the window.
    app.removalFromCommandLine = true;
    OpenRemovalScreen(app);
    LeaveRemovalScreen(app);
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(app.quitting);

    // The flags are put back by hand so the same App can show the other way of leaving.
    app.removalFromCommandLine = false;
    app.quitting = false;
    OpenRemovalScreen(app);
    LeaveRemovalScreen(app);
    EXPECT_EQ(destroyed, 1);
    // The first visit ended without restoring a screen, and OpenRemovalScreen keeps the remembered
    // one when Removal already shows, so Products is still where leaving leads. The count stays at
    // 1.
    EXPECT_EQ(app.screens.screen, Screen::Products);
}

// "Also delete my data" is a choice for one visit of the screen: left and opened again, the
// screen starts with the data kept.
TEST_F(RemovalFlowTest, TheDataChoiceEndsWithTheScreen) {
    OpenRemovalScreen(app);
    ASSERT_FALSE(app.screens.removalDeleteData);
    // Presses are used here instead of direct calls, so the path from the button to the flow is
    // tested too.
    Press(app, PressId::RemovalDeleteData);
    ASSERT_TRUE(app.screens.removalDeleteData);
    Press(app, PressId::DialogSecond);
    ASSERT_EQ(app.screens.screen, Screen::Products);
    Press(app, PressId::RemoveEverything);
    EXPECT_EQ(app.screens.screen, Screen::Removal);
    EXPECT_FALSE(app.screens.removalDeleteData);
    // Started with the choice back at its default, so this run also shows that a removal without
    // it spares the folder.
    Press(app, PressId::RemovalStart);
    FinishWork();
    EXPECT_EQ(app.screens.removalState, 2);
    EXPECT_TRUE(IsExistingFolder(app.locations.installer));  // the user's data stayed
}

// The installed-apps entry's key goes as a tree: a stray hook outside the tests' own keys (here a
// key of its own beside "Software\\Norvale") never names what the removal deletes.
TEST_F(RemovalFlowTest, AStrayUninstallKeyHookDeletesNoOtherKey) {
    // The process id keeps test programs that run at the same time from sharing a key.
    const std::wstring stray = L"Software\\NvRemovalKeep-" + std::to_wstring(GetCurrentProcessId());
    HKEY made = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, stray.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &made, nullptr),
        ERROR_SUCCESS);
    // Closing the handle leaves the key itself in the registry, ready to be looked for after the
    // removal.
    RegCloseKey(made);
    {
        // Both variables hold until the end of the block, which covers the opening, the start,
        // where the uninstall key's path is taken, and the worker's whole run.
        test::ScopedVariable keyHook(L"NV_INSTALLER_UNINSTALL_KEY", stray);
        test::ScopedVariable rootHook(L"NV_INSTALLER_ROOT", root.Path());
        OpenRemovalScreen(app);
        StartRemoval(app);
        FinishWork();
    }
    EXPECT_EQ(app.screens.removalState, 2) << WideToUtf8(app.screens.removalError);
    HKEY kept = nullptr;
    // The result is kept in a variable so the key can be cleaned up first and judged afterwards.
    const LONG opened = RegOpenKeyExW(HKEY_CURRENT_USER, stray.c_str(), 0, KEY_READ, &kept);
    if (opened == ERROR_SUCCESS) {
        RegCloseKey(kept);
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, stray.c_str());
    EXPECT_EQ(opened, ERROR_SUCCESS) << "the removal deleted a key outside the tests' own";
}

TEST(RemovalUnregistrationTest, SaysWhyTheCoreStaysOnTheAccount) {
    TempFolder folder;
    const std::wstring log = folder.Join(L"installer.log");
    // The braces make an empty function, which stands for not being signed in.
    EXPECT_EQ(UnregisterBeforeRemoval({}, "ws-1", log),
              UnregistrationText({UnregistrationKind::NotSignedIn, "", kUnregisterNotSignedInText}));
    int asked = 0;
    auto unregister = [&asked](const std::string& id) {
        ++asked;
        UnregistrationResult r;
        r.kind = UnregistrationKind::Removed;
        r.workstationId = id;
        return r;
    };
    EXPECT_EQ(UnregisterBeforeRemoval(unregister, "", log),
              UnregistrationText({UnregistrationKind::NoWorkstationId, "", kUnregisterNoIdText}));
    // The empty id was answered without a call to the account.
    EXPECT_EQ(asked, 0);
    UnregisterBeforeRemoval(unregister, "ws-1", log);
    EXPECT_EQ(asked, 1);
    std::string text;
    ASSERT_TRUE(ReadWholeFile(log, text));
    // The three calls above left one line each. The line end right after the number shows that no
    // code was added, as these results carry none.
    EXPECT_NE(text.find("unregister: 3\r\n"), std::string::npos);
    EXPECT_NE(text.find("unregister: 2\r\n"), std::string::npos);
    EXPECT_NE(text.find("unregister: 0\r\n"), std::string::npos);
    EXPECT_EQ(JoinAsSentence({L"A", L"B", L"C"}), L"A, B and C");
}

}  // namespace
}  // namespace nv
