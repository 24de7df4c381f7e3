/*
 * Finds the built programs relative to the running test's own file, and runs a copy of the helper
 * program for as long as a TestProgram lives. If the copy or the start fails, the process handle
 * stays null, which Started, WaitForExit and the destructor all go by.
 */
#include "testing/test_program.h"

#include <windows.h>

namespace nv {
namespace {}  // namespace

namespace test {

std::wstring BuiltProgram(const wchar_t* relative) {
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    std::wstring self(buffer, n);
    // A test running as C:\build\x.exe gets C:\build\testing for "testing".
    return self.substr(0, self.find_last_of(L'\\')) + L"\\" + relative;
}

}  // namespace test

std::wstring TestToolsFolder() {
    return test::BuiltProgram(L"testing");
}

std::wstring InstallerProgram() {
    return test::BuiltProgram(L"app\\NorvaleInstaller.exe");
}

TestProgram::TestProgram(const std::wstring& folder, const std::wstring& name,
                         const std::wstring& arguments) {
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring path = folder + L"\\" + name;
    // A ready file left by an earlier run would end the wait below at once, so it goes before the
    // start.
    DeleteFileW((path + L".ready").c_str());
    if (!CopyFileW((TestToolsFolder() + L"\\nv-test-program.exe").c_str(), path.c_str(), FALSE))
        return;
    std::wstring command = L"\"" + path + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                        &startup, &info)) {
        return;
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    processId_ = info.dwProcessId;
    // Only a start with arguments waits, for about ten seconds; if the file never comes, the
    // program still counts as started.
    if (!arguments.empty()) {
        const std::wstring ready = path + L".ready";
        for (int i = 0; i < 400 && GetFileAttributesW(ready.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
            Sleep(25);
    }
}

TestProgram::~TestProgram() {
    if (process_ == nullptr)
        return;
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
        TerminateProcess(process_, 1);
        // Termination is asynchronous; the wait gives the process time to be gone and release its
        // copied file.
        WaitForSingleObject(process_, 5000);
    }
    CloseHandle(process_);
}

bool TestProgram::WaitForExit(unsigned long milliseconds) {
    return process_ != nullptr && WaitForSingleObject(process_, milliseconds) == WAIT_OBJECT_0;
}

}  // namespace nv
