// The question's own window under Xvfb, answered the ways a user can: the buttons, the keys, the
// close button and a close request. The question's card stands in for the dialog's painter, so the
// test reads what the window answers, not how the card looks.
#include "admin/older_version_question_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "testing/canvas_fixture.h"
#include "testing/png_image.h"
#include "ui/dialog_host_win.h"
#include "ui/hit_regions.h"
#include "ui/press_ids.h"
#include "ui/widgets.h"

namespace nv {
namespace {

constexpr double kInstallX = 560, kCancelX = 420, kButtonY = 400;

void QuestionCard(Canvas& canvas, const ScreenModel&) {
    canvas.DrawButton(PressId::InstallOlder, kInstallX, kButtonY, 120, 36, L"Install", ButtonDanger, true,
                      13.5);
    canvas.DrawButton(PressId::DialogSecond, kCancelX, kButtonY, 120, 36, L"Cancel", ButtonPrimary, true,
                      13.5);
}

const OlderQuestion kQuestion{"brenvik.core", "2.3.0", "2.4.1"};

// Asks the question on this thread while another thread acts as the user once the window shows.
bool AskWhile(const std::function<void(HWND window, double scale)>& user) {
    std::thread driver([&] {
        HWND window = nullptr;
        for (int i = 0; i < 400 && (window == nullptr || !IsWindowVisible(window)); ++i) {
            Sleep(10);
            window = FindWindowW(kAdminWindowClass, kAdminWindowTitle);
        }
        if (window == nullptr) {
            ADD_FAILURE() << "the question's window did not show";
            return;
        }
        Sleep(200);  // its first frame is painted, so its regions exist
        RECT client{};
        GetClientRect(window, &client);
        user(window, client.right / 1000.0);
    });
    const bool answer = AskOlderInThisCopy(GetModuleHandleW(nullptr), kQuestion);
    driver.join();
    return answer;
}

void Click(HWND window, double scale, double x, double y) {
    const LPARAM at = MAKELPARAM(static_cast<int>(x * scale), static_cast<int>(y * scale));
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(window, WM_LBUTTONUP, 0, at);
}

class OlderQuestionTest : public ::testing::Test {
protected:
    void SetUp() override { screens::SetDialogPainter(screens::Dialog::ConfirmOlderVersion, QuestionCard); }
    void TearDown() override { screens::SetDialogPainter(screens::Dialog::ConfirmOlderVersion, nullptr); }
};

TEST_F(OlderQuestionTest, OnlyInstallLetsTheOlderVersionIn) {
    EXPECT_TRUE(AskWhile([](HWND w, double s) { Click(w, s, kInstallX + 60, kButtonY + 18); }));
    EXPECT_FALSE(AskWhile([](HWND w, double s) { Click(w, s, kCancelX + 60, kButtonY + 18); }));
    // Enter never chooses the older version; Escape cancels.
    EXPECT_FALSE(AskWhile([](HWND w, double) { PostMessageW(w, WM_KEYDOWN, VK_RETURN, 0); }));
    EXPECT_FALSE(AskWhile([](HWND w, double) { PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0); }));
    // A close request from the system (Alt+F4, the taskbar's Close) closes the window with no.
    EXPECT_FALSE(AskWhile([](HWND w, double) { PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); }));
    // Application messages from other programs are no answer: the window stays until a real one.
    EXPECT_FALSE(AskWhile([](HWND w, double) {
        PostMessageW(w, WM_APP + 21, 0, 0);
        Sleep(200);
        EXPECT_TRUE(IsWindow(w));
        PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0);
    }));
}

class OlderQuestionPageTest : public CanvasTest {};

TEST_F(OlderQuestionPageTest, ThePageNamesTheProductByItsCode) {
    const ScreenModel model = OlderQuestionModel(kQuestion);
    EXPECT_EQ(model.screen, Screen::AdminStep);
    EXPECT_EQ(model.dialog, screens::Dialog::ConfirmOlderVersion);
    EXPECT_EQ(model.olderProduct, L"brenvik.core");
    EXPECT_EQ(model.olderVersion, L"2.3.0");
    EXPECT_EQ(model.olderInstalled, L"2.4.1");
    EXPECT_EQ(model.version, L"1.0.17");

    ScreenModel still = model;
    still.animate = false;
    Canvas canvas;
    Make(canvas, 1000, 640);
    CurrentWidgetFrame().BeginPaint();
    screens::PaintAdminStep(canvas, still, nullptr);
    WritePngFile(ScreensFolder() + "admin-step-older-version.png", canvas.width, canvas.height,
                 canvas.pixels);
    EXPECT_EQ(HitTest(968, 32), PressId::DialogPage);  // the question covers the page's close button
}

}  // namespace
}  // namespace nv
