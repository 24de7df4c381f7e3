/*
 * Rasterises the canvas's basic shapes straight into its pixel rows, with soft edges. Most methods
 * follow one path: give up if the canvas cannot be drawn on, scale logical units to device pixels,
 * clip the bounding box to half-open pixel spans, then blend each pixel by how much the shape
 * covers its centre at i + 0.5. DimForDialog differs: it takes device pixels and darkens what is
 * already there. Every write relies on the spans staying inside the clip, as Row is indexed
 * without a further check.
 */
#include "ui/shapes.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "ui/canvas.h"

namespace nv {

namespace {

// Alpha is the top byte of a colour: 0x80FFFFFF gives 128.
int AlphaByte(Colour colour) {
    return static_cast<int>(colour >> 24);
}

}  // namespace

// Compares before it casts, because converting a double outside the range of int32 is undefined.
// The negated first test also sends NaN to low. Values in between lose their fraction, so callers
// apply floor or ceil first.
std::int32_t ClampToIndex(double v, std::int32_t low, std::int32_t high) {
    if (!(v > low)) {
        return low;
    }
    if (v >= high) {
        return high;
    }
    return static_cast<std::int32_t>(v);
}

// During a measuring pass the drawing methods return here, so layout code can run without touching
// pixels.
bool CanvasDrawable(const Canvas& canvas) {
    return canvas.pixels != nullptr && !IsMeasuring();
}

// Rounds outwards so that partly covered pixels are included: 2.3 to 5.1 gives 2 to 6, the pixels
// 2, 3, 4 and 5. A shape wholly beside the clip has both ends clamped to the same edge, which
// leaves an empty span.
PixelSpan ClippedColumns(const Canvas& canvas, double low, double high) {
    return {ClampToIndex(std::floor(low), canvas.clip.left, canvas.clip.right),
            ClampToIndex(std::ceil(high), canvas.clip.left, canvas.clip.right)};
}

PixelSpan ClippedRows(const Canvas& canvas, double low, double high) {
    return {ClampToIndex(std::floor(low), canvas.clip.top, canvas.clip.bottom),
            ClampToIndex(std::ceil(high), canvas.clip.top, canvas.clip.bottom)};
}

// Alpha, coverage and opacity multiply: alpha 128, half covered at full opacity, blends with 64.
void BlendCoverage(std::uint32_t& pixel, Colour colour, double coverage, double opacity) {
    BlendPixel(pixel, colour, AlphaOf(AlphaByte(colour) * coverage * opacity));
}

void Canvas::FillRoundedRect(double x, double y, double w, double h, double radius, double strokeWidth,
                             Colour colour, Colour colour2, double opacity, ShapeStyle style) {
    // Written as negations so that NaN sizes are refused along with zero and negative ones.
    if (!CanvasDrawable(*this) || !(w > 0) || !(h > 0)) {
        return;
    }
    const double s = Scale();
    const double X = x * s;
    const double Y = y * s;
    const double W = w * s;
    const double H = h * s;
    // The radius is held to half the shorter side: 50 asked for on a 100 by 20 box becomes 10 at
    // scale 1, which gives round ends. A negative radius becomes 0.
    const double rr = std::max(0.0, std::min(0.5 * std::min(W, H), radius * s));
    // A stroke is centred on the outline, half of it outside the box, so the clipped area has to
    // grow by that half. The one pixel added to it leaves room for the soft edge.
    const double hs = style == ShapeStroke ? strokeWidth * s / 2 : 0.0;
    const double pad = hs + 1;
    const PixelSpan cols = ClippedColumns(*this, X - pad, X + W + pad);
    const PixelSpan rows = ClippedRows(*this, Y - pad, Y + H + pad);
    if (cols.Empty() || rows.Empty()) {
        return;
    }
    // Far enough inside the outline, every pixel is fully covered: a fill blends it without a
    // distance and a stroke skips it.
    const double inset = hs + rr + 2;
    // At scale 1 a filled box at 10, 100 wide with radius 8, has an inset of 10 and inner columns
    // 20 to 100. The max below keeps the range empty, not reversed, when the box is too narrow to
    // have an inside.
    const std::int32_t innerLeft = ClampToIndex(std::ceil(X + inset), cols.low, cols.high);
    const std::int32_t innerRight =
        std::max(innerLeft, ClampToIndex(std::floor(X + W - inset), cols.low, cols.high));
    const int solidAlpha = AlphaOf(AlphaByte(colour) * opacity);
    // The gradient runs from left to right and is sampled at the pixel centre; W is above 0 here,
    // so the division holds.
    auto colourAt = [&](std::int32_t i) {
        return style == ShapeGradient ? LerpColor(colour, colour2, Clamp01((i + 0.5 - X) / W)) : colour;
    };
    for (std::int32_t j = rows.low; j < rows.high; ++j) {
        const double cy = j + 0.5;
        const bool innerRow = cy > Y + inset && cy < Y + H - inset;
        std::uint32_t* row = Row(j);
        for (std::int32_t i = cols.low; i < cols.high; ++i) {
            if (innerRow && i >= innerLeft && i < innerRight) {
                if (style == ShapeStroke) {
                    // Jumps over the hollow inside of the stroke; the loop's own increment then
                    // lands on innerRight.
                    i = innerRight - 1;
                } else if (style == ShapeGradient) {
                    const Colour c = colourAt(i);
                    BlendPixel(row[i], c, AlphaOf(AlphaByte(c) * opacity));
                } else {
                    BlendPixel(row[i], colour, solidAlpha);
                }
                continue;
            }
            double d = RoundedBoxDistance(i + 0.5, cy, X, Y, W, H, rr);
            if (style == ShapeStroke) {
                // Turns the distance to the outline into the distance to the stroked band. With a
                // 2 pixel stroke, hs is 1: a pixel on the outline gives -1 and one 1.25 away gives
                // 0.25.
                d = std::fabs(d) - hs;
            }
            // The edge is one pixel wide: a centre half a pixel inside is fully covered, one on
            // the edge is half covered, and one half a pixel outside is not covered.
            const double coverage = std::clamp(0.5 - d, 0.0, 1.0);
            if (coverage <= 0) {
                continue;
            }
            BlendCoverage(row[i], colourAt(i), coverage, opacity);
        }
    }
}

void Canvas::FillSolidRoundedRect(double x, double y, double w, double h, double radius, Colour colour,
                                  double opacity) {
    // The second colour is read only for gradients and the stroke width only for strokes, so
    // neither value passed here matters.
    FillRoundedRect(x, y, w, h, radius, 0, colour, colour, opacity, ShapeFill);
}

// The centre and radii are logical units, while bounds is already in device pixels. Stops are
// expected in ascending order of position, 0 at the centre and 1 at the rim; nothing is painted
// beyond the rim.
void Canvas::FillRadialGradient(DeviceRect bounds, double cx, double cy, double rx, double ry,
                                std::span<const GradientStop> stops, double opacity) {
    if (!CanvasDrawable(*this) || !(rx > 0) || !(ry > 0) || stops.empty()) {
        return;
    }
    // The stops are evaluated once; each pixel then looks its colour up by distance.
    std::array<Colour, 256> table{};
    std::array<int, 256> alphas{};
    const std::size_t count = stops.size();
    for (int k = 0; k < 256; ++k) {
        const double t = k / 255.0;
        // Stands as it is when there is a single stop, which gives one even colour.
        Colour c = stops[count - 1].colour;
        if (count >= 2) {
            std::size_t j = 0;
            // Finds the pair of stops around t. The second condition halts at the last pair, so j
            // + 1 stays a valid index.
            while (t > stops[j + 1].position && j + 1 < count - 1) {
                ++j;
            }
            // With stops at 0, 0.4 and 1, entry 153 has t = 0.6 and lies a third of the way from
            // the second stop to the third. Before the first stop its colour is held, and two
            // stops at one position take the later colour instead of dividing by zero.
            const double span = stops[j + 1].position - stops[j].position;
            if (t <= stops[j].position) {
                c = stops[j].colour;
            } else if (span <= 0) {
                c = stops[j + 1].colour;
            } else {
                c = LerpColor(stops[j].colour, stops[j + 1].colour, Clamp01((t - stops[j].position) / span));
            }
        }
        table[k] = c;
        alphas[k] = AlphaOf(AlphaByte(c) * opacity);
    }
    const double s = Scale();
    const double CX = cx * s;
    const double CY = cy * s;
    const double RX = rx * s;
    const double RY = ry * s;
    // The painted area is the overlap of the ellipse's box, bounds and the clip; if they do not
    // meet, the loops do not run.
    const PixelSpan cols = ClippedColumns(*this, std::max(CX - RX, static_cast<double>(bounds.left)),
                                          std::min(CX + RX, static_cast<double>(bounds.right)));
    const PixelSpan rows = ClippedRows(*this, std::max(CY - RY, static_cast<double>(bounds.top)),
                                       std::min(CY + RY, static_cast<double>(bounds.bottom)));
    const double invX = 1.0 / RX;
    const double invY = 1.0 / RY;
    for (std::int32_t j = rows.low; j < rows.high; ++j) {
        const double dy = (j + 0.5 - CY) * invY;
        const double dy2 = dy * dy;
        // The whole row lies above or below the ellipse, so its pixels need no test.
        if (dy2 >= 1) {
            continue;
        }
        std::uint32_t* row = Row(j);
        for (std::int32_t i = cols.low; i < cols.high; ++i) {
            const double dx = (i + 0.5 - CX) * invX;
            const double d2 = dx * dx + dy2;
            if (d2 >= 1) {
                continue;
            }
            // d2 is below 1 here, so the index stays within the table: a quarter gives the
            // distance 0.5 and entry 127.
            const int k = static_cast<int>(std::sqrt(d2) * 255);
            BlendPixel(row[i], table[k], alphas[k]);
        }
    }
}

void Canvas::DrawLine(double x1, double y1, double x2, double y2, double width, Colour colour, double opacity,
                      LineFade fade, void* context) {
    if (!CanvasDrawable(*this)) {
        return;
    }
    const double s = Scale();
    x1 *= s;
    y1 *= s;
    x2 *= s;
    y2 *= s;
    const double dx = x2 - x1;
    const double dy = y2 - y1;
    const double len = std::sqrt(dx * dx + dy * dy);
    // Also refuses NaN. Past this point the longer axis has a real length, so dividing by major
    // further down cannot be a division by zero.
    if (!(len >= 0.01)) {
        return;
    }
    // Walked along the major axis; across it each pixel is covered by its distance to the centre.
    const bool steep = std::fabs(dy) >= std::fabs(dx);
    const double major = steep ? dy : dx;
    const double majorStart = steep ? y1 : x1;
    const double majorEnd = steep ? y2 : x2;
    const double minorStart = steep ? x1 : y1;
    const double minorDelta = steep ? dx : dy;
    // Converts an offset along the minor axis into the distance square to the line. At 45 degrees
    // it is about 0.707, so a pixel one step aside is 0.707 from the centre line.
    const double ratio = std::fabs(major) / len;
    const double k = std::max(0.1, ratio);
    const double hw = std::max(0.5, width * s) * 0.5 + 0.5;
    const int A = AlphaByte(colour);
    // For a steep line the axes of the clip are swapped, so that left and right always bound the
    // major axis and top and bottom the minor one.
    const DeviceRect limit = steep ? DeviceRect{clip.top, clip.left, clip.bottom, clip.right} : clip;
    const std::int32_t mLow =
        ClampToIndex(std::floor(std::min(majorStart, majorEnd)), limit.left, limit.right);
    const std::int32_t mHigh =
        ClampToIndex(std::ceil(std::max(majorStart, majorEnd)) + 1, limit.left, limit.right);
    for (std::int32_t m = mLow; m < mHigh; ++m) {
        const double t = (m + 0.5 - majorStart) / major;
        // Pixels whose centre lies past either end are left out, so the ends are cut without
        // softening. As major keeps its sign, t runs from the first point to the second in either
        // direction, and fade sees it that way.
        if (t < 0 || t > 1) {
            continue;
        }
        const double f = fade != nullptr ? fade(t, context) : 1.0;
        if (f <= 0) {
            continue;
        }
        const double c = minorStart + minorDelta * t;
        // Dividing by k widens the range across a slanted line, which cuts more pixels of each row
        // or column than its width.
        const std::int32_t nLow = ClampToIndex(std::floor(c - hw / k), limit.top, limit.bottom);
        const std::int32_t nHigh = ClampToIndex(std::ceil(c + hw / k) + 1, limit.top, limit.bottom);
        for (std::int32_t n = nLow; n < nHigh; ++n) {
            const double coverage = std::clamp(hw - std::fabs(n + 0.5 - c) * ratio, 0.0, 1.0);
            if (coverage <= 0) {
                continue;
            }
            // m is the row of a steep line and the column of a flat one.
            std::uint32_t& pixel = steep ? Row(m)[n] : Row(n)[m];
            BlendPixel(pixel, colour, AlphaOf(coverage * f * opacity * A));
        }
    }
}

// A soft dot rather than a sharp disc: full up to 0.45 of the radius, then fading evenly to
// nothing at the rim. FillEllipse with equal radii gives the crisp edge.
void Canvas::FillCircle(double cx, double cy, double radius, Colour colour, double opacity) {
    if (!CanvasDrawable(*this)) {
        return;
    }
    const double s = Scale();
    const double CX = cx * s;
    const double CY = cy * s;
    const double R = radius * s;
    const PixelSpan cols = ClippedColumns(*this, CX - R - 1, CX + R + 1);
    const PixelSpan rows = ClippedRows(*this, CY - R - 1, CY + R + 1);
    // The lower bound avoids dividing by zero and lets a very small dot still reach a pixel
    // centre.
    const double inv = 1.0 / std::max(0.5, R);
    for (std::int32_t j = rows.low; j < rows.high; ++j) {
        std::uint32_t* row = Row(j);
        const double dy = (j + 0.5 - CY) * inv;
        for (std::int32_t i = cols.low; i < cols.high; ++i) {
            const double dx = (i + 0.5 - CX) * inv;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d >= 1) {
                continue;
            }
            // At 0.725 of the radius half the fade is done, so the coverage is 0.5.
            const double coverage = d < 0.45 ? 1.0 : 1.0 - (d - 0.45) / 0.55;
            BlendCoverage(row[i], colour, coverage, opacity);
        }
    }
}

