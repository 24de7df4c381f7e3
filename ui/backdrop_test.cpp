/*
 * Checks the backdrop, light beams, card glow, accent line and logo mark by painting them onto
 * in-memory canvases and comparing pixels, and the functions behind them by their returned
 * numbers. Time is passed in as an argument, so no test waits for a clock. The backdrop layers and
 * the glow masks live in caches outside the tests: the fixture empties the mask cache before each
 * test, while rebuilds of the backdrop are counted from a reading taken after a first draw. The
 * last test writes pictures for people and checks just that the files could be written.
 */
#include "ui/backdrop.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/canvas_fixture.h"
#include "testing/png_image.h"

namespace nv {
namespace {

class BackdropTest : public CanvasTest {
protected:
    // Mask counts below are absolute, such as exactly 1 after the first request, so masks left by
    // an earlier test would break them.
    void SetUp() override {
        CanvasTest::SetUp();
        ClearGlowMasks();
    }
};

#ifdef NV_WINDOWS
// Part of the picture's file name, so that pictures from the two kinds of build don't overwrite
// each other in one folder.
constexpr const char* kBuild = "win";
#else
constexpr const char* kBuild = "host";
#endif

TEST_F(BackdropTest, TheQuarterLayerIsKeptWithinItsQuarterSecond) {
    Canvas canvas;
    Make(canvas, 1000, 640);
    canvas.DrawBackdrop(1000, 640, 1.10, false);
    const std::uint64_t builds = Backdrop().builds;
    canvas.DrawBackdrop(1000, 640, 1.20, false);
    EXPECT_EQ(Backdrop().builds, builds);
    canvas.DrawBackdrop(1000, 640, 1.25, false);
    EXPECT_EQ(Backdrop().builds, builds + 1);
    EXPECT_EQ(Backdrop().quantisedTime, 1.25);
}

TEST_F(BackdropTest, AScaleChangeRebuildsBothLayersAtTheNewSize) {
    Canvas canvas;
    Make(canvas, 1000, 640);
    canvas.DrawBackdrop(1000, 640, 2.0, false);
    const std::uint64_t builds = Backdrop().builds;
    SetScale(1.5);
    Make(canvas, 1500, 960);
    canvas.DrawBackdrop(1000, 640, 2.0, false);
    EXPECT_EQ(Backdrop().builds, builds + 1);
    // 1000 x 640 units at scale 1.5 are 1500 x 960 device pixels; a quarter of each side gives 375
    // x 240.
    EXPECT_EQ(Backdrop().quarter.width, 375);
    EXPECT_EQ(Backdrop().quarter.height, 240);
    EXPECT_EQ(Backdrop().full.width, 1500);
    EXPECT_EQ(Backdrop().full.height, 960);
    // The page is covered: no pixel keeps the canvas's fill.
    for (std::int32_t y = 0; y < 960; y += 7) {
        for (std::int32_t x = 0; x < 1500; x += 7) {
            ASSERT_NE(Rgb(canvas, x, y), 0u) << x << "," << y;
        }
    }
    EXPECT_EQ(Scale(), 1.5);  // the quarter layer's scale was put back
}

TEST_F(BackdropTest, WithAnimationsOffEveryFrameIsTheSame) {
    Canvas first;
    Make(first, 1000, 640);
    first.DrawBackdrop(1000, 640, 0, true);
    const auto still = Snapshot(first);
    for (double t : {0.3, 1.7, 93.25, 4000.0}) {
        Canvas canvas;
        // A white canvas here against the default fill of the first: equal snapshots then also
        // show that the backdrop covers whatever was there before.
        Make(canvas, 1000, 640, 0xffffffff);
        canvas.DrawBackdrop(1000, 640, t, true);
        EXPECT_EQ(Snapshot(canvas), still) << t;
    }
    Canvas moving;
    Make(moving, 1000, 640);
    moving.DrawBackdrop(1000, 640, 1.7, false);
    // The same time as in the loop, but moving. Without this, a backdrop that ignored time
    // altogether would pass.
    EXPECT_NE(Snapshot(moving), still);
}

TEST_F(BackdropTest, LightBeamsSweepOnATenSecondCycle) {
    const LightBeam& first = kLightBeams[0];                                     // phase 0
    EXPECT_EQ(LightBeamState(first, 1000, 7.0, false).intensity, 0);             // o = 0.7: dark
    EXPECT_NEAR(LightBeamState(first, 1000, 1.2, false).intensity, 0.9, 1e-12);  // o = 0.12: full
    // The sweep starts left of its resting place: -0.35 * 1.6 * 1000 = -560 units. With animations
    // off the offset is 0.
    EXPECT_NEAR(LightBeamState(first, 1000, 0, false).offset, -0.35 * 1.6 * 1000, 1e-9);
    EXPECT_EQ(LightBeamState(first, 1000, 1.2, true).intensity, 0.45);
    EXPECT_EQ(LightBeamState(kLightBeams[2], 1000, 1.2, true).intensity, 0.3);  // the narrow one
    EXPECT_EQ(LightBeamState(kLightBeams[2], 1000, 1.2, true).offset, 0);

    // While every beam is dark, the beams draw nothing at all.
    Canvas canvas;
    Make(canvas, 1000, 640);
    const auto before = Snapshot(canvas);
    canvas.DrawLightBeams(1000, 640, 7.0 + 7.5, false);  // o = 0.7 for beam 4, 0.45 for beam 1 ...
    bool anyLit = false;
    for (const LightBeam& beam : kLightBeams) {
        anyLit = anyLit || LightBeamState(beam, 1000, 14.5, false).intensity > 0.005;
    }
    // Holds in both directions: the pixels change exactly when some beam's intensity is above
    // 0.005.
    EXPECT_EQ(Snapshot(canvas) != before, anyLit);
}

TEST_F(BackdropTest, GridLinesFadeTowardTheHorizon) {
    GridFade fade = GridFadeFor(640);
    EXPECT_DOUBLE_EQ(fade.nearY, 1.1 * 640);
    EXPECT_EQ(FadeGridLine(0, &fade), 1);
    EXPECT_EQ(FadeGridLine(1, &fade), 0);
    double previous = 1;
    for (double p = 0.05; p < 1; p += 0.05) {
        const double f = FadeGridLine(p, &fade);
        // Less-or-equal, since the fade may stay level over a stretch but must not rise again
        // toward the horizon.
        EXPECT_LE(f, previous);
        previous = f;
    }
}

TEST_F(BackdropTest, CardGlowPulsesAndHoldsStillWithAnimationsOff) {
    // The peak coverage is copied out before anything is drawn, because the reference is good only
    // until the next mask request.
    const GlowMask& mask = GetGlowMask(200, 120, 12, 44);
    std::uint8_t strongest = 0;
    for (std::uint8_t b : mask.coverage) {
        strongest = std::max(strongest, b);
    }
    auto brightestGreen = [](double time, bool off) {
        Canvas canvas;
        Make(canvas, 400, 300);
        canvas.DrawCardGlow(100, 90, 200, 120, 12, 44, time, off);
        std::uint32_t best = 0;
        for (std::size_t i = 0; i < 400u * 300u; ++i) {
            best = std::max(best, (canvas.pixels[i] >> 8) & 0xff);
        }
        return best;
    };
    // Predicts the brightest pixel by blending the glow colour over black at peak coverage times
    // the pulse v, rounded to the nearest step.
    auto expectedGreen = [&](double v) {
        std::uint32_t pixel = 0xff000000;
        BlendPixel(pixel, 0xff00d4ff, static_cast<int>(strongest * v + 0.5));
        return (pixel >> 8) & 0xff;
    };
    // 0.725 is midway between the pulse's 0.45 at time 0 and 1.0 at time 4; the odd time 123.4
    // must make no difference.
    EXPECT_EQ(brightestGreen(123.4, true), expectedGreen(0.725));
    EXPECT_EQ(brightestGreen(0, false), expectedGreen(0.45));
    EXPECT_EQ(brightestGreen(4, false), expectedGreen(1.0));

    // The glow lies around the card's edge, within its reach, and not in the card's middle.
    Canvas canvas;
    Make(canvas, 400, 300);
    const auto before = Snapshot(canvas);
    canvas.DrawCardGlow(100, 90, 200, 120, 12, 44, 0, true);
    const DeviceRect area = ChangedArea(canvas, before);
    EXPECT_GE(area.left, 100 - 48);
    EXPECT_LE(area.right, 300 + 48);
    // (200, 150) is the card's centre, 100 + 200 / 2 and 90 + 120 / 2. At x = 101, just inside the
    // left edge, the glow still shows.
    EXPECT_EQ(Rgb(canvas, 200, 150), 0u);
    EXPECT_NE(Rgb(canvas, 101, 150), 0u);
}

TEST_F(BackdropTest, GlowMasksAreSharedPerSizeAndScaleAndBounded) {
    const GlowMask* first = &GetGlowMask(300, 200, 12, 44);
    // Comparing addresses shows that the stored mask itself came back, not an equal copy made
    // anew.
    EXPECT_EQ(&GetGlowMask(300, 200, 12, 44), first);
    EXPECT_EQ(GlowMaskCount(), 1u);
    EXPECT_EQ(first->margin, 48);
    EXPECT_EQ(first->coverage.size(), (300u + 96) * (200u + 96));
    {
        ScaleScope larger(1.25);
        const GlowMask& scaled = GetGlowMask(300, 200, 12, 44);
        EXPECT_EQ(scaled.width, 375);
        EXPECT_EQ(GlowMaskCount(), 2u);
    }
    // Windows resized step by step, or moved across screens, must not grow the cache without end.
    for (int i = 0; i < 3 * static_cast<int>(kMaxGlowMasks); ++i) {
        ScaleScope scale(1.0 + i * 0.01);
        GetGlowMask(60, 40, 12, 44);
    }
    EXPECT_EQ(GlowMaskCount(), kMaxGlowMasks);
    // The most recently used mask survives.
    const GlowMask& recent = GetGlowMask(30, 20, 12, 44);
    // Eighteen other sizes pass through, more than the cache holds. Asking for the 30 x 20 mask
    // after each one keeps it recent; without that it would be evicted. The unchanged address also
    // means that entries must not move in memory while others come and go.
    for (int i = 0; i < static_cast<int>(kMaxGlowMasks) + 2; ++i) {
        GetGlowMask(31 + i, 20, 12, 44);
        EXPECT_EQ(&GetGlowMask(30, 20, 12, 44), &recent);
    }
}

TEST_F(BackdropTest, TheAccentHighlightSpansTheMiddleWithAnimationsOff) {
    // Width 100, inset 0.08: lit from x + 8 to x + 92; with animations off the 33.6-unit
    // highlight runs from x + 33.2 to x + 66.8.
    Canvas line;
    Canvas halo;
    Make(line, 300, 100);
    Make(halo, 300, 100);
    line.DrawAccentLine(100, 50, 100, 0.08, 3.2, 1, 77, true);
    const GradientStop stops[] = {{0, 0x2e00d4ff}, {0.6, 0x1a00d4ff}, {1, 0x0000d4ff}};
    // Paints the halo alone, centred on the line and reaching 42 units sideways, half of the lit
    // 84. Pixels that differ from it belong to the highlight.
    halo.FillRadialGradient({0, 0, 300, 100}, 150, 51, 42, 9, stops, 1);
    // Starts inside out, so that the first differing pixel sets all four sides.
    DeviceRect highlight{300, 100, 0, 0};
    for (std::int32_t y = 0; y < 100; ++y) {
        for (std::int32_t x = 0; x < 300; ++x) {
            if (Rgb(line, x, y) != Rgb(halo, x, y)) {
                highlight = {std::min(highlight.left, x), std::min(highlight.top, y),
                             std::max(highlight.right, x + 1), std::max(highlight.bottom, y + 1)};
            }
        }
    }
    // 133.2 to 166.8 touches the pixel columns 133 up to, but not including, 167.
    EXPECT_EQ(highlight, (DeviceRect{133, 50, 167, 52}));
    EXPECT_EQ(Rgb(halo, 150, 60), 0u);  // the halo's reach is 9 units above and below

    Canvas nothing;
    Make(nothing, 300, 100);
    const auto before = Snapshot(nothing);
    nothing.DrawAccentLine(100, 50, 9.9, 0.08, 3.2, 1, 0, false);
    nothing.DrawAccentLine(100, 50, 100, 0.08, 3.2, 0, 0, false);
    EXPECT_EQ(Snapshot(nothing), before);
}

TEST_F(BackdropTest, PolygonDistanceIsSignedAndTheLogoStaysInItsSquare) {
    const LogoPolygon square{4, {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}, 0, 0};
    EXPECT_DOUBLE_EQ(PolygonDistance(square, 5, 5), -5);
    EXPECT_DOUBLE_EQ(PolygonDistance(square, 1, 5), -1);
    // The nearest point is the corner (10, 10), 3 across and 4 down, hence 5. Distances to the
    // extended sides would give 4 at most.
    EXPECT_DOUBLE_EQ(PolygonDistance(square, 13, 14), 5);
    EXPECT_DOUBLE_EQ(PolygonDistance(square, 5, -2), 2);

    for (double scale : {1.0, 1.5}) {
        ScaleScope scaled(scale);
        Canvas canvas;
        Make(canvas, 300, 300);
        const auto before = Snapshot(canvas);
        canvas.DrawLogoMark(40, 30, 106.72, 1);
        const DeviceRect area = ChangedArea(canvas, before);
        // Rounded outward, as partly covered edge pixels may change: at scale 1.5 the right end
        // 220.08 allows 221.
        EXPECT_GE(area.left, std::floor(40 * scale));
        EXPECT_GE(area.top, std::floor(30 * scale));
        EXPECT_LE(area.right, std::ceil((40 + 106.72) * scale));
        EXPECT_LE(area.bottom, std::ceil((30 + 106.72) * scale));
        // Keeps a logo that paints nothing from passing the bounds above.
        EXPECT_FALSE(area.Empty());
        canvas.FillAll(0xff000000);
        canvas.DrawLogoMark(40, 30, 0, 1);
        EXPECT_EQ(Snapshot(canvas), before);
    }
}

// The page as the screens will show it, for people to look at: backdrop, a card with its glow and
// accent line, and the logo.
TEST_F(BackdropTest, RendersTheBackdropWithACardForViewing) {
    for (double scale : {1.0, 1.5}) {
        ScaleScope scaled(scale);
        Canvas canvas;
        Make(canvas, static_cast<std::int32_t>(1000 * scale), static_cast<std::int32_t>(640 * scale));
        canvas.DrawBackdrop(1000, 640, 2.3, false);
        canvas.DrawCardGlow(300, 150, 400, 340, 16, 44, 2.3, false);
        canvas.FillSolidRoundedRect(300, 150, 400, 340, 16, 0xff081127, 0.88);
        // Inset by half a unit on each side, so that the one-unit stroke stays within the card's
        // 400 x 340 outline.
        canvas.FillRoundedRect(300.5, 150.5, 399, 339, 15.5, 1, 0xff0b5a7a, 0, 1, ShapeStroke);
        canvas.DrawAccentLine(300, 150, 400, 0.08, 3.2, 1, 2.3, false);
        canvas.DrawLogoMark(470, 190, 60, 1);
        const std::string name =
            std::string("backdrop-") + kBuild + (scale == 1.0 ? "-1x" : "-1.5x") + ".png";
        EXPECT_TRUE(WritePngFile(ScreensFolder() + name, canvas.width, canvas.height, canvas.pixels));
    }
}

}  // namespace
}  // namespace nv
