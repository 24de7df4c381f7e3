#include "ui/backdrop.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

#include "ui/hit_regions.h"
#include "ui/shapes.h"

namespace nv {

namespace {

constexpr Colour kBackdropBase = 0xff030814;
constexpr Colour kAccent = 0xff00d4ff;
constexpr Colour kBlue = 0xff0066ff;
constexpr Colour kViolet = 0xff6a3dff;
constexpr Colour kGridColour = 0x5900a3ff;

// One square tile of dots, repeated over the page, that drifts by one tile side per period in
// seconds.
struct DotField {
    double tile;
    double period;
    double xDirection;  // the tile grid's drift: +1 right or down, -1 left or up
    double yDirection;
    const Dot* dots;
    std::size_t count;
};

// Dot positions stay inside their field's tile (200, 300 and 450 units), so neighbouring tiles
// join without a doubled dot.
constexpr Dot kFieldA[] = {
    {20, 30, 1.0, 0}, {120, 80, 1.0, 0.25}, {60, 150, 1.4, 0}, {170, 190, 1.0, 0.5}, {90, 110, 1.0, 0}};
constexpr Dot kFieldB[] = {{40, 60, 1.6, 0}, {210, 140, 1.2, 0.55}, {130, 250, 1.8, 0.1}, {260, 30, 1.2, 0}};
constexpr Dot kFieldC[] = {{80, 120, 2.2, 0}, {330, 280, 2.0, 1.0}, {220, 400, 2.4, 0}};

// The order counts: DrawDotFields pairs these with its list of opacities by index, so a further
// field needs a further opacity there.
constexpr DotField kDotFields[] = {
    {200, 140, 1, 1, kFieldA, std::size(kFieldA)},
    {300, 100, -1, 1, kFieldB, std::size(kFieldB)},
    {450, 70, 1, -1, kFieldC, std::size(kFieldC)},
};

constexpr double kDegrees = std::numbers::pi / 180.0;

// The perspective of the grid: tilted by 62 degrees, focal length 420, for a page height.
struct GridGeometry {
    // Must stay declared before v, which is initialised from it. For a page 640 high depth is 288,
    // v 144 and base 704.
    double depth;
    double v;
    double base;
    double sinTilt = std::sin(62 * kDegrees);
    double cosTilt = std::cos(62 * kDegrees);

