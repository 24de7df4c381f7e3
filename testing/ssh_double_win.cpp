#include <windows.h>

#include "testing/ssh_double.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace nv::test {

namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool ProgramExists(const wchar_t* name) {
    wchar_t folder[MAX_PATH] = {};
    const UINT n = GetSystemWindowsDirectoryW(folder, MAX_PATH);
    const std::wstring path = std::wstring(folder, n) + L"\\System32\\OpenSSH\\" + name;
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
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
    const bool whole = found.port > 0 && !found.user.empty() && !found.password.empty() &&
                       ProgramExists(L"ssh.exe") && ProgramExists(L"relay-port.txt");
    if (!whole) {
        found.port = 0;
        if (RunningInCi())
            ADD_FAILURE() << "The ssh double is not running, and CI=true: a test that needs it fails.";
    }
    return found;
}

}  // namespace nv::test
