/*
 * Drives another process's window from a test through three channels: window messages for input, a
 * JSON report file for what the window shows, and a request file that is answered with a bitmap.
 * Pressing and typing start by polling the report for the target's rectangle, then find the
 * window, then post a click at the rectangle's centre. The window handle is looked up on first use
 * and kept in window_, which the later steps use directly, so Window() has to succeed before them.
 * The polling loops also watch the process handle, so a program that ended cuts the wait short.
 */
#include "testing/window_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/text.h"
#include "testing/png_image.h"
#include "testing/scoped_variable.h"

namespace nv::test {

namespace {

// Carries the process id into the EnumWindows callback and the match back out; found stays null
// when nothing matched.
struct WindowSearch {
    DWORD processId;
    HWND found;
};

// Matches on owner, class and visibility together, since several copies of the program may run
// side by side. Returning FALSE ends the enumeration at the first match.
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

std::optional<RECT> FindRect(const Json& view, std::string_view list, std::int32_t id) {
    const Json* entries = view.Find(list);
    std::optional<RECT> found;
    if (entries == nullptr || !entries->IsArray()) {
        return found;
    }
    // No break on a match: later entries overwrite earlier ones, so the topmost of several with
    // the same id wins.
    for (const Json& entry : entries->items) {
        if (ViewNumber(entry, "id") == id) {
            found = RECT{static_cast<LONG>(ViewNumber(entry, "left")),
                         static_cast<LONG>(ViewNumber(entry, "top")),
                         static_cast<LONG>(ViewNumber(entry, "right")),
                         static_cast<LONG>(ViewNumber(entry, "bottom"))};
        }
    }
    return found;
}

// Posts to the window's queue instead of moving the real cursor, so the window needs no focus and
// this returns before the click is handled. The point is in client coordinates: left 10 and right
// 110 give x = 60.
void Click(HWND window, const RECT& rect) {
    const LPARAM at = MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    PostMessageW(window, WM_MOUSEMOVE, 0, at);
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(window, WM_LBUTTONUP, 0, at);
}

}  // namespace

std::int64_t ViewNumber(const Json& view, std::string_view name) {
    const Json* value = view.Find(name);
    // A member of another type also reads as 0, and a fraction is cut off: 2.9 gives 2.
    return value != nullptr && value->IsNumber() ? static_cast<std::int64_t>(value->number) : 0;
}

bool ViewFlag(const Json& view, std::string_view name) {
    const Json* value = view.Find(name);
    return value != nullptr && value->IsBool() && value->boolean;
}

std::string ViewText(const Json& view, std::string_view name) {
    return view.GetString(name);
}

std::optional<RECT> ViewRegion(const Json& view, std::int32_t id) {
    return FindRect(view, "regions", id);
}

std::optional<RECT> ViewField(const Json& view, std::int32_t id) {
    return FindRect(view, "fields", id);
}

// The pointer leads into view, so it is valid only while that view lives unchanged. An index of 0
// or more proves that "rows" exists, hence no second null check.
const Json* ViewRow(const Json& view, std::string_view name) {
    const std::int32_t index = ViewRowIndex(view, name);
    return index < 0 ? nullptr : &view.Find("rows")->items[static_cast<std::size_t>(index)];
}

// The first of several rows with the same name wins, unlike the lookup by id.
std::int32_t ViewRowIndex(const Json& view, std::string_view name) {
    if (const Json* rows = view.Find("rows"); rows != nullptr) {
        for (std::size_t i = 0; i < rows->items.size(); ++i) {
            if (ViewText(rows->items[i], "name") == name) {
                return static_cast<std::int32_t>(i);
            }
        }
    }
    return -1;
}

// When the program cannot be started, process_ stays null and Started() tells so; nothing is
// thrown or reported here.
ProgramWindow::ProgramWindow(const ProgramStart& start) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // The process id and tick count keep the reports of tests running in parallel apart. The
    // picture files derive their names from this path too.
    report_ = std::wstring(temp) + L"nv-view-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(GetTickCount64()) + L".json";
    DeleteFileW(report_.c_str());
    {
        // CreateProcessW gets no environment block below, so the program inherits this process's
        // variables as they are at that moment; they must be set before the call and within this
        // scope.
        ScopedVariables variables;
        variables.Set(L"NV_INSTALLER_ROOT", start.root);
        variables.Set(L"NV_INSTALLER_NO_KEEP", start.keep ? L"" : L"1");
        variables.Set(L"NV_INSTALLER_API", start.api);
        variables.Set(L"NV_INSTALLER_VIEW_REPORT", report_);
        variables.Set(L"NV_TEST_KEY_FILE", start.keyFile);
        for (const auto& [name, value] : start.variables) {
            variables.Set(name, value);
        }
        // The quotes keep a path with spaces one argument. CreateProcessW may write to the command
        // line, which is why it gets a mutable buffer.
        std::wstring command = L"\"" + start.program + L"\" " + start.arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (CreateProcessW(start.program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           nullptr, &startup, &info)) {
            CloseHandle(info.hThread);
            process_ = info.hProcess;
            processId_ = info.dwProcessId;
        }
    }
}

