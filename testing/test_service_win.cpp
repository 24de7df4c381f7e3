/*
 * Locates the service program, makes unique service names and removes services by calling the
 * service manager directly. Removal is best effort: it reports nothing, and a service that cannot
 * be opened is passed over.
 */
#include "testing/test_service.h"

#include <windows.h>

#include <atomic>

#include "testing/test_program.h"

namespace nv::test {

std::wstring TestServiceProgram() {
    const std::wstring path = TestToolsFolder() + L"\\nv-test-service.exe";
    return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES ? std::wstring() : path;
}

bool RunningInCi() {
    wchar_t value[16] = {};
    const DWORD n = GetEnvironmentVariableW(L"CI", value, 16);
    // Unset gives 0 and a value too long for the buffer gives 16 or more; the comparison is
    // case-sensitive, so "True" does not count.
    return n > 0 && n < 16 && std::wstring(value, n) == L"true";
}

std::wstring UniqueServiceName() {
    static std::atomic<int> counter{0};
    // The process id keeps concurrent test processes apart, the counter the calls within one:
    // norvale-test-4120-1, then norvale-test-4120-2.
    return L"norvale-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
}

void DeleteServiceNow(const std::wstring& name) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr)
        return;
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
    if (service != nullptr) {
        SERVICE_STATUS status{};
        if (ControlService(service, SERVICE_CONTROL_STOP, &status)) {
            // Waits up to about five seconds for the stop, since a deleted service stays
            // registered until it has stopped and its open handles are closed.
            for (int i = 0;
                 i < 100 && QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED;
                 ++i) {
                Sleep(50);
            }
        }
        DeleteService(service);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

}  // namespace nv::test
