// Holds the kernel mutex that lets an elevated copy of the installer honour the NV_* test
// variables, the way a test machine's administrator would. The mutex gets an explicit owner
// (the Administrators group): an object made without a descriptor reads back with no owner.
// It prints "ready" once the mutex exists and holds it until it is killed or its input closes.
#include <windows.h>
#include <sddl.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    const wchar_t* name = argc > 1 ? argv[1] : L"Global\\Norvale.Installer.TestHooks";
    const wchar_t* sddl = argc > 2 ? argv[2] : L"O:BAD:(A;;GA;;;WD)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
        std::fprintf(stderr, "bad descriptor: %lu\n", GetLastError());
        return 2;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    HANDLE mutex = CreateMutexW(&attributes, FALSE, name);
    LocalFree(descriptor);
    if (mutex == nullptr) {
        std::fprintf(stderr, "mutex not made: %lu\n", GetLastError());
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // Wait until the harness closes our input (or kills us).
    char buffer[64];
    DWORD got = 0;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    while (input != nullptr && input != INVALID_HANDLE_VALUE &&
           ReadFile(input, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
    }
    if (input == nullptr || input == INVALID_HANDLE_VALUE)
        Sleep(INFINITE);
    CloseHandle(mutex);
    return 0;
}
