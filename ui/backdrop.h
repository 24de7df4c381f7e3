// The animated night-blue backdrop behind every screen and the effects of cards: a gradient with
// two pulsing glows rendered at a quarter of the resolution and kept between frames, drifting dot
// fields, sweeping light beams and a perspective grid; the card glow with its mask cache, the
// accent line and the logo mark. The drawing members are Canvas's (ui/canvas.h); this header holds
// their tables and caches. Everything is a pure function of page size, scale and time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "ui/canvas.h"

namespace nv {

struct Dot {
    double x = 0;  // logical units within a tile
    double y = 0;
    double radius = 0;
    double tint = 0;  // 0 white .. 1 cyan
};

struct LightBeam {
    double yFraction = 0;  // of the page height
    double angle = 0;      // degrees
    double phase = 0;      // seconds
    double width = 0;      // logical units
    bool violet = false;
};

inline constexpr std::array<LightBeam, 4> kLightBeams = {{
    {0.18, -14, 0, 2, false},
    {0.72, 9, 2.5, 2, false},
    {0.44, -32, 5, 1, false},
    {0.58, 24, 7.5, 2, true},
}};

// A beam's intensity m at a time (0: not drawn) and the sideways offset of its sweep in logical
// units, for a page of the given width.
struct BeamState {
    double intensity = 0;
    double offset = 0;
};
BeamState LightBeamState(const LightBeam& beam, double pageWidth, double time, bool animationsOff);

// The context of the grid's line fade: the y of the grid's near and far ends and at 10 % and
// 90 % of its depth.
struct GridFade {
    double nearY = 0;
    double farY = 0;
    double y10 = 0;
    double y90 = 0;
};
// Full near the viewer, fading out toward the horizon. `context` is a GridFade.
double FadeGridLine(double position, void* context);
// The grid's fade for a page of this height.
GridFade GridFadeFor(double pageHeight);

// The quarter-resolution layer of gradient and glows and its full-resolution copy, rebuilt only
// when the page size, the scale or the time in quarter seconds changes.
struct BackdropCache {
    Canvas quarter;
    Canvas full;
    std::int32_t pageWidth = 0;
    std::int32_t pageHeight = 0;
    double quantisedTime = -1e9;  // so that the first paint builds
    double scale = 0;
    std::uint64_t builds = 0;  // how many times the layers were rebuilt
};
BackdropCache& Backdrop();

// The page size and switch of the last Canvas::DrawBackdrop, so that a frame can draw the same
// backdrop again at another time (ui/still_layer.h).
struct BackdropCall {
    double pageWidth = 0;
    double pageHeight = 0;
    bool animationsOff = true;
};
const std::optional<BackdropCall>& LastBackdropCall();
void ForgetBackdropCall();

// While one lives, Canvas::DrawBackdrop draws nothing of the backdrop (that it moves is still
// noted in the frame): given a colour, it covers what it would paint with that opaque colour (the
// still layer of a page is painted over a black and over a white stand-in); given none, the
// canvas keeps what it holds there (a frame drew the backdrop of its time already).
class BackdropStandIn {
public:
    explicit BackdropStandIn(std::optional<Colour> colour);
    ~BackdropStandIn();
    BackdropStandIn(const BackdropStandIn&) = delete;
    BackdropStandIn& operator=(const BackdropStandIn&) = delete;

    struct State {
        bool active = false;
        std::optional<Colour> colour;
    };

private:
    State previous_;
};

// Scales the quarter layer up to the page's device size (bilinear, 8-bit weights).
void UpscaleBackdrop(BackdropCache& cache);

// The coverage of a card's glow, made once per card size, radius, blur and scale.
struct GlowMask {
    std::int32_t width = 0;  // the card in device pixels
    std::int32_t height = 0;
    std::int32_t margin = 0;  // device pixels around the card
    double radius = 0;
    double blur = 0;
    double scale = 0;
    std::vector<std::uint8_t> coverage;  // (width + 2 margin) x (height + 2 margin), row-major
    // A rectangle of the mask (its own coordinates) where the coverage is 0: the inside of the
    // card, which the glow leaves as it is.
    DeviceRect hole;
};
// The cached mask for a card at the current scale, made when missing. The reference stays valid
// until the next call. The cache keeps the most recently used masks only (kMaxGlowMasks, and no
// more than kMaxGlowMaskBytes together), so that resizes and scale changes cannot grow it without
// end.
const GlowMask& GetGlowMask(double w, double h, double radius, double blur);
inline constexpr std::size_t kMaxGlowMasks = 16;
inline constexpr std::size_t kMaxGlowMaskBytes = 48u << 20;
std::size_t GlowMaskCount();
void ClearGlowMasks();

// One polygon of the logo mark, in design units of a 106.72-unit square offset by 2.8 units.
struct LogoPolygon {
    std::int32_t count = 0;  // at most 5
    std::array<std::array<double, 2>, 5> vertices{};
    Colour top = 0;  // colour at the polygon's top, blended to the bottom one
    Colour bottom = 0;
};
extern const std::array<LogoPolygon, 4> kLogoPolygons;

// Signed distance from a point to a polygon, in its own units; negative inside.
double PolygonDistance(const LogoPolygon& polygon, double px, double py);

}  // namespace nv
