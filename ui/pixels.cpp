/*
 * Holds the process-wide scale and measuring flag, and the colour, distance and rounding maths
 * used for painting.
 */
#include "ui/pixels.h"

#include <algorithm>
#include <cmath>

namespace nv {

namespace {

double g_scale = 1.0;
bool g_measuring = false;

int LerpChannel(Colour a, Colour b, int shift, double t) {
    const int ca = static_cast<int>((a >> shift) & 0xff);
    const int cb = static_cast<int>((b >> shift) & 0xff);
    // Adding 0.5 before truncating rounds half up: from 0 to 255 at t = 0.5 gives 128.
    const int v = static_cast<int>(ca + (cb - ca) * t + 0.5);
    return std::clamp(v, 0, 255);
}

std::int32_t RoundToPixel(double v) {
    return static_cast<std::int32_t>(std::lround(v));
}

}  // namespace

Colour LerpColor(Colour a, Colour b, double t) {
    return (static_cast<Colour>(LerpChannel(a, b, 24, t)) << 24) |
           (static_cast<Colour>(LerpChannel(a, b, 16, t)) << 16) |
           (static_cast<Colour>(LerpChannel(a, b, 8, t)) << 8) | static_cast<Colour>(LerpChannel(a, b, 0, t));
}

double RoundedBoxDistance(double px, double py, double x, double y, double w, double h, double r) {
    // Folding the point into one quadrant about the centre lets a single corner stand for all
    // four.
    const double qx = std::fabs(px - (x + w / 2)) - (w / 2 - r);
    const double qy = std::fabs(py - (y + h / 2)) - (h / 2 - r);
    const double ox = std::max(qx, 0.0);
    const double oy = std::max(qy, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - r;
}

double PingPong(double v) {
    // The second fmod brings negative input into range: -0.5 becomes 1.5, then folds to 0.5.
    double w = std::fmod(std::fmod(v, 2.0) + 2.0, 2.0);
    if (w > 1.0) {
        w = 2.0 - w;
    }
    return Clamp01(w);
}

double Scale() {
    return g_scale;
}
void SetScale(double scale) {
    g_scale = scale;
}
bool IsMeasuring() {
    return g_measuring;
}
void SetMeasuring(bool measuring) {
    g_measuring = measuring;
}

DeviceRect ToDeviceRect(double x, double y, double w, double h) {
    const double s = g_scale;
    // Edges are rounded, not sizes, so neighbours meet: at scale 1.25, x = 1, w = 1 ends at pixel
    // 3, where x = 2 starts.
    return {RoundToPixel(x * s), RoundToPixel(y * s), RoundToPixel((x + w) * s), RoundToPixel((y + h) * s)};
}

}  // namespace nv
