// Keeping the installer as a person meets it: the real program started from a download under a
// test root, kept from its keep screen, the kept copy taking over, and later starts of the kept copy
// finding its open window. The Run and uninstall keys are scratch keys of the test.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "admin/release_file.h"
#include "app/keep_win.h"
#include "foundation/json.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "products/keep.h"
#include "products/removal.h"
#include "testing/program_copy.h"
#include "testing/release_signer.h"
#include "testing/scoped_variable.h"
#include "testing/temp_folder.h"
#include "testing/test_program.h"
#include "testing/wait_until.h"
#include "testing/window_driver.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

using test::ProgramStart;
using test::ProgramWindow;
using test::ViewNumber;
using test::ViewText;
using test::WaitUntil;

std::wstring ScratchKey(const wchar_t* name) {
    return L"Software\\Norvale\\InstallerTests\\" + std::wstring(name) + L"-e2e-" +
           std::to_wstring(GetCurrentProcessId());
}

std::optional<std::wstring> RegistryText(const std::wstring& key, const wchar_t* name) {
    wchar_t data[1024] = {};
    DWORD size = sizeof(data) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(data);
}

// Waits until the kept program's main window is open (another process than this one).
HWND WaitForWindowOf(const std::wstring& program, DWORD milliseconds) {
    HWND window = nullptr;
    WaitUntil([&] { return (window = FindOtherCopyWindow(program)) != nullptr; }, milliseconds);
    return window;
}

// How many main windows processes of the program have open.
int WindowsOf(const std::wstring& program) {
    struct Count {
        std::wstring program;
        int windows = 0;
    } count{program};
    EnumWindows(
        [](HWND window, LPARAM param) {
            auto* count = reinterpret_cast<Count*>(param);
            OtherCopySearch search;
            search.program = count->program;
            if (!MatchOtherCopyWindow(window, reinterpret_cast<LPARAM>(&search))) {
                ++count->windows;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    return count.windows;
}

// The ids of the processes running the program file.
std::vector<DWORD> ProcessesOf(const std::wstring& program) {
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return ids;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (process == nullptr) {
            continue;
        }
        wchar_t image[520] = {};
        DWORD size = 520;
        if (QueryFullProcessImageNameW(process, 0, image, &size) &&
            IsSamePath(std::wstring(image, size), program)) {
            ids.push_back(entry.th32ProcessID);
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return ids;
}

// Runs the program with the arguments under the root (keeping on) and gives its exit code.
DWORD RunToEnd(const std::wstring& program, const std::wstring& root, const std::wstring& arguments) {
    test::ScopedVariable rootVariable(L"NV_INSTALLER_ROOT", root);
    test::ScopedVariable keep(L"NV_INSTALLER_NO_KEEP", std::nullopt);
    std::wstring command = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        return 0xdead;
    }
    CloseHandle(info.hThread);
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(info.hProcess, &code);
    } else {
        TerminateProcess(info.hProcess, 99);
    }
    CloseHandle(info.hProcess);
    return code;
}

// Closes the kept copy's window: as the keep set it to start with Windows, the window goes to the
// tray and the program stays.
void CloseToTray(HWND window) {
    DWORD id = 0;
    GetWindowThreadProcessId(window, &id);
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(WaitUntil([window] { return IsWindowVisible(window) == FALSE; }, 30000));
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the kept copy ended";
    CloseHandle(process);
}

// A download of this build's program with its signed release file, under a fresh test root.
class KeepRunTest : public testing::Test {
protected:
    void SetUp() override {
        for (const wchar_t* key : {L"Run", L"Uninstall"}) {
            RegDeleteTreeW(HKEY_CURRENT_USER, ScratchKey(key).c_str());
        }
        ASSERT_TRUE(root.MakeFolder(L"download"));
        download = root.Join(L"download\\NorvaleInstaller.exe");
        ASSERT_TRUE(CopyFileW(InstallerProgram().c_str(), download.c_str(), FALSE));
        kept = GetKeptPaths(LocationsUnderRoot(root.Path()));
    }
    void TearDown() override {
        // A kept copy this test started and left running would hold the test's output open.
        for (const std::wstring* program : {&kept.exe, &finishingCopy}) {
            for (const DWORD id : ProcessesOf(*program)) {
                if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
                    process != nullptr) {
                    TerminateProcess(process, 99);
                    WaitForSingleObject(process, 10000);
                    CloseHandle(process);
                }
            }
        }
        if (!finishingCopy.empty()) {
            DeleteFileW(finishingCopy.c_str());
        }
        for (const wchar_t* key : {L"Run", L"Uninstall"}) {
            RegDeleteTreeW(HKEY_CURRENT_USER, ScratchKey(key).c_str());
        }
    }

    ProgramStart Start() const {
        ProgramStart start;
        start.program = download;
        start.root = root.Path();
        start.keep = true;
        start.variables = {{L"NV_INSTALLER_RUN_KEY", ScratchKey(L"Run")},
                           {L"NV_INSTALLER_UNINSTALL_KEY", ScratchKey(L"Uninstall")}};
        return start;
    }
    std::string Log() const {
        return root.ReadFile(L"Roaming\\Norvale\\Installer\\installer.log").value_or("");
    }

    // Whoever owns the folder of a running program renames it and puts another program (the tests'
    // stand-in) at its name. Gives whether that worked; while the program holds its file, the rename
    // is refused as a sharing violation.
    bool RenameAndReplace(const std::wstring& running) {
        if (!MoveFileExW(running.c_str(), (running + L".renamed").c_str(), 0)) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            return false;
        }
        EXPECT_TRUE(CopyFileW(Planted().c_str(), running.c_str(), FALSE));
        return true;
    }
    static std::wstring Planted() { return TestToolsFolder() + L"\\nv-test-program.exe"; }

    // The keep screen's button pressed after a rename-and-replace of the running download; with
    // `older`, an older kept copy is there and the button is "Update and keep".
    void KeepAfterRenameAndReplace(bool older) {
        ASSERT_TRUE(WriteReleaseFile(download, SignedInstallerEntry(download)));
        const std::optional<std::string> started = Sha256HexOfFile(download);
        ASSERT_TRUE(started);
        if (older) {
            ASSERT_TRUE(SafeMakeFolders(ParentFolder(kept.exe)));
            ASSERT_TRUE(WriteFileAtomically(kept.exe, "MZ an older kept installer"));
            ASSERT_TRUE(WriteKeptVersion(kept, "1.0.16"));
        }
        ProgramWindow program(Start());
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(
            program.WaitFor([](const Json& v) { return ViewNumber(v, "screen") == 2; }, "the keep screen"));
        const bool replaced = RenameAndReplace(download);
        ASSERT_TRUE(program.Press(PressId::Keep));
        EXPECT_EQ(program.WaitForExit(60000), 0u) << "the kept copy did not take over" << Log();
        EXPECT_EQ(Sha256HexOfFile(kept.exe), started) << (replaced ? "the running program was replaced" : "");
        EXPECT_NE(Sha256HexOfFile(kept.exe), Sha256HexOfFile(Planted())) << "the planted program was kept";
    }

    TempFolder root;
    std::wstring download;
    KeptPaths kept;
    std::wstring finishingCopy;  // a removal's finishing copy the test made the program start
};

