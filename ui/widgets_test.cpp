/*
 * Checks the text-free widgets by painting on a small black canvas and reading single pixels back,
 * and checks the button look and progress width as plain values. The fixture holds scale 1 and
 * gives each of its tests a fresh frame, since hover, focus and regions live in the shared current
 * frame. At scale 1 a logical unit is one pixel, so the coordinates passed to a widget are also
 * those sampled. Where a test compares whole pictures, it takes copies with Pixels before painting
 * again.
 */
#include "ui/widgets.h"

#include <gtest/gtest.h>

#include <vector>

#include "ui/canvas.h"

namespace nv {
namespace {

constexpr Colour kBlack = 0xff000000;

// Each colour channel within a few steps: edges are anti-aliased, so an outline pixel is almost
// but not always exactly its colour.
::testing::AssertionResult Near(std::uint32_t pixel, Colour colour) {
    // Blue, green and red are compared; the alpha byte at shift 24 is left out.
    for (int shift : {0, 8, 16}) {
        const int a = static_cast<int>((pixel >> shift) & 0xff);
        const int b = static_cast<int>((colour >> shift) & 0xff);
        if (a - b > 6 || b - a > 6) {
            return ::testing::AssertionFailure() << std::hex << pixel << " is not near " << colour;
        }
    }
    return ::testing::AssertionSuccess();
}

// A black canvas at scale 1 with an empty frame; the frame and scale are put back afterwards.
class WidgetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The canvas needs its pixels before FillAll can paint them, and a fatal failure here
        // keeps the test body from running.
        ASSERT_TRUE(canvas.Resize(240, 80));
        canvas.FillAll(kBlack);
        CurrentWidgetFrame() = WidgetFrame{};
    }
    // The frame outlives the fixture, so ids and regions left in it would reach the next test.
    void TearDown() override { CurrentWidgetFrame() = WidgetFrame{}; }

    std::uint32_t At(std::int32_t x, std::int32_t y) { return canvas.Row(y)[x]; }
    std::vector<std::uint32_t> Pixels() {
        // This returns a copy, so a picture kept from one paint is not changed by the next.
        return {canvas.pixels, canvas.pixels + canvas.width * canvas.height};
    }

    // As a member, the scale holds from before SetUp until after TearDown.
    ScaleScope scale{1.0};
    Canvas canvas;
};

TEST(ButtonLookTest, StylesGiveTheirColours) {
    WidgetFrame frame;
    // One row for each style, and a last one with style 7, which no enumerator has, to show that
    // unknown values fall back to the secondary look.
    struct Case {
        std::int32_t style;
        bool filled, gradient, glow;
        Colour fill, border, text;
        std::int32_t weight;
    } cases[] = {
        {ButtonPrimary, true, true, true, palette::Blue, 0, palette::White, 600},
        {ButtonSuccess, true, false, false, palette::SuccessButton, 0, palette::Success, 400},
        {ButtonDanger, true, false, false, palette::DangerButton, 0, palette::DangerText, 400},
        {ButtonGhost, false, false, false, 0, 0, palette::ButtonText, 400},
        {ButtonSecondary, true, false, false, palette::SecondaryButton, palette::SecondaryBorder,
         palette::ButtonText, 400},
        {7, true, false, false, palette::SecondaryButton, palette::SecondaryBorder, palette::ButtonText, 400},
    };
    for (const auto& c : cases) {
        const ButtonLook look = LookOfButton(17, c.style, true, frame);
        EXPECT_EQ(look.filled, c.filled) << c.style;
        EXPECT_EQ(look.gradient, c.gradient) << c.style;
        EXPECT_EQ(look.glow, c.glow) << c.style;
        EXPECT_EQ(look.border, c.border) << c.style;
        EXPECT_EQ(look.text, c.text) << c.style;
        EXPECT_EQ(look.weight, c.weight) << c.style;
        // The fill of an unfilled button is not painted, so its value is not part of what is
        // promised.
        if (c.filled) {
            EXPECT_EQ(look.fill, c.fill) << c.style;
        }
    }
    // The other styles repeat their fill in fill2; the primary one needs a second colour for its
    // gradient.
    EXPECT_EQ(LookOfButton(17, ButtonPrimary, true, frame).fill2, palette::LightBlue);
}

TEST(ButtonLookTest, HoverPressAndFocusFollowTheFrameOnlyWhenEnabled) {
    WidgetFrame frame;
    frame.hoverId = 17;
    frame.pressedId = 17;
    frame.focusId = 17;
    ButtonLook look = LookOfButton(17, ButtonPrimary, true, frame);
    EXPECT_TRUE(look.hovered && look.pressed && look.focused);
    EXPECT_EQ(look.opacity, 1.0);

    // The frame still names 17 in all three ids, so the change of look comes from the enabled flag
    // alone.
    look = LookOfButton(17, ButtonPrimary, false, frame);
    EXPECT_FALSE(look.hovered || look.pressed || look.focused);
    EXPECT_EQ(look.opacity, 0.45);
    EXPECT_TRUE(look.glow);  // a disabled primary button keeps its glow, faded

    // Pressed on it but the mouse has moved off: no pressed look.
    frame.hoverId = 18;
    // The pressed id is still 17 here and only the hover has gone to 18, as when the button is
    // held and the mouse dragged away.
    look = LookOfButton(17, ButtonSecondary, true, frame);
    EXPECT_FALSE(look.hovered || look.pressed);
}

