/*
 * Paints the widgets that need no text and works out how a button looks. LookOfButton turns an id,
 * a style and the frame's ids into a ButtonLook and draws nothing itself. The Canvas members take
 * logical units and build their pictures from a few rounded rectangles, ellipses and lines,
 * painted back to front. The frame from CurrentWidgetFrame is the shared state: hover and focus
 * ids are read from it, while hit regions, layout items and moving areas are added to it during
 * painting, so it must be reset before a new frame is painted.
 */
#include "ui/widgets.h"

#include <algorithm>
#include <cmath>

#include "ui/canvas.h"
#include "ui/hit_regions.h"
#include "ui/shapes.h"

namespace nv {

ButtonLook LookOfButton(std::int32_t id, std::int32_t style, bool enabled, const WidgetFrame& frame) {
    ButtonLook look;
    if (enabled) {
        look.hovered = frame.hoverId == id;
        // Pressed needs hover as well, so dragging off a held button drops the pressed look and
        // moving back restores it.
        look.pressed = look.hovered && frame.pressedId == id;
        look.focused = frame.focusId == id;
    }
    look.opacity = enabled ? 1.0 : 0.45;
    switch (style) {
        case ButtonPrimary:
            look.gradient = true;
            look.fill = palette::Blue;
            look.fill2 = palette::LightBlue;
            look.text = palette::White;
            look.weight = 600;
            look.glow = true;
            break;
        case ButtonSuccess:
            // Both ends of the fill get the same colour in the plain styles, because the painter
            // takes two colours for every shape.
            look.fill = look.fill2 = palette::SuccessButton;
            look.text = palette::Success;
            break;
        case ButtonDanger:
            look.fill = look.fill2 = palette::DangerButton;
            look.text = palette::DangerText;
            break;
        case ButtonGhost:
            look.filled = false;
            look.text = palette::ButtonText;
            break;
        default:
            look.fill = look.fill2 = palette::SecondaryButton;
            look.border = palette::SecondaryBorder;
            look.text = palette::ButtonText;
            break;
    }
    return look;
}

void DrawButtonGlow(Canvas& canvas, double x, double y, double w, double h, double opacity) {
    // Written as !(w > 0) so that a NaN size is turned away along with zero and negative ones.
    if (!CanvasDrawable(canvas) || !(w > 0) || !(h > 0)) {
        return;
    }
    const double s = Scale();
    const double X = x * s;
    const double Y = y * s;
    const double W = w * s;
    const double H = h * s;
    const double G = 10.8 * s;
    // The corner is 6 units, like the button's own, but at most half the shorter side, so a tiny
    // rectangle keeps a valid shape.
    const double radius = std::min(0.5 * std::min(W, H), 6 * s);
    // The spans are cut to the canvas, which keeps the direct writes to row[i] below within its
    // pixels.
    const PixelSpan cols = ClippedColumns(canvas, X - G, X + W + G);
    const PixelSpan rows = ClippedRows(canvas, Y - G, Y + H + G);
    for (std::int32_t j = rows.low; j < rows.high; ++j) {
        std::uint32_t* row = canvas.Row(j);
        for (std::int32_t i = cols.low; i < cols.high; ++i) {
            // The half pixel added to i and j measures from the pixel's centre; the distance is
            // negative inside the rectangle.
            const double d = RoundedBoxDistance(i + 0.5, j + 0.5, X, Y, W, H, radius);
            // The fade is centred on the edge. With G = 10.8, d = -5.4 gives 0 and full strength,
            // d = 0 gives 0.5, and d = 5.4 gives 1 and no glow.
            const double a = 1 - Smooth(Clamp01((d + G / 2) / G));
            // At 0.002 the alpha would be 0.002 x 0.55 x 255 = 0.28, which rounds to 0, so nothing
            // visible is skipped.
            if (a > 0.002) {
                BlendPixel(row[i], palette::LightBlue, static_cast<int>(a * 0.55 * opacity * 255 + 0.5));
            }
        }
    }
}

double ProgressFillWidth(double w, double h, double fraction) {
    // The fraction is clamped before the height sets the floor: in a 200 x 10 bar, 0.03 gives 6
    // and is raised to 10, while 0.5 gives 100.
    return std::max(w * Clamp01(fraction), h);
}

void Canvas::DrawPanel(double x, double y, double w, double h, Colour fill, Colour border, double radius,
                       double opacity) {
    FillRoundedRect(x, y, w, h, radius, 0, fill, fill, opacity, ShapeFill);
    // The top byte of a colour is its alpha, so this passes any border that is not wholly
    // transparent; 0x00ffffff draws none.
    if (border >= 0x01000000u) {
        // The stroke is centred on its outline, so moving it in by half a unit makes the one-unit
        // border cover just the panel's outermost unit.
        FillRoundedRect(x + 0.5, y + 0.5, w - 1, h - 1, radius - 0.5, 1, border, border, opacity,
                        ShapeStroke);
    }
}

void RecordLaidOut(const Canvas& canvas, LaidOut::Kind kind, std::int32_t id, double x, double y, double w,
                   double h) {
    WidgetFrame& frame = CurrentWidgetFrame();
    if (!frame.recordLayout || IsMeasuring()) {
        return;
    }
    const double s = Scale();
    // The clip is in device pixels and the item in logical units. At scale 1.5 a clip.left of 30
    // is 20, so an item at x = 10 of width 50 is stored as x = 20, width 40.
    const double left = std::max(x, canvas.clip.left / s);
    const double top = std::max(y, canvas.clip.top / s);
    const double right = std::min(x + w, canvas.clip.right / s);
    const double bottom = std::min(y + h, canvas.clip.bottom / s);
    if (right <= left || bottom <= top) {
        return;
    }
    LaidOut item;
    item.kind = kind;
    item.id = id;
    item.x = left;
    item.y = top;
    item.w = right - left;
    item.h = bottom - top;
    frame.laidOut.push_back(std::move(item));
}

void Canvas::DrawToggle(std::int32_t id, double x, double y, bool on) {
    AddHitRegion(id, x, y, 38, 20);
    RecordLaidOut(*this, LaidOut::Control, id, x, y, 38, 20);
    // Id 0 stands for no widget, so it must not match a hoverId of 0 when the mouse is over
    // nothing.
    const bool hovered = id != 0 && CurrentWidgetFrame().hoverId == id;
    const bool focused = id != 0 && CurrentWidgetFrame().focusId == id;
    if (focused) {
        // The same halo as a focused text field, so the keyboard's place shows.
        FillRoundedRect(x - 1.5, y - 1.5, 41, 23, 11.5, 3, palette::Accent, palette::Accent, 0.22,
                        ShapeStroke);
    }
    FillSolidRoundedRect(x, y, 38, 20, 10, on ? palette::ToggleOn : palette::Track, 1);
    // Hover and focus come before the on state, so the accent border shows on a toggle in either
    // position.
    const Colour border = hovered || focused ? palette::Accent
                          : on               ? palette::ToggleOn
                                             : palette::SecondaryBorder;
    FillRoundedRect(x + 0.5, y + 0.5, 37, 19, 9.5, 1, border, border, 1, ShapeStroke);
    // The knob has radius 7 and its centre 10 units from the near end, which leaves a gap of 3 at
    // that end, above and below.
    FillEllipse(on ? x + 28 : x + 10, y + 10, 7, 7, on ? palette::DarkKnob : palette::MutedText, 1);
}

void Canvas::DrawProgressBar(double x, double y, double w, double h, double fraction, double time,
                             bool animationsOff) {
    // The screens pass a fraction that moves with the time while the progress is not known.
    if (CanvasDrawable(*this)) {
        const DeviceRect bar = ToDeviceRect(x, y, w, h);
        CurrentWidgetFrame().AddMoving({bar.left - 1, bar.top - 1, bar.right + 1, bar.bottom + 1});
    }
    FillSolidRoundedRect(x, y, w, h, h / 2, palette::Track, 1);
    const double fw = ProgressFillWidth(w, h, fraction);
    FillRoundedRect(x, y, fw, h, h / 2, 0, palette::Blue, palette::LightBlue, 1, ShapeGradient);
    // The time is used only after this point, so with animations off the same fraction paints the
    // same bar at any time.
    if (animationsOff) {
        return;
    }
    // A light sweeping to and fro over the filled part; its right half carries both layers.
    const double p = PingPong(time / 1.6);
    // The light is at most 60 wide and never wider than the fill. A fill of 276 lets it travel
    // 216; a fill of 60 or less leaves it standing still.
    const double sw = std::min(60.0, fw);
    const double sx = x + Smooth(p) * (fw - sw);
    FillRoundedRect(sx, y, sw, h, h / 2, 0, palette::ShimmerClear, palette::ShimmerBright, 1, ShapeGradient);
    FillRoundedRect(sx + sw / 2, y, sw / 2, h, h / 2, 0, palette::ShimmerBright, palette::ShimmerClear, 1,
                    ShapeGradient);
}

void Canvas::DrawCloseGlyph(double cx, double cy, double size) {
    // The size is the side of the square the cross spans: 11 around x = 50 runs from 44.5 to 55.5.
    const double c = size / 2;
    DrawLine(cx - c, cy - c, cx + c, cy + c, 1.6, palette::BodyText, 1);
    DrawLine(cx - c, cy + c, cx + c, cy - c, 1.6, palette::BodyText, 1);
}

}  // namespace nv
