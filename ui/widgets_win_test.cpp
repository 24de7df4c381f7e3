/*
 * Checks the widgets that carry text by painting them through GDI and reading back pixels, hit
 * regions and field rectangles. Many tests pass an empty text so that glyphs cannot cover the
 * pixel sampled, or compare whole pictures, which avoids depending on the exact shape of letters.
 * Widgets read the hover, pressed and focus ids from the shared frame, so a test sets them after
 * Reset and before painting. The last test paints the widgets together and writes the pictures to
 * files.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testing/png_image.h"
#include "ui/canvas.h"
#include "ui/press_ids.h"
#include "ui/widgets.h"

namespace nv {
namespace {

constexpr Colour kBlack = 0xff000000;

// A dark canvas at a scale with an empty frame; the frame and scale are put back afterwards.
class WidgetsWinTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { CurrentWidgetFrame() = WidgetFrame{}; }

    // Called between paints within a test as well as from SetUp. It clears the ids along with the
    // pixels, so hover and press must be set again afterwards. It returns void because ASSERT_TRUE
    // needs that.
    void Reset() {
        ASSERT_TRUE(canvas.Resize(400, 120));
        canvas.FillAll(kBlack);
        CurrentWidgetFrame() = WidgetFrame{};
    }
    std::uint32_t At(std::int32_t x, std::int32_t y) { return canvas.Row(y)[x]; }
    std::vector<std::uint32_t> Pixels() {
        return {canvas.pixels, canvas.pixels + canvas.width * canvas.height};
    }
    // A reference to the live frame's list, so what it shows changes with later paints and resets.
    const std::vector<HitRegion>& Regions() { return CurrentWidgetFrame().regions.Regions(); }

    ScaleScope scale{1.0};
    Canvas canvas;
};

TEST_F(WidgetsWinTest, EnabledButtonsHaveRegionsDisabledOnesNone) {
    // The expected region below has id 17, the number behind PressId::DialogPrimary.
    canvas.DrawButton(PressId::DialogPrimary, 200, 40, 120, 36, L"Install", ButtonPrimary, true, 14);
    canvas.DrawButton(PressId::DialogSecond, 60, 40, 120, 36, L"Cancel", ButtonSecondary, false, 14);
    EXPECT_EQ(Regions(), (std::vector<HitRegion>{{17, {200, 40, 320, 76}}}));
    // This point lies inside the disabled button, which spans 60 to 180 across, and still hits
    // nothing.
    EXPECT_EQ(HitTest(100, 50), 0);
    EXPECT_EQ(HitTest(250, 50), 17);
}

TEST_F(WidgetsWinTest, DisabledPrimaryKeepsFadedFillAndGlowAndIgnoresTheMouse) {
    canvas.DrawButton(17, 100, 40, 120, 36, L"", ButtonPrimary, true, 14);
    // This pixel is just inside the left edge, clear of the border line, and shows the gradient
    // near its blue end.
    const std::uint32_t fill = At(104, 58);
    const std::uint32_t glow = At(96, 58);  // 4 units outside the left edge
    Reset();
    // The mouse is placed on the button and held, the state that would tint an enabled one.
    CurrentWidgetFrame().hoverId = 17;
    CurrentWidgetFrame().pressedId = 17;
    canvas.DrawButton(17, 100, 40, 120, 36, L"", ButtonPrimary, false, 14);
    EXPECT_TRUE(Regions().empty());
    const std::uint32_t fadedFill = At(104, 58);
    const std::uint32_t fadedGlow = At(96, 58);
    // Both colours are blues over black, so fading to 0.45 shows as a lower blue channel that does
    // not reach 0.
    EXPECT_LT(fadedFill & 0xff, fill & 0xff);
    EXPECT_GT(fadedFill & 0xff, 0u);
    EXPECT_LT(fadedGlow & 0xff, glow & 0xff);
    EXPECT_GT(fadedGlow & 0xff, 0u);  // the glow stays, faded

    // No hover overlay on the disabled button although the mouse is on it.
    Reset();
    canvas.DrawButton(17, 100, 40, 120, 36, L"", ButtonPrimary, false, 14);
    EXPECT_EQ(At(104, 58), fadedFill);
}

TEST_F(WidgetsWinTest, HoverAndPressOverlaysFollowTheMouse) {
    // Paints the same button from a clean canvas for each pair of ids and returns one pixel of its
    // fill, so any difference comes from the mouse state.
    auto paint = [&](std::int32_t hover, std::int32_t pressed) {
        Reset();
        CurrentWidgetFrame().hoverId = hover;
        CurrentWidgetFrame().pressedId = pressed;
        canvas.DrawButton(10, 100, 40, 120, 36, L"", ButtonSecondary, true, 14);
        return At(110, 58);
    };
    const std::uint32_t plain = paint(0, 0);
    const std::uint32_t hovered = paint(10, 0);
    const std::uint32_t pressed = paint(10, 10);
    const std::uint32_t movedOff = paint(11, 10);  // pressed on it, then the mouse left it
    EXPECT_NE(hovered, plain);
    EXPECT_NE(pressed, hovered);
    // The fill's blue is 66 and the overlay's 255: at 0.12 that blends to about 89, at 0.22 to
    // about 108.
    EXPECT_GT(pressed & 0xff, hovered & 0xff);  // 0.22 of light blue over 0.12
    EXPECT_EQ(movedOff, plain);
}

TEST_F(WidgetsWinTest, TextFieldRecordsItsEditRectangle) {
    for (double s : {1.0, 1.5}) {
        // Each pass sets its own scale over the fixture's, and it ends with the pass, so the paint
        // after the loop is at scale 1 again.
        ScaleScope at(s);
        CurrentWidgetFrame() = WidgetFrame{};
        canvas.DrawTextField(PressId::PasswordField, 20, 30, 200, 40, L"", L"Password", true, 30, false);
        // The same sum as in DrawTextField, because the font's height is not a fixed number the
        // test could state.
        const double lh = std::ceil(MeasureText(L"Ag", FontSpec{14, 400, false}, 0).height / s);
        const double ty = 30 + (40 - lh) / 2;
        ASSERT_EQ(CurrentWidgetFrame().fieldRects.count(6), 1u);
        // Left is 20 + 12 = 32. Right is 20 + 200 - 10 - 30 = 180, the 30 being the reserve passed
        // above.
        EXPECT_EQ(CurrentWidgetFrame().fieldRects[6],
                  (DeviceRect{static_cast<std::int32_t>(std::lround(32 * s)),
                              static_cast<std::int32_t>(std::lround(ty * s)),
                              static_cast<std::int32_t>(std::lround(180 * s)),
                              static_cast<std::int32_t>(std::lround((ty + lh) * s))}))
            << s;
        EXPECT_EQ(Regions().size(), 1u);
        EXPECT_EQ(Regions()[0].id, 6);
    }
    // A second field of the same id this frame overwrites the rectangle.
    canvas.DrawTextField(PressId::PasswordField, 20, 80, 200, 40, L"", L"Password", true, 0, false);
    EXPECT_EQ(CurrentWidgetFrame().fieldRects.size(), 1u);
    // The old rectangle's top was at most 50 x 1.5 = 75, so a top beyond 80 must come from the
    // second field.
    EXPECT_GT(CurrentWidgetFrame().fieldRects[6].top, 80);
}

TEST_F(WidgetsWinTest, SecretFieldPaintsCirclesOnlyWhenAskedAndPlaceholderAlways) {
    // The field is empty of focus and hover in each paint, so two pictures differ only through the
    // text shown.
    auto paint = [&](std::wstring_view value, bool secret, bool paintValue) {
        Reset();
        canvas.DrawTextField(27, 20, 30, 300, 40, value, L"Activation password", secret, 0, paintValue);
        return Pixels();
    };
    // Three circles painted as a plain value are the reference for what a secret of three
    // characters must look like.
    const auto circles = paint(L"\u25CF\u25CF\u25CF", false, true);
    EXPECT_EQ(paint(L"abc", true, true), circles);
    EXPECT_NE(paint(L"abc", false, true), circles);  // the plain value is not hidden
    const auto hidden = paint(L"abc", true, false);
    EXPECT_NE(hidden, circles);
    // Two different values of the same length give one picture, so neither characters nor circles
    // were painted.
    EXPECT_EQ(paint(L"xyz", true, false), hidden);  // no trace of the value at all

    const auto placeholder = paint(L"", true, false);
    // For an empty value the paintValue flag makes no difference; the placeholder is shown both
    // times.
    EXPECT_EQ(paint(L"", true, true), placeholder);
    EXPECT_NE(placeholder, hidden);
}

TEST_F(WidgetsWinTest, PillWidthIsTextPlusPaddingPlusDotRoom) {
    for (double s : {1.0, 1.5}) {
        ScaleScope at(s);
        // Rounded up to a whole number of logical units, which is what lets the sums below be
        // compared exactly.
        const double text = std::ceil(MeasureText(L"Running", FontSpec{12.5, 600, false}, 0).width / s);
        EXPECT_EQ(canvas.DrawPill(10, 10, L"Running", palette::PillNeutral, palette::PillNeutralText, 0),
                  text + 22);
        // The 36 is 22 of padding and 14 for the dot.
        EXPECT_EQ(canvas.DrawPill(10, 50, L"Running", palette::PillNeutral, palette::PillNeutralText,
                                  palette::DotRunning),
                  text + 36);
        // Guards the two checks above, which would also hold if the text measured as nothing.
        EXPECT_GT(text, 20);
    }
}

TEST_F(WidgetsWinTest, SegmentFillsWhenSelectedOrHovered) {
    // With no text, the middle pixel of each segment shows its fill or the canvas behind it.
    canvas.DrawSegment(PressId::ChannelProduction, 20, 20, 100, 30, L"", true);
    canvas.DrawSegment(PressId::ChannelPrerelease, 130, 20, 100, 30, L"", false);
    EXPECT_EQ(At(70, 35), palette::Blue);
    // A segment neither selected nor hovered paints no background, so whatever lies behind it
    // stays visible.
    EXPECT_EQ(At(180, 35), kBlack);
    EXPECT_EQ(Regions().size(), 2u);
    // The id is set after the first paint, since a segment looks at the hover id at the moment it
    // is painted.
    CurrentWidgetFrame().hoverId = PressId::ChannelPrerelease;
    canvas.DrawSegment(PressId::ChannelPrerelease, 130, 20, 100, 30, L"", false);
    EXPECT_EQ(At(180, 35), palette::SecondaryButton);
}

TEST_F(WidgetsWinTest, MeasurePassRecordsNothingButMeasuringStillAnswers) {
    const auto before = Pixels();
    // Declared outside the block so that the measured height can be checked once the scope has
    // ended.
    TextSize measured;
    {
        MeasureScope measuring;
        canvas.DrawButton(17, 10, 10, 100, 36, L"OK", ButtonPrimary, true, 14);
        canvas.DrawTextField(34, 10, 60, 200, 40, L"host", L"Server", false, 0, true);
        canvas.DrawSegment(59, 220, 10, 100, 30, L"This computer only", true);
        canvas.DrawLabel(L"Label", 10, 10, 100, 20, palette::BodyText, 14, 400, TextVCentre, 1);
        // The result must exceed the padding of 22, which shows that the text was really measured
        // although nothing is drawn.
        EXPECT_GT(canvas.DrawPill(10, 10, L"Installed", palette::PillSuccess, palette::PillSuccessText, 0),
                  22);
        measured = MeasureText(L"Ag", FontSpec{14, 400, false}, 0);
    }
    EXPECT_EQ(Pixels(), before);
    EXPECT_TRUE(Regions().empty());
    // DrawTextField leaves the field map alone while measuring, so a measuring pass cannot place
    // an edit rectangle.
    EXPECT_TRUE(CurrentWidgetFrame().fieldRects.empty());
    EXPECT_GT(measured.height, 0);
}

// The widgets side by side at both scales the window uses most, kept as pictures for a person to
// look at beside the rendered screens.
TEST_F(WidgetsWinTest, GalleryAtBothScales) {
    for (double s : {1.0, 1.5}) {
        ScaleScope at(s);
        Canvas page;
        // The page is 520 x 330 logical units, so 780 x 495 pixels at scale 1.5.
        ASSERT_TRUE(page.Resize(static_cast<std::int32_t>(520 * s), static_cast<std::int32_t>(330 * s)));
        page.FillAll(palette::ProductsBackground);
        CurrentWidgetFrame() = WidgetFrame{};
        // Button 18 is shown hovered and text field 34 focused, so both states appear in the
        // picture.
        CurrentWidgetFrame().hoverId = 18;
        CurrentWidgetFrame().focusId = 34;
        page.DrawPanel(10, 10, 500, 310, palette::DialogCard, palette::DialogCardBorder, 12, 1);
        page.DrawButton(17, 30, 30, 110, 36, L"Install", ButtonPrimary, true, 14);
        page.DrawButton(18, 150, 30, 110, 36, L"Cancel", ButtonSecondary, true, 14);
        page.DrawButton(10, 270, 30, 110, 36, L"Uninstall", ButtonDanger, true, 14);
        page.DrawButton(11, 390, 30, 100, 36, L"Start", ButtonSuccess, true, 14);
        // The next two buttons are disabled, one with a glow and one with a border, to show both
        // faded.
        page.DrawButton(9, 30, 80, 110, 36, L"Update", ButtonPrimary, false, 14);
        page.DrawButton(12, 150, 80, 110, 36, L"Stop", ButtonSecondary, false, 14);
        page.DrawButton(3, 270, 80, 40, 40, L"", ButtonGhost, true, 14);
        // The glyph is centred on the ghost button above: 270 + 20 and 80 + 20.
        page.DrawCloseGlyph(290, 100, 11);
        page.DrawTextField(34, 30, 130, 220, 40, L"server.example", L"Server address", false, 0, true);
        page.DrawTextField(37, 260, 130, 230, 40, L"secret", L"Password", true, 0, true);
        page.DrawTextField(35, 30, 180, 130, 40, L"", L"ssh port", false, 0, true);
        page.DrawToggle(22, 172, 190, true);
        page.DrawToggle(23, 218, 190, false);
        // The channel choice as the products screen shows it: two segments in their tray.
        page.DrawPanel(272, 182, 218, 36, palette::PageCard, palette::PanelBorder, 8, 1);
        // The segments sit 3 units inside the tray with 4 between them: 275 + 104 + 4 = 383, and
        // 383 + 104 + 3 = 490, the tray's right edge.
        page.DrawSegment(14, 275, 185, 104, 30, L"Production", true);
        page.DrawSegment(15, 383, 185, 104, 30, L"Pre-release", false);
        double x = 30;
        // Each pill returns its width, and 8 is added as the gap, so the row adjusts itself to the
        // measured texts.
        x += page.DrawPill(x, 235, L"Installed", palette::PillSuccess, palette::PillSuccessText, 0) + 8;
        x += page.DrawPill(x, 235, L"Running", palette::PillNeutral, palette::PillNeutralText,
                           palette::DotRunning) +
             8;
        x += page.DrawPill(x, 235, L"Update", palette::PillInfo, palette::PillInfoText, 0) + 8;
        page.DrawPill(x, 235, L"Failed", palette::PillError, palette::PillErrorText, 0);
        // One bar is caught in mid-sweep at a fixed time and the other is empty with animations
        // off, so the pictures do not depend on the clock.
        page.DrawProgressBar(30, 275, 460, 8, 0.6, 0.7, false);
        page.DrawProgressBar(30, 295, 460, 8, 0, 0, true);
        page.DrawLabel(L"Muted label with an ellipsis that runs on", 370, 235, 120, 24, palette::MutedText,
                       13, 400, TextVCentre | TextEllipsis, 1);
        EXPECT_FALSE(CurrentWidgetFrame().regions.Regions().empty());
        // The scale is part of the file name, so the second pass does not overwrite the first
        // picture.
        EXPECT_TRUE(WritePngFile(ScreensFolder() + "widgets-" + (s == 1.0 ? "1.0" : "1.5") + ".png",
                                 page.width, page.height, page.pixels));
    }
}

}  // namespace
}  // namespace nv