    explicit GridGeometry(double pageHeight)
        : depth(0.45 * pageHeight), v(depth / 2), base(1.1 * pageHeight) {}
    // The perspective scale: 1 at the near edge, where z is 0, and smaller with distance, about
    // 0.62 at z = 288.
    double P(double z) const { return 420 / (z * sinTilt + 420); }
    // At z = 0 this is exactly base, below the page's bottom. As P falls towards 0 it nears base -
    // v, the horizon: 560 for a page 640 high, whose far grid edge lies near 565.
    double Y(double z) const { return base - (P(z) * (z * cosTilt - v) + v); }
};

std::int32_t TruncatedSize(double v) {
    // The negated test also catches NaN, and the upper limit keeps the cast below in range, as
    // casting a double that does not fit is undefined.
    if (!(v > 0)) {
        return 0;
    }
    return v >= 1e9 ? 1000000000 : static_cast<std::int32_t>(v);
}

std::int32_t LayerSize(double v) {
    if (!(v > 1)) {
        return 1;
    }
    return v >= 1e9 ? 1000000000 : static_cast<std::int32_t>(std::ceil(v));
}

std::int32_t Round(double v) {
    // Huge values are held at plus or minus 1000000000 before lround; NaN fails both comparisons
    // and gives the negative limit.
    if (!(std::fabs(v) < 1e9)) {
        return v > 0 ? 1000000000 : -1000000000;
    }
    return static_cast<std::int32_t>(std::lround(v));
}

struct GlowMaskCache {
    // Held by pointer so that a mask keeps its address when the list is rotated or grows, since
    // GetGlowMask hands out references.
    std::vector<std::unique_ptr<GlowMask>> entries;  // least recently used first
    // The sum of the coverage sizes of all entries; every insertion, eviction and clearing has to
    // keep it in step.
    std::size_t bytes = 0;
};

GlowMaskCache& GlowMasks() {
    static GlowMaskCache cache;
    return cache;
}

BackdropStandIn::State& StandIn() {
    static BackdropStandIn::State state;
    return state;
}

std::optional<BackdropCall>& LastCall() {
    static std::optional<BackdropCall> call;
    return call;
}

}  // namespace

// The reference is to the live record, so a later DrawBackdrop or ForgetBackdropCall changes what
// the caller sees.
const std::optional<BackdropCall>& LastBackdropCall() {
    return LastCall();
}

void ForgetBackdropCall() {
    LastCall().reset();
}

BackdropStandIn::BackdropStandIn(std::optional<Colour> colour) : previous_(StandIn()) {
    StandIn() = {true, colour};
}

BackdropStandIn::~BackdropStandIn() {
    StandIn() = previous_;
}

// One entry only: drawing two page sizes or scales in turn rebuilds the image each time.
BackdropCache& Backdrop() {
    static BackdropCache cache;
    return cache;
}

// Gives a beam's brightness and its sideways shift from the page's middle. Without animation the
// beam stands still in the middle, and a thin one is dimmer.
BeamState LightBeamState(const LightBeam& beam, double pageWidth, double time, bool animationsOff) {
    if (animationsOff) {
        return {beam.width < 2 ? 0.3 : 0.45, 0};
    }
    // The position in a 10 second cycle. fmod keeps the sign of its input, so 1 is added and the
    // remainder taken again: time 0 with phase 3 gives -0.3, then 0.7.
    const double o = std::fmod(std::fmod((time - beam.phase) / 10, 1) + 1, 1);
    double m = 0;
    // The light rises during the first 1.2 seconds, falls partly until 4.5 and fades out until 6.
    // For the remaining 4 seconds m stays 0 and DrawLightBeams skips the beam.
    if (o < 0.12) {
        m = 0.9 * Smooth(o / 0.12);
    } else if (o < 0.45) {
        m = 0.9 - 0.4 * Smooth((o - 0.12) / 0.33);
    } else if (o < 0.6) {
        m = 0.5 - 0.5 * Smooth((o - 0.45) / 0.15);
    }
    // As the eased progress goes from 0 to 1 the shift goes from -0.56 to 0.56 page widths. The
    // travel ends at 0.6 of the cycle, so the jump back happens while the beam is dark.
    const double offset = (0.7 * Smooth(Clamp01(std::min(o, 0.6) / 0.6)) - 0.35) * 1.6 * pageWidth;
    return {m, offset};
}

// Callback for DrawLine, which passes the context through untyped: it must point to a GridFade.
// The position along the line becomes a page height, which fades from 1 at y10 down to 0 at y90.
// For a page 640 high these lie near 683 and 574, so a point at about 629 gets half strength.
double FadeGridLine(double position, void* context) {
    const GridFade& fade = *static_cast<const GridFade*>(context);
    const double yp = fade.nearY + (fade.farY - fade.nearY) * position;
    return Clamp01((yp - fade.y90) / (fade.y10 - fade.y90));
}

GridFade GridFadeFor(double pageHeight) {
    const GridGeometry g(pageHeight);
    return {g.Y(0), g.Y(g.depth), g.Y(0.1 * g.depth), g.Y(0.9 * g.depth)};
}

void Canvas::DrawBackdrop(double pageWidth, double pageHeight, double time, bool animationsOff) {
    if (!CanvasDrawable(*this)) {
        return;
    }
    LastCall() = BackdropCall{pageWidth, pageHeight, animationsOff};
    const double t = animationsOff ? 0.0 : time;
    // Time in steps of a quarter second, for the cached image only: 1.37 becomes 1.25. The slow
    // glows are thus rebuilt about four times a second, while dots, beams and grid use the exact
    // time.
    const double q = std::floor(4 * t) / 4;
    const double s = Scale();
    BackdropCache& cache = Backdrop();
    const std::int32_t w = TruncatedSize(pageWidth);
    const std::int32_t h = TruncatedSize(pageHeight);
    if (StandIn().active) {
        if (!animationsOff) {
            CurrentWidgetFrame().AddWholeMoving();
        }
        if (!StandIn().colour.has_value()) {
            return;
        }
        // The rows and columns the cached image would cover.
        const std::int32_t rows = std::min({std::max(1, Round(h * s)), height, clip.bottom});
        const std::int32_t cols = std::min({std::max(1, Round(w * s)), width, clip.right});
        const std::uint32_t colour = *StandIn().colour | 0xff000000u;
        for (std::int32_t j = std::max(0, clip.top); j < rows; ++j) {
            const std::int32_t left = std::max(0, clip.left);
            // The end is held at or after the start, because a clip that begins to the right of
            // the page would otherwise give std::fill a reversed range.
            std::fill(Row(j) + left, Row(j) + std::max(cols, left), colour);
        }
        return;
    }
    // The four values that decide the cached image. Anything new that changes the quarter layer
    // must be added here, or an old picture stays on screen.
    if (w != cache.pageWidth || h != cache.pageHeight || q != cache.quantisedTime || s != cache.scale) {
        // Stored before the drawing because UpscaleBackdrop works out its output size from these
        // fields.
        cache.pageWidth = w;
        cache.pageHeight = h;
        cache.quantisedTime = q;
        cache.scale = s;
        ++cache.builds;
        Canvas& layer = cache.quarter;
        const std::int32_t lw = LayerSize(pageWidth * s * 0.25);
        const std::int32_t lh = LayerSize(pageHeight * s * 0.25);
        if (lw != layer.width || lh != layer.height || !layer.HasPixels()) {
            layer.Resize(lw, lh);
        }
        layer.ResetClip();
        layer.FillAll(kBackdropBase);
        {
            // Every logical position lands on the quarter layer.
            ScaleScope quarterScale(s * 0.25);
            const DeviceRect whole{0, 0, layer.width, layer.height};
            const GradientStop stops[] = {
                {0, 0xff0b2a66}, {0.35, 0xff0a1733}, {0.75, kBackdropBase}, {1, kBackdropBase}};
            layer.FillRadialGradient(whole, pageWidth * 0.5, pageHeight * 1.2,
                                     pageWidth * 0.5 * std::numbers::sqrt2,
                                     pageHeight * 1.2 * std::numbers::sqrt2, stops, 1);
            // Shrinks the glows on pages whose longer side is below 1400 units and never enlarges
            // them: 1000 gives about 0.71.
            const double e = std::min(1.0, std::max(pageWidth, pageHeight) / 1400);
            // Takes the stepped time q, not t, so that the picture depends only on what the cache
            // compares.
            layer.DrawPulsingGlow(e * 120, e * 60, kBlue, 0, q, e);
            layer.DrawPulsingGlow(pageWidth - e * 100, pageHeight - e * 20, kViolet, -4.5, q, e);
        }
        UpscaleBackdrop(cache);
    }
    // Reported on every animated frame, not just after a rebuild, because the layers drawn on top
    // move each time.
    if (!animationsOff) {
        CurrentWidgetFrame().AddWholeMoving();
    }
    const Canvas& full = cache.full;
    if (full.HasPixels()) {
        // Only inside the clip: a frame that repaints part of the page leaves the rest as it was.
        const std::int32_t rows = std::min({full.height, height, clip.bottom});
        const std::int32_t cols = std::min({full.width, width, clip.right});
        const std::int32_t left = std::max(0, clip.left);
        for (std::int32_t j = std::max(0, clip.top); j < rows && left < cols; ++j) {
            // A plain copy is enough, since UpscaleBackdrop makes every pixel opaque; it also
            // wipes the dots, beams and grid of the frame before.
            std::memcpy(Row(j) + left, full.pixels + static_cast<std::ptrdiff_t>(j) * full.width + left,
                        static_cast<std::size_t>(cols - left) * sizeof(std::uint32_t));
        }
    }
    DrawDotFields(pageWidth, pageHeight, t);
    DrawLightBeams(pageWidth, pageHeight, t, animationsOff);
    DrawGrid(pageWidth, pageHeight, t);
}

void Canvas::DrawPulsingGlow(double cx, double cy, Colour colour, double phase, double quarterTime,
                             double sizeFactor) {
    if (!CanvasDrawable(*this)) {
        return;
    }
    // The glow swells and brightens together over time. The phase shifts its rhythm, so two glows
    // with different phases do not pulse in step.
    const double h = Smooth(PingPong((quarterTime - phase) / 9));
    const double l = 0.32 + 0.23 * h;
    const Colour rgb = colour & 0x00ffffffu;
    auto withAlpha = [rgb](double a) {
        return (static_cast<Colour>(std::clamp(static_cast<int>(a), 0, 255)) << 24) | rgb;
    };
    const double inner = 90 * sizeFactor;
    const double outer = (1 + 0.18 * h) * 280 * sizeFactor;
    // The stops are set by inner and outer as shares of the full radius. At rest with size factor
    // 1 that is 90 and 280 of 370, so the middle stops lie at about 0.51 and 0.76.
    const double r = inner + outer;
    if (!(r > 0)) {
        return;
    }
    const GradientStop stops[] = {{0, withAlpha(255 * l)},
                                  {(outer - inner) / r, withAlpha(255 * 0.85 * l)},
                                  {outer / r, withAlpha(255 * 0.35 * l)},
                                  {1, rgb}};
    FillRadialGradient({0, 0, width, height}, cx, cy, r, r, stops, 1);
}

// Enlarges the quarter layer four times with bilinear weights in whole numbers. The caller must
// have set the cache's page size and scale and painted the layer.
void UpscaleBackdrop(BackdropCache& cache) {
    const Canvas& layer = cache.quarter;
    Canvas& full = cache.full;
    if (!layer.HasPixels()) {
        return;
    }
    const std::int32_t outWidth = std::max(1, Round(cache.pageWidth * cache.scale));
    const std::int32_t outHeight = std::max(1, Round(cache.pageHeight * cache.scale));
    if (outWidth != full.width || outHeight != full.height || !full.HasPixels()) {
        // A failed resize gives up only when no image is left. The loops below take their limits
        // from full itself, so they fit whatever size it has.
        if (!full.Resize(outWidth, outHeight) && !full.HasPixels()) {
            return;
        }
    }
    full.ResetClip();
    const std::int32_t lw = layer.width;
    const std::int32_t lh = layer.height;
    struct Tap {
        std::int32_t first;
        std::int32_t second;
        std::uint32_t weight;  // of the second, out of 256
    };
    auto tapAt = [](std::int32_t out, std::int32_t size) {
        // Maps the centre of an output pixel into the layer: pixel 10 gives 10.5 / 4 - 0.5 =
        // 2.125, so taps 2 and 3 with weight 32 for the second. Clamping repeats the border pixel:
        // pixel 0 would give -0.375 and uses 0.
        const double sv = std::clamp((out + 0.5) * 0.25 - 0.5, 0.0, static_cast<double>(size - 1));
        const auto first = static_cast<std::int32_t>(sv);
        return Tap{first, std::min(first + 1, size - 1), static_cast<std::uint32_t>((sv - first) * 256)};
    };
    std::vector<Tap> columns(static_cast<std::size_t>(full.width));
    for (std::int32_t i = 0; i < full.width; ++i) {
        // The column taps are the same for every row, so they are worked out once.
        columns[static_cast<std::size_t>(i)] = tapAt(i, lw);
    }
    // The weights are separable: ((c00 (256 - fx) + c01 fx) (256 - fy) + (c10 (256 - fx) + c11 fx) fy)
    // equals (v0 (256 - fx) + v1 fx) with v = c0 (256 - fy) + c1 fy taken per layer column, so each
    // output row first blends its two layer rows once per layer pixel.
    std::vector<std::uint32_t> blended(static_cast<std::size_t>(lw) * 3);
    for (std::int32_t j = 0; j < full.height; ++j) {
        const Tap row = tapAt(j, lh);
        const std::uint32_t* top = layer.pixels + static_cast<std::ptrdiff_t>(row.first) * lw;
        const std::uint32_t* bottom = layer.pixels + static_cast<std::ptrdiff_t>(row.second) * lw;
        const std::uint32_t fy = row.weight;
        for (std::int32_t x = 0; x < lw; ++x) {
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t a = (top[x] >> (8 * c)) & 0xff;
                const std::uint32_t b = (bottom[x] >> (8 * c)) & 0xff;
                // Still scaled by 256, at most 255 * 256. The column blend multiplies by 256 once
                // more, which stays below 2^24, and the shift by 16 below removes both factors
                // together.
                blended[static_cast<std::size_t>(x) * 3 + c] = a * (256 - fy) + b * fy;
            }
        }
        std::uint32_t* out = full.pixels + static_cast<std::ptrdiff_t>(j) * full.width;
        for (std::int32_t i = 0; i < full.width; ++i) {
            const Tap& col = columns[static_cast<std::size_t>(i)];
            const std::uint32_t fx = col.weight;
            const std::uint32_t* v0 = &blended[static_cast<std::size_t>(col.first) * 3];
            const std::uint32_t* v1 = &blended[static_cast<std::size_t>(col.second) * 3];
            out[i] = 0xff000000u | ((v0[0] * (256 - fx) + v1[0] * fx) >> 16) |
                     (((v0[1] * (256 - fx) + v1[1] * fx) >> 16) << 8) |
                     (((v0[2] * (256 - fx) + v1[2] * fx) >> 16) << 16);
        }
    }
}