TEST_F(WidgetsTest, ButtonGlowIsFullInsideAndGoneBeyondHalfItsWidth) {
    // A 40 x 20 button at (30, 20): its middle row is y = 29..30, its left edge x = 30.
    DrawButtonGlow(canvas, 30, 20, 40, 20, 1.0);
    // The centre of pixel 36 is at 36.5, past the 5.4 units where the glow is full. Over black the
    // blue is trunc(0.55 x 255 + 0.5) = 140.
    EXPECT_EQ(At(36, 29) & 0xff, 140u);  // 6.5 inside the edge: 0.55 of light blue's full blue
    // The centre is at 24.5, so (5.5 + 5.4) / 10.8 is just over 1 and is clamped to no glow; one
    // pixel nearer it is 0.92 and a little remains.
    EXPECT_EQ(At(24, 29), kBlack);       // 5.5 outside: nothing
    EXPECT_NE(At(25, 29), kBlack);       // 4.5 outside: a trace
    EXPECT_EQ(At(5, 5), kBlack);

    canvas.FillAll(kBlack);
    DrawButtonGlow(canvas, 30, 20, 40, 20, 0.45);  // a disabled button's glow
    EXPECT_EQ(At(36, 29) & 0xff, 63u);             // trunc(0.55 x 0.45 x 255 + 0.5)
}

TEST_F(WidgetsTest, ToggleRegistersItsRegionAndShowsItsState) {
    // The knobX field is the knob's centre from the toggle's left edge, and focus is last so that
    // rows without it default to 0.
    struct Case {
        bool on;
        std::int32_t hover;
        Colour border, knob, track;
        std::int32_t knobX;
        std::int32_t focus = 0;
    } cases[] = {
        {true, 0, palette::ToggleOn, palette::DarkKnob, palette::ToggleOn, 28},
        {false, 0, palette::SecondaryBorder, palette::MutedText, palette::Track, 10},
        {false, 22, palette::Accent, palette::MutedText, palette::Track, 10},
        {true, 22, palette::Accent, palette::DarkKnob, palette::ToggleOn, 28},
        {false, 0, palette::Accent, palette::MutedText, palette::Track, 10, 22},  // the keyboard is on it
    };
    for (const auto& c : cases) {
        canvas.FillAll(kBlack);
        // Each case starts from an empty frame, so the region list compared below holds just this
        // toggle's entry.
        CurrentWidgetFrame() = WidgetFrame{};
        CurrentWidgetFrame().hoverId = c.hover;
        CurrentWidgetFrame().focusId = c.focus;
        canvas.DrawToggle(22, 100, 30, c.on);
        // The halo covers x = 97 to 100, left of the track, so pixel 98 changes only when the
        // toggle has the focus.
        EXPECT_EQ(At(98, 40) != kBlack, c.focus == 22) << "the focus halo outside the track";
        EXPECT_EQ(CurrentWidgetFrame().regions.Regions(), (std::vector<HitRegion>{{22, {100, 30, 138, 50}}}));
        EXPECT_TRUE(Near(At(100, 40), c.border)) << c.on << c.hover;
        EXPECT_TRUE(Near(At(100 + c.knobX, 40), c.knob)) << c.on << c.hover;
        // With the knob at 128 it covers 121 to 135, and at 110 it covers 103 to 117, so 108 and
        // 128 each show bare track.
        const std::int32_t otherSide = c.on ? 108 : 128;  // the track where the knob is not
        EXPECT_TRUE(Near(At(otherSide, 40), c.track)) << c.on << c.hover;
    }
}

TEST_F(WidgetsTest, ProgressFillNeverNarrowerThanTheBarIsHigh) {
    // An empty bar and a negative fraction both fall back to the height, while 1.5 is clamped to
    // the full width.
    EXPECT_EQ(ProgressFillWidth(200, 10, 0), 10);
    EXPECT_EQ(ProgressFillWidth(200, 10, -3), 10);
    EXPECT_EQ(ProgressFillWidth(200, 10, 0.5), 100);
    EXPECT_EQ(ProgressFillWidth(200, 10, 1.5), 200);

    canvas.DrawProgressBar(10, 10, 200, 10, 0, 0, true);
    // The fill of the empty bar spans x = 10 to 20, so 15 lies in it and 100 is track.
    EXPECT_NE(At(15, 15), palette::Track);  // the rounded end of an empty bar is filled
    EXPECT_EQ(At(100, 15), palette::Track);

    canvas.DrawProgressBar(10, 40, 200, 10, 1.5, 0, true);
    // A fraction of 1.5 fills the bar to its end at x = 210, so 205 is no longer track, and the
    // pixel stays opaque.
    EXPECT_NE(At(205, 45), palette::Track);
    EXPECT_EQ(At(205, 45) >> 24, 0xffu);
}

