/*
 * Paints the activation card over the page. It first measures the wrapped texts, gets the card's
 * height from ActivationCardHeight and centres the card, then draws downwards with a running y,
 * while the button row is placed from the card's bottom edge.
 */
#include <windows.h>

#include <algorithm>
#include <cmath>

#include "ui/activation_dialog.h"
#include "ui/dialog_host_win.h"
#include "ui/press_ids.h"
#include "ui/text.h"
#include "ui/widgets.h"

namespace nv::screens {

namespace {

constexpr double kCardLeft = 265;
constexpr double kCardWidth = 470;
// The content keeps 28 units from both card edges: 265 + 28 = 293 on the left, and 293 + 414 = 707
// = 735 - 28 on the right.
constexpr double kLeft = 293;
constexpr double kWidth = 414;
constexpr double kButtonsRight = 707;

}  // namespace

void PaintActivationDialog(Canvas& canvas, const ScreenModel& model) {
    const ActivationTexts texts = ActivationTextsFor(model.activationMode, model.activationServer);
    const FontSpec body{14, 400, false};
    const FontSpec rule{12.5, 400, false};
    const FontSpec error{13.5, 400, false};
    // Measured with the same font and width as the drawing below; a difference would cut the text
    // or leave a gap.
    const double h = WrappedTextHeight(texts.text, body, kWidth);
    const double r = texts.ruleLine ? WrappedTextHeight(kActivationRuleLine, rule, kWidth) : 0;
    const bool hasError = !model.dialogError.empty();
    const double e = hasError ? WrappedTextHeight(model.dialogError, error, kWidth) : 0;
    const double H = ActivationCardHeight(texts, h, r, hasError, e);
    // Centres in a page 640 units high, on a whole unit: a height of 270 gives a top of 185.
    const double T = std::floor((640 - H) / 2);

    PaintDialogCard(canvas, model, kCardLeft, T, kCardWidth, H);
    canvas.DrawText(texts.title, kLeft, T + 28, kWidth, 26, palette::HeadingText, {18, 600, false},
                    TextVCentre, 1);
    canvas.DrawText(texts.text, kLeft, T + 66, kWidth, h, palette::BodyText, body, TextWrap, 1);
    double y = T + 66 + h + 18;
    for (const ActivationField& field : texts.fields) {
        canvas.DrawText(field.label, kLeft, y, kWidth, 18, palette::BodyText, {13.5, 400, false}, TextVCentre,
                        1);
        canvas.DrawTextField(field.id, kLeft, y + 24, kWidth, 38, L"", L"", true, 0, false);
        y += 74;
    }
    if (texts.ruleLine) {
        canvas.DrawText(kActivationRuleLine, kLeft, y, kWidth, r, palette::MutedText, rule, TextWrap, 1);
        y += r + 12;
    }
    if (hasError) {
        canvas.DrawText(model.dialogError, kLeft, y, kWidth, e, palette::Error, error, TextWrap, 1);
    }

    const double b = T + H - 64;
    if (model.dialogBusy) {
        canvas.DrawText(texts.busyLine, kLeft, b, 294, 36, palette::MutedText, {13, 400, false}, TextVCentre,
                        1);
        // The bar's share swings between 0.05 and 0.65; it shows activity, not real progress.
        canvas.DrawProgressBar(kLeft, b + 34, 214, 3, 0.35 + 0.3 * std::sin(3 * model.time), model.time,
                               !model.animate);
    }
    // The button's right edge is fixed at 707, so a longer label makes it grow to the left and
    // moves Cancel along with it.
    const double primaryWidth = std::max(LogicalTextWidth(texts.primary, {13.5, 600, false}) + 40, 110.0);
    const double primaryX = kButtonsRight - primaryWidth;
    canvas.DrawButton(PressId::DialogPrimary, primaryX, b, primaryWidth, 36, texts.primary, ButtonPrimary,
                      !model.dialogBusy, 13.5);
    // While busy, Cancel is not drawn at all, so it leaves no region to press.
    if (!model.dialogBusy) {
        canvas.DrawButton(PressId::DialogSecond, primaryX - 100, b, 90, 36, L"Cancel", ButtonSecondary, true,
                          13.5);
    }
}

}  // namespace nv::screens