void Canvas::DrawDotFields(double pageWidth, double pageHeight, double time) {
    if (!CanvasDrawable(*this)) {
        return;
    }
    // Swings between 0.35 and 0.95 every 3.5 seconds; only the third field uses it.
    const double twinkle = Clamp01((std::cos(2 * std::numbers::pi * time / 3.5) * 0.5 + 0.5) * 0.6 + 0.35);
    const double opacities[] = {0.7, 0.8, twinkle};
    for (std::size_t f = 0; f < std::size(kDotFields); ++f) {
        const DotField& field = kDotFields[f];
        const double u = std::fmod(time / field.period, 1);
        // Starts at least one tile outside the page, so the drift never uncovers an edge. Tile 200
        // with period 140 at time 35 gives 50 - 200 = -150. When u returns to 0 the shift jumps by
        // a whole tile, which cannot be seen because the tiles are alike.
        const double ox = std::fmod(field.xDirection * field.tile * u, field.tile) - field.tile;
        const double oy = std::fmod(field.yDirection * field.tile * u, field.tile) - field.tile;
        for (double ty = oy; ty < pageHeight + field.tile; ty += field.tile) {
            for (double tx = ox; tx < pageWidth + field.tile; tx += field.tile) {
                for (std::size_t k = 0; k < field.count; ++k) {
                    const Dot& dot = field.dots[k];
                    const double px = tx + dot.x;
                    const double py = ty + dot.y;
                    // Centres slightly outside the page are kept, because such a dot's disc can
                    // still reach into it.
                    if (px < -4 || py < -4 || px > pageWidth + 4 || py > pageHeight + 4) {
                        continue;
                    }
                    FillCircle(px, py, 1.7 * dot.radius, LerpColor(0xffffffffu, kAccent, dot.tint),
                               opacities[f]);
                }
            }
        }
    }
}

