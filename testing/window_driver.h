#pragma once
// Drives the program's own window in an end-to-end test, as a person would: starts the program
// with its folders under a test root (and, when given, the API double's address and a key file),
// reads what the window shows from the program's view report (NV_INSTALLER_VIEW_REPORT, see
// app/view_report_win.h), clicks where the painted regions lie, types into the text fields, takes
// screenshots into the screens folder and waits for the exit. Every wait has a deadline; nothing
// sleeps for a fixed time.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json.h"
#include "testing/test_program.h"

namespace nv::test {

struct ProgramStart {
    std::wstring program;    // the exe
    std::wstring root;       // NV_INSTALLER_ROOT
    std::wstring api;        // NV_INSTALLER_API; empty: the build's own address
    std::wstring keyFile;    // NV_TEST_KEY_FILE of the program with the tests' key stores
    std::wstring arguments;  // after the program's path
    bool keep = false;       // keeping on: NV_INSTALLER_NO_KEEP is not set
    // Further variables for the program (the Run and uninstall keys of a test, for example).
    std::vector<std::pair<const wchar_t*, std::wstring>> variables;
};

// What the report says, read leniently: a missing member reads as 0 or empty.
std::int64_t ViewNumber(const Json& view, std::string_view name);
std::string ViewText(const Json& view, std::string_view name);
bool ViewFlag(const Json& view, std::string_view name);
// The report's region or text field with this id (the last one: it lies on top); none when absent.
std::optional<RECT> ViewRegion(const Json& view, std::int32_t id);
std::optional<RECT> ViewField(const Json& view, std::int32_t id);
// The report's product row with this name and its index; none and -1 when no row has it.
const Json* ViewRow(const Json& view, std::string_view name);
std::int32_t ViewRowIndex(const Json& view, std::string_view name);

class ProgramWindow {
public:
    explicit ProgramWindow(const ProgramStart& start);
    // A program already running that someone else started with NV_INSTALLER_VIEW_REPORT set to
    // `report` (scripts/build.sh's demo): driven the same way, and left running when this goes.
    ProgramWindow(DWORD processId, std::wstring report);
    // Ends the program when it still runs (one this object started).
    ~ProgramWindow();
    ProgramWindow(const ProgramWindow&) = delete;
    ProgramWindow& operator=(const ProgramWindow&) = delete;

    bool Started() const { return process_ != nullptr; }
    DWORD ProcessId() const { return processId_; }
    // The main window of the process, shown or hidden (in the notification area); null when none.
    HWND AnyWindow() const;
    // The visible main window of the process (waits for it); null when none came in time or the
    // process ended.
    HWND Window(DWORD milliseconds = 60000);

    // The report as written last; none before the first one.
    std::optional<Json> View() const;
    // Waits until the report satisfies `what`; on time-out the test fails with `description` and
    // the last report, and none is returned.
    std::optional<Json> WaitFor(const std::function<bool(const Json&)>& what, const std::string& description,
                                DWORD milliseconds = 60000);

    // Clicks (button down and up) at the centre of the region with this id, once it is painted,
    // and waits until the application has handled the press (the report's "presses").
    bool Press(std::int32_t id);
    // Clicks into the text field and types the text into its control, character by character.
    bool Type(std::int32_t field, std::wstring_view text);
    // A key pressed on the window (Enter, Esc).
    void Key(UINT virtualKey);
    // The window's title.
    std::wstring Title();
    // A picture of the window as it shows now, drawn by the program itself (text fields included),
    // as build/screens/<name>.png.
    bool Screenshot(const std::string& name);
    // The same picture as top-down 32-bit pixels; none when the program drew none.
    struct Picture {
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::vector<std::uint32_t> pixels;
    };
    std::optional<Picture> TakePicture();

    // The exit code, or STILL_ACTIVE when the program did not end in time.
    DWORD WaitForExit(DWORD milliseconds);

private:
    HANDLE process_ = nullptr;
    DWORD processId_ = 0;
    HWND window_ = nullptr;
    std::wstring report_;
    bool started_ = true;  // this object started the program
};

}  // namespace nv::test
