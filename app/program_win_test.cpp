#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/program_win.h"
#include "foundation/file_handles.h"
#include "foundation/locations.h"
#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "foundation/state.h"
#include "foundation/text.h"
#include "products/copy_locks.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

// The program's folders redirected into a fresh root for the test's life.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override { SetEnvironmentVariableW(L"NV_INSTALLER_ROOT", root.Path().c_str()); }
    void TearDown() override {
        SetEnvironmentVariableW(L"NV_INSTALLER_ROOT", nullptr);
        SetEnvironmentVariableW(L"NV_INSTALLER_NO_KEEP", nullptr);
        SetEnvironmentVariableW(L"NV_INSTALLER_ASKPASS", nullptr);
        SetLogTarget(L"", false);
    }
    TempFolder root;
    App app;
};

TEST_F(ProgramTest, WindowModePreparesItsStateAndEndsWithOneWithoutAWindow) {
    ASSERT_TRUE(root.MakeFolder(L"Roaming\\Norvale\\Installer"));
    ASSERT_TRUE(root.WriteFile(L"Roaming\\Norvale\\Installer\\state.json", R"({"email":"ana@example.com"})"));
    ASSERT_TRUE(root.WriteFile(L"Roaming\\Norvale\\Installer\\core-net.json", "{}"));
    SetEnvironmentVariableW(L"NV_INSTALLER_NO_KEEP", L"1");
    bool asked = false;
    MainWindowBinding window;
    window.create = [&asked](App&) {
        asked = true;
        return HWND{};
    };
    EXPECT_EQ(RunProgram(app, window, SW_SHOWNORMAL), 1);
    EXPECT_TRUE(asked);
    EXPECT_EQ(app.locations.installer, root.Join(L"Roaming\\Norvale\\Installer"));
    EXPECT_EQ(app.state.email, "ana@example.com");
    EXPECT_FALSE(root.Exists(L"Roaming\\Norvale\\Installer\\core-net.json"));
    EXPECT_TRUE(root.Exists(L"Roaming\\Norvale\\Products"));
    EXPECT_FALSE(app.ownExePath.empty());
    EXPECT_NE(app.taskbarCreatedMessage, 0u);
    EXPECT_TRUE(app.noKeep);
    // The API client has its device and workstation functions; the id is made on first use.
    EXPECT_TRUE(app.auth.devicePublicKey && app.auth.signer);
    ASSERT_TRUE(app.auth.hostWorkstationId);
    const auto id = app.auth.hostWorkstationId();
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(root.ReadFile(L"ProgramData\\Norvale\\workstation.id"), id);
}

TEST_F(ProgramTest, TheWindowGetsItsTitleAndTheLoopCodeIsTheExitCode) {
    std::wstring title;
    MainWindowBinding window;
    window.create = [](App&) {
        return CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    };
    window.runLoop = [&title](HWND hwnd, int show) {
        wchar_t text[64] = {};
        GetWindowTextW(hwnd, text, 64);
        title = text;
        DestroyWindow(hwnd);
        return show == SW_SHOWNORMAL ? 7 : 8;
    };
    EXPECT_EQ(RunProgram(app, window, SW_SHOWNORMAL), 7);
    EXPECT_EQ(title, L"Norvale Installer 1.0.17");
    EXPECT_FALSE(app.noKeep);
}

// A second copy, started while the one window of this installer runs (maybe a task), leaves what
// looks half done alone: an archive product found only aside stays aside. The window that holds
// the single-window lock puts it back at its start.
TEST_F(ProgramTest, OnlyTheCopyThatHoldsTheSingleWindowLockPutsRightWhatAnEarlierRunLeft) {
    SetEnvironmentVariableW(L"NV_INSTALLER_NO_KEEP", L"1");
    const Locations at = LocationsUnderRoot(root.Path());
    const std::wstring folder = at.ProductFolder("nv.a");
    ASSERT_TRUE(SafeMakeFolders(folder + L".old\\bin"));
    ASSERT_TRUE(WriteFileAtomically(folder + L".old\\bin\\app.exe", "MZ 1.0"));
    ASSERT_TRUE(SafeMakeFolders(at.installer));
    InstallerState state;
    state.products.push_back(
        {"nv.a", "1.0", "production", "archive", WideToUtf8(folder), "", "", "bin/app.exe", "A", "A"});
    ASSERT_TRUE(SaveState(at.installer + L"\\state.json", state));
    MainWindowBinding window;
    window.create = [](App&) { return HWND{}; };

    // The other copy's window: it made the lock first.
    HANDLE other = CreateMutexW(nullptr, FALSE, SingleWindowLockName(at).c_str());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(RunProgram(app, window, SW_SHOWNORMAL), 1);
    EXPECT_TRUE(IsExistingFolder(folder + L".old")) << "a second copy repaired beneath the first";
    EXPECT_FALSE(IsExistingFolder(folder));

    CloseHandle(other);
    App next;
    EXPECT_EQ(RunProgram(next, window, SW_SHOWNORMAL), 1);
    EXPECT_TRUE(IsRegularFile(folder + L"\\bin\\app.exe"));
    EXPECT_FALSE(IsExistingFolder(folder + L".old"));
}

TEST_F(ProgramTest, AskpassAnswersOnlyTheStartSshMakes) {
    // The value 0 is no pipe: a start that honours the variable ends with 2 before anything else.
    SetEnvironmentVariableW(L"NV_INSTALLER_ASKPASS", L"0");
    SetEnvironmentVariableW(L"NV_INSTALLER_NO_KEEP", L"1");
    struct Case {
        std::vector<std::wstring> words;
        bool askpass;
    } cases[] = {
        {{L"a.exe", L"Password for ann@host: "}, true},  // ssh: the program and its prompt
        {{L"a.exe", L""}, true},
        {{L"a.exe"}, false},
        {{L"a.exe", L"--tray"}, false},
        {{L"a.exe", L"--remove"}, false},
        {{L"a.exe", L"--updated"}, false},  // a mode word, even without its arguments
        {{L"a.exe", L"Password: ", L"more"}, false},
        {{}, false},  // a command line that could not be split
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.size() > 1 ? WideToUtf8(c.words[1]) : std::to_string(c.words.size()));
        App fresh;
        bool asked = false;
        MainWindowBinding window;
        window.create = [&asked](App&) {
            asked = true;
            return HWND{};
        };
        EXPECT_EQ(RunProgramWithWords(fresh, window, SW_SHOWNORMAL, c.words), c.askpass ? 2 : 1);
        EXPECT_EQ(asked, !c.askpass);
        // Nothing of the window mode ran for the askpass answer.
        EXPECT_EQ(fresh.locations.installer.empty(), c.askpass);
    }
}

}  // namespace
}  // namespace nv
