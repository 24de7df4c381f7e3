// The window draws everything itself, in software, into a Canvas: a 32-bit top-down surface of
// opaque pixels. In the Windows build the pixels belong to a DIB section selected into a memory DC,
// so GDI can put text and icons on the same surface; the native build holds them in plain memory,
// which is all the shapes and the backdrop need.
//
// Every drawing call takes logical units of the 1000 x 640 page (times Scale()), draws in device
// pixels inside `clip`, and does nothing while IsMeasuring() or when the canvas has no pixels.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ui/pixels.h"
#include "ui/text.h"

// GDI's handle types as <windows.h> declares them, so that this header stays free of Windows
// headers.
struct HBITMAP__;
typedef HBITMAP__* HBITMAP;
struct HDC__;
typedef HDC__* HDC;
struct HICON__;
typedef HICON__* HICON;

// <windows.h> maps DrawText to DrawTextW; the canvas's member of that name must stay itself.
#ifdef DrawText
#undef DrawText
#endif

namespace nv {

// How Canvas::FillRoundedRect paints.
enum ShapeStyle : std::int32_t {
    ShapeFill = 0,      // one colour
    ShapeStroke = 1,    // an outline of a width, centred on the edge, in the first colour
    ShapeGradient = 2,  // horizontal: the first colour at the left edge, the second at the right
};

struct GradientStop {
    double position = 0;  // 0..1, increasing along a gradient's list
    Colour colour = 0;
};

// The largest surface a canvas makes (16384 x 16384): far beyond any screen, and small enough
// that no size computation of the surface can overflow.
inline constexpr std::int64_t kMaxCanvasPixels = std::int64_t{1} << 28;
bool CanvasSizeAllowed(std::int32_t width, std::int32_t height);
// The log line of a surface that could not be made.
std::string CanvasFailureText(std::int32_t width, std::int32_t height);

// A factor (0 or less: nothing) for the alpha of a line at a position 0..1 along it.
using LineFade = double (*)(double position, void* context);

class Canvas {
public:
    std::int32_t width = 0;  // device pixels; at least 1 once made
    std::int32_t height = 0;
    std::uint32_t* pixels = nullptr;  // width x height words, rows top to bottom, no gap
    HBITMAP bitmap = nullptr;         // the DIB section owning the pixels (Windows build)
    HDC dc = nullptr;                 // memory DC with `bitmap` selected, background transparent
    void* previousBitmap = nullptr;   // what `dc` held before, put back before it is deleted
    DeviceRect clip;                  // primitives write only inside it

    Canvas() = default;
    ~Canvas() { Release(); }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Makes a new surface of at least 1 x 1 device pixels (not filled) and sets the clip to the
    // whole of it. When the surface cannot be made (too large, GDI exhausted) the failure is
    // logged, false is returned and the canvas keeps its previous surface, size and clip; a
    // canvas that never had one keeps no pixels and draws nothing.
    bool Resize(std::int32_t newWidth, std::int32_t newHeight);
    // Frees the surface; size and clip stay.
    void Release();
    bool HasPixels() const { return pixels != nullptr; }
    // The clip back to the whole surface.
    void ResetClip() { clip = {0, 0, width, height}; }
    // Every pixel set to the colour (made opaque), regardless of the clip.
    void FillAll(Colour colour);
    std::uint32_t* Row(std::int32_t y) { return pixels + static_cast<std::ptrdiff_t>(y) * width; }

    // Shapes, anti-aliased by coverage.
    void FillRoundedRect(double x, double y, double w, double h, double radius, double strokeWidth,
                         Colour colour, Colour colour2, double opacity, ShapeStyle style);
    void FillSolidRoundedRect(double x, double y, double w, double h, double radius, Colour colour,
                              double opacity);
    // `bounds` (device pixels) limits the drawing besides the clip.
    void FillRadialGradient(DeviceRect bounds, double cx, double cy, double rx, double ry,
                            std::span<const GradientStop> stops, double opacity);
    void DrawLine(double x1, double y1, double x2, double y2, double width, Colour colour, double opacity,
                  LineFade fade = nullptr, void* context = nullptr);
    // A soft dot: full inside 45 % of the radius, fading linearly to the edge.
    void FillCircle(double cx, double cy, double radius, Colour colour, double opacity);
    void FillEllipse(double cx, double cy, double rx, double ry, Colour colour, double opacity);
    // Darkens a device rectangle toward the page's night blue under an open dialog.
    void DimForDialog(DeviceRect rect);

