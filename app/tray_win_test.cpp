// The notification-area icon and its menu, on a hidden window of the test's own: the menu's items
// for the installed products and the program's state, the update summary and its balloon, the
// commands, and the icon coming back when the taskbar restarts.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/tray_win.h"
#include "foundation/text.h"
#include "products/keep.h"
#include "products/service_control.h"
#include "testing/message_pump.h"
#include "testing/scoped_variable.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

using screens::Dialog;

InstalledProduct Installed(std::string code, std::string type, std::string name, std::string exe,
                           std::string version = "1.0.0") {
    InstalledProduct p;
    p.code = std::move(code);
    p.type = std::move(type);
    p.name = std::move(name);
    p.exe = std::move(exe);
    p.version = std::move(version);
    if (p.type == "service")
        p.serviceName = "Norvale" + p.code;
    return p;
}

Product Listed(std::string code, std::string name, std::string version) {
    Product p;
    p.code = std::move(code);
    p.name = std::move(name);
    p.version = std::move(version);
    p.platform = "win-x64";
    return p;
}

Row UpdateRow(const std::string& id, const std::string& name, const std::string& installed,
              const std::string& listed, const std::string& minInstaller = "") {
    Row row;
    row.productId = id;
    row.product = Listed(id, name, listed);
    row.product.minInstallerVersion = minInstaller;
    row.listed = true;
    row.installedRecord = Installed(id, "archive", name, "app.exe", installed);
    row.installed = true;
    return row;
}

// One line per item: "id text [grayed] [checked] [default]", "-" for a separator.
std::vector<std::string> Lines(const std::vector<TrayMenuItem>& menu) {
    std::vector<std::string> lines;
    for (const TrayMenuItem& item : menu) {
        if (item.separator) {
            lines.push_back("-");
            continue;
        }
        std::string line = std::to_string(item.id) + " " + WideToUtf8(item.text);
        line += item.grayed ? " [grayed]" : "";
        line += item.checked ? " [checked]" : "";
        line += item.isDefault ? " [default]" : "";
        lines.push_back(line);
    }
    return lines;
}

LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    return DefWindowProcW(window, message, w, l);
}

// An application in tray mode with a hidden window of its own, window operations counted.
class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = TestWindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"NvTrayTestWindow";
        RegisterClassW(&windowClass);
        app.window = CreateWindowExW(0, L"NvTrayTestWindow", L"tray test", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                                     100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(app.window, nullptr);
        app.trayMode = true;
        app.locations.installer = folder.Path();
        app.taskbarCreatedMessage = RegisterWindowMessageW(L"TaskbarCreated");
        app.screens.screen = Screen::Products;
        app.productSystem.serviceState = [](const std::wstring&) { return kServiceRunning; };
        app.flows.startLoad = [this](const std::wstring& text) { calls["load:" + WideToUtf8(text)] += 1; };
        app.flows.openRemovalScreen = [this] { ++calls["removal"]; };
        app.windowOps.scrubSecretFields = [this] { ++calls["scrub"]; };
        app.windowOps.destroyWindow = [this] { ++calls["destroy"]; };
    }
    void TearDown() override {
        RemoveTrayIcon(app);
        JoinAllWorkers(app);
        if (app.window != nullptr)
            DestroyWindow(app.window);
    }
    // Whether the shell knows the icon: only an icon that is there can be changed.
    bool IconThere() {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = app.window;
        data.uID = kTrayIconId;
        data.uFlags = NIF_TIP;
        wcscpy_s(data.szTip, L"Norvale");
        return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
    }

    TempFolder folder;
    App app;
    std::map<std::string, int> calls;
};

TEST_F(TrayTest, TheMenuListsTheInstalledProductsAndGraysWhatCannotRunNow) {
    app.state.products = {Installed("installer", "archive", "Norvale Installer", "Norvale.Installer.exe"),
                          Installed("norvale.core", "service", "Norvale Core", ""),
                          Installed("brenvik.desk", "archive", "", "Desk.exe"),
                          Installed("brenvik.docs", "archive", "Docs", ""),
                          Installed("brenvik.chart", "archive", "Chart", "Chart.exe")};
    app.catalog.products = {Listed("brenvik.desk", "Brenvik Desk", "1.0.0")};
    EXPECT_EQ(Lines(BuildTrayMenu(app, false)),
              (std::vector<std::string>{"1 Open Norvale [default]", "-", "0 No product list yet [grayed]",
                                        "0 Norvale Core: running [grayed]", "100 Start Brenvik Desk",
                                        "101 Start Chart", "-", "2 Check for updates", "3 Start with Windows",
                                        "5 Sign out of this computer [grayed]",
                                        "6 Remove from this computer...", "-", "4 Exit"}));

    // Signed in, a task running, started with Windows.
    app.account = "ann@norvale.example";
    app.busy = true;
    app.state.products.resize(2);
    app.productSystem.serviceState = [](const std::wstring&) { return 7; };
    EXPECT_EQ(Lines(BuildTrayMenu(app, true)),
              (std::vector<std::string>{"1 Open Norvale [default]", "-", "0 No product list yet [grayed]",
                                        "0 Norvale Core: other [grayed]", "-", "2 Check for updates",
                                        "3 Start with Windows [checked]", "5 Sign out of this computer",
                                        "6 Remove from this computer... [grayed]", "-", "4 Exit"}));
    app.busy = false;
}