void Canvas::FillEllipse(double cx, double cy, double rx, double ry, Colour colour, double opacity) {
    if (!CanvasDrawable(*this) || !(rx > 0) || !(ry > 0)) {
        return;
    }
    const double s = Scale();
    const double CX = cx * s;
    const double CY = cy * s;
    const double RX = rx * s;
    const double RY = ry * s;
    const PixelSpan cols = ClippedColumns(*this, CX - RX - 1, CX + RX + 1);
    const PixelSpan rows = ClippedRows(*this, CY - RY - 1, CY + RY + 1);
    // d is a ratio, 1 on the outline; multiplying by the shorter radius turns the excess into
    // pixels. This is exact for a circle and an approximation for a stretched ellipse.
    const double edge = std::min(RX, RY);
    for (std::int32_t j = rows.low; j < rows.high; ++j) {
        std::uint32_t* row = Row(j);
        const double dy = (j + 0.5 - CY) / RY;
        for (std::int32_t i = cols.low; i < cols.high; ++i) {
            const double dx = (i + 0.5 - CX) / RX;
            const double d = std::sqrt(dx * dx + dy * dy);
            // For a circle of radius 10, a centre 10.25 pixels out has d = 1.025, an excess of
            // 0.25 pixels and a coverage of 0.25.
            const double coverage = std::clamp(0.5 - (d - 1) * edge, 0.0, 1.0);
            if (coverage <= 0) {
                continue;
            }
            BlendCoverage(row[i], colour, coverage, opacity);
        }
    }
}

