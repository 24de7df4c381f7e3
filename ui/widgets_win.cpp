// The widgets that carry text: they lay it out and draw it through GDI.
#include <windows.h>

#include <cmath>
#include <string>

#include "ui/canvas.h"
#include "ui/widgets.h"

namespace nv {

// Paints from back to front: glow, fill, ring, mouse overlay, text. The overlay therefore tints
// the fill and ring but leaves the label's colour as it is. A disabled button registers no hit
// region, yet it is still put in the layout record because it takes up its place on the page.
void Canvas::DrawButton(std::int32_t id, double x, double y, double w, double h, std::wstring_view text,
                        std::int32_t style, bool enabled, double fontSize) {
    if (enabled) {
        AddHitRegion(id, x, y, w, h);
    }
    RecordLaidOut(*this, LaidOut::Control, id, x, y, w, h);
    const ButtonLook look = LookOfButton(id, style, enabled, CurrentWidgetFrame());
    if (look.glow) {
        DrawButtonGlow(*this, x, y, w, h, look.opacity);
    }
    if (look.filled) {
        FillRoundedRect(x, y, w, h, 6, 0, look.fill, look.fill2, look.opacity,
                        look.gradient ? ShapeGradient : ShapeFill);
    }
    // The focus ring takes the place of the style's border, and gives a ring to styles that have
    // none. The look of a disabled button is never focused, so it shows its own border, faded.
    if (look.focused || look.border != 0) {
        const Colour ring = look.focused ? palette::Accent : look.border;
        FillRoundedRect(x + 0.5, y + 0.5, w - 1, h - 1, 5.5, 1, ring, ring, look.opacity, ShapeStroke);
    }
    if (look.hovered) {
        // A pressed look is always a hovered one too, so the stronger 0.22 is chosen inside the
        // hover case.
        FillSolidRoundedRect(x, y, w, h, 6, palette::LightBlue, look.pressed ? 0.22 : 0.12);
    }
    DrawText(text, x, y, w, h, look.text, FontSpec{fontSize, look.weight, false}, TextCentre | TextVCentre,
             look.opacity);
}

// Paints the frame and the text, and leaves in fieldRects the device rectangle of the text area
// under the field's id. With paintValue false a non-empty value is not painted, but its rectangle
// is still recorded. The rightReserve is room kept free at the right end, taken from both the
// rectangle and the text width.
void Canvas::DrawTextField(std::int32_t id, double x, double y, double w, double h, std::wstring_view value,
                           std::wstring_view placeholder, bool secret, double rightReserve, bool paintValue) {
    AddHitRegion(id, x, y, w, h);
    RecordLaidOut(*this, LaidOut::Control, id, x, y, w, h);
    WidgetFrame& frame = CurrentWidgetFrame();
    const bool focused = id != 0 && frame.focusId == id;
    if (focused) {
        FillRoundedRect(x - 1.5, y - 1.5, w + 3, h + 3, 9.5, 3, palette::Accent, palette::Accent, 0.22,
                        ShapeStroke);
    }
    FillSolidRoundedRect(x, y, w, h, 8, palette::Field, 1);
    const Colour border = focused ? palette::Accent : palette::FieldBorder;
    FillRoundedRect(x + 0.5, y + 0.5, w - 1, h - 1, 7.5, 1, border, border, 1, ShapeStroke);

    const FontSpec textStyle{14, 400, false};
    const double s = Scale();
    // The height comes from a fixed sample with a capital and a descender, so the text line does
    // not shift with the value. It is rounded up to whole logical units.
    const double lh = std::ceil(MeasureText(L"Ag", textStyle, 0).height / s);
    const double ty = y + (h - lh) / 2;
    if (!IsMeasuring()) {
        // The text starts 12 units in and ends 10 before the right edge. A field at x = 20 with w
        // = 200 and a reserve of 30 gives 32 to 180, times the scale. A second field with the same
        // id overwrites the first.
        frame.fieldRects[id] = {static_cast<std::int32_t>(std::lround((x + 12) * s)),
                                static_cast<std::int32_t>(std::lround(ty * s)),
                                static_cast<std::int32_t>(std::lround((x + w - 10 - rightReserve) * s)),
                                static_cast<std::int32_t>(std::lround((ty + lh) * s))};
    }
    // The 22 is the same 12 and 10 as above, so painted text and recorded rectangle have the same
    // width.
    const double tw = w - 22 - rightReserve;
    // The placeholder depends on the value alone and is painted even when paintValue is false.
    if (value.empty()) {
        DrawText(placeholder, x + 12, ty, tw, lh, palette::MutedText, textStyle, TextVCentre, 1);
    } else if (paintValue) {
        // A secret shows one black circle per UTF-16 unit, never its characters.
        const std::wstring shown = secret ? std::wstring(value.size(), L'\u25CF') : std::wstring(value);
        DrawText(shown, x + 12, ty, tw, lh, palette::MutedText, textStyle, TextVCentre | TextEllipsis, 1);
    }
}

void Canvas::DrawSegment(std::int32_t id, double x, double y, double w, double h, std::wstring_view text,
                         bool selected) {
    AddHitRegion(id, x, y, w, h);
    RecordLaidOut(*this, LaidOut::Control, id, x, y, w, h);
    // Selection comes before hover, so the chosen segment does not change under the mouse.
    if (selected) {
        FillSolidRoundedRect(x, y, w, h, 6, palette::Blue, 1);
    } else if (id != 0 && CurrentWidgetFrame().hoverId == id) {
        FillSolidRoundedRect(x, y, w, h, 6, palette::SecondaryButton, 1);
    }
    DrawText(text, x, y, w, h, selected ? palette::White : palette::BodyText, FontSpec{14, 400, false},
             TextCentre | TextVCentre, 1);
}

namespace {
// Shared by PillWidth and DrawPill, so that the width given for layout and the pill painted agree.
const FontSpec kPillText{12.5, 600, false};
}  // namespace

double PillWidth(std::wstring_view text, bool dot) {
    // There are 11 units of padding at each end and 14 more for a dot: a text 40 wide makes a pill
    // of 62, or 76 with the dot.
    return LogicalTextWidth(text, kPillText) + 22 + (dot ? 14 : 0);
}

double Canvas::DrawPill(double x, double y, std::wstring_view text, Colour background, Colour textColour,
                        Colour dotColour) {
    const FontSpec textStyle = kPillText;
    const double tw = LogicalTextWidth(text, textStyle);
    const double dotRoom = dotColour != 0 ? 14 : 0;
    const double width = PillWidth(text, dotColour != 0);
    // Recorded under id 0 and without a hit region, because a pill cannot be pressed.
    RecordLaidOut(*this, LaidOut::Control, 0, x, y, width, 24);
    FillSolidRoundedRect(x, y, width, 24, 12, background, 1);
    if (dotColour != 0) {
        // The dot spans x + 10.5 to x + 17.5, and the text after it starts at x + 25.
        FillEllipse(x + 14, y + 12, 3.5, 3.5, dotColour, 1);
    }
    // The box is 2 units wider than the measured text, which still leaves 9 of the 11 units of
    // right padding.
    DrawText(text, x + 11 + dotRoom, y, tw + 2, 24, textColour, textStyle, TextVCentre, 1);
    // The width is returned while measuring as well, so a caller can place the next pill in either
    // pass.
    return width;
}

void Canvas::DrawLabel(std::wstring_view text, double x, double y, double w, double h, Colour colour,
                       double size, std::int32_t weight, std::int32_t flags, double opacity) {
    DrawText(text, x, y, w, h, colour, FontSpec{size, weight, false}, flags, opacity);
}

}  // namespace nv
