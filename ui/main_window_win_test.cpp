#include <windows.h>

#include "ui/main_window_win.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "testing/canvas_fixture.h"
#include "testing/png_image.h"
#include "ui/hit_regions.h"
#include "testing/message_pump.h"
#include "ui/press_ids.h"
#include "ui/keep_screen.h"
#include "ui/linux_servers_dialog.h"
#include "ui/products_screen.h"
#include "ui/removal_screen.h"
#include "ui/sign_in_screen.h"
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

// The removal screen's card in small: ticked, the tick box's row stands at y 300 with the start
// button below it; unticked the card shrinks and the start button moves up into the row's place.
// The unticked row's hover shows a note.
void ShrinkingCard(Canvas& canvas, const ScreenModel& model, HICON) {
    canvas.DrawBackdrop(1000, 640, model.time, !model.animate);
    const bool ticked = model.removalDeleteData;
    AddHitRegion(PressId::RemovalDeleteData, 300, ticked ? 300 : 250, 300, 26);
    AddHitRegion(PressId::RemovalStart, 300, ticked ? 400 : 290, 300, 40);
    WidgetFrame& frame = CurrentWidgetFrame();
    frame.hoverNote = !ticked && frame.hoverId == PressId::RemovalDeleteData ? L"Your data stays." : L"";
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
        // Other test programs open windows of the same size in the same place on the one test
        // display: one of them in front would make every tick here a frame nobody sees.
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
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

TEST_F(MainWindowTest, APageLaidOutAnewAsksWhatTheStillPointerIsOver) {
    SetScreenPainter(Screen::Removal, ShrinkingCard);
    model.screen = Screen::Removal;
    model.removalDeleteData = true;
    RepaintMainWindow();
    PumpMessages();
    const double s = WindowScale();
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(static_cast<int>(450 * s), static_cast<int>(313 * s)));
    ASSERT_EQ(CurrentWidgetFrame().hoverId, PressId::RemovalDeleteData);
    // The click unticks the box and the card shrinks under the pointer, which did not move.
    Click(450, 313, 450, 313);
    ASSERT_EQ(presses, std::vector<std::int32_t>{PressId::RemovalDeleteData});
    model.removalDeleteData = false;
    RepaintMainWindow();
    PumpMessages();
    EXPECT_EQ(CurrentWidgetFrame().hoverId, PressId::RemovalStart);
    EXPECT_EQ(CurrentWidgetFrame().hoverNote, L"") << "the row's note stays though the pointer left it";
}

// A press takes the mouse, so its release comes back even outside the window; a press whose
// mouse was taken away (a menu, another window) presses nothing when a release comes later.
TEST_F(MainWindowTest, APressHoldsTheMouseAndALostPressFiresNothing) {
    const double s = WindowScale();
    const LPARAM onPrimary = MAKELPARAM(static_cast<int>(320 * s), static_cast<int>(310 * s));
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, onPrimary);
    EXPECT_EQ(GetCapture(), window);
    EXPECT_EQ(CurrentWidgetFrame().pressedId, PressId::Primary);
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(-40, -40));  // outside, brought by the capture
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(CurrentWidgetFrame().pressedId, PressId::None);

    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, onPrimary);
    ReleaseCapture();
    EXPECT_EQ(CurrentWidgetFrame().pressedId, PressId::None);
    SendMessageW(window, WM_LBUTTONUP, 0, onPrimary);
    PumpMessages(50);
    EXPECT_TRUE(presses.empty());
}

// The keyboard repeats a held key: Enter and Esc act once per stroke, so that a long Esc does not
// close a dialog and then the window.
TEST_F(MainWindowTest, AHeldEnterOrEscPressesOnce) {
    constexpr LPARAM kFirst = 1;
    constexpr LPARAM kRepeat = 1 | (LPARAM{1} << 30);
    model.dialog = screens::Dialog::RemoveProduct;
    for (WPARAM key : {VK_ESCAPE, VK_RETURN}) {
        SendMessageW(window, WM_KEYDOWN, key, kFirst);
        for (int i = 0; i < 3; ++i) {
            SendMessageW(window, WM_KEYDOWN, key, kRepeat);
        }
    }
    EXPECT_EQ(presses, (std::vector<std::int32_t>{PressId::DialogSecond, PressId::DialogPrimary}));
}

