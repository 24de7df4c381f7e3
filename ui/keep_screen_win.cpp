/*
 * Lays out the card that offers to keep the installer, from top to bottom with one running
 * vertical position, and returns the height used. PaintKeep hands the card to PaintCardPage as a
 * callback; PaintKeepCard takes its words from KeepTitle and KeepBody and draws its three rows
 * with PaintKeepOption, which moves the position on. The same code serves measuring and painting,
 * so the position must advance alike in both.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "ui/card_page.h"
#include "ui/keep_screen.h"
#include "ui/main_window_win.h"
#include "ui/pixels.h"
#include "ui/press_ids.h"
#include "ui/widgets.h"

namespace nv::screens {

namespace {

constexpr double kWidth = 392;
constexpr Colour kPillBackground = 0xff16253f;
constexpr Colour kPillText = 0xffb7c6e3;

}  // namespace

std::wstring KeepTitle(const ScreenModel& model) {
    return model.keptCopyOlder ? L"Update the kept copy" : L"Keep on this computer";
}

std::wstring KeepBody(const ScreenModel& model) {
    if (model.keptCopyOlder) {
        // An unknown version is left out rather than shown as empty brackets.
        const std::wstring older = model.keptCopyVersion.empty()
                                       ? L"An older installer"
                                       : L"An older installer (" + model.keptCopyVersion + L")";
        return older + L" is kept on this computer. This one is " + model.version +
               L": replace it, and keep your choices below.";
    }
    return L"Keep the installer where your Norvale programs are, so that it is always at hand to update them "
           L"and to start them. Nothing else on this computer is changed.";
}

void PaintKeepOption(Canvas& canvas, double x, double& y, double w, std::wstring_view title,
                     std::wstring_view line, std::int32_t id, bool on, bool always) {
    // The pill ends where the toggles and separators end; the texts stop short of it.
    const double pill = always ? PillWidth(L"always", false) : 0;
    // Beside a toggle, which starts 38 from the right edge, the text stops 18 short of it: with w
    // 392 it gets min(336, 384) = 336. A pill wider than 48 becomes the limit instead, with 8 left
    // before it.
    const double textWidth = std::min(w - 56, w - pill - 8);
    canvas.DrawLabel(title, x, y, textWidth, 20, palette::HeadingText, 14.5, 600, TextVCentre, 1);
    canvas.DrawLabel(line, x, y + 21, textWidth, 17, palette::MutedText, 12.5, 400, TextVCentre, 1);
    if (always) {
        // The row's height does not depend on the pill, so a measure pass can skip it. A fixed row
        // uses neither `id` nor `on`.
        if (!IsMeasuring()) {
            canvas.DrawPill(x + w - pill, y + 8, L"always", kPillBackground, kPillText, 0);
        }
    } else {
        canvas.DrawToggle(id, x + w - 38, y + 10, on);
    }
    // The caller's position moves to the next row first, so the separator at y - 6 lies 44 below
    // the top of the row just drawn.
    y += 50;
    canvas.FillSolidRoundedRect(x, y - 6, w, 1, 0, palette::Divider, 1);
}

double PaintKeepCard(Canvas& canvas, const ScreenModel& model, double x, double y, HICON icon) {
    FontSpec brand;
    brand.size = 22;
    brand.weight = 600;
    // The icon and the brand name take no part in the height, as what follows is placed by fixed
    // offsets from y. This also lets a measuring caller pass a null icon.
    if (!IsMeasuring()) {
        canvas.DrawGlowingIcon(icon, x, y, 48, 22, 0.7);
        canvas.DrawGlowingText(L"Norvale", x + 62, y, 300, 29, 10, 0.8, brand);
    }
    canvas.DrawLabel(L"Installer", x + 62, y + 32, 300, 16, palette::Accent, 12, 400, TextVCentre, 1);
    canvas.DrawLabel(KeepTitle(model), x, y + 72, kWidth, 27, palette::HeadingText, 20, 600, TextVCentre, 1);
    double line = y + 111;
    if (!model.errorText.empty()) {
        const double e = WrappedTextHeight(model.errorText, {14.5, 400, false}, kWidth);
        canvas.DrawLabel(model.errorText, x, line, kWidth, e, palette::Error, 14.5, 400, TextWrap, 1);
        // With an error, the body and all below it move down by the wrapped height plus 12;
        // without one no space is reserved.
        line += e + 12;
    }
    const std::wstring body = KeepBody(model);
    const double b = WrappedTextHeight(body, {14, 400, false}, kWidth);
    canvas.DrawLabel(body, x, line, kWidth, b, palette::BodyText, 14, 400, TextWrap, 1);
    line += b + 18;
    PaintKeepOption(canvas, x, line, kWidth, L"Start menu entry", L"Norvale, under All apps", 0, true, true);
    PaintKeepOption(canvas, x, line, kWidth, L"Shortcut on the desktop", L"A Norvale icon beside your files",
                    PressId::KeepShortcut, model.keepDesktopShortcut, false);
    PaintKeepOption(canvas, x, line, kWidth, L"Start with Windows, in the tray",
                    L"Fast access to the programs, and a notice of updates", PressId::KeepAutostart,
                    model.keepStartWithWindows, false);
    line += 12;
    canvas.DrawButton(PressId::Keep, x, line, kWidth, 44,
                      model.keptCopyOlder ? L"Update and keep" : L"Keep on this computer", ButtonPrimary,
                      true, 15);
    line += 54;
    canvas.DrawButton(PressId::RunOnce, x, line, kWidth, 36, L"Run once without keeping it", ButtonGhost,
                      true, 13.5);
    line += 36;
    // With a body of height b and no error this is 111 + b + 18 + 150 + 12 + 54 + 36 = b + 381.
    return line - y;
}

void PaintKeep(Canvas& canvas, const ScreenModel& model, HICON icon) {
    PaintCardPage(canvas, model, 270, 460,
                  [&](double x, double y) { return PaintKeepCard(canvas, model, x, y, icon); });
}

void InstallKeepScreen() {
    SetScreenPainter(Screen::Keep, PaintKeep);
}

}  // namespace nv::screens
