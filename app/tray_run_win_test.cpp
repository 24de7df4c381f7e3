// The kept copy started with Windows ("--tray") under Wine: its window stays hidden while its icon
// sits in the notification area; the icon comes back when the taskbar restarts, a click on it opens
// the window, the close box only hides it again, and the menu's Exit ends the program and takes the
// icon away.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "foundation/json.h"
#include "foundation/locations.h"
#include "testing/scoped_variable.h"
#include "testing/temp_folder.h"
#include "testing/wait_until.h"
#include "testing/test_program.h"
#include "testing/window_driver.h"

namespace nv {
namespace {

using test::WaitUntil;

bool IconThere(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = 1;
    data.uFlags = NIF_TIP;
    wcscpy_s(data.szTip, L"Norvale");
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

TEST(TrayRunTest, TheKeptCopyStartedWithWindowsLivesInTheNotificationArea) {
    TempFolder root;
    const std::wstring runKey =
        L"Software\\Norvale\\InstallerTests\\TrayRun-" + std::to_wstring(GetCurrentProcessId());
    test::ScopedVariable hook(L"NV_INSTALLER_RUN_KEY", runKey);
    const Locations at = LocationsUnderRoot(root.Path());
    ASSERT_TRUE(root.MakeFolder(L"Roaming\\Norvale\\Products\\installer"));
    const std::wstring kept = at.ProductFolder("installer") + L"\\Norvale.Installer.exe";
    ASSERT_TRUE(CopyFileW(InstallerProgram().c_str(), kept.c_str(), FALSE));

    test::ProgramStart start;
    start.program = kept;
    start.root = root.Path();
    start.keep = true;
    start.arguments = L"--tray";
    test::ProgramWindow program(start);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(
        program.WaitFor([](const Json& v) { return test::ViewFlag(v, "trayIcon"); }, "the tray icon"));
    const HWND window = program.AnyWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_TRUE(IconThere(window));

    // The shell restarted and forgot the icon: its broadcast brings the icon back.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = 1;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    ASSERT_FALSE(IconThere(window));
    PostMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(WaitUntil([&] { return IconThere(window); }, 20000));

    // A click on the icon opens the window; its close box only hides it again.
    PostMessageW(window, WM_APP + 10, 1, WM_LBUTTONUP);
    ASSERT_EQ(program.Window(20000), window);
    EXPECT_TRUE(program.Screenshot("e2e_tray_window_opened"));
    program.Key(VK_ESCAPE);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(window); }, 20000));
    EXPECT_EQ(program.WaitForExit(0), static_cast<DWORD>(STILL_ACTIVE)) << "hidden, still running";

    // The menu at the icon: Exit is its last item.
    PostMessageW(window, WM_APP + 10, 1, WM_RBUTTONUP);
    // The keys go to the menu once it shows (the system's menu window class).
    ASSERT_TRUE(WaitUntil([] { return FindWindowW(L"#32768", nullptr) != nullptr; }, 20000)) << "the menu";
    PostMessageW(window, WM_KEYDOWN, VK_UP, 0);
    PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(program.WaitForExit(30000), 0u);
    EXPECT_FALSE(IconThere(window));
    RegDeleteTreeW(HKEY_CURRENT_USER, runKey.c_str());
}

}  // namespace
}  // namespace nv
