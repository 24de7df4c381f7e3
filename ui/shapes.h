// Helpers shared by the canvas's drawing code (shapes, text masks, backdrop): clipped pixel ranges
// and the coverage rule of anti-aliased shapes.
#pragma once

#include <cstdint>

#include "ui/pixels.h"

namespace nv {

class Canvas;

// The page under an open dialog is blended toward this night blue with this alpha.
inline constexpr Colour kDialogDimColour = 0xff050b1c;
inline constexpr int kDialogDimAlpha = 176;

// A half-open range of pixel indices [low, high).
struct PixelSpan {
    std::int32_t low = 0;
    std::int32_t high = 0;
    bool Empty() const { return high <= low; }
};

// v truncated toward zero and limited to low..high (NaN gives low), with no overflow for any
// double.
std::int32_t ClampToIndex(double v, std::int32_t low, std::int32_t high);

// Whether a primitive may touch the canvas's pixels: it has some and no measure pass is running.
bool CanvasDrawable(const Canvas& canvas);

// floor(low) .. ceil(high) limited to the canvas's clip, as a half-open range.
PixelSpan ClippedColumns(const Canvas& canvas, double low, double high);
PixelSpan ClippedRows(const Canvas& canvas, double low, double high);

// Blends a colour into a pixel with alpha trunc(colour alpha x coverage x opacity + 0.5).
void BlendCoverage(std::uint32_t& pixel, Colour colour, double coverage, double opacity);

}  // namespace nv
