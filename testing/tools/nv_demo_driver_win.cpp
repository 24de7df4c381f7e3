// Drives the program that scripts/build.sh started in its demo world, as a newcomer would: keeps it
// (the kept copy takes over, and a second start of the demo's program brings its window forward),
// signs in with the demo account, installs the demo viewer and starts it, and takes a picture of the
// viewer's window from the demo's display (build/screens/demo_viewer_window.png).
// The check that the demo stops everything it started is the caller's (scripts/demo_test.py); this
// program only walks the window and leaves both the program and the viewer running.
//
//   nv-demo-driver.exe REPORT EMAIL PASSWORD PROGRAM
//       REPORT is the view report file the demo's program was started with
//       (NV_INSTALLER_VIEW_REPORT), PROGRAM the demo's program. GoogleTest's options may come first.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/locations.h"
#include "foundation/running_programs.h"
#include "foundation/text.h"
#include "testing/png_image.h"
#include "testing/program_copy.h"
#include "testing/wait_until.h"
#include "testing/window_driver.h"
#include "ui/press_ids.h"

namespace {

using nv::Json;
using nv::PressId;
using nv::test::ViewNumber;
using nv::test::ViewText;

std::wstring g_report;
std::wstring g_email;
std::wstring g_password;
std::wstring g_program;

constexpr char kViewer[] = "Norvale Demo Viewer";

// The process showing the program's window, not `other` (a copy that handed over).
DWORD ProgramProcess(DWORD other = 0) {
    DWORD id = 0;
    nv::test::WaitUntil(
        [&id, other] {
            for (HWND w = nullptr;
                 (w = FindWindowExW(nullptr, w, L"Norvale.Installer.Window", nullptr)) != nullptr;) {
                if (GetWindowThreadProcessId(w, &id) != 0 && id != other && IsWindowVisible(w)) {
                    return true;
                }
            }
            id = 0;
            return false;
        },
        120000);
    return id;
}

int ProgramWindows() {
    int count = 0;
    for (HWND w = nullptr;
         (w = FindWindowExW(nullptr, w, L"Norvale.Installer.Window", nullptr)) != nullptr;) {
        ++count;
    }
    return count;
}

// The viewer's window: the demo viewer's stand-in titles it with the product's name and version.
constexpr wchar_t kViewerTitle[] = L"Norvale Demo Viewer 1.2.0";

HWND ViewerWindow() {
    HWND found = nullptr;
    nv::test::WaitUntil(
        [&found] {
            found = FindWindowW(L"NvTestProgram", kViewerTitle);
            return found != nullptr && IsWindowVisible(found);
        },
        30000);
    return found;
}

// The window's client area as the screen shows it (0x00RRGGBB): the demo has a display of its own,
// on which the window was raised above the program's.
std::vector<std::uint32_t> PictureOf(HWND window, int& width, int& height) {
    RECT client{};
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    width = client.right;
    height = client.bottom;
    std::vector<std::uint32_t> pixels;
    if (width <= 0 || height <= 0) {
        return pixels;
    }
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        if (BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY)) {
            const auto* first = static_cast<const std::uint32_t*>(bits);
            pixels.assign(first, first + static_cast<std::size_t>(width) * height);
            for (std::uint32_t& pixel : pixels) {
                pixel &= 0xffffffu;
            }
        }
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

// How many pixels are light (the window's background) and how many dark (its text).
struct Tones {
    std::size_t light = 0;
    std::size_t dark = 0;
};

Tones TonesOf(const std::vector<std::uint32_t>& pixels) {
    Tones tones;
    for (std::uint32_t pixel : pixels) {
        const unsigned sum = ((pixel >> 16) & 0xff) + ((pixel >> 8) & 0xff) + (pixel & 0xff);
        tones.light += sum >= 600 ? 1 : 0;
        tones.dark += sum <= 150 ? 1 : 0;
    }
    return tones;
}

// Starts the demo's program once more and gives its exit code.
DWORD StartAgain() {
    std::wstring command = L"\"" + g_program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(g_program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        return 0xdead;
    }
    CloseHandle(info.hThread);
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(info.hProcess, 120000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(info.hProcess, &code);
    }
    CloseHandle(info.hProcess);
    return code;
}

TEST(DemoWorld, KeptSignedInTheDemoProductsListedAndTheViewerInstalledAndStarted) {
    // The first start from the build folder offers to keep the installer; kept, the kept copy takes over.
    const DWORD first = ProgramProcess();
    ASSERT_NE(first, 0u) << "the demo's program shows no window";
    {
        nv::test::ProgramWindow program(first, g_report);
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(
            program.WaitFor([](const Json& v) { return ViewNumber(v, "screen") == 2; }, "the keep screen"));
        EXPECT_TRUE(program.Screenshot("demo_keep"));
        ASSERT_TRUE(program.Press(PressId::Keep));
        ASSERT_EQ(program.WaitForExit(60000), 0u) << "the first copy did not hand over to the kept one";
    }
    const DWORD kept = ProgramProcess(first);
    ASSERT_NE(kept, 0u) << "the kept copy shows no window";
    nv::test::ProgramWindow program(kept, g_report);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(nv::test::SubmitSignIn(program, g_email, g_password));

    // A second start brings the open window forward instead of opening another.
    EXPECT_EQ(StartAgain(), 0u);
    EXPECT_EQ(ProgramWindows(), 1);

    const auto listed = program.WaitFor(
        [](const Json& v) {
            const Json* rows = v.Find("rows");
            return ViewNumber(v, "screen") == 1 && rows != nullptr && rows->items.size() == 4;
        },
        "the demo products");
    ASSERT_TRUE(listed);
    EXPECT_TRUE(program.Screenshot("demo_products"));
    for (const char* name : {kViewer, "Norvale Demo Charts", "Norvale Test Service", "Norvale Core"}) {
        EXPECT_NE(nv::test::ViewRow(*listed, name), nullptr) << name;
    }
    const std::int32_t row = nv::test::ViewRowIndex(*listed, kViewer);
    ASSERT_GE(row, 0);

    ASSERT_TRUE(program.Press(PressId::ProductRowBase + row));
    ASSERT_TRUE(program.Press(PressId::Primary));
    const auto installed = program.WaitFor(
        [](const Json& v) {
            return ViewNumber(v, "busy") == 0 &&
                   ViewText(v, "statusText").starts_with("Norvale Demo Viewer 1.2.0");
        },
        "the viewer's install", 180000);
    ASSERT_TRUE(installed);
    // The demo's window is a standard user's: the install has nothing to add (no files it could not
    // record, no shortcut it could not make).
    ASSERT_EQ(ViewText(*installed, "statusText"), "Norvale Demo Viewer 1.2.0 is installed.");

    ASSERT_TRUE(program.Press(PressId::Start));
    const auto started = program.WaitFor(
        [](const Json& v) { return ViewText(v, "statusText") == "Started."; }, "the viewer started");
    ASSERT_TRUE(started);
    const std::wstring folder = nv::ResolveLocations(false).ProductFolder("norvale.demo-viewer");
    EXPECT_TRUE(nv::test::WaitUntil([&folder] { return nv::IsAnythingRunningFrom(folder); }, 30000))
        << "nothing runs from " << nv::WideToUtf8(folder);
    EXPECT_TRUE(program.Screenshot("demo_viewer_started"));

    // The viewer shows what it is, as a small program of the product would: its name and version on
    // a painted window, not a black one.
    HWND viewer = ViewerWindow();
    ASSERT_NE(viewer, nullptr) << "no window titled " << nv::WideToUtf8(kViewerTitle);
    SetWindowPos(viewer, HWND_TOPMOST, 40, 40, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    int width = 0, height = 0;
    std::vector<std::uint32_t> picture;
    Tones tones;
    nv::test::WaitUntil(
        [&] {
            picture = PictureOf(viewer, width, height);
            tones = TonesOf(picture);
            return !picture.empty() && tones.light * 2 > picture.size() && tones.dark > 100;
        },
        30000);
    ASSERT_FALSE(picture.empty()) << "the viewer's window could not be read from the screen";
    EXPECT_TRUE(
        nv::WritePngFile(nv::ScreensFolder() + "demo_viewer_window.png", width, height, picture.data()));
    EXPECT_GT(tones.light * 2, picture.size()) << "the viewer's window is not painted";
    EXPECT_GT(tones.dark, 100u) << "the viewer's window shows no text";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: nv-demo-driver.exe [gtest options] REPORT EMAIL PASSWORD PROGRAM\n");
        return 2;
    }
    g_report = argv[1];
    g_email = argv[2];
    g_password = argv[3];
    g_program = argv[4];
    return RUN_ALL_TESTS();
}