TEST_F(TrayTest, TheUpdateSummaryCountsOnlyUpdatesThisInstallerCanInstall) {
    EXPECT_EQ(UpdateSummary(app), L"No product list yet");
    app.rows = {UpdateRow("brenvik.desk", "Brenvik Desk", "1.0.0", "1.0.0")};
    EXPECT_EQ(UpdateSummary(app), L"Everything is up to date");

    app.rows.push_back(UpdateRow("brenvik.chart", "Chart", "1.0.0", "1.1.0"));
    app.rows.push_back(
        UpdateRow("brenvik.news", "News", "1.0.0", "2.0.0", "1.0.18"));  // needs a newer installer
    Row notInstalled = UpdateRow("brenvik.docs", "Docs", "", "3.0.0");
    notInstalled.installed = false;
    app.rows.push_back(notInstalled);
    app.catalog.products = {Listed("installer", "Norvale Installer", "1.0.17"),
                            Listed("installer", "Norvale Installer", "1.0.18")};
    std::string key;
    EXPECT_EQ(ListAvailableUpdates(app, key), (std::vector<std::wstring>{L"Chart", L"the installer"}));
    EXPECT_EQ(key, "brenvik.chart:1.1.0;installer:1.0.18;");
    EXPECT_EQ(UpdateSummary(app), L"Updates: Chart, the installer");
}

TEST_F(TrayTest, AProductCodeIsShownByTheBestNameKnown) {
    app.catalog.products = {Listed("a", "", "1"), Listed("b", "First B", "1"), Listed("b", "Last B", "2")};
    app.state.products = {Installed("a", "archive", "Installed A", ""), Installed("c", "archive", "", "")};
    app.otherChannelCatalog.products = {Listed("c", "", "1"), Listed("c", "Other C", "1")};
    const std::pair<const char*, const wchar_t*> cases[] = {
        {"b", L"Last B"},       // the list's last entry of the code
        {"a", L"Installed A"},  // the list's name is empty: the installed record's
        {"c", L"Other C"},      // then the other channel's first with a name
        {"d", L"d"},            // else the code itself
    };
    for (const auto& [code, name] : cases)
        EXPECT_EQ(DisplayNameOfCode(app, code), name) << code;
}

TEST_F(TrayTest, TheBalloonComesOncePerSetOfUpdatesAndNotWhileTheWindowIsOpen) {
    AddTrayIcon(app);
    ASSERT_TRUE(app.trayIconShown);
    app.rows = {UpdateRow("brenvik.chart", "Chart", "1.0.0", "1.1.0")};
    EXPECT_TRUE(ShowUpdateBalloon(app));
    EXPECT_EQ(app.updateKey, "brenvik.chart:1.1.0;");
    EXPECT_FALSE(ShowUpdateBalloon(app)) << "the same updates again";

    // "Check for updates" on the product list forgets the key, so the next load tells again.
    RunTrayCommand(app, TrayCommand::CheckForUpdates, {});
    EXPECT_EQ(calls["load:"], 1);
    EXPECT_TRUE(app.updateKey.empty());
    EXPECT_TRUE(ShowUpdateBalloon(app));

    // New updates seen in the open window raise no balloon, then or later.
    ShowWindow(app.window, SW_SHOW);
    app.rows.push_back(UpdateRow("brenvik.desk", "Desk", "1.0.0", "1.2.0"));
    EXPECT_FALSE(ShowUpdateBalloon(app));
    EXPECT_EQ(app.updateKey, "brenvik.chart:1.1.0;brenvik.desk:1.2.0;");
    ShowWindow(app.window, SW_HIDE);
    EXPECT_FALSE(ShowUpdateBalloon(app));

    // Not in tray mode: nothing at all.
    app.trayMode = false;
    app.updateKey.clear();
    EXPECT_FALSE(ShowUpdateBalloon(app));
    EXPECT_TRUE(app.updateKey.empty());
}

