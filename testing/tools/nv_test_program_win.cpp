// A stand-in for an installed desktop program: started from a product folder by tests, it keeps
// running and, when asked, shows windows of several kinds so that closing them can be observed.
// Once its windows are shown it writes an empty file named like itself with ".ready" appended.
//   nv-test-program.exe [--windows N] [--hidden N] [--owned N]
#include <windows.h>

#include <cwchar>

namespace {

int g_open = 0;

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            if (--g_open == 0)
                PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, w, l);
    }
}

HWND Make(bool visible, HWND owner) {
    HWND window = CreateWindowExW(0, L"NvTestProgram", L"test program", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100,
                                  owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window != nullptr) {
        ++g_open;
        if (visible)
            ShowWindow(window, SW_SHOWNOACTIVATE);
    }
    return window;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int visible = 0, hidden = 0, owned = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const int n = _wtoi(argv[i + 1]);
        if (wcscmp(argv[i], L"--windows") == 0)
            visible = n;
        if (wcscmp(argv[i], L"--hidden") == 0)
            hidden = n;
        if (wcscmp(argv[i], L"--owned") == 0)
            owned = n;
    }
    if (visible + hidden + owned == 0) {
        Sleep(INFINITE);
        return 0;
    }
    WNDCLASSW cls{};
    cls.lpfnWndProc = Procedure;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"NvTestProgram";
    RegisterClassW(&cls);
    HWND first = nullptr;
    for (int i = 0; i < visible; ++i) {
        HWND w = Make(true, nullptr);
        if (first == nullptr)
            first = w;
    }
    for (int i = 0; i < hidden; ++i)
        Make(false, nullptr);
    for (int i = 0; i < owned; ++i)
        Make(true, first);
    // Tell the test that every window exists and is shown: a file beside the program, ".ready".
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n > 0 && n < MAX_PATH - 8) {
        wcscat(self, L".ready");
        HANDLE ready = CreateFileW(self, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (ready != INVALID_HANDLE_VALUE)
            CloseHandle(ready);
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
