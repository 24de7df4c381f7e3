// Colour maths and the drawing state shared by everything that paints the window: colours are
// 0xAARRGGBB words, a pixel is one such word in memory (blue, green, red, alpha bytes), and every
// position is given in logical units of the 1000 x 640 page times one process-wide scale.
#pragma once

#include <cstdint>

namespace nv {

using Colour = std::uint32_t;

// A rectangle in device pixels; right and bottom are exclusive.
struct DeviceRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    bool Empty() const { return right <= left || bottom <= top; }
    bool Contains(std::int32_t x, std::int32_t y) const {
        return left <= x && x < right && top <= y && y < bottom;
    }
    friend bool operator==(const DeviceRect&, const DeviceRect&) = default;
};

// Each channel (alpha included) moved from a toward b by t, rounded half up. t is not clamped: the
// callers keep it within 0..1.
Colour LerpColor(Colour a, Colour b, double t);

// Blends the colour's red, green and blue into the pixel with an alpha of 0..255 (the colour's
// own alpha byte is ignored: callers fold it into `alpha`). At or below 0 nothing changes; at or
// above 255 the pixel becomes the colour. The pixel comes out opaque.
inline void BlendPixel(std::uint32_t& pixel, Colour colour, int alpha) {
    if (alpha <= 0) {
        return;
    }
    if (alpha >= 255) {
        pixel = colour | 0xff000000u;
        return;
    }
    const int dr = static_cast<int>((pixel >> 16) & 0xff);
    const int dg = static_cast<int>((pixel >> 8) & 0xff);
    const int db = static_cast<int>(pixel & 0xff);
    const int sr = static_cast<int>((colour >> 16) & 0xff);
    const int sg = static_cast<int>((colour >> 8) & 0xff);
    const int sb = static_cast<int>(colour & 0xff);
    const int r = dr + (sr - dr) * alpha / 255;
    const int g = dg + (sg - dg) * alpha / 255;
    const int b = db + (sb - db) * alpha / 255;
    pixel = 0xff000000u | (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) |
            static_cast<std::uint32_t>(b);
}

// trunc(value + 0.5) limited to 0..255: the alpha of a coverage, an opacity and a colour's alpha.
inline int AlphaOf(double value) {
    const double v = value + 0.5;
    if (!(v > 0.0)) {
        return 0;
    }
    if (v >= 255.0) {
        return 255;
    }
    return static_cast<int>(v);
}

// Signed distance from a point to a rounded rectangle at (x, y), w x h, corner radius r; negative
// inside. All in device pixels.
double RoundedBoxDistance(double px, double py, double x, double y, double w, double h, double r);

// x^2 (3 - 2x): an ease between 0 and 1.
inline double Smooth(double x) {
    return x * x * (3.0 - 2.0 * x);
}
inline double Clamp01(double x) {
    return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
}
// A triangle wave of period 2: 0 at even v, 1 at odd v.
double PingPong(double v);

// The window's scale: device pixels per logical unit (1.0 until the window sets it).
double Scale();
void SetScale(double scale);

// While set, every drawing operation returns without touching a pixel or recording a region, so
// a painter can run only to learn the height of its content.
bool IsMeasuring();
void SetMeasuring(bool measuring);

// Sets the scale for the life of the scope and puts the previous one back.
class ScaleScope {
public:
    explicit ScaleScope(double scale) : previous_(Scale()) { SetScale(scale); }
    ~ScaleScope() { SetScale(previous_); }
    ScaleScope(const ScaleScope&) = delete;
    ScaleScope& operator=(const ScaleScope&) = delete;

private:
    double previous_;
};

// Sets the measure flag for the life of the scope and clears it again (a measure pass always
// ends with the flag clear).
class MeasureScope {
public:
    MeasureScope() { SetMeasuring(true); }
    ~MeasureScope() { SetMeasuring(false); }
    MeasureScope(const MeasureScope&) = delete;
    MeasureScope& operator=(const MeasureScope&) = delete;
};

// The device rectangle of a logical one: each side times the scale, rounded half away from zero.
DeviceRect ToDeviceRect(double x, double y, double w, double h);

}  // namespace nv
