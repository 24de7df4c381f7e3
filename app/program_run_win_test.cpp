// The program as a person starts it: NorvaleInstaller.exe under Wine and Xvfb, with its folders
// redirected into a temporary root.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "testing/temp_folder.h"

namespace nv {
namespace {

std::wstring ProgramPath() {
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    std::wstring self(buffer, n);
    return self.substr(0, self.find_last_of(L'\\')) + L"\\app\\NorvaleInstaller.exe";
}

struct WindowSearch {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK FindProgramWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if (owner == search->processId && std::wstring(className) == L"Norvale.Installer.Window" &&
        IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// One start of the program with a fresh root; ended when the object goes.
class ProgramRun {
public:
    ProgramRun(const TempFolder& root, const std::wstring& arguments) {
        SetEnvironmentVariableW(L"NV_INSTALLER_ROOT", root.Path().c_str());
        SetEnvironmentVariableW(L"NV_INSTALLER_NO_KEEP", L"1");
        const std::wstring path = ProgramPath();
        std::wstring command = L"\"" + path + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &info)) {
            CloseHandle(info.hThread);
            process_ = info.hProcess;
            processId_ = info.dwProcessId;
        }
        SetEnvironmentVariableW(L"NV_INSTALLER_ROOT", nullptr);
        SetEnvironmentVariableW(L"NV_INSTALLER_NO_KEEP", nullptr);
    }
    ~ProgramRun() {
        if (process_ != nullptr) {
            if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
                TerminateProcess(process_, 99);
                WaitForSingleObject(process_, 5000);
            }
            CloseHandle(process_);
        }
    }
    bool Started() const { return process_ != nullptr; }

    HWND WaitForWindow() {
        for (int i = 0; i < 300; ++i) {
            WindowSearch search{processId_, nullptr};
            EnumWindows(FindProgramWindow, reinterpret_cast<LPARAM>(&search));
            if (search.found != nullptr) {
                return search.found;
            }
            if (WaitForSingleObject(process_, 50) == WAIT_OBJECT_0) {
                return nullptr;
            }
        }
        return nullptr;
    }

    // The exit code, or 259 (still running) when it did not end in time.
    DWORD WaitForExit(DWORD milliseconds) {
        WaitForSingleObject(process_, milliseconds);
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(process_, &code);
        return code;
    }

private:
    HANDLE process_ = nullptr;
    DWORD processId_ = 0;
};

TEST(ProgramRunTest, WindowOpensWithItsTitleAndClosesWithExitCodeZero) {
    TempFolder root;
    ProgramRun run(root, L"");
    ASSERT_TRUE(run.Started());
    HWND window = run.WaitForWindow();
    ASSERT_NE(window, nullptr);
    wchar_t title[128] = {};
    GetWindowTextW(window, title, 128);
    EXPECT_EQ(std::wstring(title), L"Norvale Installer 1.0.17");

    // Its folders were made under the root and the log is written there.
    EXPECT_TRUE(root.Exists(L"Roaming\\Norvale\\Installer"));

    // Esc on the first screen with no dialog is the close box: the program ends normally.
    PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(run.WaitForExit(15000), 0u);
}

TEST(ProgramRunTest, ModesOfLaterWorkEndAtOnceWithCodeOne) {
    TempFolder root;
    for (const wchar_t* args : {L"--job C:\\nothing.json", L"--finish-removal 1 C:\\kept"}) {
        ProgramRun run(root, args);
        ASSERT_TRUE(run.Started());
        EXPECT_EQ(run.WaitForExit(15000), 1u);
    }
}

}  // namespace
}  // namespace nv