TEST_F(TrayTest, TheIconComesBackWhenTheTaskbarIsCreatedAgain) {
    HandleShown(app);
    ASSERT_TRUE(app.trayIconShown);
    EXPECT_TRUE(IconThere());

    // The shell restarted and forgot the icon; its "TaskbarCreated" brings it back.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = app.window;
    data.uID = kTrayIconId;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    ASSERT_FALSE(IconThere());
    HandleAppMessage(app, app.taskbarCreatedMessage, 0, 0);
    EXPECT_TRUE(app.trayIconShown);
    EXPECT_TRUE(IconThere());

    // Removed for good: the shell's next restart does not bring it back after a removal.
    RemoveTrayIcon(app);
    EXPECT_FALSE(app.trayIconShown);
    EXPECT_FALSE(IconThere());
    app.removalDone = true;
    HandleAppMessage(app, app.taskbarCreatedMessage, 0, 0);
    EXPECT_FALSE(IconThere());
}

TEST_F(TrayTest, MenuCommands) {
    // Exit while a task runs: the window shows the leave-while-busy question instead.
    app.screens.busy = true;
    RunTrayCommand(app, TrayCommand::Exit, {});
    EXPECT_EQ(app.screens.dialog, Dialog::LeaveWhileBusy);
    EXPECT_TRUE(IsWindowVisible(app.window));
    EXPECT_EQ(calls["destroy"], 0);
    EXPECT_FALSE(app.quitting);
    app.screens.busy = false;
    app.screens.dialog = Dialog::None;

    // Remove opens the window on the removal screen.
    ShowWindow(app.window, SW_HIDE);
    RunTrayCommand(app, TrayCommand::Remove, {});
    EXPECT_TRUE(IsWindowVisible(app.window));
    EXPECT_EQ(calls["removal"], 1);

    // Check for updates away from the product list only opens the window; while busy nothing.
    ShowWindow(app.window, SW_HIDE);
    app.screens.screen = Screen::SignIn;
    RunTrayCommand(app, TrayCommand::CheckForUpdates, {});
    EXPECT_TRUE(IsWindowVisible(app.window));
    app.screens.screen = Screen::Products;
    app.busy = true;
    RunTrayCommand(app, TrayCommand::CheckForUpdates, {});
    app.busy = false;
    EXPECT_EQ(calls["load:"], 0);

    // A "Start" item whose product was removed meanwhile does nothing; one that does not start
    // shows the window with the reason (as administrator, which every Wine process is).
    app.state.products = {Installed("brenvik.desk", "archive", "Desk", "Desk.exe")};
    const std::vector<TrayMenuItem> menu = BuildTrayMenu(app, false);
    app.productSystem.startInstalledProduct = [this](const Locations&, const InstalledProduct& record,
                                                     const std::wstring&) {
        calls["start:" + record.code] += 1;
        return ProductStartOutcome{3, "Desk.exe is missing.", false};
    };
    app.state.products.clear();
    RunTrayCommand(app, TrayCommand::StartBase, menu);
    EXPECT_EQ(calls["start:brenvik.desk"], 0);
    app.state.products = {Installed("brenvik.desk", "archive", "Desk", "Desk.exe")};
    ShowWindow(app.window, SW_HIDE);
    RunTrayCommand(app, TrayCommand::StartBase, menu);
    EXPECT_EQ(calls["start:brenvik.desk"], 1);
    EXPECT_EQ(app.screens.dialog, Dialog::NotStarted);
    EXPECT_TRUE(IsWindowVisible(app.window));

    // Exit when idle: the window goes for good.
    RunTrayCommand(app, TrayCommand::Exit, {});
    EXPECT_TRUE(app.quitting);
    EXPECT_EQ(calls["scrub"], 1);
    EXPECT_EQ(calls["destroy"], 1);
}

TEST_F(TrayTest, StartWithWindowsWritesTheKeptProgramIntoTheNotificationAreaAndRemovesItAgain) {
    const std::wstring runKey =
        L"Software\\Norvale\\InstallerTests\\TrayRun-" + std::to_wstring(GetCurrentProcessId());
    test::ScopedVariable hook(L"NV_INSTALLER_RUN_KEY", runKey);
    app.keptPaths.exe = L"C:\\Users\\ann\\Norvale\\Products\\installer\\Norvale.Installer.exe";
    ASSERT_FALSE(HasRunValue());
    RunTrayCommand(app, TrayCommand::StartWithWindows, {});
    wchar_t data[300] = {};
    DWORD size = sizeof(data);
    ASSERT_EQ(
        RegGetValueW(HKEY_CURRENT_USER, runKey.c_str(), L"Norvale", RRF_RT_REG_SZ, nullptr, data, &size),
        ERROR_SUCCESS);
    EXPECT_STREQ(data, L"\"C:\\Users\\ann\\Norvale\\Products\\installer\\Norvale.Installer.exe\" --tray");
    EXPECT_EQ(Lines(BuildTrayMenu(app, HasRunValue()))[5], "3 Start with Windows [checked]");
    RunTrayCommand(app, TrayCommand::StartWithWindows, {});
    EXPECT_FALSE(HasRunValue());
    RegDeleteTreeW(HKEY_CURRENT_USER, runKey.c_str());
}

}  // namespace
}  // namespace nv