void Canvas::DrawLightBeams(double pageWidth, double pageHeight, double time, bool animationsOff) {
    if (!CanvasDrawable(*this)) {
        return;
    }
    const double s = Scale();
    for (const LightBeam& beam : kLightBeams) {
        const BeamState state = LightBeamState(beam, pageWidth, time, animationsOff);
        const double m = state.intensity;
        // Too faint to see; this also skips the dark part of the cycle before any row is walked.
        if (m <= 0.005) {
            continue;
        }
        const Colour base = beam.violet ? kViolet : kBlue;
        const Colour core = beam.violet ? 0xff9b7bffu : kAccent;
        const double cx = (0.5 * pageWidth + state.offset) * s;
        const double cy = (pageHeight * beam.yFraction + beam.width / 2) * s;
        const double sinA = std::sin(beam.angle * kDegrees);
        const double cosA = std::cos(beam.angle * kDegrees);
        // From here on lengths are in device pixels: E is half the beam's length, B half the
        // core's thickness and C the reach of the haze around it. D adds one pixel, so the column
        // limits below do not cut the haze's edge.
        const double E = 0.8 * pageWidth * s;
        const double B = beam.width * s / 2;
        const double C = B + 28 * s;
        const double innerReach = B + 10 * s;
        const double D = C + 1;
        // Multiplications by these stand in for divisions in the loop below.
        const double invC = 1 / C;
        const double invInner = 1 / innerReach;
        const double invLength = 1 / (2 * E);
        const double hazeAlpha = 46 * m;
        const double innerAlpha = 84 * m;
        for (std::int32_t row = clip.top; row < clip.bottom; ++row) {
            const double dy = row + 0.5 - cy;
            // A pixel's distance from the beam's axis is |dy * cosA - dx * sinA|. The first part
            // is fixed within a row, and solving for dx gives the columns where the distance is at
            // most D.
            const double hy = dy * cosA;
            double lowX = clip.left;
            double highX = clip.right;
            // A nearly level beam would divide by almost 0 here. Its rows lie either wholly within
            // reach or wholly outside, and the latter are skipped.
            if (std::fabs(sinA) > 0.001) {
                const double a = cx + (hy - D) / sinA;
                const double b = cx + (hy + D) / sinA;
                lowX = std::max(lowX, std::floor(std::min(a, b)));
                highX = std::min(highX, std::ceil(std::max(a, b)));
            } else if (std::fabs(hy) > D) {
                continue;
            }
            // Pixels beyond either end of the beam are skipped below; leave them out of the walk.
            if (std::fabs(cosA) > 0.001) {
                const double a = cx + (-E - dy * sinA) / cosA;
                const double b = cx + (E - dy * sinA) / cosA;
                lowX = std::max(lowX, std::floor(std::min(a, b)) - 1);
                highX = std::min(highX, std::ceil(std::max(a, b)) + 1);
            }
            // Both ends are held inside the clip, so the pixel loop can write to the row without
            // its own bounds check.
            const std::int32_t x0 = ClampToIndex(lowX, clip.left, clip.right);
            const std::int32_t x1 = ClampToIndex(highX, clip.left, clip.right);
            std::uint32_t* line = Row(row);
            for (std::int32_t x = x0; x < x1; ++x) {
                const double dx = x + 0.5 - cx;
                const double along = dx * cosA + dy * sinA;
                if (std::fabs(along) > E) {
                    continue;
                }
                const double dist = std::fabs(hy - dx * sinA);
                if (dist >= C) {
                    continue;
                }
                // Three layers build up on the same pixel: a wide haze, a narrower glow and then
                // the bright core. Haze and glow weaken in a straight line with distance and end
                // at C and innerReach.
                BlendPixel(line[x], base, static_cast<int>((1 - dist * invC) * hazeAlpha + 0.5));
                if (dist >= innerReach) {
                    continue;
                }
                BlendPixel(line[x], core, static_cast<int>((1 - dist * invInner) * innerAlpha + 0.5));
                // Soft edge of the core: full inside, half a pixel of fading on either side of B,
                // nothing beyond.
                const double n = Clamp01(B - dist + 0.5);
                if (n > 0) {
                    // Runs from 0 to 1 along the beam, and the core is lit only between 0.25 and
                    // 0.75. At 0.375 k is 0.5 in the core colour; at 0.625 it is 0.5 again, but
                    // already mixed halfway to the base colour.
                    const double f = (along + E) * invLength;
                    double k = 0;
                    Colour colour = core;
                    if (f > 0.25 && f < 0.5) {
                        k = (f - 0.25) * 4;
                    } else if (f >= 0.5 && f < 0.75) {
                        k = 1 - (f - 0.5) * 4;
                        colour = LerpColor(core, base, (f - 0.5) * 4);
                    }
                    if (k > 0) {
                        BlendPixel(line[x], colour, AlphaOf(k * 255 * n * m));
                    }
                }
            }
        }
    }
}

