/*
 * Paints the core sign-in dialog from the card that CoreSignInCardFor returns. The text heights
 * are measured first, because the card's height and its centred top depend on them, and the pieces
 * are then drawn from top to bottom. The distances in the height sum and in the drawing calls
 * describe the same layout, so a change to one needs the matching change to the other.
 */
#include <windows.h>

#include <cmath>

#include "ui/core_sign_in_dialog.h"
#include "ui/dialog_host_win.h"
#include "ui/text.h"
#include "ui/widgets.h"

namespace nv::screens {

namespace {

constexpr double kCardLeft = 260;
constexpr double kCardWidth = 480;
// The content sits 28 units inside the card on both sides: 260 + 28 = 288 and 480 - 56 = 424.
constexpr double kLeft = 288;
constexpr double kWidth = 424;

// A text's height in logical units, rounded up (wrapped to the content width when wrap is set).
double HeightOf(const std::wstring& text, const FontSpec& style, bool wrap) {
    return WrappedTextHeight(text, style, wrap ? kWidth : 0);
}

}  // namespace

void PaintCoreSignInDialog(Canvas& canvas, const ScreenModel& model) {
    const CoreSignInCard card = CoreSignInCardFor(model);
    const FontSpec textStyle{14.5, card.waiting ? 600 : 400, false};
    const FontSpec small{13, 400, false};
    const double d = card.text.empty() ? 0 : HeightOf(card.text, {14.5, 400, false}, true);
    // The bar takes a gap of 16 and its own height of 6, as drawn below.
    const double c = card.bar ? 22 : 0;
    const double e = card.waiting ? HeightOf(card.note, small, true) : 0;
    const double f = card.waiting ? e + 8 : 0;
    const double l = HeightOf(L"M", small, false);
    // The fixed 162 is 74 above the text (besides the subject line l), 24 before the buttons and
    // 64 from the buttons' top to the card's end.
    const double H = l + d + f + c + 162;
    const double T = std::floor((640 - H) / 2);

    PaintDialogCard(canvas, model, kCardLeft, T, kCardWidth, H);
    canvas.DrawText(card.title, kLeft, T + 28, kWidth, 26,
                    card.titleIsError ? palette::Error : palette::HeadingText, {18, 600, false}, TextVCentre,
                    1);
    canvas.DrawText(model.coreSignInSubject, kLeft, T + 62, kWidth, l, palette::MutedText, small,
                    TextVCentre | TextEllipsis, 1);
    canvas.DrawText(card.text, kLeft, T + 74 + l, kWidth, d,
                    card.waiting ? palette::HeadingText : palette::BodyText, textStyle, TextWrap, 1);
    double y = T + 74 + l + d;
    if (card.waiting) {
        y += 8;
        canvas.DrawText(card.note, kLeft, y, kWidth, e, palette::MutedText, small, TextWrap, 1);
        y += e;
    }
    if (card.bar) {
        y += 16;
        // With no known fraction the bar swings between 0.05 and 0.65, about once in 2.1 seconds
        // of model time.
        const double fraction =
            card.barFraction >= 0 ? card.barFraction : 0.35 + 0.3 * std::sin(3 * model.time);
        canvas.DrawProgressBar(kLeft, y, kWidth, 6, fraction, model.time, !model.animate);
    }
    // Buttons 36 high that start 64 above the card's end leave 28 units below them.
    const double b = T + H - 64;
    for (int i = 0; i < card.buttonCount; ++i) {
        const CoreSignInButton& button = card.buttons[i];
        canvas.DrawButton(button.id, button.x, b, button.width, 36, button.text,
                          button.primary ? ButtonPrimary : ButtonSecondary, true, 13.5);
    }
}

}  // namespace nv::screens