// Works on what is already painted, so the screen below has to be drawn first and the dialog
// afterwards. A second call over the same area darkens it again.
void Canvas::DimForDialog(DeviceRect rect) {
    if (!CanvasDrawable(*this)) {
        return;
    }
    const std::int32_t left = std::max(rect.left, clip.left);
    const std::int32_t right = std::min(rect.right, clip.right);
    const std::int32_t top = std::max(rect.top, clip.top);
    const std::int32_t bottom = std::min(rect.bottom, clip.bottom);
    if (left >= right || top >= bottom) {
        return;
    }
    // The blend toward one colour with one alpha is a function of each channel alone: three
    // tables of 256 give exactly what BlendPixel gives, at a fraction of the cost per pixel.
    std::array<std::array<std::uint32_t, 256>, 3> dimmed{};
    for (int shift = 0; shift < 3; ++shift) {
        for (int c = 0; c < 256; ++c) {
            // Only the channel in question is set, and the mask below keeps only its byte, so the
            // dim colour's part in the other two channels does not leak into this table.
            std::uint32_t pixel = static_cast<std::uint32_t>(c) << (8 * shift);
            BlendPixel(pixel, kDialogDimColour, kDialogDimAlpha);
            dimmed[static_cast<std::size_t>(shift)][static_cast<std::size_t>(c)] =
                pixel & (0xffu << (8 * shift));
        }
    }
    for (std::int32_t j = top; j < bottom; ++j) {
        std::uint32_t* row = Row(j);
        for (std::int32_t i = left; i < right; ++i) {
            const std::uint32_t p = row[i];
            // Puts the three channels together again and sets the alpha to opaque, whatever the
            // pixel held before.
            row[i] =
                0xff000000u | dimmed[0][p & 0xff] | dimmed[1][(p >> 8) & 0xff] | dimmed[2][(p >> 16) & 0xff];
        }
    }
}

}  // namespace nv