TEST_F(KeepRunTest, KeptFromTheKeepScreenTheKeptCopyTakesOverAndRunsAsOneWindow) {
    ASSERT_TRUE(WriteReleaseFile(download, SignedInstallerEntry(download)));
    {
        ProgramWindow program(Start());
        ASSERT_TRUE(program.Started());
        ASSERT_NE(program.Window(), nullptr);
        const auto view =
            program.WaitFor([](const Json& v) { return ViewNumber(v, "screen") == 2; }, "the keep screen");
        ASSERT_TRUE(view);
        EXPECT_TRUE(test::ViewRegion(*view, PressId::KeepShortcut));
        EXPECT_TRUE(program.Screenshot("e2e_keep_screen"));
        ASSERT_TRUE(program.Press(PressId::Keep));
        EXPECT_EQ(program.WaitForExit(60000), 0u);  // the kept copy took over
    }
    EXPECT_EQ(Sha256HexOfFile(kept.exe), Sha256HexOfFile(download));
    EXPECT_EQ(ReadKeptVersion(kept), "1.0.17");
    Product record;
    EXPECT_TRUE(ReadReleaseFile(kept.exe, "1.0.17", record));
    EXPECT_NE(GetFileAttributesW(kept.startMenuLink.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(kept.desktopLink.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(RegistryText(ScratchKey(L"Run"), L"Norvale"), RunValueData(kept.exe));
    EXPECT_EQ(RegistryText(ScratchKey(L"Uninstall"), L"DisplayVersion"), L"1.0.17");
    EXPECT_EQ(RegistryText(ScratchKey(L"Uninstall"), L"UninstallString"), L"\"" + kept.exe + L"\" --remove");
    EXPECT_NE(Log().find("keep ok: Kept on this computer.\r\n"), std::string::npos) << Log();

    // The kept copy, started by the keep, shows its window.
    HWND first = WaitForWindowOf(kept.exe, 60000);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(WaitUntil([first] { return IsWindowVisible(first) != FALSE; }, 30000));

    // Started again with --tray while its window is hidden: the new process ends and the window
    // stays as it was.
    ShowWindow(first, SW_HIDE);
    EXPECT_EQ(RunToEnd(kept.exe, root.Path(), L"--tray"), 0u);
    EXPECT_FALSE(IsWindowVisible(first));

    // Started again plainly: the open window comes forward and no second window opens.
    EXPECT_EQ(RunToEnd(kept.exe, root.Path(), L""), 0u);
    EXPECT_TRUE(WaitUntil([first] { return IsWindowVisible(first) != FALSE; }, 30000));
    EXPECT_EQ(WindowsOf(kept.exe), 1);

    // A start of the download now hands over to the kept copy, which again finds its window.
    EXPECT_EQ(RunToEnd(download, root.Path(), L""), 0u);
    EXPECT_TRUE(WaitUntil([this] { return ProcessesOf(kept.exe).size() == 1; }, 60000));
    EXPECT_EQ(WindowsOf(kept.exe), 1);
    EXPECT_EQ(FindOtherCopyWindow(kept.exe), first);
    CloseToTray(first);  // the tear-down ends it
}

TEST_F(KeepRunTest, AsAdministratorAKeptCopyWithoutItsRecordIsNotStartedAndThisCopyGoesOn) {
    // A kept copy of a newer version whose release record is missing: the elevated copy may not start it.
    ASSERT_TRUE(SafeMakeFolders(ParentFolder(kept.exe)));
    ASSERT_TRUE(CopyFileW(download.c_str(), kept.exe.c_str(), FALSE));
    ASSERT_TRUE(WriteKeptVersion(kept, "1.0.18"));
    ProgramWindow program(Start());
    ASSERT_TRUE(program.Started());
    const auto view = program.WaitFor(
        [](const Json& v) {
            return ViewNumber(v, "screen") == 0 && ViewText(v, "statusText") == kElevatedHandOverNotice;
        },
        "this copy on its sign-in form with the notice");
    ASSERT_TRUE(view);
    EXPECT_NE(Log().find("start: the kept copy was not started: "), std::string::npos) << Log();
    EXPECT_EQ(FindOtherCopyWindow(kept.exe), nullptr);
    program.Key(VK_ESCAPE);
    EXPECT_EQ(program.WaitForExit(30000), 0u);
}

TEST_F(KeepRunTest, ARunningProgramRenamedAndReplacedIsNeverKept) {
    KeepAfterRenameAndReplace(false);
}

TEST_F(KeepRunTest, ARunningProgramRenamedAndReplacedIsNeverKeptByUpdateAndKeep) {
    KeepAfterRenameAndReplace(true);
}

TEST_F(KeepRunTest, TheRemovalsFinishingCopyIsTheStartedProgramAndAPlantedOneNeverStarts) {
    // The kept copy as a standard user runs it (the finishing copy is then started with its own
    // rights), removing everything; its file is renamed and replaced while the removal screen shows.
    ASSERT_TRUE(test::CopySignedProgram(test::SoftKeysProgram(), kept.exe, "1.0.17"));
    ASSERT_TRUE(WriteKeptVersion(kept, "1.0.17"));
    const std::optional<std::string> started = Sha256HexOfFile(kept.exe);
    ASSERT_TRUE(started);
    ProgramStart start = Start();
    start.program = kept.exe;
    start.keep = false;
    start.arguments = L"--remove";
    start.variables.push_back({L"NV_DEMO_STANDARD_USER", L"1"});
    {
        ProgramWindow program(start);
        ASSERT_TRUE(program.Started());
        finishingCopy = FinishingCopyFolder() + L"\\" + FinishingCopyName(program.ProcessId());
        ASSERT_TRUE(program.WaitFor(
            [](const Json& v) { return ViewNumber(v, "screen") == 4 && ViewNumber(v, "removalState") == 0; },
            "the removal screen"));
        RenameAndReplace(kept.exe);
        ASSERT_TRUE(program.Press(PressId::RemovalStart));
        const auto done = program.WaitFor([](const Json& v) { return ViewNumber(v, "removalState") >= 2; },
                                          "the removal's end");
        ASSERT_TRUE(done);
        ASSERT_EQ(ViewNumber(*done, "removalState"), 2) << ViewText(*done, "removalError");
        ASSERT_TRUE(program.Press(PressId::DialogPrimary));
        EXPECT_EQ(program.WaitForExit(60000), 0u);
    }
    // The finishing copy removes the kept folder once the program has ended, and ends.
    const std::optional<std::string> planted = Sha256HexOfFile(Planted());
    WaitUntil(
        [&] {
            return (!IsExistingFolder(ParentFolder(kept.exe)) && ProcessesOf(finishingCopy).empty()) ||
                   Sha256HexOfFile(finishingCopy) == planted;
        },
        120000);
    EXPECT_NE(Sha256HexOfFile(finishingCopy), planted) << "the planted program was made the finishing copy";
    EXPECT_TRUE(ProcessesOf(finishingCopy).empty()) << "the finishing copy still runs";
    EXPECT_FALSE(IsExistingFolder(ParentFolder(kept.exe))) << "the kept folder stayed";
    // A standard user's finishing copy cannot have its own file deleted: it stays until a later start
    // of any copy (another test's, maybe) deletes it.
    if (const std::optional<std::string> copy = Sha256HexOfFile(finishingCopy)) {
        EXPECT_EQ(copy, started);
    }
}

}  // namespace
}  // namespace nv