// A page whose only motion is an accent line along the top of a plain page.
void AccentLinePage(Canvas& canvas, const ScreenModel& model, HICON) {
    canvas.FillSolidRoundedRect(0, 0, 1000, 640, 0, 0xff050b1c, 1);
    canvas.DrawAccentLine(1, 37, 998, 0, 4, 1, model.time, !model.animate);
}

// A tick of the animation repaints only what moves; while nothing of the window can be seen, or
// nothing moves, the timer stops until the window is painted again.
TEST_F(MainWindowTest, ATickRepaintsWhatMovesAndNothingWhileUnseen) {
    SetScreenPainter(Screen::Products, AccentLinePage);
    model.animate = true;
    auto paintWhole = [this] {
        InvalidateRect(window, nullptr, FALSE);
        UpdateWindow(window);
        PumpMessages(50);
    };
    auto tickArea = [this] {
        SendMessageW(window, WM_TIMER, 1, 0);
        RECT update{};
        GetUpdateRect(window, &update, FALSE);
        return update;
    };
    paintWhole();
    const double s = WindowScale();
    RECT strip = tickArea();
    EXPECT_LE(strip.top, static_cast<LONG>(37 * s));
    EXPECT_GE(strip.bottom, static_cast<LONG>(38 * s));
    EXPECT_LT(strip.bottom - strip.top, static_cast<LONG>(8 * s)) << "only the accent line's strip";
    EXPECT_GT(strip.right - strip.left, static_cast<LONG>(990 * s));
    model.screen = Screen::SignIn;  // the backdrop moves everywhere
    paintWhole();
    RECT client{};
    GetClientRect(window, &client);
    RECT whole = tickArea();
    EXPECT_TRUE(EqualRect(&whole, &client));
    paintWhole();

    HWND cover = nullptr;
    struct Case {
        const char* name;
        std::function<void()> hide;
        std::function<void()> show;
        bool timerStops;  // else it ticks on (an uncovered window is not always painted again)
    };
    const Case cases[] = {
        {"minimised", [this] { ShowWindow(window, SW_MINIMIZE); }, [this] { ShowWindow(window, SW_RESTORE); },
         true},
        {"hidden", [this] { ShowWindow(window, SW_HIDE); }, [this] { ShowWindow(window, SW_SHOWNOACTIVATE); },
         true},
        {"still", [this] { model.animate = false; }, [this] { model.animate = true; }, true},
        {"covered",
         [this, &cover] {
             RECT r{};
             GetWindowRect(window, &r);
             cover = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"", WS_POPUP | WS_VISIBLE | SS_NOTIFY,
                                     r.left - 10, r.top - 10, r.right - r.left + 20, r.bottom - r.top + 20,
                                     nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
         },
         [&cover] { DestroyWindow(cover); }, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(AnimationTimerRunning()) << c.name;
        c.hide();
        PumpMessages(50);
        SendMessageW(window, WM_TIMER, 1, 0);
        RECT update{};
        EXPECT_FALSE(GetUpdateRect(window, &update, FALSE)) << c.name << ": a frame nobody sees";
        EXPECT_EQ(AnimationTimerRunning(), !c.timerStops) << c.name;
        c.show();
        paintWhole();
        EXPECT_TRUE(AnimationTimerRunning()) << c.name << ": painted again, the animation goes on";
    }
}

// A case's model animating at time 2 and two pages of the window's size, the first painted whole.
void FirstOfTwoFrames(const std::function<void(ScreenModel&)>& fill, ScreenModel& model, Canvas& ticked,
                      Canvas& whole) {
    fill(model);
    model.animate = true;
    model.version = L"1.0.17";
    model.time = 2.0;
    ASSERT_TRUE(ticked.Resize(1000, 640));
    ASSERT_TRUE(whole.Resize(1000, 640));
    CurrentWidgetFrame() = WidgetFrame{};
    PaintPage(ticked, model, nullptr);
}

// How many times the card below was painted whole (not only a moving part of it).
int g_wholeCardPaints = 0;

// A translucent card over the moving backdrop.
void CountedCard(Canvas& canvas, const ScreenModel& model, HICON) {
    if (canvas.clip.left <= 0 && canvas.clip.top <= 0 && canvas.clip.right >= canvas.width &&
        canvas.clip.bottom >= canvas.height) {
        ++g_wholeCardPaints;
    }
    canvas.DrawBackdrop(1000, 640, model.time, !model.animate);
    canvas.FillSolidRoundedRect(300, 200, 400, 240, 16, 0xff0a1733, 0.86);
}

// Ticks over a moving backdrop compose the still card over the backdrop of their time instead of
// painting the card again; whatever may change the model has the page painted whole again.
TEST_F(MainWindowTest, TicksOverAMovingBackdropPaintTheStillContentOnce) {
    SetScreenPainter(Screen::SignIn, CountedCard);
    model.screen = Screen::SignIn;
    model.animate = true;
    auto tick = [this] {
        SendMessageW(window, WM_TIMER, 1, 0);
        UpdateWindow(window);
    };
    KillTimer(window, 1);  // only the ticks below
    RepaintMainWindow();
    UpdateWindow(window);
    g_wholeCardPaints = 0;
    for (int i = 0; i < 8; ++i) {
        tick();
    }
    EXPECT_EQ(g_wholeCardPaints, 2) << "over a black and a white backdrop, once";
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"an application message", [this] { SendMessageW(window, WM_APP + 7, 0, 0); }},
        {"another timer", [this] { SendMessageW(window, WM_TIMER, 42, 0); }},
        {"a click", [this] { Click(10, 10, 10, 10); }},
        {"a text field's Tab", [] { RepaintMainWindow(); }},
    };
    for (const Case& c : cases) {
        tick();
        g_wholeCardPaints = 0;
        c.change();
        for (int i = 0; i < 3; ++i) {
            tick();
        }
        EXPECT_GE(g_wholeCardPaints, 3) << c.name << ": painted whole, then its still layer made again";
        g_wholeCardPaints = 0;
        for (int i = 0; i < 4; ++i) {
            tick();
        }
        EXPECT_EQ(g_wholeCardPaints, 0) << c.name;
    }
}