// Asks only for the rights to wait and to read the exit code, not to terminate. process_ is
// declared before processId_ and so is initialised first; the id depends on that order and becomes
// 0 when the process could not be opened.
ProgramWindow::ProgramWindow(DWORD processId, std::wstring report)
    : process_(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId)),
      processId_(process_ != nullptr ? processId : 0),
      report_(std::move(report)),
      started_(false) {}

ProgramWindow::~ProgramWindow() {
    if (!started_) {
        if (process_ != nullptr) {
            CloseHandle(process_);
        }
        return;
    }
    if (process_ != nullptr) {
        // A wait of 0 ms only asks whether the process has ended. TerminateProcess returns before
        // the end is complete, so the second wait lets the program go before its report is
        // deleted.
        if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
            TerminateProcess(process_, 99);
            WaitForSingleObject(process_, 10000);
        }
        CloseHandle(process_);
    }
    DeleteFileW(report_.c_str());
}

HWND ProgramWindow::AnyWindow() const {
    HWND found = nullptr;
    // Each search resumes behind the window found last, passing over windows of other processes
    // with the same class. The result is not kept in window_, as it may be hidden.
    while ((found = FindWindowExW(nullptr, found, L"Norvale.Installer.Window", nullptr)) != nullptr) {
        DWORD owner = 0;
        GetWindowThreadProcessId(found, &owner);
        if (owner == processId_) {
            return found;
        }
    }
    return nullptr;
}

HWND ProgramWindow::Window(DWORD milliseconds) {
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    while (window_ == nullptr && process_ != nullptr) {
        WindowSearch search{processId_, nullptr};
        EnumWindows(FindProgramWindow, reinterpret_cast<LPARAM>(&search));
        window_ = search.found;
        // The wait on the process is also the 50 ms pause between searches. The search comes
        // before the deadline check, so even 0 milliseconds gives one try.
        if (window_ != nullptr || GetTickCount64() > deadline ||
            WaitForSingleObject(process_, 50) == WAIT_OBJECT_0) {
            break;
        }
    }
    return window_;
}

// The sharing flags let the program write, replace or delete the report while it is being read
// here.
std::optional<Json> ProgramWindow::View() const {
    HANDLE file =
        CreateFileW(report_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
    }
    CloseHandle(file);
    return Json::Parse(bytes);
}

