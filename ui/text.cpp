/*
 * Works on coverage masks, one byte a pixel in rows: one function blurs a mask in place, the other
 * blends a colour into the canvas through a mask. The blur runs one sliding-sum pass along rows
 * and then along columns; the blend visits only the part of the mask inside the clip.
 */
#include "ui/text.h"

#include <algorithm>

#include "ui/canvas.h"
#include "ui/shapes.h"

namespace nv {

namespace {

// One box pass over `count` lines of `length` samples, `stride` apart within a line and `step`
// apart between lines.
void BoxPass(const std::uint8_t* in, std::uint8_t* out, std::int32_t count, std::int32_t length,
             std::ptrdiff_t step, std::ptrdiff_t stride, std::int32_t k) {
    // The divisor stays 2k + 1 at the edges too, which makes them fade: with k = 1, samples 90 90
    // 90 become 60 90 60.
    const std::int32_t divisor = 2 * k + 1;
    for (std::int32_t line = 0; line < count; ++line) {
        const std::uint8_t* src = in + line * step;
        std::uint8_t* dst = out + line * step;
        std::int32_t sum = 0;
        for (std::int32_t p = 0; p <= std::min(k, length - 1); ++p) {
            sum += src[p * stride];
        }
        // The sum covers p - k to p + k, so the cost does not grow with k. Input is read again
        // after output is written, so the two buffers must differ.
        for (std::int32_t p = 0; p < length; ++p) {
            dst[p * stride] = static_cast<std::uint8_t>(sum / divisor);
            if (p + k + 1 < length) {
                sum += src[(p + k + 1) * stride];
            }
            if (p - k >= 0) {
                sum -= src[(p - k) * stride];
            }
        }
    }
}

}  // namespace

void BoxBlur3(std::vector<std::uint8_t>& mask, std::int32_t width, std::int32_t height, std::int32_t k) {
    if (width <= 0 || height <= 0 || k <= 0 ||
        mask.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        return;
    }
    std::vector<std::uint8_t> scratch(mask.size());
    for (int round = 0; round < 3; ++round) {
        // Rows go into the scratch buffer and columns come back, so each round ends in the mask.
        BoxPass(mask.data(), scratch.data(), height, width, width, 1, k);
        BoxPass(scratch.data(), mask.data(), width, height, 1, width, k);
    }
}

void Canvas::BlendCoverageMask(const std::uint8_t* mask, std::int32_t maskWidth, std::int32_t maskHeight,
                               std::int32_t left, std::int32_t top, Colour colour, double opacity) {
    if (!CanvasDrawable(*this) || mask == nullptr) {
        return;
    }
    const double alpha = static_cast<double>(colour >> 24);
    // Mask row r lands on canvas row top + r: with top = -5 and clip.top = 0, drawing starts at r
    // = 5.
    const std::int32_t r0 = std::max<std::int32_t>(0, clip.top - top);
    const std::int32_t r1 = std::min<std::int64_t>(maskHeight, static_cast<std::int64_t>(clip.bottom) - top);
    const std::int32_t c0 = std::max<std::int32_t>(0, clip.left - left);
    const std::int32_t c1 = std::min<std::int64_t>(maskWidth, static_cast<std::int64_t>(clip.right) - left);
    for (std::int32_t r = r0; r < r1; ++r) {
        const std::uint8_t* line = mask + static_cast<std::ptrdiff_t>(r) * maskWidth;
        std::uint32_t* row = Row(top + r);
        for (std::int32_t c = c0; c < c1; ++c) {
            if (line[c] > 0) {
                // Coverage 128 at opacity 0.5 with an opaque colour gives 64.
                BlendPixel(row[left + c], colour, AlphaOf(line[c] * opacity * alpha / 255.0));
            }
        }
    }
}

}  // namespace nv
