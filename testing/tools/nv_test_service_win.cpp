// A stand-in for the core's service: registered and started by tests through the real service
// manager. Each start appends the text of "version.txt" in its own folder (or "?") and a line feed
// to "starts.txt" there, so a test can tell which version ran and how often.
//   nv-test-service.exe [--stop-at-once] [--slow-stop MS]
// --stop-at-once reports stopped right after starting; --slow-stop stays stopping for MS ms.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

SERVICE_STATUS_HANDLE g_handle = nullptr;
HANDLE g_stop = nullptr;
bool g_stopAtOnce = false;
DWORD g_slowStopMs = 0;

void Report(DWORD state, DWORD exitCode = NO_ERROR) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status.dwWin32ExitCode = exitCode;
    status.dwWaitHint = 5000;
    SetServiceStatus(g_handle, &status);
}

std::wstring OwnFolder() {
    wchar_t self[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    return path.substr(0, path.find_last_of(L'\\'));
}

void NoteStart() {
    const std::wstring folder = OwnFolder();
    std::string version = "?";
    HANDLE in = CreateFileW((folder + L"\\version.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    if (in != INVALID_HANDLE_VALUE) {
        char buffer[64];
        DWORD read = 0;
        if (ReadFile(in, buffer, sizeof buffer, &read, nullptr) && read > 0)
            version.assign(buffer, read);
        CloseHandle(in);
    }
    version += "\n";
    HANDLE out = CreateFileW((folder + L"\\starts.txt").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                             OPEN_ALWAYS, 0, nullptr);
    if (out != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(out, version.data(), static_cast<DWORD>(version.size()), &written, nullptr);
        CloseHandle(out);
    }
}

DWORD WINAPI Handler(DWORD control, DWORD, void*, void*) {
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        Report(SERVICE_STOP_PENDING);
        SetEvent(g_stop);
    }
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
    g_handle = RegisterServiceCtrlHandlerExW(L"", Handler, nullptr);
    if (g_handle == nullptr)
        return;
    Report(SERVICE_START_PENDING);
    if (g_stopAtOnce) {
        Report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR);
        return;
    }
    NoteStart();
    Report(SERVICE_RUNNING);
    WaitForSingleObject(g_stop, INFINITE);
    Sleep(g_slowStopMs);
    Report(SERVICE_STOPPED);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        if (wcscmp(argv[i], L"--stop-at-once") == 0)
            g_stopAtOnce = true;
        if (wcscmp(argv[i], L"--slow-stop") == 0 && i + 1 < argc)
            g_slowStopMs = static_cast<DWORD>(_wtoi(argv[++i]));
    }
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    wchar_t name[] = L"";
    SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 2;
}
