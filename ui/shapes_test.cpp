/*
 * Each test paints into a small in-memory canvas and compares single pixels, whole snapshots or
 * the bounding box of the changed pixels with values worked out by hand. A snapshot taken before
 * painting is the reference for both the "nothing changed" and the "changed area" checks. Shapes
 * take coordinates in units, while clips, snapshots and changed areas are in device pixels, and
 * the two agree only at scale 1. Areas are half-open, so a right edge of 40 means that column 39
 * is the last one touched.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/log.h"
#include "testing/canvas_fixture.h"
#include "ui/canvas.h"

namespace nv {
namespace {

using ShapesTest = CanvasTest;

// Each side is limited to at least 1 on its own, and every successful Resize resets the clip to
// the full surface. After Release the width and height are still set, so HasPixels, not the size,
// tells whether there is anything to paint into.
TEST_F(ShapesTest, ResizeClampsToOnePixelAndClipsToTheWhole) {
    Canvas canvas;
    ASSERT_TRUE(canvas.Resize(0, -5));
    EXPECT_EQ(canvas.width, 1);
    EXPECT_EQ(canvas.height, 1);
    EXPECT_EQ(canvas.clip, (DeviceRect{0, 0, 1, 1}));
    ASSERT_TRUE(canvas.Resize(30, 20));
    EXPECT_EQ(canvas.clip, (DeviceRect{0, 0, 30, 20}));
    canvas.Release();
    EXPECT_FALSE(canvas.HasPixels());
    EXPECT_EQ(canvas.width, 30);  // size stays
}

// A surface that cannot be made is reported, and the canvas keeps painting into the one it had.
TEST_F(ShapesTest, ASurfaceThatCannotBeMadeLeavesThePreviousOneInUse) {
    const std::filesystem::path log = std::filesystem::temp_directory_path() / "nv-canvas-failure.log";
    std::filesystem::remove(log);
    SetLogTarget(log.wstring(), false);
    Canvas canvas;
    Make(canvas, 40, 30, 0xff112233);
    std::uint32_t* before = canvas.pixels;
    // At four bytes a pixel this would take 40,000,000,000 bytes. The pointer, size and clip
    // compared below must all stay together: a new size over the old buffer would send later
    // painting past its end.
    EXPECT_FALSE(canvas.Resize(100000, 100000));
    SetLogTarget(L"", false);
    EXPECT_EQ(canvas.pixels, before);
    EXPECT_EQ(canvas.width, 40);
    EXPECT_EQ(canvas.height, 30);
    EXPECT_EQ(canvas.clip, (DeviceRect{0, 0, 40, 30}));
    // Painting after the failure shows that the old buffer is still usable; index 1199 is the
    // bottom-right pixel of the 40 x 30 surface.
    canvas.FillSolidRoundedRect(0, 0, 40, 30, 0, 0xffffffff, 1);
    EXPECT_EQ(canvas.pixels[40 * 30 - 1], 0xffffffffu);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("a drawing surface of 100000 x 100000 pixels could not be made"), std::string::npos)
        << text;
    // Windows refuses to delete a file that a stream still holds open, so the stream is closed
    // before the log is removed.
    in.close();
    std::filesystem::remove(log);

    // A canvas that never had a surface draws nothing, whatever is asked of it.
    Canvas empty;
    // 70000 x 70000 is 4,900,000,000 pixels, more than 32 bits can count: a wrapped product would
    // come out as 605,032,704 and look like a possible size.
    EXPECT_FALSE(empty.Resize(70000, 70000));
    EXPECT_FALSE(empty.HasPixels());
    empty.FillAll(0xffffffff);
    empty.FillRoundedRect(0, 0, 10, 10, 2, 1, 0xffffffff, 0xff000000, 1, ShapeGradient);
    const GradientStop stop[] = {{0, 0xffffffff}};
    empty.FillRadialGradient({0, 0, 10, 10}, 5, 5, 5, 5, stop, 1);
    empty.DrawLine(0, 0, 10, 10, 2, 0xffffffff, 1);
    empty.FillCircle(5, 5, 3, 0xffffffff, 1);
    empty.FillEllipse(5, 5, 3, 2, 0xffffffff, 1);
    empty.DimForDialog({0, 0, 10, 10});
    empty.DrawBackdrop(1000, 640, 1, false);
    empty.DrawCardGlow(10, 10, 100, 100, 12, 44, 0, false);
    empty.DrawAccentLine(10, 10, 100, 0.08, 3.2, 1, 0, false);
    empty.DrawLogoMark(0, 0, 40, 1);
    const std::uint8_t mask[4] = {255, 255, 255, 255};
    empty.BlendCoverageMask(mask, 2, 2, 0, 0, 0xffffffff, 1);
}

// The radius is limited to half the smaller side, here min(40, 20) / 2 = 10, so asking for 100
// must give the same pixels as asking for 10. The centre of pixel (10, 10) is then about 13.4 from
// the corner's centre at (20, 20), outside the arc.
TEST_F(ShapesTest, ARadiusBeyondHalfTheSmallerSideGivesAPill) {
    Canvas huge;
    Canvas half;
    Make(huge, 60, 40);
    Make(half, 60, 40);
    huge.FillSolidRoundedRect(10, 10, 40, 20, 100, 0xff00d4ff, 1);
    half.FillSolidRoundedRect(10, 10, 40, 20, 10, 0xff00d4ff, 1);
    EXPECT_EQ(Snapshot(huge), Snapshot(half));
    EXPECT_EQ(Rgb(huge, 10, 10), 0u);         // the corner is cut away
    EXPECT_EQ(Rgb(huge, 30, 10), 0x00d4ffu);  // the top edge's middle is not
}

TEST_F(ShapesTest, AStrokeLeavesTheInteriorUntouched) {
    Canvas canvas;
    Make(canvas, 50, 50, 0xff123456);
    const auto before = Snapshot(canvas);
    // The one-unit stroke is centred on the edge: at 10.5 it covers 10 to 11, which is pixel 10 in
    // full, and at 39.5 it covers 39 to 40. That gives the solid outline and the area 10..40
    // expected below. The loop starts at 13 to stay clear of the rounded corners.
    canvas.FillRoundedRect(10.5, 10.5, 29, 29, 5.5, 1, 0xffffffff, 0, 1, ShapeStroke);
    for (std::int32_t y = 13; y < 37; ++y) {
        for (std::int32_t x = 13; x < 37; ++x) {
            ASSERT_EQ(canvas.pixels[y * 50 + x], 0xff123456u) << x << "," << y;
        }
    }
    EXPECT_EQ(Rgb(canvas, 25, 10), 0xffffffu);  // the outline itself
    EXPECT_EQ(ChangedArea(canvas, before), (DeviceRect{10, 10, 40, 40}));
}

TEST_F(ShapesTest, AGradientRunsFromTheLeftColourToTheRightWhateverItsHeight) {
    for (double h : {4.0, 30.0}) {
        Canvas canvas;
        Make(canvas, 120, 40);
        // Colour is sampled at pixel centres across the shape's width: column 10 gives (10.5 - 10)
        // / 100 = 0.005, column 109 gives 0.995 and column 60 gives 0.505. Two heights are tried
        // so that a gradient depending on the shape's height would show.
        canvas.FillRoundedRect(10, 5, 100, h, 0, 0, 0xff0066ff, 0xff00a3ff, 1, ShapeGradient);
        const std::int32_t row = 5 + static_cast<std::int32_t>(h / 2);
        EXPECT_EQ(Rgb(canvas, 10, row), LerpColor(0xff0066ff, 0xff00a3ff, 0.005) & 0xffffffu) << h;
        EXPECT_EQ(Rgb(canvas, 109, row), LerpColor(0xff0066ff, 0xff00a3ff, 0.995) & 0xffffffu) << h;
        EXPECT_EQ(Rgb(canvas, 60, row), LerpColor(0xff0066ff, 0xff00a3ff, 0.505) & 0xffffffu) << h;
    }
}

TEST_F(ShapesTest, ShapesScaleAndStayInsideTheClip) {
    Canvas canvas;
    Make(canvas, 100, 100);
    const auto before = Snapshot(canvas);
    // The clip is in device pixels and is not scaled, so at scale 2 the changed area equals these
    // numbers as they stand.
    canvas.clip = {20, 30, 60, 70};
    SetScale(2.0);
    canvas.FillSolidRoundedRect(0, 0, 50, 50, 0, 0xffffffff, 1);  // the whole canvas at scale 2
    EXPECT_EQ(ChangedArea(canvas, before), (DeviceRect{20, 30, 60, 70}));
    // The second square lands on pixels 10..30 in both directions, wholly above the old clip's
    // first row of 30, so without this reset nothing of it would show.
    canvas.ResetClip();
    canvas.FillAll(0xff000000);
    canvas.FillSolidRoundedRect(5, 5, 10, 10, 0, 0xffffffff, 1);
    EXPECT_EQ(ChangedArea(canvas, before), (DeviceRect{10, 10, 30, 30}));
}

TEST_F(ShapesTest, ARadialGradientOfOneStopIsAUniformEllipse) {
    Canvas canvas;
    Make(canvas, 60, 40);
    const auto before = Snapshot(canvas);
    // With a single stop its position does not matter: the colour holds from the centre to the
    // rim. The rim is hard, decided at the pixel's centre: on row 20, column 49 has dx = 0.975 and
    // is painted, column 50 has dx = 1.025 and is not.
    const GradientStop stop[] = {{0.3, 0xff336699}};
    canvas.FillRadialGradient({0, 0, 60, 40}, 30, 20, 20, 10, stop, 1);
    for (std::int32_t y = 0; y < 40; ++y) {
        for (std::int32_t x = 0; x < 60; ++x) {
            const double dx = (x + 0.5 - 30) / 20;
            const double dy = (y + 0.5 - 20) / 10;
            const bool inside = dx * dx + dy * dy < 1;
            ASSERT_EQ(Rgb(canvas, x, y), inside ? 0x336699u : 0u) << x << "," << y;
        }
    }
    // Bounds limit it besides the clip.
    canvas.FillAll(0xff000000);
    // The ellipse spans columns 10 to 50, so a right edge of 30 can only come from the bounds.
    canvas.FillRadialGradient({0, 0, 30, 40}, 30, 20, 20, 10, stop, 1);
    EXPECT_EQ(ChangedArea(canvas, before).right, 30);
}

TEST_F(ShapesTest, ARadialGradientInterpolatesItsStops) {
    Canvas canvas;
    Make(canvas, 201, 3);
    // Two stops at 0.5 make a sudden change from black to blue. Entry 64 lies 0.502 of the way
    // from white to black, and 255 x 0.498 gives 127, or 0x7f. Column 150 has d = 0.7525, past the
    // change, where both stops are blue.
    const GradientStop stops[] = {{0, 0xffffffff}, {0.5, 0xff000000}, {0.5, 0xff0000ff}, {1, 0xff0000ff}};
    canvas.FillRadialGradient({0, 0, 201, 3}, 0, 1.5, 200, 200, stops, 1);
    EXPECT_EQ(Rgb(canvas, 0, 1), 0xffffffu);   // d = 0.0025: table entry 0
    EXPECT_EQ(Rgb(canvas, 50, 1), 0x7f7f7fu);  // d = 0.2525: entry 64, t = 0.251
    EXPECT_EQ(Rgb(canvas, 150, 1), 0x0000ffu);
}

TEST_F(ShapesTest, LinesWalkTheirMajorAxisAndFade) {
    Canvas canvas;
    Make(canvas, 40, 40);
    const auto before = Snapshot(canvas);
    canvas.DrawLine(10, 10, 10.005, 10, 1, 0xffffffff, 1);  // shorter than 0.01 pixels
    EXPECT_EQ(Snapshot(canvas), before);

    canvas.DrawLine(10.5, 5, 10.5, 35, 1, 0xffffffff, 1);  // vertical: one pixel of every row
    EXPECT_EQ(ChangedArea(canvas, before), (DeviceRect{10, 5, 11, 35}));
    for (std::int32_t y = 5; y < 35; ++y) {
        ASSERT_EQ(Rgb(canvas, 10, y), 0xffffffu) << y;
    }

    canvas.FillAll(0xff000000);
    // The fade receives the position along the line from 0 to 1, taken at pixel centres: column 19
    // is at 0.4875 and is drawn, column 20 is at 0.5125 and is not, hence the right edge of 20.
    auto firstHalf = [](double t, void*) { return t > 0.5 ? 0.0 : 1.0; };
    canvas.DrawLine(0, 20.5, 40, 20.5, 1, 0xffffffff, 1, firstHalf, nullptr);
    EXPECT_EQ(ChangedArea(canvas, before), (DeviceRect{0, 20, 20, 21}));

    // The fade gets the context it was given.
    canvas.FillAll(0xff000000);
    double half = 0.5;
    auto byContext = [](double, void* context) { return *static_cast<double*>(context); };
    canvas.DrawLine(0, 20.5, 40, 20.5, 1, 0xffffffff, 1, byContext, &half);
    // Half of 255 is 127.5, which the coverage rule rounds to 128, or 0x80.
    EXPECT_EQ(Rgb(canvas, 10, 20), 0x808080u);
}

TEST_F(ShapesTest, DotsAndEllipses) {
    Canvas small;
    Canvas minimum;
    Make(small, 10, 10);
    Make(minimum, 10, 10);
    small.FillCircle(5.8, 5.5, 0.2, 0xffffffff, 1);  // drawn with a radius of half a pixel
    minimum.FillCircle(5.8, 5.5, 0.5, 0xffffffff, 1);
    EXPECT_EQ(Snapshot(small), Snapshot(minimum));
    // The coverage is 0.727, and trunc(255 x 0.727 + 0.5) is 185, or 0xb9.
    EXPECT_EQ(Rgb(small, 5, 5), 0xb9b9b9u);  // 0.3 away: d = 0.6, coverage 1 - 0.15 / 0.55
    EXPECT_EQ(Rgb(small, 6, 5), 0u);         // 0.7 away: d = 1.4

    Canvas dot;
    Make(dot, 40, 40);
    const auto before = Snapshot(dot);
    dot.FillCircle(20, 20, 10, 0xffffffff, 1);
    EXPECT_EQ(Rgb(dot, 20, 20), 0xffffffu);     // full inside 45 %
    // The pixel's centre is 8.5 across and 0.5 down from the middle, so d is about 0.85 and the
    // coverage about 0.27.
    EXPECT_LT(Rgb(dot, 28, 20) & 0xff, 0x80u);  // fading over the outer part
    EXPECT_EQ(ChangedArea(dot, before), (DeviceRect{10, 10, 30, 30}));

    Canvas ellipse;
    Make(ellipse, 40, 40);
    ellipse.FillEllipse(20, 20, 10, 5, 0xffffffff, 1);
    // The edge is as soft as the short radius allows, so the long ends spill half a pixel further.
    EXPECT_EQ(ChangedArea(ellipse, before), (DeviceRect{9, 15, 31, 25}));
    ellipse.FillAll(0xff000000);
    // A radius of zero draws nothing here, unlike the circle's, which is raised to half a pixel.
    ellipse.FillEllipse(20, 20, 0, 5, 0xffffffff, 1);
    EXPECT_EQ(Snapshot(ellipse), before);
}

TEST_F(ShapesTest, DimmingForDialogsOnWhiteAndBlack) {
    Canvas canvas;
    Make(canvas, 4, 2, 0xffffffff);
    // Columns 2 and 3 turn black in both rows, so one call covers both extremes; the clip then
    // leaves only row 0 to be dimmed.
    for (std::int32_t x = 2; x < 4; ++x) {
        canvas.pixels[x] = 0xff000000;
        canvas.pixels[4 + x] = 0xff000000;
    }
    canvas.clip = {0, 0, 4, 1};
    canvas.DimForDialog({0, 0, 4, 2});
    // Each channel moves toward the dim colour by its difference x 176 / 255, cut to a whole
    // number. Blue on white goes from 255 toward 28: 227 x 176 / 255 gives 156, leaving 99. Green
    // on black goes from 0 toward 11 and gets 7, not 8.
    EXPECT_EQ(canvas.pixels[0], 0xff535763u);  // 83, 87, 99
    EXPECT_EQ(canvas.pixels[2], 0xff030713u);  // 3, 7, 19
    EXPECT_EQ(canvas.pixels[4], 0xffffffffu);  // outside the clip
}

// A measure pass only learns sizes: no primitive may change a pixel.
TEST_F(ShapesTest, MeasuringChangesNoPixel) {
    Canvas canvas;
    Make(canvas, 200, 150, 0xff204060);
    const auto before = Snapshot(canvas);
    // The scope lasts until the test ends, so every call below runs inside the measure pass. The
    // canvas has pixels and a full clip, which leaves the pass as the only reason for nothing to
    // change.
    MeasureScope measuring;
    const GradientStop stop[] = {{0, 0xffffffff}};
    const std::uint8_t mask[4] = {255, 255, 255, 255};
    canvas.FillRoundedRect(0, 0, 100, 100, 8, 1, 0xffffffff, 0xff000000, 1, ShapeStroke);
    canvas.FillSolidRoundedRect(0, 0, 100, 100, 8, 0xffffffff, 1);
    canvas.FillRadialGradient({0, 0, 200, 150}, 50, 50, 50, 50, stop, 1);
    canvas.DrawLine(0, 0, 100, 100, 3, 0xffffffff, 1);
    canvas.FillCircle(50, 50, 10, 0xffffffff, 1);
    canvas.FillEllipse(50, 50, 10, 5, 0xffffffff, 1);
    canvas.DimForDialog({0, 0, 200, 150});
    canvas.BlendCoverageMask(mask, 2, 2, 0, 0, 0xffffffff, 1);
    canvas.DrawBackdrop(200, 150, 3, false);
    canvas.DrawCardGlow(20, 20, 100, 80, 12, 44, 1, false);
    canvas.DrawAccentLine(20, 20, 100, 0.08, 3.2, 1, 1, false);
    canvas.DrawLogoMark(10, 10, 50, 1);
    EXPECT_EQ(Snapshot(canvas), before);
}

}  // namespace
}  // namespace nv