void Canvas::DrawGrid(double pageWidth, double pageHeight, double time) {
    if (!CanvasDrawable(*this)) {
        return;
    }
    const GridGeometry g(pageHeight);
    const double d = g.depth;
    const double mid = 0.5 * pageWidth;
    GridFade fade = GridFadeFor(pageHeight);
    const double far = g.P(d);
    // The floor reaches one page width to each side of the middle, so its lines still fill the
    // sides where the perspective narrows it.
    for (double j = 0; j <= 2 * pageWidth; j += 60) {
        DrawLine(j - pageWidth + mid, g.Y(0), far * (j - pageWidth) + mid, g.Y(d), 1, kGridColour, 1,
                 FadeGridLine, &fade);
    }
    // Cross lines drift toward the viewer one grid step every 6 seconds.
    for (double j = std::fmod(time / 6, 1) * 60; j <= d; j += 60) {
        // The line's distance as a share of the depth: 1 at the far edge, 0 in front. Lines start
        // invisible at the far edge and gain strength as they approach, so a new one does not pop
        // up.
        const double l = (d - j) / d;
        const double h = l < 0.1 ? 1 : (l > 0.9 ? 0 : 1 - (l - 0.1) / 0.8);
        if (h <= 0) {
            continue;
        }
        const double z = d - j;
        // 89 is the alpha 0x59 of kGridColour, scaled by the fade: a line halfway along the depth
        // has h = 0.5 and alpha 44.
        const Colour colour =
            (static_cast<Colour>(std::clamp(static_cast<int>(89 * h), 0, 255)) << 24) | 0x00a3ffu;
        DrawLine(mid - g.P(z) * pageWidth, g.Y(z), mid + g.P(z) * pageWidth, g.Y(z), 1, colour, 1);
    }
}

