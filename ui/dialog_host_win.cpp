/*
 * Paints whichever dialog the model has open, and the administrator-step page that can carry one.
 * PaintDialog dims what is already on the canvas, then uses the generic card if GenericDialogFor
 * yields one, and otherwise looks for a painter in a table indexed by the Dialog value.
 * PaintDialogCard draws the panel and glow that the generic card and the core sign-in dialog have
 * in common. The page must be painted before PaintDialog, because dimming works on the pixels
 * already there.
 */
#include <windows.h>

#include "ui/dialog_host_win.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "ui/activation_dialog.h"
#include "ui/core_sign_in_dialog.h"
#include "ui/dialogs.h"
#include "ui/hit_regions.h"
#include "ui/press_ids.h"
#include "ui/text.h"
#include "ui/widgets.h"

namespace nv::screens {

namespace {

// The table is built on the first call, so it has its two built-in painters even if
// SetDialogPainter is the first to use it. It is returned by reference, so that replacements last.
// Entries without a painter are null.
std::array<DialogPainter, 14>& DialogPainters() {
    static std::array<DialogPainter, 14> painters = [] {
        std::array<DialogPainter, 14> table{};
        table[static_cast<std::size_t>(Dialog::ActivationPassword)] = PaintActivationDialog;
        table[static_cast<std::size_t>(Dialog::CoreSignIn)] = PaintCoreSignInDialog;
        return table;
    }();
    return painters;
}

void PaintGenericCard(Canvas& canvas, const ScreenModel& model, const GenericDialog& dialog) {
    const FontSpec body{14, 400, false};
    const double h = WrappedTextHeight(dialog.text, body, 384);
    const bool hasLink = !dialog.link.empty();
    // 152 is 66 above the text, 22 between text and buttons, and 64 from the buttons' top to the
    // card's end. A link adds 34: a gap of 12 and a line of 22.
    const double H = h + 152 + (hasLink ? 34 : 0);
    const double T = std::floor((640 - H) / 2);
    PaintDialogCard(canvas, model, 280, T, 440, H);
    canvas.DrawText(dialog.title, 308, T + 28, 384, 26, palette::HeadingText, {18, 600, false}, TextVCentre,
                    1);
    canvas.DrawText(dialog.text, 308, T + 66, 384, h, palette::BodyText, body, TextWrap, 1);
    if (hasLink) {
        const double y = T + 66 + h + 12;
        if (dialog.linkPressable) {
            canvas.DrawText(dialog.link, 308, y, 384, 22, palette::Link, body, TextVCentre, 1);
            // The underline and the pressable area follow the text's width, but stop at the
            // content width of 384.
            const double width = std::min(LogicalTextWidth(dialog.link, body), 384.0);
            canvas.FillSolidRoundedRect(308, y + 19, width, 1, 0, palette::Link, 1);
            // The label is empty because the link text is already drawn; the button is there to
            // register the press region.
            canvas.DrawButton(PressId::DialogLink, 308, y, width, 22, L"", ButtonGhost, true, 13.5);
        } else {
            canvas.DrawText(dialog.link, 308, y, 384, 22, palette::HeadingText, body, TextVCentre, 1);
        }
    }
    const double buttonY = T + H - 64;
    // A label 50 wide would give 90, so the minimum of 110 applies. The buttons are set from the
    // right edge, 308 + 384 = 692: the primary then starts at 582, and a second button 90 wide at
    // 482.
    const double primaryWidth = std::max(LogicalTextWidth(dialog.primary, {13.5, 600, false}) + 40, 110.0);
    const double primaryX = 692 - primaryWidth;
    canvas.DrawButton(PressId::DialogPrimary, primaryX, buttonY, primaryWidth, 36, dialog.primary,
                      dialog.primaryStyle, true, 13.5);
    const double secondWidth = std::max(LogicalTextWidth(dialog.second, {13.5, 400, false}) + 40, 90.0);
    canvas.DrawButton(PressId::DialogSecond, primaryX - 10 - secondWidth, buttonY, secondWidth, 36,
                      dialog.second, ButtonSecondary, true, 13.5);
}

}  // namespace

void PaintDialogCard(Canvas& canvas, const ScreenModel& model, double left, double top, double width,
                     double height) {
    canvas.DrawPanel(left, top, width, height, palette::DialogCard, palette::DialogCardBorder, 12, 1);
    canvas.DrawCardGlow(left, top, width, height, 12, 12, model.time, !model.animate);
}

void SetDialogPainter(Dialog dialog, DialogPainter painter) {
    const auto index = static_cast<std::size_t>(dialog);
    // A Dialog value outside the table is ignored; a negative one turns into a huge index and
    // fails the same check.
    if (index < DialogPainters().size()) {
        DialogPainters()[index] = painter;
    }
}

void PaintDialog(Canvas& canvas, const ScreenModel& model) {
    // This rectangle is in device pixels, hence the canvas's own size; the calls below take page
    // units.
    canvas.DimForDialog({0, 0, canvas.width, canvas.height});
    AddHitRegion(PressId::DialogPage, 0, 0, 1000, 640);
    RecordLaidOut(canvas, LaidOut::Layer, 0, 0, 0, 1000, 640);
    // The generic card wins: a painter in the table is not reached for a dialog that has one.
    if (const auto generic = GenericDialogFor(model); generic.has_value()) {
        PaintGenericCard(canvas, model, *generic);
        return;
    }
    const auto index = static_cast<std::size_t>(model.dialog);
    // A dialog with neither a generic card nor a painter leaves just the dimmed page.
    if (index < DialogPainters().size() && DialogPainters()[index] != nullptr) {
        DialogPainters()[index](canvas, model);
    }
}

void PaintAdminStep(Canvas& canvas, const ScreenModel& model, HICON icon) {
    canvas.DrawBackdrop(1000, 640, model.time, !model.animate);
    canvas.DrawGlowingIcon(icon, 28, 24, 36, 16, 0.7);
    canvas.DrawGlowingText(L"Norvale", 76, 22, 300, 24, 8, 0.8, {18, 600, false});
    canvas.DrawText(L"Installer \u00b7 administrator step", 76, 47, 300, 16, palette::Accent,
                    {12, 400, false}, TextVCentre, 1);
    canvas.DrawButton(PressId::Close, 948, 12, 40, 40, L"", ButtonGhost, true, 13.5);
    canvas.DrawCloseGlyph(968, 32, 11);
    canvas.DrawText(AdminStepNote(model.dialog), 0, 607, 1000, 17, palette::MutedText, {12.5, 400, false},
                    TextCentre | TextVCentre, 1);
    // The dialog comes last so that the dimming also covers the header, the close box and the
    // footer note.
    if (model.dialog != Dialog::None) {
        PaintDialog(canvas, model);
    }
}

}  // namespace nv::screens
