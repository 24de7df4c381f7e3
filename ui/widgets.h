// The widgets the screens and dialogs are built from (buttons, text-field frames, toggles,
// segments, pills, progress bars, panels, the close glyph) are members of Canvas, painted afresh
// each frame; the pressable ones register their hit region while they are painted. This header
// holds what they share: the one palette of the window, the button styles, and the look a button
// takes from the frame's hover, pressed and focus ids.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui/hit_regions.h"
#include "ui/pixels.h"

namespace nv {

class Canvas;

// Every colour the window paints.
namespace palette {
inline constexpr Colour HeadingText = 0xffe6f0ff;
inline constexpr Colour BodyText = 0xffccdaf0;
inline constexpr Colour MutedText = 0xff8fa6cc;
inline constexpr Colour ButtonText = 0xffcfe6ff;
inline constexpr Colour White = 0xffffffff;
inline constexpr Colour Accent = 0xff00d4ff;
inline constexpr Colour Blue = 0xff0066ff;
inline constexpr Colour LightBlue = 0xff00a3ff;
inline constexpr Colour TitleGlow = 0xff0099ff;
inline constexpr Colour PageCard = 0xff081127;
inline constexpr Colour DialogCard = 0xff0a1733;
inline constexpr Colour DialogCardBorder = 0xff0b5a7a;
inline constexpr Colour PanelBorder = 0xff163a64;
inline constexpr Colour Selection = 0xff0b2a5c;
inline constexpr Colour Divider = 0x2e3da9ff;
inline constexpr Colour FooterLine = 0x22e6f0ff;
inline constexpr Colour PageFrame = 0xff0b4a6e;
inline constexpr Colour Link = 0xff6fc3ff;
inline constexpr Colour Error = 0xffffa3b5;
inline constexpr Colour Warning = 0xffffd27a;
inline constexpr Colour Success = 0xff7be0a8;
inline constexpr Colour SuccessButton = 0xff0f3e46;
inline constexpr Colour DangerButton = 0xff3a1a35;
inline constexpr Colour DangerText = 0xffff9db0;
inline constexpr Colour SecondaryButton = 0xff0b2142;
inline constexpr Colour SecondaryBorder = 0xff0a6a8e;
inline constexpr Colour Track = 0xff16253f;
inline constexpr Colour ToggleOn = 0xff22c3ff;
inline constexpr Colour DarkKnob = 0xff03101f;
inline constexpr Colour Field = 0xff030a1a;
inline constexpr Colour FieldBorder = 0xff1f5385;
inline constexpr Colour ProductsBackground = 0xff050b1c;
inline constexpr Colour ProductTable = 0xff0b1834;
inline constexpr Colour ProductTableHeading = 0xff071a40;
inline constexpr Colour StatusLine = 0xff9fb4d8;
inline constexpr Colour PillNeutral = 0xff16253f;
inline constexpr Colour PillNeutralText = 0xffb7c6e3;
inline constexpr Colour DotRunning = 0xff2ecc87;
inline constexpr Colour DotNotRunning = 0xff6c7fa0;
inline constexpr Colour PillSuccess = 0xff0f3540;
inline constexpr Colour PillSuccessText = 0xff7be0a8;
inline constexpr Colour PillError = 0xff45193a;
inline constexpr Colour PillErrorText = 0xffffa3b5;
inline constexpr Colour PillWarning = 0xff2e2a1e;
inline constexpr Colour PillWarningText = 0xffffd27a;
inline constexpr Colour PillInfo = 0xff0a2552;
inline constexpr Colour PillInfoText = 0xff8dd0ff;
inline constexpr Colour BackdropTop = 0xff0b2a66;
inline constexpr Colour BackdropMiddle = 0xff0a1733;
inline constexpr Colour BackdropBottom = 0xff030814;
inline constexpr Colour Violet = 0xff6a3dff;
inline constexpr Colour LightViolet = 0xff9b7bff;
inline constexpr Colour Grid = 0x5900a3ff;
inline constexpr Colour ShimmerClear = 0x00ffffff;
inline constexpr Colour ShimmerBright = 0x78ffffff;
}  // namespace palette

// The style argument of Canvas::DrawButton; any other value (the screens pass 0) is secondary.
enum ButtonStyle : std::int32_t {
    ButtonSecondary = 0,
    ButtonPrimary = 1,
    ButtonSuccess = 2,
    ButtonDanger = 3,
    ButtonGhost = 4,
};

// How a button is painted this frame.
struct ButtonLook {
    bool hovered = false;
    bool pressed = false;  // hovered, and the press began on it
    bool focused = false;
    double opacity = 1;  // 0.45 when disabled
    bool filled = true;  // ghost buttons have no fill
    bool gradient = false;
    Colour fill = 0;
    Colour fill2 = 0;   // right end of the gradient
    Colour border = 0;  // 0: no border of the style's own
    Colour text = 0;
    std::int32_t weight = 400;
    bool glow = false;  // the primary button's outer glow
};

// The look of a button of an id and style. A disabled button is never hovered, pressed or focused
// (it has no region either) but keeps its fill, text and glow, faded.
ButtonLook LookOfButton(std::int32_t id, std::int32_t style, bool enabled, const WidgetFrame& frame);

// The primary button's outer glow around a rectangle in logical units: light blue, full 5.4 units
// inside the edge and gone 5.4 units outside, at 0.55 x opacity. Not while measuring.
void DrawButtonGlow(Canvas& canvas, double x, double y, double w, double h, double opacity);

// Adds a control or cover at (x, y, w, h), cut to the canvas's clip, to the frame's layout record
// while it records one; nothing while measuring or when the thing lies wholly outside the clip.
void RecordLaidOut(const Canvas& canvas, LaidOut::Kind kind, std::int32_t id, double x, double y, double w,
                   double h);

// The width in logical units of a pill of this text, with or without its dot, as Canvas::DrawPill
// draws it. Windows build only.
double PillWidth(std::wstring_view text, bool dot);

// The fill of the progress bar for a fraction (clamped to 0..1): never narrower than the bar is
// high, so that an empty bar still shows a rounded end.
double ProgressFillWidth(double w, double h, double fraction);

}  // namespace nv
