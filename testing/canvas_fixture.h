// A canvas for drawing tests: a fixed size, one fill colour, scale 1 and no measure pass; and
// small ways to look at what a drawing changed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "ui/canvas.h"
#include "ui/pixels.h"

namespace nv {

class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetScale(1.0);
        SetMeasuring(false);
    }
    void TearDown() override {
        SetScale(1.0);
        SetMeasuring(false);
    }

    // A canvas of width x height filled with `fill`.
    static void Make(Canvas& canvas, std::int32_t width, std::int32_t height, Colour fill = 0xff000000u) {
        ASSERT_TRUE(canvas.Resize(width, height));
        canvas.FillAll(fill);
    }

    static std::vector<std::uint32_t> Snapshot(const Canvas& canvas) {
        return std::vector<std::uint32_t>(
            canvas.pixels, canvas.pixels + static_cast<std::size_t>(canvas.width) * canvas.height);
    }

    // The pixel's red, green and blue (GDI may leave the alpha byte zero).
    static std::uint32_t Rgb(const Canvas& canvas, std::int32_t x, std::int32_t y) {
        return canvas.pixels[static_cast<std::size_t>(y) * canvas.width + x] & 0x00ffffffu;
    }

    // The smallest rectangle holding every pixel that differs from `before` (empty when none).
    static DeviceRect ChangedArea(const Canvas& canvas, const std::vector<std::uint32_t>& before) {
        DeviceRect area{canvas.width, canvas.height, 0, 0};
        for (std::int32_t y = 0; y < canvas.height; ++y) {
            for (std::int32_t x = 0; x < canvas.width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * canvas.width + x;
                if ((canvas.pixels[i] & 0x00ffffffu) != (before[i] & 0x00ffffffu)) {
                    area.left = std::min(area.left, x);
                    area.top = std::min(area.top, y);
                    area.right = std::max(area.right, x + 1);
                    area.bottom = std::max(area.bottom, y + 1);
                }
            }
        }
        return area.Empty() ? DeviceRect{} : area;
    }
};

// The largest difference of one colour channel between two canvases of one size, leaving out the
// pixels inside `skip`.
inline int LargestDifference(const Canvas& a, const Canvas& b, const std::vector<DeviceRect>& skip = {}) {
    int largest = 0;
    for (std::int32_t y = 0; y < a.height; ++y) {
        for (std::int32_t x = 0; x < a.width; ++x) {
            if (std::any_of(skip.begin(), skip.end(),
                            [x, y](const DeviceRect& r) { return r.Contains(x, y); })) {
                continue;
            }
            const std::uint32_t p = a.pixels[static_cast<std::size_t>(y) * a.width + x];
            const std::uint32_t q = b.pixels[static_cast<std::size_t>(y) * b.width + x];
            for (int shift : {0, 8, 16}) {
                largest = std::max(largest, std::abs(static_cast<int>((p >> shift) & 0xff) -
                                                     static_cast<int>((q >> shift) & 0xff)));
            }
        }
    }
    return largest;
}

}  // namespace nv