namespace {

// The rectangle around the middle of a mask where every byte is 0, found from the middle row and
// column and shrunk until it holds no covered byte (the rounded corners reach into it); empty when
// there is none.
DeviceRect ZeroHole(const std::vector<std::uint8_t>& mask, std::int32_t w, std::int32_t h) {
    auto at = [&](std::int32_t x, std::int32_t y) { return mask[static_cast<std::size_t>(y) * w + x]; };
    const std::int32_t cx = w / 2;
    const std::int32_t cy = h / 2;
    // The size tests come first, so an empty mask is never read.
    if (w <= 0 || h <= 0 || at(cx, cy) != 0) {
        return {};
    }
    DeviceRect hole{cx, cy, cx + 1, cy + 1};
    while (hole.left > 0 && at(hole.left - 1, cy) == 0) {
        --hole.left;
    }
    while (hole.right < w && at(hole.right, cy) == 0) {
        ++hole.right;
    }
    while (hole.top > 0 && at(cx, hole.top - 1) == 0) {
        --hole.top;
    }
    while (hole.bottom < h && at(cx, hole.bottom) == 0) {
        ++hole.bottom;
    }
    // Each round checks the whole rectangle and, if it holds a covered byte, takes one pixel off
    // each side. It ends at the latest when the rectangle is empty, because then nothing is left
    // to check.
    for (;;) {
        bool clear = true;
        for (std::int32_t y = hole.top; y < hole.bottom && clear; ++y) {
            for (std::int32_t x = hole.left; x < hole.right; ++x) {
                if (at(x, y) != 0) {
                    clear = false;
                    break;
                }
            }
        }
        if (clear || hole.Empty()) {
            return hole.Empty() ? DeviceRect{} : hole;
        }
        hole = {hole.left + 1, hole.top + 1, hole.right - 1, hole.bottom - 1};
    }
}

}  // namespace

// Gives the coverage mask for a card's glow, from the cache if an equal one exists. The reference
// holds until the mask is evicted by later calls or ClearGlowMasks runs, so use it at once and do
// not store it.
const GlowMask& GetGlowMask(double w, double h, double radius, double blur) {
    const double s = Scale();
    // Sizes are compared in whole device pixels, so cards that round to the same size share a
    // mask; radius, blur and scale must match exactly.
    const std::int32_t wpx = std::max(0, Round(w * s));
    const std::int32_t hpx = std::max(0, Round(h * s));
    GlowMaskCache& cache = GlowMasks();
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
        const GlowMask& entry = **it;
        if (entry.width == wpx && entry.height == hpx && entry.radius == radius && entry.blur == blur &&
            entry.scale == s) {
            // Most recently used last.
            std::rotate(it, it + 1, cache.entries.end());
            return *cache.entries.back();
        }
    }
    auto mask = std::make_unique<GlowMask>();
    // The limit of 4096 pixels bounds the extra mask size that a large blur can ask for.
    const std::int32_t reach = static_cast<std::int32_t>(std::ceil(std::clamp(blur * s, 0.0, 4096.0)));
    mask->width = wpx;
    mask->height = hpx;
    mask->margin = reach + 4;
    mask->radius = radius;
    mask->blur = blur;
    mask->scale = s;
    // Equals the width plus twice the margin. DrawCardGlow computes its row stride that way, so
    // the two must agree.
    const std::int32_t mw = wpx + 2 * reach + 8;
    const std::int32_t mh = hpx + 2 * reach + 8;
    mask->coverage.assign(static_cast<std::size_t>(mw) * static_cast<std::size_t>(mh), 0);

    struct Ring {
        double spread;
        double weight;
    };
    std::vector<Ring> rings;
    const double m = blur / 12;
    // Up to a blur of 18 three rings scale with it: 12 gives spreads of 3, 7 and 12. Above that
    // four rings are used: 24 gives 4, 7.2, 14.4 and 24.
    if (m <= 1.5) {
        rings = {{3 * m, 0.2}, {7 * m, 0.11}, {12 * m, 0.05}};
    } else {
        rings = {{4, 0.2}, {0.3 * blur, 0.1}, {0.6 * blur, 0.05}, {blur, 0.025}};
    }
    const double R = radius * s;
    for (std::int32_t row = 0; row < mh; ++row) {
        const double py = row + 0.5 - mask->margin;
        std::uint8_t* out = mask->coverage.data() + static_cast<std::ptrdiff_t>(row) * mw;
        for (std::int32_t col = 0; col < mw; ++col) {
            const double px = col + 0.5 - mask->margin;
            double k = 1;
            for (const Ring& ring : rings) {
                const double Q = ring.spread * s;
                // The box is the card grown by Q / 2 on each side, and the band around its outline
                // is 0.45 * Q wide both ways. The ring thus lies from 0.05 * Q to 0.95 * Q outside
                // the card and leaves its inside clear.
                const double e = RoundedBoxDistance(px, py, -Q / 2, -Q / 2, wpx + Q, hpx + Q, R + Q / 2);
                const double c = Clamp01(0.5 - (std::fabs(e) - 0.45 * Q));
                // k is the share still uncovered, so overlapping rings add up without passing
                // full: weights 0.2 and 0.1 leave 0.8 * 0.9 = 0.72, a coverage of 0.28.
                k *= 1 - c * ring.weight;
            }
            // The border line: its outline runs 0.7 units inside the card's edge and is 0.7 units
            // thick to either side, so it fills the outermost 1.4 units of the card.
            const double e0 = RoundedBoxDistance(px, py, 0.7 * s, 0.7 * s, wpx - 1.4 * s, hpx - 1.4 * s, R);
            const double b = Clamp01(0.5 - (std::fabs(e0) - 0.7 * s));
            out[col] = static_cast<std::uint8_t>((1 - (1 - b) * k) * 255 + 0.5);
        }
    }
    mask->hole = ZeroHole(mask->coverage, mw, mh);
    cache.bytes += mask->coverage.size();
    cache.entries.push_back(std::move(mask));
    // Drops the least recently used masks until both limits hold. The newest always stays, even if
    // it alone is over the byte limit, because it is returned below.
    while (cache.entries.size() > 1 &&
           (cache.entries.size() > kMaxGlowMasks || cache.bytes > kMaxGlowMaskBytes)) {
        cache.bytes -= cache.entries.front()->coverage.size();
        cache.entries.erase(cache.entries.begin());
    }
    return *cache.entries.back();
}