// A tick composed over the still layer shows what the whole frame of its time shows, on every
// screen whose backdrop moves: within rounding where the backdrop shows through.
TEST(StillLayerFrameTest, ATickOverTheStillLayerShowsWhatAWholeFrameShows) {
    screens::InstallSignInScreen();
    screens::InstallKeepScreen();
    screens::InstallRemovalScreen();
    struct Case {
        const char* name;
        std::function<void(ScreenModel&)> fill;
    };
    const Case cases[] = {
        {"sign-in", [](ScreenModel& m) { m.screen = Screen::SignIn; }},
        {"sign-in with an error under a dialog",
         [](ScreenModel& m) {
             m.screen = Screen::SignIn;
             m.errorText = L"The e-mail or the password is not right.";
             m.dialog = screens::Dialog::LeaveWhileBusy;
         }},
        {"keep", [](ScreenModel& m) { m.screen = Screen::Keep; }},
        {"removal, running",
         [](ScreenModel& m) {
             m.screen = Screen::Removal;
             m.removalState = 1;
             m.removalSteps = {{L"Stopping the core", ProgressStep::Done},
                               {L"Removing the products", ProgressStep::Running}};
         }},
        {"administrator step", [](ScreenModel& m) { m.screen = Screen::AdminStep; }},
    };
    SetScale(1.0);
    for (const Case& c : cases) {
        ScreenModel model;
        Canvas ticked;
        Canvas whole;
        FirstOfTwoFrames(c.fill, model, ticked, whole);
        ASSERT_TRUE(CurrentWidgetFrame().wholeMoves) << c.name;
        StillLayer still;
        for (double t : {2.9, 4.35}) {
            model.time = t;
            PaintTickOverStill(ticked, model, nullptr, still);
            ASSERT_TRUE(still.Ready(1000, 640)) << c.name;
            PaintPage(whole, model, nullptr);
            EXPECT_LE(LargestDifference(ticked, whole), 3) << c.name << " at " << t;
        }
    }
    CurrentWidgetFrame() = WidgetFrame{};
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

// What a tick repaints is what changed: painting only the moving parts of the last frame over it
// gives, pixel for pixel, the whole frame of the new time.
TEST(RepaintAreaTest, RepaintingTheMovingPartsShowsWhatAWholeFrameShows) {
    screens::InstallProductsScreen();
    screens::InstallSignInScreen();
    screens::InstallLinuxServersDialog();
    auto products = [](ScreenModel& m) {
        m.screen = Screen::Products;
        m.rows.resize(2);
        m.rows[0].name = L"Brenvik Core";
        m.rows[0].stateText = L"Running";
        m.rows[0].stateKind = 5;
        m.rows[1].name = L"Brenvik Desk";
        m.selectedRow = 1;
        m.statusText = L"2 products on the production channel";
    };
    struct Case {
        const char* name;
        std::function<void(ScreenModel&)> fill;
        bool wholeMoves;
    };
    const Case cases[] = {
        {"products", products, false},
        {"products, busy",
         [&products](ScreenModel& m) {
             products(m);
             m.busy = true;
             m.progress = -1;
             m.progressText = L"Installing";
         },
         false},
        {"products under a dialog",
         [&products](ScreenModel& m) {
             products(m);
             m.dialog = screens::Dialog::RemoveProduct;
             m.dialogSubject = L"Brenvik Desk";
         },
         false},
        {"products under the Linux servers' progress",
         [&products](ScreenModel& m) {
             products(m);
             m.dialog = screens::Dialog::LinuxServers;
             m.linuxView = 3;
             m.serverHost = L"192.0.2.7";
             m.linuxSteps = {{L"Connecting", ProgressStep::Done}, {L"Installing", ProgressStep::Running}};
             m.linuxProgress = -1;
         },
         false},
        {"sign-in", [](ScreenModel& m) { m.screen = Screen::SignIn; }, true},
    };
    SetScale(1.0);
    for (const Case& c : cases) {
        ScreenModel model;
        Canvas ticked;
        Canvas whole;
        FirstOfTwoFrames(c.fill, model, ticked, whole);
        const WidgetFrame& frame = CurrentWidgetFrame();
        EXPECT_EQ(frame.wholeMoves, c.wholeMoves) << c.name;
        const std::vector<DeviceRect> areas =
            frame.wholeMoves ? std::vector<DeviceRect>{{0, 0, 1000, 640}} : frame.moving;
        ASSERT_FALSE(areas.empty()) << c.name;
        std::int32_t pixels = 0;
        for (const DeviceRect& area : areas) {
            pixels += (area.right - area.left) * (area.bottom - area.top);
        }
        if (!c.wholeMoves) {
            EXPECT_LT(pixels, 1000 * 640 / 4) << c.name;
        }
        model.time = 2.9;
        for (const DeviceRect& area : areas) {
            PaintPage(ticked, model, nullptr, area);
        }
        PaintPage(whole, model, nullptr);
        EXPECT_EQ(std::memcmp(ticked.pixels, whole.pixels, std::size_t{1000} * 640 * 4), 0) << c.name;
    }
    CurrentWidgetFrame() = WidgetFrame{};
}

}  // namespace
}  // namespace nv
