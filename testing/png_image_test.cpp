#include "testing/png_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace nv {
namespace {

// Pictures with what a screen holds (flat colour, repeated rows, runs longer than one match, and
// rows that repeat further back than the window reaches) and with noise that matches nothing:
// each comes back exactly, and the flat ones come back small.
TEST(PngImageTest, EncodedImagesDecodeToTheSamePixels) {
    struct Case {
        const char* name;
        std::int32_t width, height;
        std::uint32_t (*pixel)(std::int32_t x, std::int32_t y);
        std::size_t largestSize;
    } cases[] = {
        {"flat", 1000, 640, [](std::int32_t, std::int32_t) { return 0x050b1cu; }, 40000},
        {"bands", 1500, 960,
         [](std::int32_t x, std::int32_t y) { return (y / 37) % 2 == 0 ? 0x0a1733u : 0x0b2a5cu + x % 3; },
         200000},
        {"noise", 97, 61,
         [](std::int32_t x, std::int32_t y) {
             std::uint32_t v = static_cast<std::uint32_t>(x * 7919 + y * 104729) * 2654435761u;
             return (v ^ (v >> 13)) & 0xffffffu;
         },
         97 * 61 * 4 + 1000},
        {"one pixel", 1, 1, [](std::int32_t, std::int32_t) { return 0xffa3b5u; }, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> pixels;
        for (std::int32_t y = 0; y < c.height; ++y) {
            for (std::int32_t x = 0; x < c.width; ++x) {
                pixels.push_back(0xff000000u | c.pixel(x, y));
            }
        }
        const std::string png = EncodePng(c.width, c.height, pixels.data());
        EXPECT_LE(png.size(), c.largestSize);
        const auto image = DecodePng(png);
        ASSERT_TRUE(image.has_value());
        ASSERT_EQ(image->width, c.width);
        ASSERT_EQ(image->height, c.height);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            ASSERT_EQ(image->pixels[i], pixels[i] & 0xffffffu) << i;
        }
    }
}

}  // namespace
}  // namespace nv
