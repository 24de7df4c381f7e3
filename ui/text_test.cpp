#include "ui/text.h"

#include <gtest/gtest.h>

#include "testing/canvas_fixture.h"

namespace nv {
namespace {

TEST(BoxBlurTest, SamplesBeyondTheEdgeCountAsZero) {
    // Worked by hand: each pass divides by 2k + 1 = 3 even where only two samples exist.
    std::vector<std::uint8_t> row = {0, 255, 0};
    BoxBlur3(row, 3, 1, 1);
    EXPECT_EQ(row, (std::vector<std::uint8_t>{1, 2, 1}));
}

TEST(BoxBlurTest, SpreadsAPointEvenlyAndKeepsAFullInterior) {
    const std::int32_t n = 41;
    std::vector<std::uint8_t> point(n * n, 0);
    point[20 * n + 20] = 255;
    point[20 * n + 21] = 255;
    point[21 * n + 20] = 255;
    point[21 * n + 21] = 255;
    BoxBlur3(point, n, n, 3);
    for (std::int32_t y = 1; y < n; ++y) {
        for (std::int32_t x = 1; x < n; ++x) {
            // Symmetric about the point's centre, left to right and top to bottom.
            ASSERT_EQ(point[y * n + x], point[y * n + (n - x)]) << x << "," << y;
            ASSERT_EQ(point[y * n + x], point[(n - y) * n + x]) << x << "," << y;
        }
    }
    EXPECT_GT(point[20 * n + 20], 0);
    EXPECT_EQ(point[20 * n + 31], 0);  // three rounds of k = 3 reach 9 pixels, no further

    std::vector<std::uint8_t> full(n * n, 255);
    BoxBlur3(full, n, n, 3);
    EXPECT_EQ(full[20 * n + 20], 255);
    EXPECT_LT(full[0], 255);  // fading toward the edges
}

using CoverageMaskTest = CanvasTest;

TEST_F(CoverageMaskTest, BlendsByCoverageOpacityAndAlphaWithinTheClip) {
    Canvas canvas;
    Make(canvas, 6, 4);
    canvas.clip = {1, 0, 6, 3};
    const std::uint8_t mask[] = {255, 255, 255, 128, 0,   51,  //
                                 255, 255, 255, 255, 255, 255};
    canvas.BlendCoverageMask(mask, 6, 2, -1, 2, 0x80ffffff, 1.0);
    // Row 2 only (row 3 lies outside the clip); mask column c lands on x = c - 1.
    EXPECT_EQ(Rgb(canvas, 0, 2), 0u);         // outside the clip
    EXPECT_EQ(Rgb(canvas, 1, 2), 0x808080u);  // 255 x 1 x 128 / 255
    EXPECT_EQ(Rgb(canvas, 2, 2), 0x404040u);  // 128 x 128 / 255 = 64.25
    EXPECT_EQ(Rgb(canvas, 3, 2), 0u);
    EXPECT_EQ(Rgb(canvas, 4, 2), 0x1a1a1au);  // 51 x 128 / 255 = 25.6, rounded
    EXPECT_EQ(Rgb(canvas, 1, 3), 0u);
    // An opacity above 1 may saturate: the colour itself is written.
    canvas.BlendCoverageMask(mask, 6, 1, 0, 0, 0xff00d4ff, 4.0);
    EXPECT_EQ(Rgb(canvas, 3, 0), 0x00d4ffu);
}

}  // namespace
}  // namespace nv