    // Text and icons (Windows build only, but for BlendCoverageMask).
    // Blends a coverage mask (bytes 0..255) with its top-left at device (left, top).
    void BlendCoverageMask(const std::uint8_t* mask, std::int32_t maskWidth, std::int32_t maskHeight,
                           std::int32_t left, std::int32_t top, Colour colour, double opacity);
    // Text in the rectangle, laid out by the text flags. An opaque colour at full opacity goes
    // straight through GDI (ClearType, limited to the clip); anything else through a grey-scale
    // mask cut at the rectangle.
    void DrawText(std::wstring_view text, double x, double y, double w, double h, Colour colour,
                  const FontSpec& textStyle, std::int32_t flags, double opacity);
    // One line of white text, left-aligned and vertically centred, over a soft blue glow.
    void DrawGlowingText(std::wstring_view text, double x, double y, double w, double h, double glowRadius,
                         double glowStrength, const FontSpec& textStyle);
    // An icon in a square of `size` at (x, y) over a soft blue glow of its shape.
    void DrawGlowingIcon(HICON icon, double x, double y, double size, double glowRadius, double glowStrength);

    // The backdrop and the effects of cards. A pure function of the page size, the scale and the
    // time in seconds; with animations off the time counts as 0 and nothing moves.
    void DrawBackdrop(double pageWidth, double pageHeight, double time, bool animationsOff);
    // The pulsing cyan glow around a card; blur is its reach in logical units.
    void DrawCardGlow(double x, double y, double w, double h, double radius, double blur, double time,
                      bool animationsOff);
    // A soft cyan line with a highlight sweeping to and fro; inset is the fraction of the width
    // left dark at each end, period the seconds of one sweep.
    void DrawAccentLine(double x, double y, double width, double inset, double period, double opacity,
                        double time, bool animationsOff);
    // The logo mark in a square of `size` at (x, y).
    void DrawLogoMark(double x, double y, double size, double opacity);

    // Widgets (widgets.cpp, widgets_win.cpp). Positions in logical units; the pressable ones
    // register their hit region (AddHitRegion) and read the frame's hover, pressed and focus ids.
    // A rounded rectangle with a one-pixel border inside it when the border's alpha is not 0.
    void DrawPanel(double x, double y, double w, double h, Colour fill, Colour border, double radius,
                   double opacity);
    // A button of a ButtonStyle; a disabled one is faded and has no region. Windows build only.
    void DrawButton(std::int32_t id, double x, double y, double w, double h, std::wstring_view text,
                    std::int32_t style, bool enabled, double fontSize);
    // The frame of a text field whose text an EDIT control edits: records the control's device
    // rectangle for the id, and paints the placeholder when the value is empty, else the value (a
    // secret as one U+25CF per UTF-16 unit) only when paintValue is set. rightReserve keeps room
    // for a control inside the field at its right. Windows build only.
    void DrawTextField(std::int32_t id, double x, double y, double w, double h, std::wstring_view value,
                       std::wstring_view placeholder, bool secret, double rightReserve, bool paintValue);
    // A 38 x 20 switch.
    void DrawToggle(std::int32_t id, double x, double y, bool on);
    // One segment of a two-way choice. Windows build only.
    void DrawSegment(std::int32_t id, double x, double y, double w, double h, std::wstring_view text,
                     bool selected);
    // A badge 24 high with an optional dot (dotColour 0: none); returns its width in logical
    // units. Windows build only.
    double DrawPill(double x, double y, std::wstring_view text, Colour background, Colour textColour,
                    Colour dotColour);
    // A bar with a fill of the fraction (clamped to 0..1, at least as wide as the bar is high) and,
    // unless animations are off, a moving shimmer.
    void DrawProgressBar(double x, double y, double w, double h, double fraction, double time,
                         bool animationsOff);
    // An X of `size` centred at (cx, cy).
    void DrawCloseGlyph(double cx, double cy, double size);
    // DrawText with a FontSpec of the size and weight. Windows build only.
    void DrawLabel(std::wstring_view text, double x, double y, double w, double h, Colour colour, double size,
                   std::int32_t weight, std::int32_t flags, double opacity);

    // Parts of the backdrop, drawn by DrawBackdrop.
    void DrawPulsingGlow(double cx, double cy, Colour colour, double phase, double quarterTime,
                         double sizeFactor);
    void DrawDotFields(double pageWidth, double pageHeight, double time);
    void DrawLightBeams(double pageWidth, double pageHeight, double time, bool animationsOff);
    void DrawGrid(double pageWidth, double pageHeight, double time);
};

}  // namespace nv