TEST_F(WidgetsTest, ProgressShimmerMovesOnlyWithAnimations) {
    // Times 0.3 and 2.1 give the sweep different phases, 0.3 / 1.6 = 0.19 and 2.1 / 1.6 = 1.31.
    // With animations off the pictures must still match.
    canvas.DrawProgressBar(10, 10, 200, 10, 0.8, 0.3, true);
    const auto still = Pixels();
    canvas.FillAll(kBlack);
    canvas.DrawProgressBar(10, 10, 200, 10, 0.8, 2.1, true);
    EXPECT_EQ(Pixels(), still);

    canvas.FillAll(kBlack);
    canvas.DrawProgressBar(10, 10, 200, 10, 0.8, 0.3, false);
    const auto early = Pixels();
    EXPECT_NE(early, still);  // the shimmer brightens part of the fill
    canvas.FillAll(kBlack);
    canvas.DrawProgressBar(10, 10, 200, 10, 0.8, 2.1, false);
    // The fill is 160 wide and the light 60, so there are 100 units of travel for the two times to
    // differ in.
    EXPECT_NE(Pixels(), early);
}

TEST_F(WidgetsTest, PanelBorderOnlyWhenItHasAlpha) {
    // The border is white with zero alpha, so a test on the colour being non-zero would wrongly
    // paint it. Radius 0 keeps the edge pixels exact.
    canvas.DrawPanel(20, 20, 60, 40, palette::PageCard, 0x00ffffff, 0, 1);
    EXPECT_EQ(At(20, 40), palette::PageCard);
    canvas.DrawPanel(20, 20, 60, 40, palette::PageCard, palette::PanelBorder, 0, 1);
    EXPECT_EQ(At(20, 40), palette::PanelBorder);
    EXPECT_EQ(At(50, 40), palette::PageCard);
}

TEST_F(WidgetsTest, CloseGlyphCrossesAtItsCentre) {
    // The arms run from 44.5 to 55.5 across and from 34.5 to 45.5 down.
    canvas.DrawCloseGlyph(50, 40, 11);
    EXPECT_NE(At(50, 40), kBlack);
    EXPECT_NE(At(46, 36), kBlack);  // on the falling diagonal
    EXPECT_NE(At(53, 36), kBlack);  // on the rising one
    // This pixel's centre is (0.5, -4.5) from the middle, at least 2.8 units from either arm, and
    // the lines reach only 0.8 to each side.
    EXPECT_EQ(At(50, 35), kBlack);  // between the arms
    EXPECT_EQ(At(70, 40), kBlack);
}

TEST_F(WidgetsTest, MeasurePassDrawsAndRecordsNothing) {
    const auto before = Pixels();
    {
        // The scope ends before the checks, so measuring is switched off again when the results
        // are read.
        MeasureScope measuring;
        canvas.DrawToggle(22, 10, 10, true);
        canvas.DrawPanel(10, 10, 50, 50, palette::PageCard, palette::PanelBorder, 8, 1);
        canvas.DrawProgressBar(10, 10, 100, 8, 0.5, 1, false);
        canvas.DrawCloseGlyph(30, 30, 11);
        DrawButtonGlow(canvas, 10, 10, 50, 20, 1);
        AddHitRegion(3, 0, 0, 10, 10);
    }
    EXPECT_EQ(Pixels(), before);
    EXPECT_TRUE(CurrentWidgetFrame().regions.Regions().empty());
}

TEST_F(WidgetsTest, RegionsAreRoundedFromLogicalUnitsAtTheScale) {
    // This replaces the fixture's scale of 1 until the end of the test.
    ScaleScope larger(1.5);
    AddHitRegion(9, 10.1, 20, 30, 10);  // 15.15 .. 60.15 across, 30 .. 45 down
    AddHitRegion(0, 0, 0, 100, 100);    // id 0: never
    EXPECT_EQ(CurrentWidgetFrame().regions.Regions(), (std::vector<HitRegion>{{9, {15, 30, 60, 45}}}));
    // HitTest takes device pixels. The left and top edges belong to the region and the right edge
    // does not, so neighbours that share an edge do not both answer.
    EXPECT_EQ(HitTest(15, 30), 9);
    EXPECT_EQ(HitTest(60, 30), 0);

    // The removal screen's scrolled list: rows cut at the viewport, rows outside it dropped.
    CurrentWidgetFrame().regions.SetViewport({200, 100, 800, 500});
    // Dividing by 1.5 cancels the scale, so the numbers above the line are device pixels: 80 to
    // 120 is cut to 100 to 120.
    AddHitRegion(1000, 200, 80 / 1.5, 100, 40 / 1.5);  // device rows 80 .. 120
    AddHitRegion(1001, 200, 510 / 1.5, 100, 20);       // wholly below the viewport
    const auto& regions = CurrentWidgetFrame().regions.Regions();
    // Region 9 lies outside the viewport but stays, because the viewport cuts regions added after
    // it is set.
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[1].id, 1000);
    EXPECT_EQ(regions[1].rect.top, 100);
    EXPECT_EQ(regions[1].rect.bottom, 120);
}

}  // namespace
}  // namespace nv
