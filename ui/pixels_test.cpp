/*
 * Pins the pixel, distance and scaling helpers to results worked out by hand, many of them at
 * halves, limits and values out of range, where a change of rounding or clamping would show. The
 * tests share no data, but the scale and the measuring flag outlast a single call, so the last
 * test changes them only through scope objects.
 */
#include "ui/pixels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace nv {
namespace {

TEST(PixelsTest, BlendPixelFollowsTheIntegerFormula) {
    struct Case {
        std::uint32_t pixel;
        Colour colour;
        int alpha;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {0xff102030, 0xffffffff, 0, 0xff102030},    // nothing at 0
        {0x00102030, 0xffffffff, -5, 0x00102030},   // nor below
        {0x00102030, 0x00abcdef, 255, 0xffabcdef},  // the colour, made opaque
        {0xff102030, 0x12abcdef, 900, 0xffabcdef},  // also above 255; the colour's alpha is ignored
        {0xff000000, 0xffffffff, 128, 0xff808080},  // 255 x 128 / 255 = 128
        {0x00ffffff, 0xff000000, 1, 0xfffefefe},    // 255 - 255 / 255: truncation toward zero, opaque
        {0xffffffff, 0xff000000, 128, 0xff7f7f7f},  // 255 + (-255 x 128) / 255 = 127
    };
    for (const Case& c : cases) {
        std::uint32_t pixel = c.pixel;
        BlendPixel(pixel, c.colour, c.alpha);
        EXPECT_EQ(pixel, c.expected) << std::hex << c.pixel << " " << c.colour << " " << std::dec << c.alpha;
    }
}

TEST(PixelsTest, LerpColorRoundsEachChannelHalfUp) {
    EXPECT_EQ(LerpColor(0xff000000, 0xffffffff, 0.5), 0xff808080u);
    // Alpha is mixed like the other channels: 127.5 rounds up to 128, which is 0x80 in all four.
    EXPECT_EQ(LerpColor(0x00ffffff, 0xff000000, 0.5), 0x80808080u);
    EXPECT_EQ(LerpColor(0xff0066ff, 0xff00a3ff, 0.0), 0xff0066ffu);
    EXPECT_EQ(LerpColor(0xff0066ff, 0xff00a3ff, 1.0), 0xff00a3ffu);
}

TEST(PixelsTest, RoundedBoxDistanceIsSignedAndRounded) {
    EXPECT_DOUBLE_EQ(RoundedBoxDistance(5, 5, 0, 0, 10, 10, 0), -5);
    EXPECT_DOUBLE_EQ(RoundedBoxDistance(13, 5, 0, 0, 10, 10, 0), 3);
    // Beyond a rounded corner the distance is to the arc, not to the square corner.
    EXPECT_NEAR(RoundedBoxDistance(12, 12, 0, 0, 10, 10, 4), std::sqrt(72.0) - 4, 1e-12);
    // With radius 0 the nearest point is the corner (10, 10), 2 units away on both axes, hence the
    // root of 8.
    EXPECT_NEAR(RoundedBoxDistance(12, 12, 0, 0, 10, 10, 0), std::sqrt(8.0), 1e-12);
}

TEST(PixelsTest, PingPongIsATriangleOfPeriodTwo) {
    const std::pair<double, double> cases[] = {{0, 0}, {0.5, 0.5},  {1, 1},      {1.5, 0.5},
                                               {2, 0}, {-0.5, 0.5}, {7.25, 0.75}};
    // 7.25 lies 1.25 into its period, on the falling side, so 2 - 1.25 = 0.75 is expected.
    for (auto [v, expected] : cases) {
        EXPECT_NEAR(PingPong(v), expected, 1e-12) << v;
    }
    EXPECT_DOUBLE_EQ(Smooth(0.5), 0.5);
    EXPECT_DOUBLE_EQ(Clamp01(-3), 0);
    EXPECT_DOUBLE_EQ(Clamp01(3), 1);
}

TEST(PixelsTest, DeviceRectanglesRoundHalfAwayFromZeroAndScopesRestore) {
    {
        ScaleScope scale(1.5);
        EXPECT_EQ(ToDeviceRect(1, 3, 2, 1), (DeviceRect{2, 5, 5, 6}));  // 1.5, 4.5, 4.5, 6
        // The edges are rounded, not the size: -1.5 goes to -2, while the right edge (-1 + 1) x
        // 1.5 stays 0.
        EXPECT_EQ(ToDeviceRect(-1, 0, 1, 1), (DeviceRect{-2, 0, 0, 2}));
        {
            MeasureScope measuring;
            EXPECT_TRUE(IsMeasuring());
        }
        EXPECT_FALSE(IsMeasuring());
    }
    EXPECT_EQ(Scale(), 1.0);
}

}  // namespace
}  // namespace nv
