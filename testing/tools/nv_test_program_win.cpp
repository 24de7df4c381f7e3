// A stand-in for an installed desktop program: started from a product folder by tests, it keeps
// running and, when asked, shows windows of several kinds so that closing them can be observed.
// Once its windows are shown it writes an empty file named like itself with ".ready" appended.
// A file named like itself with ".exit" appended, holding "CODE MS", makes it wait MS milliseconds
// and end with CODE instead, whatever its arguments (a stand-in for a tool with fixed arguments).
// Started without arguments, a file named like itself with ".windows" appended, holding N, stands
// for --windows N (a stand-in for an installed program that the installer starts bare).
// A file named like itself with ".about" appended, holding a product's name and its version on two
// lines, makes its windows show that product as a small program of it would: titled with the name
// and the version, and painting both.
//   nv-test-program.exe [--windows N] [--hidden N] [--owned N]
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

int g_open = 0;
// The product the windows show (the ".about" file), empty without one.
wchar_t g_name[128] = {};
wchar_t g_version[64] = {};
wchar_t g_title[200] = L"test program";

// The product's name large, its version below, on the window's own background.
void Paint(HWND window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client{};
    GetClientRect(window, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    if (g_name[0] != L'\0') {
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        HFONT large =
            CreateFontW(-28, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Arial");
        HFONT small =
            CreateFontW(-18, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Arial");
        RECT top = client;
        top.bottom = client.bottom / 2;
        HGDIOBJ old = SelectObject(dc, large);
        DrawTextW(dc, g_name, -1, &top, DT_CENTER | DT_BOTTOM | DT_SINGLELINE | DT_NOPREFIX);
        wchar_t version[96];
        swprintf(version, 96, L"Version %ls", g_version);
        RECT bottom = client;
        bottom.top = client.bottom / 2 + 8;
        SelectObject(dc, small);
        DrawTextW(dc, version, -1, &bottom, DT_CENTER | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
        SelectObject(dc, old);
        DeleteObject(large);
        DeleteObject(small);
    }
    EndPaint(window, &paint);
}

// Reads the small file named like the program with `suffix` appended into `text`, ended by a zero
// (cut to `size` less one byte); false when there is no such file.
bool ReadBeside(const wchar_t* self, const wchar_t* suffix, char* text, DWORD size) {
    wchar_t path[MAX_PATH];
    if (swprintf(path, MAX_PATH, L"%ls%ls", self, suffix) < 0)
        return false;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD read = 0;
    if (!ReadFile(file, text, size - 1, &read, nullptr))
        read = 0;
    CloseHandle(file);
    text[read] = '\0';
    return true;
}

// Reads the ".about" file beside the program: the name on its first line, the version on its second.
void ReadAbout(const wchar_t* self) {
    char text[192];
    if (!ReadBeside(self, L".about", text, sizeof text))
        return;
    char name[128] = {}, version[64] = {};
    if (sscanf(text, "%127[^\r\n]%*[\r\n]%63[^\r\n]", name, version) != 2)
        return;
    MultiByteToWideChar(CP_UTF8, 0, name, -1, g_name, 128);
    MultiByteToWideChar(CP_UTF8, 0, version, -1, g_version, 64);
    swprintf(g_title, 200, L"%ls %ls", g_name, g_version);
}

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_PAINT:
            Paint(window);
            return 0;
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
    const bool about = g_name[0] != L'\0';
    HWND window =
        CreateWindowExW(0, L"NvTestProgram", g_title, WS_OVERLAPPEDWINDOW, 10, 10, about ? 480 : 200,
                        about ? 240 : 100, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window != nullptr) {
        ++g_open;
        if (visible)
            ShowWindow(window, SW_SHOWNOACTIVATE);
    }
    return window;
}

}  // namespace

// A window program, as a real product is: started from a window, it brings no console of its own.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr)
        argc = 0;
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    char text[32];
    if (length > 0 && ReadBeside(self, L".exit", text, sizeof text)) {
        int code = 0, ms = 0;
        sscanf(text, "%d %d", &code, &ms);
        Sleep(static_cast<DWORD>(ms));
        return code;
    }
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
    if (argc == 1 && length > 0 && ReadBeside(self, L".windows", text, sizeof text))
        visible = atoi(text);
    if (visible + hidden + owned == 0) {
        Sleep(INFINITE);
        return 0;
    }
    if (length > 0)
        ReadAbout(self);
    WNDCLASSW cls{};
    cls.lpfnWndProc = Procedure;
    cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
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
    if (length > 0 && length < MAX_PATH - 8) {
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