std::size_t GlowMaskCount() {
    return GlowMasks().entries.size();
}

// Ends the life of every mask, so references from GetGlowMask must not be used afterwards.
void ClearGlowMasks() {
    GlowMasks().entries.clear();
    GlowMasks().bytes = 0;
}

void Canvas::DrawCardGlow(double x, double y, double w, double h, double radius, double blur, double time,
                          bool animationsOff) {
    if (!CanvasDrawable(*this)) {
        return;
    }
    const double s = Scale();
    const GlowMask& mask = GetGlowMask(w, h, radius, blur);
    // Without animation the glow is frozen as it looks at 2 seconds.
    const double l = PingPong(0.25 * (animationsOff ? 2.0 : time));
    const double v = 0.45 + 0.55 * Smooth(l);
    const std::int32_t mw = mask.width + 2 * mask.margin;
    const std::int32_t mh = mask.height + 2 * mask.margin;
    const std::int64_t left = static_cast<std::int64_t>(Round(x * s)) - mask.margin;
    const std::int64_t top = static_cast<std::int64_t>(Round(y * s)) - mask.margin;
    if (!animationsOff) {
        // The glow pulses around the card's edge; the inside of the card stays as it is.
        const auto L = static_cast<std::int32_t>(left);
        const auto T = static_cast<std::int32_t>(top);
        const DeviceRect& hole = mask.hole;
        WidgetFrame& frame = CurrentWidgetFrame();
        if (hole.Empty()) {
            frame.AddMoving({L, T, L + mw, T + mh});
        } else {
            // Four strips that do not overlap: above and below the hole over the full width, then
            // left and right of it. The card's content is so kept out of the moving area.
            frame.AddMoving({L, T, L + mw, T + hole.top});
            frame.AddMoving({L, T + hole.bottom, L + mw, T + mh});
            frame.AddMoving({L, T + hole.top, L + hole.left, T + hole.bottom});
            frame.AddMoving({L + hole.right, T + hole.top, L + mw, T + hole.bottom});
        }
    }
    // The clip in the mask's own coordinates: with the mask's left edge at -10 and the clip
    // starting at 0, the first column is 10.
    const std::int64_t r0 = std::max<std::int64_t>(0, clip.top - top);
    const std::int64_t r1 = std::min<std::int64_t>(mh, clip.bottom - top);
    const std::int64_t c0 = std::max<std::int64_t>(0, clip.left - left);
    const std::int64_t c1 = std::min<std::int64_t>(mw, clip.right - left);
    for (std::int64_t r = r0; r < r1; ++r) {
        const std::uint8_t* in = mask.coverage.data() + r * mw;
        std::uint32_t* row = Row(static_cast<std::int32_t>(top + r));
        for (std::int64_t c = c0; c < c1; ++c) {
            if (in[c] > 0) {
                BlendPixel(row[left + c], kAccent, static_cast<int>(in[c] * v + 0.5));
            }
        }
    }
}

void Canvas::DrawAccentLine(double x, double y, double width, double inset, double period, double opacity,
                            double time, bool animationsOff) {
    if (!CanvasDrawable(*this)) {
        return;
    }
    const double o = Clamp01(opacity);
    if (o <= 0 || width < 10) {
        return;
    }
    const double s = Scale();
    // The inset is a share of the width and is taken off both ends: width 200 with inset 0.1 gives
    // u = 20 and a lit span B of 160.
    const double u = width * inset;
    const double B = width - 2 * u;
    auto cyan = [](double a) {
        return (static_cast<Colour>(std::clamp(static_cast<int>(a), 0, 255)) << 24) | 0x00d4ffu;
    };
    const GradientStop halo[] = {{0, cyan(46 * o)}, {0.6, cyan(26 * o)}, {1, cyan(0)}};
    // The parameter hides the canvas's own width, hence the explicit this.
    FillRadialGradient({0, 0, this->width, height}, x + u + B / 2, y + 1, B / 2, 9, halo, 1);

    const double M = PingPong((animationsOff ? period / 2 : time) / period);
    const double N = 0.4 * B;
    // The highlight is 0.4 of the span long and overshoots both ends. With B = 160 and N = 64 it
    // starts between -48 and 144 within the span, so at either turn only 16 units of it are still
    // inside.
    const double P = (2 * Smooth(M) - 0.5) * (B - N) + u;
    if (!(N * s > 0)) {
        return;
    }
    // Cuts the highlight to the lit span as well as to the clip, which hides the overshoot.
    const std::int32_t c0 = std::max(clip.left, Round((x + std::max(u, P)) * s));
    const std::int32_t c1 = std::min(clip.right, Round((x + std::min(u + B, P + N)) * s));
    const std::int32_t top = Round(y * s);
    if (!animationsOff) {
        // The highlight sweeps along the lit span: the span is what changes from frame to frame.
        CurrentWidgetFrame().AddMoving(
            {Round((x + u) * s) - 1, top, Round((x + u + B) * s) + 1, std::max(top + 1, Round((y + 2) * s))});
    }
    const std::int32_t r0 = std::max(clip.top, top);
    // At least one pixel row is drawn, even when a small scale rounds the line's 2 units to
    // nothing.
    const std::int32_t r1 = std::min(clip.bottom, std::max(top + 1, Round((y + 2) * s)));
    for (std::int32_t r = r0; r < r1; ++r) {
        std::uint32_t* row = Row(r);
        for (std::int32_t c = c0; c < c1; ++c) {
            const double f = (c + 0.5 - (x + P) * s) / (N * s);
            if (f >= 0 && f <= 1) {
                // Brightest in the middle of the highlight and falling evenly to 0 at both of its
                // ends.
                BlendPixel(row[c], kAccent, static_cast<int>(0.5 + 255 * o * (1 - std::fabs(2 * f - 1))));
            }
        }
    }
}

