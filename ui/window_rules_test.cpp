#include "ui/window_rules.h"

#include <gtest/gtest.h>

#include "ui/press_ids.h"

namespace nv {
namespace {

TEST(WindowRulesTest, FitsTheMonitorAndCentresInItsWorkArea) {
    struct Case {
        double dpi;
        std::optional<WorkArea> work;
        double scale;
        std::int32_t x, y, w, h;
    };
    const Case cases[] = {
        {96, WorkArea{0, 0, 1920, 1040}, 1.0, 460, 200, 1000, 640},
        {144, WorkArea{0, 0, 1920, 1040}, 1.5, 210, 40, 1500, 960},
        {192, WorkArea{0, 0, 1920, 1040}, 1.625, 147, 0, 1625, 1040},  // the height limits it
        {96, WorkArea{0, 0, 400, 300}, 0.5, 0, 0, 500, 320},  // never below half: clamped to the left
        {96, WorkArea{1920, 0, 3200, 1000}, 1.0, 2060, 180, 1000, 640},  // a second monitor
        {120, std::nullopt, 1.25, 0, 0, 1250, 800},                      // monitor unknown
        {96, WorkArea{0, 0, 0, 900}, 1.0, 0, 130, 1000, 640},  // a width that is not positive is left out
    };
    for (const Case& c : cases) {
        const WindowFit fit = FitAtCreation(c.dpi, c.work);
        EXPECT_DOUBLE_EQ(fit.scale, c.scale) << c.dpi;
        EXPECT_EQ(fit.x, c.x) << c.dpi;
        EXPECT_EQ(fit.y, c.y) << c.dpi;
        EXPECT_EQ(fit.width, c.w) << c.dpi;
        EXPECT_EQ(fit.height, c.h) << c.dpi;
    }
}

TEST(WindowRulesTest, ARefitKeepsTheCornerAsFarAsItFits) {
    const WorkArea work{0, 0, 1280, 800};
    const WindowFit stays = Refit(96, work, 100, 50);
    EXPECT_EQ(stays.x, 100);
    EXPECT_EQ(stays.y, 50);
    // The work area shrank: the window moves back inside and scales down.
    const WindowFit moved = Refit(96, WorkArea{0, 0, 900, 600}, 300, 200);
    EXPECT_DOUBLE_EQ(moved.scale, 0.9);
    EXPECT_EQ(moved.width, 900);
    EXPECT_EQ(moved.height, 576);
    EXPECT_EQ(moved.x, 0);
    EXPECT_EQ(moved.y, 24);
}

TEST(WindowRulesTest, KeysStandForPresses) {
    using screens::Dialog;
    struct Case {
        std::uint32_t key;
        Screen screen;
        Dialog dialog;
        std::int32_t press;
    };
    const Case cases[] = {
        {kKeyEscape, Screen::SignIn, Dialog::None, PressId::Close},
        {kKeyEscape, Screen::SignIn, Dialog::RemoveProduct, PressId::DialogSecond},
        {kKeyEnter, Screen::Products, Dialog::None, PressId::None},
        {kKeyEnter, Screen::Removal, Dialog::None, PressId::None},
        {kKeyEnter, Screen::Products, Dialog::ConfirmOlderVersion, PressId::DialogSecond},
        {kKeyEnter, Screen::Products, Dialog::RemoveProduct, PressId::DialogPrimary},
        {kKeyEnter, Screen::Keep, Dialog::None, PressId::Keep},
        {kKeyEnter, Screen::SignIn, Dialog::None, PressId::SignIn},
        {kKeyEnter, static_cast<Screen>(77), Dialog::None, PressId::None},  // paints the products screen
        {'A', Screen::SignIn, Dialog::None, PressId::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeyPress(c.key, c.screen, c.dialog), c.press)
            << c.key << " " << static_cast<int>(c.screen) << " " << static_cast<int>(c.dialog);
    }
}

TEST(WindowRulesTest, AClickFiresOnlyWhereItBeganAndNeverOnAField) {
    EXPECT_EQ(ClickPress(9, 9), 9);
    EXPECT_EQ(ClickPress(9, 10), 0);  // started on one region, ended on another
    EXPECT_EQ(ClickPress(0, 0), 0);
    EXPECT_EQ(ClickPress(PressId::EmailField, PressId::EmailField), 0);
}

TEST(WindowRulesTest, TheProductsScreenDragsOnlyByItsTopBand) {
    EXPECT_TRUE(DragsWindow(Screen::Products, false, 37, 1.0, false));
    EXPECT_FALSE(DragsWindow(Screen::Products, false, 38, 1.0, false));
    EXPECT_TRUE(DragsWindow(Screen::Products, false, 56, 1.5, false));  // trunc(57)
    EXPECT_FALSE(DragsWindow(Screen::Products, false, 10, 1.0, true));  // a control
    EXPECT_TRUE(DragsWindow(Screen::SignIn, false, 400, 1.0, false));   // any spot that is no control
    EXPECT_FALSE(DragsWindow(Screen::SignIn, true, 400, 1.0, false));   // never while a dialog is open
}

TEST(WindowRulesTest, TheSignInPasswordIsNotBoundToTheModel) {
    ScreenModel model;
    EXPECT_EQ(FieldText(model, 5), &model.email);
    EXPECT_EQ(FieldText(model, 42), &model.doorAnnounced);
    for (std::int32_t id : {7, 34, 35, 36, 39, 40, 41}) {
        EXPECT_NE(FieldText(model, id), nullptr) << id;
    }
    for (std::int32_t id : {0, 4, 6, 8, 27, 28, 29, 37, 38, 43}) {
        EXPECT_EQ(FieldText(model, id), nullptr) << id;
    }
    for (std::int32_t id : {6, 27, 28, 29, 37}) {
        EXPECT_TRUE(IsSecretInputField(id)) << id;
    }
    EXPECT_FALSE(IsSecretInputField(5));
}

TEST(WindowRulesTest, TabMovesForwardThroughTheDrawnFieldsAndWraps) {
    const std::vector<std::int32_t> drawn = {34, 35, 36, 37};
    EXPECT_EQ(NextTabField(34, drawn), 35);
    EXPECT_EQ(NextTabField(37, drawn), 34);  // wraps from the last to the first
    EXPECT_EQ(NextTabField(0, drawn), 34);
    EXPECT_EQ(NextTabField(6, {6}), 6);  // one field keeps the focus
    EXPECT_EQ(NextTabField(6, {}), std::nullopt);
    EXPECT_EQ(NextTabField(8, {5, 6, 7, 27}), 27);
    // The form's toggles come after its fields, and Tab leaves them for the first field again.
    EXPECT_EQ(NextTabField(40, {34, 35, 36, 37, 40, 49}), 49);
    EXPECT_EQ(NextTabField(49, {34, 35, 36, 37, 40, 49}), 34);
    EXPECT_EQ(NextTabField(37, {34, 35, 36, 37, 51}), 51);
    EXPECT_EQ(NextTabField(0, {49}), 49);
    // The keep screen's toggles and the removal screen's data row are reached the same way.
    EXPECT_EQ(NextTabField(0, {22, 23}), 22);
    EXPECT_EQ(NextTabField(22, {22, 23}), 23);
    EXPECT_EQ(NextTabField(23, {22, 23}), 22);
    EXPECT_EQ(NextTabField(0, {53}), 53);
    EXPECT_EQ(NextTabField(53, {53}), 53);
}

// Space presses the toggle the keyboard is on, and nothing else.
TEST(WindowRulesTest, SpacePressesOnlyAFocusedToggleThatIsDrawn) {
    struct Case {
        std::uint32_t key;
        std::int32_t focus;
        std::vector<std::int32_t> drawn;
        std::int32_t press;
    };
    const Case cases[] = {
        {kKeySpace, PressId::LinuxKeepSudoRule, {34, 49}, PressId::LinuxKeepSudoRule},
        {kKeySpace, PressId::LinuxDeleteData, {51}, PressId::LinuxDeleteData},
        {kKeySpace, PressId::LinuxKeepSudoRule, {34}, PressId::None},  // not on this page
        {kKeySpace, PressId::ServerHostField, {34, 49}, PressId::None},
        {kKeySpace, 0, {49}, PressId::None},
        {kKeyEnter, PressId::LinuxKeepSudoRule, {49}, PressId::None},  // Enter stays the dialog's
        {kKeySpace, PressId::KeepShortcut, {22, 23}, PressId::KeepShortcut},
        {kKeySpace, PressId::KeepAutostart, {22, 23}, PressId::KeepAutostart},
        {kKeySpace, PressId::RemovalDeleteData, {53}, PressId::RemovalDeleteData},
        {kKeyEnter, PressId::KeepShortcut, {22, 23}, PressId::None},  // Enter keeps
    };
    for (const Case& c : cases)
        EXPECT_EQ(FocusedKeyPress(c.key, c.focus, c.drawn), c.press) << c.key << " " << c.focus;
}

// Only a held Enter or Esc is ignored: other keys repeat as they always do.
TEST(WindowRulesTest, HeldEnterAndEscAreIgnored) {
    constexpr std::int64_t kRepeat = 1 | (std::int64_t{1} << 30);
    EXPECT_TRUE(IsIgnoredKeyRepeat(kKeyEnter, kRepeat));
    EXPECT_TRUE(IsIgnoredKeyRepeat(kKeyEscape, kRepeat));
    EXPECT_FALSE(IsIgnoredKeyRepeat(kKeyEnter, 1));
    EXPECT_FALSE(IsIgnoredKeyRepeat(kKeyEscape, 1));
    EXPECT_FALSE(IsIgnoredKeyRepeat(kKeySpace, kRepeat));
    EXPECT_FALSE(IsIgnoredKeyRepeat('A', kRepeat));
}

// A tick repaints only while something moves where it can be seen.
TEST(WindowRulesTest, ATickRepaintsOnlyWhatMovesWhereItIsSeen) {
    struct Case {
        const char* name;
        TickFacts facts;
        TickRepaint repaint;
    };
    const Case cases[] = {
        {"animating", {true, false, true, false, true}, TickRepaint::Moving},
        {"busy, animations off", {true, false, false, true, true}, TickRepaint::Moving},
        {"minimised or hidden", {false, false, true, true, true}, TickRepaint::Stop},
        {"covered", {true, true, true, true, true}, TickRepaint::Skip},
        {"still", {true, false, false, false, true}, TickRepaint::Stop},
        {"nothing drawn moves", {true, false, true, false, false}, TickRepaint::Stop},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RepaintAtTick(c.facts), c.repaint) << c.name;
    }
}

// A touchpad's small steps add up instead of being lost to integer division.
TEST(WindowRulesTest, TheWheelKeepsFractionsOfANotch) {
    WheelScroll wheel;
    EXPECT_EQ(wheel.Add(120), -48);
    EXPECT_EQ(wheel.Add(-240), 96);
    EXPECT_EQ(wheel.Add(40), 0);
    EXPECT_EQ(wheel.Add(40), 0);
    EXPECT_EQ(wheel.Add(40), -48);
    EXPECT_EQ(wheel.Add(-60), 0);
    EXPECT_EQ(wheel.Add(-50), 0);
    EXPECT_EQ(wheel.Add(-20), 48);  // -130 in all: one notch down, 10 kept
    EXPECT_EQ(wheel.Add(-110), 48);
}

}  // namespace
}  // namespace nv
