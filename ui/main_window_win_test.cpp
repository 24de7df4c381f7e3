#include <windows.h>

#include "ui/main_window_win.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "testing/png_image.h"
#include "ui/hit_regions.h"
#include "testing/message_pump.h"
#include "ui/press_ids.h"
#include "ui/widgets.h"

namespace nv {
namespace {

// A screen of two buttons side by side (ids 9 and 10) and a text field (id 5).
void TwoButtons(Canvas& canvas, const ScreenModel& model, HICON) {
    canvas.DrawBackdrop(1000, 640, model.time, !model.animate);
    canvas.DrawButton(PressId::Primary, 300, 300, 150, 40, L"Install", ButtonPrimary, true, 14);
    canvas.DrawButton(PressId::Uninstall, 460, 300, 150, 40, L"Uninstall", ButtonSecondary, true, 14);
    AddHitRegion(PressId::EmailField, 300, 400, 300, 40);
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (Screen s :
             {Screen::SignIn, Screen::Products, Screen::Keep, Screen::AdminStep, Screen::Removal}) {
            SetScreenPainter(s, TwoButtons);
        }
        model.screen = Screen::Products;
        model.animate = false;
        WindowCallbacks callbacks;
        callbacks.press = [this](std::int32_t id) { presses.push_back(id); };
        callbacks.close = [this] { return allowClose; };
        callbacks.message = [this](std::uint32_t m, std::uint64_t w, std::int64_t l) {
            messages.push_back({m, w, l});
        };
        window =
            CreateMainWindow(GetModuleHandleW(nullptr), &model, std::move(callbacks), L"Norvale.Test.Window");
        ASSERT_NE(window, nullptr);
        ShowWindow(window, SW_SHOWNOACTIVATE);
        UpdateWindow(window);
        PumpMessages();
    }
    void TearDown() override {
        allowClose = true;
        CloseMainWindow();
        PumpMessages(50);
        SetScale(1.0);
    }

    // A press and a release at two logical points of the page.
    void Click(double downX, double downY, double upX, double upY) {
        const double s = WindowScale();
        PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON,
                     MAKELPARAM(static_cast<int>(downX * s), static_cast<int>(downY * s)));
        PostMessageW(window, WM_LBUTTONUP, 0,
                     MAKELPARAM(static_cast<int>(upX * s), static_cast<int>(upY * s)));
        PumpMessages();
    }

    struct Message {
        std::uint32_t message;
        std::uint64_t wParam;
        std::int64_t lParam;
    };
    ScreenModel model;
    HWND window = nullptr;
    std::vector<std::int32_t> presses;
    std::vector<Message> messages;
    bool allowClose = true;
};

TEST_F(MainWindowTest, AClickFiresWhereItBeganAndEndedAndNowhereElse) {
    Click(320, 310, 330, 320);
    Click(320, 310, 480, 320);  // pressed on one button, released on the other
    Click(320, 410, 330, 410);  // a text field takes the focus and fires nothing
    Click(480, 310, 480, 310);
    EXPECT_EQ(presses, (std::vector<std::int32_t>{PressId::Primary, PressId::Uninstall}));
    EXPECT_EQ(model.focusField, 0);
    Click(700, 500, 320, 410);
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON,
                 MAKELPARAM(static_cast<int>(320 * WindowScale()), static_cast<int>(410 * WindowScale())));
    PumpMessages();
    EXPECT_EQ(model.focusField, PressId::EmailField);
}

TEST_F(MainWindowTest, KeysPressTheDefaultsOfScreensAndDialogs) {
    model.dialog = screens::Dialog::RemoveProduct;
    PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
    PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
    PumpMessages();
    model.dialog = screens::Dialog::ConfirmOlderVersion;
    PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
    PumpMessages();
    model.dialog = screens::Dialog::None;
    PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);  // nothing on the products screen
    PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
    PumpMessages();
    EXPECT_EQ(presses, (std::vector<std::int32_t>{PressId::DialogPrimary, PressId::DialogSecond,
                                                  PressId::DialogSecond, PressId::Close}));
}

TEST_F(MainWindowTest, TheWindowIsDraggedOnlyByItsTopBandAndNeverUnderADialog) {
    RECT rect{};
    GetWindowRect(window, &rect);
    const double s = WindowScale();
    auto at = [&](double x, double y) {
        return SendMessageW(
            window, WM_NCHITTEST, 0,
            MAKELPARAM(rect.left + static_cast<int>(x * s), rect.top + static_cast<int>(y * s)));
    };
    EXPECT_EQ(at(100, 20), HTCAPTION);
    EXPECT_EQ(at(100, 200), HTCLIENT);
    model.screen = Screen::SignIn;
    EXPECT_EQ(at(100, 200), HTCAPTION);
    EXPECT_EQ(at(320, 310), HTCLIENT);  // a button
    model.dialog = screens::Dialog::NotStarted;
    EXPECT_EQ(at(100, 200), HTCLIENT);
}

TEST_F(MainWindowTest, ApplicationMessagesAndTimersReachTheApplicationUnread) {
    // Any process may post these: the window hands the numbers on and never follows lParam.
    PostMessageW(window, WM_APP + 7, 42, static_cast<LPARAM>(0x1234));
    PostMessageW(window, WM_APP + 8, 1, -1);
    SetTimer(window, 5, 10, nullptr);
    PumpMessages(200);
    KillTimer(window, 5);
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0].message, static_cast<std::uint32_t>(WM_APP + 7));
    EXPECT_EQ(messages[0].wParam, 42u);
    EXPECT_EQ(messages[0].lParam, 0x1234);
    EXPECT_EQ(messages[1].lParam, -1);
    EXPECT_EQ(messages[2].message, static_cast<std::uint32_t>(WM_TIMER));
    EXPECT_EQ(messages[2].wParam, 5u);
}

TEST_F(MainWindowTest, CloseAsksTheApplicationAndTheWheelScrollsOnlyTheRemovalList) {
    allowClose = false;
    PostMessageW(window, WM_CLOSE, 0, 0);
    PumpMessages();
    EXPECT_TRUE(IsWindow(window));

    PostMessageW(window, WM_MOUSEWHEEL, MAKEWPARAM(0, -120), 0);
    PumpMessages();
    EXPECT_EQ(model.removalScroll, 0);
    model.screen = Screen::Removal;
    for (int i = 0; i < 3; ++i) {
        PostMessageW(window, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-40)), 0);  // a touchpad's thirds
    }
    PumpMessages();
    EXPECT_EQ(model.removalScroll, 48);

    allowClose = true;
    PostMessageW(window, WM_CLOSE, 0, 0);
    PumpMessages();
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(MainWindowTest, PaintsTheWholeClientAreaFromTheModel) {
    Canvas page;
    ASSERT_TRUE(page.Resize(1000, 640));
    SetScale(1.0);
    model.screen = Screen::SignIn;
    PaintPage(page, model, nullptr);
    EXPECT_EQ(CurrentWidgetFrame().regions.Regions().size(), 3u);
    EXPECT_EQ(page.pixels[0] & 0xffffff, 0x0b4a6eu);  // the page frame
    EXPECT_EQ(HitTest(330, 320), PressId::Primary);
    WritePngFile(ScreensFolder() + "window-two-buttons.png", page.width, page.height, page.pixels);
}

}  // namespace
}  // namespace nv