// The mark: the two uprights and the diagonal of an N, with a spark in its upper gap.
const std::array<LogoPolygon, 4> kLogoPolygons = {{
    {4, {{{0, 18}, {24, 4}, {24, 101}, {0, 101}}}, 0xff00d4ff, 0xff0066ff},
    {4, {{{4, 0}, {30, 0}, {97, 101}, {71, 101}}}, 0xff00a3ff, 0xff6a3dff},
    {4, {{{77, 0}, {101, 0}, {101, 83}, {77, 97}}}, 0xff00d4ff, 0xff0066ff},
    {4, {{{62, 4}, {70, 12}, {62, 20}, {54, 12}}}, 0xffe6f0ff, 0xff9b7bff},
}};

// Signed distance to the outline, negative inside. It keeps the nearest squared distance over the
// edges, and each edge crossed by a ray to the right flips the inside flag. With no vertices the
// result is a huge positive distance.
double PolygonDistance(const LogoPolygon& polygon, double px, double py) {
    const std::int32_t count = std::clamp(polygon.count, 0, 5);
    double best = 1e30;
    bool inside = false;
    for (std::int32_t i = 0; i < count; ++i) {
        const auto& a = polygon.vertices[static_cast<std::size_t>(i)];
        const auto& b = polygon.vertices[static_cast<std::size_t>((i + 1) % count)];
        const double ex = b[0] - a[0];
        const double ey = b[1] - a[1];
        const double length2 = ex * ex + ey * ey;
        // The nearest point on the edge, held between its ends; an edge of length 0 counts as a
        // single point.
        const double t = length2 > 0 ? Clamp01(((px - a[0]) * ex + (py - a[1]) * ey) / length2) : 0.0;
        const double dx = px - (a[0] + ex * t);
        const double dy = py - (a[1] + ey * t);
        best = std::min(best, dx * dx + dy * dy);
        // The first test also protects the division, since it is false for a level edge. Its
        // one-sided comparison counts a vertex exactly at py for only one of two edges passing
        // through it.
        if ((a[1] > py) != (b[1] > py) && px < a[0] + (py - a[1]) / (b[1] - a[1]) * ex) {
            inside = !inside;
        }
    }
    const double distance = std::sqrt(best);
    return inside ? -distance : distance;
}

void Canvas::DrawLogoMark(double x, double y, double size, double opacity) {
    if (!CanvasDrawable(*this) || !(size > 0)) {
        return;
    }
    const double s = Scale();
    // Device pixels per drawing unit: a size of 53.36 at scale 1 gives 0.5. The shapes'
    // coordinates start at 0, so the origin is shifted by 2.8 units to leave room for their
    // widened outline.
    const double f = size * s / 106.72;
    const double ox = x * s + 2.8 * f;
    const double oy = y * s + 2.8 * f;
    for (const LogoPolygon& polygon : kLogoPolygons) {
        if (polygon.count <= 0) {
            continue;
        }
        double minX = 1e30;
        double minY = 1e30;
        double maxX = -1e30;
        double maxY = -1e30;
        for (std::int32_t i = 0; i < polygon.count && i < 5; ++i) {
            const auto& v = polygon.vertices[static_cast<std::size_t>(i)];
            minX = std::min(minX, v[0]);
            maxX = std::max(maxX, v[0]);
            minY = std::min(minY, v[1]);
            maxY = std::max(maxY, v[1]);
        }
        // The shapes grow by 2.3 units when painted, and one more pixel holds their soft edge.
        const double widen = 2.3 * f + 1;
        const PixelSpan cols = ClippedColumns(*this, ox + minX * f - widen, ox + maxX * f + widen);
        const PixelSpan rows = ClippedRows(*this, oy + minY * f - widen, oy + maxY * f + widen);
        for (std::int32_t r = rows.low; r < rows.high; ++r) {
            // The pixel centre is taken back to drawing units, where the polygons are defined. The
            // colour depends only on the height, so it is mixed once per row.
            const double dy = (r + 0.5 - oy) / f;
            const double t = maxY > minY ? Clamp01((dy - minY) / (maxY - minY)) : 0.0;
            const Colour colour = LerpColor(polygon.top, polygon.bottom, t);
            std::uint32_t* row = Row(r);
            for (std::int32_t c = cols.low; c < cols.high; ++c) {
                const double d = PolygonDistance(polygon, (c + 0.5 - ox) / f, dy);
                // Subtracting 2.3 widens the shape and rounds its corners. Multiplying by f turns
                // the distance into pixels, so the edge stays about one pixel soft at each size.
                const double coverage = Clamp01(0.5 - (d - 2.3) * f);
                if (coverage > 0) {
                    BlendCoverage(row[c], colour, coverage, opacity);
                }
            }
        }
    }
}

}  // namespace nv