std::optional<Json> ProgramWindow::WaitFor(const std::function<bool(const Json&)>& what,
                                           const std::string& description, DWORD milliseconds) {
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    std::optional<Json> view;
    for (;;) {
        // Looked at before the deadline and the process, so a report that already satisfies the
        // condition counts even after the program has ended.
        view = View();
        if (view && what(*view)) {
            return view;
        }
        if (GetTickCount64() > deadline || process_ == nullptr ||
            WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // ADD_FAILURE does not leave the test, so callers still have to check for an empty result.
    ADD_FAILURE() << "the window never showed: " << description
                  << "\nlast view: " << (view ? view->Dump() : std::string("(none)"));
    return std::nullopt;
}

bool ProgramWindow::Press(std::int32_t id) {
    std::optional<RECT> rect;
    const auto view = WaitFor(
        [&rect, id](const Json& v) {
            rect = ViewRegion(v, id);
            return rect.has_value();
        },
        "the region " + std::to_string(id));
    if (!view || Window() == nullptr) {
        return false;
    }
    // Taken from the view that was read before the click. A count read afterwards might already
    // include this press, and the loop would wait for one more: with 3 before, 4 means handled.
    const std::int64_t before = ViewNumber(*view, "presses");
    Click(window_, *rect);
    // Done once the application has handled it (what the press started then shows as
    // "working"), or once the program ended (the close box).
    const ULONGLONG deadline = GetTickCount64() + 60000;
    for (;;) {
        if (const auto now = View(); now && ViewNumber(*now, "presses") > before) {
            return true;
        }
        if (WaitForSingleObject(process_, 20) == WAIT_OBJECT_0) {
            return true;
        }
        if (GetTickCount64() > deadline) {
            ADD_FAILURE() << "the press of " << id << " was never handled";
            return false;
        }
    }
}

bool ProgramWindow::Type(std::int32_t field, std::wstring_view text) {
    std::optional<RECT> rect;
    if (!WaitFor(
            [&rect, field](const Json& v) {
                rect = ViewField(v, field);
                return rect.has_value();
            },
            "the text field " + std::to_string(field)) ||
        Window() == nullptr) {
        return false;
    }
    Click(window_, *rect);
    // The field's control exists once the field was painted; its control id is the field id.
    HWND edit = nullptr;
    const ULONGLONG deadline = GetTickCount64() + 30000;
    while ((edit = GetDlgItem(window_, field)) == nullptr && GetTickCount64() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (edit == nullptr) {
        ADD_FAILURE() << "no control for the text field " << field;
        return false;
    }
    // Select what the field holds, so that the typing replaces it (an empty text deletes it).
    DWORD_PTR result = 0;
    // Sent rather than posted, so each message is handled before the next one goes out; the
    // time-out keeps a hung program from blocking the test. 0 and -1 select the whole text.
    SendMessageTimeoutW(edit, EM_SETSEL, 0, -1, SMTO_ABORTIFHUNG, 10000, &result);
    if (text.empty()) {
        SendMessageTimeoutW(edit, WM_CHAR, VK_BACK, 1, SMTO_ABORTIFHUNG, 10000, &result);
    }
    // The first character replaces the selection and the rest follow it: typing "xy" over "abc"
    // leaves "xy". A character outside the basic plane goes as its two UTF-16 halves.
    for (wchar_t c : text) {
        if (!SendMessageTimeoutW(edit, WM_CHAR, c, 1, SMTO_ABORTIFHUNG, 10000, &result)) {
            ADD_FAILURE() << "the text field " << field << " took no key";
            return false;
        }
    }
    return true;
}

// Only posts the key; a test has to wait for its effect through the report. In the last value of
// the key-up, the two top bits say that the key was down and is being released, the low 1 is the
// repeat count.
void ProgramWindow::Key(UINT virtualKey) {
    if (Window() != nullptr) {
        PostMessageW(window_, WM_KEYDOWN, virtualKey, 1);
        PostMessageW(window_, WM_KEYUP, virtualKey, 0xC0000001);
    }
}

// Empty without a window, and cut to 255 characters.
std::wstring ProgramWindow::Title() {
    wchar_t title[256] = {};
    if (Window() != nullptr) {
        GetWindowTextW(window_, title, 256);
    }
    return title;
}

bool ProgramWindow::Screenshot(const std::string& name) {
    const std::optional<Picture> picture = TakePicture();
    return picture && WritePngFile(ScreensFolder() + name + ".png", picture->width, picture->height,
                                   picture->pixels.data());
}

std::optional<ProgramWindow::Picture> ProgramWindow::TakePicture() {
    // The program draws its own picture (app/view_report_win.h): a copy of the screen would show
    // whichever window of the tests running side by side lies on top.
    const std::wstring wanted = report_ + L".picture-wanted";
    const std::wstring picture = report_ + L".bmp";
    // An older picture must go first, or it could be taken for the answer to this request.
    DeleteFileW(picture.c_str());
    HANDLE request = CreateFileW(wanted.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (request == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    // Opened without sharing, so the handle has to be closed before the program can open or delete
    // the file.
    CloseHandle(request);
    const ULONGLONG deadline = GetTickCount64() + 30000;
    // The request file's disappearance is the signal that the picture is ready to read.
    while (GetFileAttributesW(wanted.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount64() > deadline || WaitForSingleObject(process_, 20) == WAIT_OBJECT_0) {
            ADD_FAILURE() << "no picture of the window came";
            DeleteFileW(wanted.c_str());
            return std::nullopt;
        }
    }
    const auto bytes = ReadWholeFile(WideToUtf8(picture));
    DeleteFileW(picture.c_str());
    constexpr std::size_t kHeaders = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    if (!bytes || bytes->size() < kHeaders) {
        return std::nullopt;
    }
    BITMAPINFOHEADER info{};
    // The info header starts at byte 14, which is not aligned for its 32-bit members, so it is
    // copied out.
    std::memcpy(&info, bytes->data() + sizeof(BITMAPFILEHEADER), sizeof(info));
    Picture taken;
    taken.width = info.biWidth;
    // A negative height marks a bitmap stored top-down; -600 gives 600 rows.
    taken.height = info.biHeight < 0 ? -info.biHeight : info.biHeight;
    // Checked before the copy so that it cannot read past the file's end: 800 by 600 needs 54 +
    // 1,920,000 bytes. Widening the width first makes the product a size_t.
    if (taken.width <= 0 || taken.height <= 0 ||
        bytes->size() < kHeaders + static_cast<std::size_t>(taken.width) * taken.height * 4) {
        return std::nullopt;
    }
    taken.pixels.resize(static_cast<std::size_t>(taken.width) * taken.height);
    std::memcpy(taken.pixels.data(), bytes->data() + kHeaders, taken.pixels.size() * 4);
    return taken;
}

// The result of the wait is not needed: GetExitCodeProcess itself gives STILL_ACTIVE for a running
// process, and code keeps that value when there is no process.
DWORD ProgramWindow::WaitForExit(DWORD milliseconds) {
    DWORD code = STILL_ACTIVE;
    if (process_ != nullptr) {
        WaitForSingleObject(process_, milliseconds);
        GetExitCodeProcess(process_, &code);
    }
    return code;
}

}  // namespace nv::test
