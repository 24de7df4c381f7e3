/*
 * Lays out and paints the sign-in card from the model alone, keeping no state between frames. The
 * same code serves measuring and drawing: a running vertical position starts under the fixed
 * header, is pushed down by an error and the e-mail row, and finally gives the returned height.
 * Any change to an offset must therefore keep the drawn parts, that height and the room reckoned
 * for the error in step. The message state leaves early with a layout of its own.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "ui/card_page.h"
#include "ui/main_window_win.h"
#include "ui/pixels.h"
#include "ui/press_ids.h"
#include "ui/sign_in_screen.h"
#include "ui/widgets.h"

namespace nv::screens {

namespace {

constexpr double kWidth = 372;
constexpr Colour kErrorText = 0xffffa3b5;
constexpr wchar_t kNote[] =
    L"Sign in once here: the Norvale programs you install start from your e-mail, and the installer keeps "
    L"only a sealed token, never the password.";

// The outline's corner radius is half its height, which makes a pill around the pupil. While the
// password is shown, a stroke from bottom left to top right crosses the eye out.
void DrawEye(Canvas& canvas, double cx, double cy, bool shown) {
    const Colour colour = shown ? palette::Accent : palette::BodyText;
    const double left = cx - 8;
    canvas.FillRoundedRect(left, cy - 4.5, 16, 9, 4.5, 1.5, colour, colour, 1, ShapeStroke);
    canvas.FillEllipse(cx, cy, 2.6, 2.6, colour, 1);
    if (shown) {
        canvas.DrawLine(left, cy + 6, left + 16, cy - 6, 1.5, colour, 1);
    }
}

// Stacks title, accent line and text with 18 units on both sides of a 2-unit line, then centres
// the stack in a box at least 120 high. With a title of 22 and a text of 18 the stack is 78, so it
// starts 21 below y and 120 is returned. A taller stack starts at y and returns its own height.
double PaintMessage(Canvas& canvas, const ScreenModel& model, double x, double y) {
    const double dT = WrappedTextHeight(model.messageTitle, {17, 600, false}, kWidth);
    const double dB = WrappedTextHeight(model.messageText, {13.5, 400, false}, kWidth);
    const double g = dT + 18 + 2 + 18 + dB;
    const double r = std::max(g, 120.0);
    const double top = y + (r - g) / 2;
    canvas.DrawLabel(model.messageTitle, x, top, kWidth, dT, palette::HeadingText, 17, 600,
                     TextCentre | TextWrap, 1);
    canvas.DrawAccentLine(x, top + dT + 18, kWidth, 0, 1.4, 1, model.time, !model.animate);
    canvas.DrawLabel(model.messageText, x, top + dT + 38, kWidth, dB, palette::MutedText, 13.5, 400,
                     TextCentre | TextWrap, 1);
    return r;
}

}  // namespace

double PaintSignInCard(Canvas& canvas, const ScreenModel& model, double x, double y, HICON icon) {
    // A message has no header, fields or buttons, so while a request runs the card offers nothing
    // to press.
    if (model.signInMode == SignInMode::Message) {
        return PaintMessage(canvas, model, x, y);
    }
    const bool code = model.signInMode == SignInMode::Code;
    FontSpec brand;
    brand.size = 22;
    brand.weight = 600;
    if (!IsMeasuring()) {
        canvas.DrawGlowingIcon(icon, x, y, 48, 22, 0.7);
        canvas.DrawGlowingText(L"Norvale", x + 62, y, 300, 29, 10, 0.8, brand);
    }
    canvas.DrawLabel(L"Installer", x + 62, y + 32, 300, 16, palette::Accent, 12, 400, TextVCentre, 1);
    canvas.DrawLabel(code ? L"Sign-in code" : L"Sign in", x, y + 72, kWidth, 27, palette::HeadingText, 20,
                     600, TextVCentre, 1);
    double line = y + 111;
    // Measured before anything below the header is drawn, because the note's height also limits
    // how tall the error may be.
    const double n = WrappedTextHeight(kNote, {13, 400, false}, kWidth);
    if (!model.errorText.empty()) {
        // The card stays inside the page, clear of the footer: a longer error is cut with an ellipsis.
        const double rest = 111 + (code ? 0 : 78) + 178 + n;
        const FontSpec errorStyle{14.5, 400, false};
        const std::wstring shown =
            CutToHeight(model.errorText, errorStyle, kWidth, std::max(20.0, kMaxCardContent - rest - 12));
        // Measured again after the cut, since the form must follow the text really shown, not the
        // height allowed.
        const double e = WrappedTextHeight(shown, errorStyle, kWidth);
        canvas.DrawLabel(shown, x, line, kWidth, e, kErrorText, 14.5, 400, TextWrap, 1);
        line += e + 12;
    }
    if (code) {
        canvas.DrawLabel(L"Sign-in code", x, line, kWidth, 18, palette::BodyText, 13.5, 400, TextVCentre, 1);
        canvas.DrawTextField(PressId::CodeField, x, line + 24, kWidth, 38, model.signInCode,
                             L"the code from your authenticator", false, 0, true);
    } else {
        canvas.DrawLabel(L"Email", x, line, kWidth, 18, palette::BodyText, 13.5, 400, TextVCentre, 1);
        canvas.DrawTextField(PressId::EmailField, x, line + 24, kWidth, 38, model.email,
                             L"you@norvale.example", false, 0, true);
        // One row is 24 down to the field, 38 for the field and a gap of 16.
        line += 78;
        canvas.DrawLabel(L"Password", x, line, kWidth, 18, palette::BodyText, 13.5, 400, TextVCentre, 1);
        // The password lives in its EDIT control only, never in the painted frame.
        canvas.DrawTextField(PressId::PasswordField, x, line + 24, kWidth, 38, L"", L"", !model.showPassword,
                             30, false);
        // The button ends at 368, 4 units inside the field, and shares the field's middle at line
        // + 43. It has no text; the eye is drawn over its centre, x + 351.
        canvas.DrawButton(PressId::ShowPassword, x + 334, line + 28, 34, 30, L"", ButtonGhost, true, 13.5);
        if (!IsMeasuring()) {
            DrawEye(canvas, x + 351, line + 43, model.showPassword);
        }
    }
    // In both forms the position now stands at the label of the last field, so the offsets from
    // here on are shared.
    canvas.DrawLabel(L"Remembered for this Windows user", x, line + 80, 220, 20, palette::MutedText, 13, 400,
                     TextVCentre, 1);
    if (code) {
        // The way back when the code cannot be given (lost device, a ticket the server let go).
        canvas.DrawButton(PressId::StartOver, x + 252, line + 78, 120, 24, L"Start over", ButtonGhost, true,
                          13);
    }
    canvas.DrawButton(PressId::SignIn, x, line + 118, kWidth, 44, code ? L"Continue" : L"Sign in",
                      ButtonPrimary, true, 15);
    canvas.DrawLabel(kNote, x, line + 178, kWidth, n, palette::MutedText, 13, 400, TextWrap, 1);
    // Without an error this is 367 plus the note for the password form and 289 plus the note for
    // the code form.
    return line + 178 + n - y;
}

void PaintSignIn(Canvas& canvas, const ScreenModel& model, HICON icon) {
    // The lambda holds references to this call's arguments, so it must not be kept beyond the
    // call.
    PaintCardPage(canvas, model, 280, 440,
                  [&](double x, double y) { return PaintSignInCard(canvas, model, x, y, icon); });
}

void InstallSignInScreen() {
    SetScreenPainter(Screen::SignIn, PaintSignIn);
}

}  // namespace nv::screens
