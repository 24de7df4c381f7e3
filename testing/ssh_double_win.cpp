/*
 * Finds a running ssh server double through environment variables and two files in the Windows
 * OpenSSH folder, and resets its world by running a copied program. Find gives a description whose
 * port is 0 when the double cannot be used. ResetWorld works from the OpenSSH files alone and
 * reads none of the found fields.
 */
#include <windows.h>

#include "testing/ssh_double.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "testing/temp_folder.h"

namespace nv::test {

namespace {

// An unset variable reads the same as an empty one, since a std::string must not be built from a
// null pointer.
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::wstring OpenSshFile(const wchar_t* name) {
    wchar_t folder[MAX_PATH] = {};
    const UINT n = GetSystemWindowsDirectoryW(folder, MAX_PATH);
    return std::wstring(folder, n) + L"\\System32\\OpenSSH\\" + name;
}

bool ProgramExists(const wchar_t* name) {
    return GetFileAttributesW(OpenSshFile(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

SshDouble SshDouble::Find() {
    SshDouble found;
    found.port = std::atoi(Variable("NV_TEST_SSH_PORT").c_str());
    found.user = Variable("NV_TEST_SSH_USER");
    found.password = Variable("NV_TEST_SSH_PASSWORD");
    found.hostKeyType = Variable("NV_TEST_SSH_HOST_KEY_TYPE");
    found.hostKey = Variable("NV_TEST_SSH_HOST_KEY");
    found.worldUser = Variable("NV_TEST_SSH_WORLD_USER");
    found.worldPassword = Variable("NV_TEST_SSH_WORLD_PASSWORD");
    found.worldPackage = Variable("NV_TEST_SSH_WORLD_PACKAGE");
    // atoi gives 0 for empty or non-numeric text, so such a port fails here too. The host key and
    // world values do not count towards the result.
    const bool whole = found.port > 0 && !found.user.empty() && !found.password.empty() &&
                       ProgramExists(L"ssh.exe") && ProgramExists(L"relay-port.txt");
    if (!whole) {
        found.port = 0;
        if (RunningInCi())
            ADD_FAILURE() << "The ssh double is not running, and CI=true: a test that needs it fails.";
    }
    return found;
}

bool SshDouble::ResetWorld() const {
    // The relay program, copied under the name that asks for the reset, with the relay's port.
    TempFolder folder;
    const std::wstring program = folder.Join(L"nv-world-reset.exe");
    if (!CopyFileW(OpenSshFile(L"ssh.exe").c_str(), program.c_str(), FALSE) ||
        !CopyFileW(OpenSshFile(L"relay-port.txt").c_str(), folder.Join(L"relay-port.txt").c_str(), FALSE)) {
        return false;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into its command line, so it gets a buffer of its own.
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    // Stays at 259 (STILL_ACTIVE) when the wait runs out after 60 seconds, so a terminated reset
    // returns false.
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &code);
    } else {
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hProcess);
    return code == 0;
}

}  // namespace nv::test
