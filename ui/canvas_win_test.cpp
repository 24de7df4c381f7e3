#include <windows.h>

#include "ui/canvas.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

TEST(CanvasWinTest, TheSurfaceIsATopDownDibThatGdiAndTheShapesShare) {
    Canvas canvas;
    ASSERT_TRUE(canvas.Resize(30, 20));
    ASSERT_NE(canvas.dc, nullptr);
    ASSERT_NE(canvas.bitmap, nullptr);
    EXPECT_EQ(GetCurrentObject(canvas.dc, OBJ_BITMAP), canvas.bitmap);
    DIBSECTION section{};
    ASSERT_EQ(GetObjectW(canvas.bitmap, sizeof(section), &section), static_cast<int>(sizeof(section)));
    EXPECT_EQ(section.dsBm.bmBits, canvas.pixels);
    EXPECT_EQ(section.dsBmih.biBitCount, 32);
    EXPECT_EQ(section.dsBm.bmWidthBytes, 30 * 4);  // no gap between rows
    EXPECT_EQ(GetBkMode(canvas.dc), TRANSPARENT);

    canvas.FillAll(0xff000000);
    PatBlt(canvas.dc, 5, 2, 1, 1, WHITENESS);  // GDI's (5, 2) is the sixth word of the third row
    GdiFlush();
    EXPECT_EQ(canvas.pixels[2 * 30 + 5] & 0x00ffffffu, 0x00ffffffu);
    EXPECT_EQ(canvas.pixels[2 * 30 + 4] & 0x00ffffffu, 0u);

    // A resize replaces both; a release puts the DC's first bitmap back and deletes ours.
    HBITMAP first = canvas.bitmap;
    ASSERT_TRUE(canvas.Resize(10, 10));
    EXPECT_EQ(GetObjectType(first), 0u);
    HBITMAP second = canvas.bitmap;
    canvas.Release();
    EXPECT_EQ(GetObjectType(second), 0u);
    EXPECT_EQ(canvas.dc, nullptr);
    EXPECT_EQ(canvas.pixels, nullptr);
}

}  // namespace
}  // namespace nv
