/*
 * Draws the two cards for going back to an older release and hands them to the dialog host as
 * painters. Each painter builds its text from the model, measures the wrapped height, derives the
 * card's height from that and centres the card before drawing. The model is only read; rows and
 * buttons answer presses through the ids they are drawn with.
 */
#include <windows.h>

#include "ui/older_versions_dialog.h"

#include <algorithm>
#include <cmath>

#include "ui/dialog_host_win.h"
#include "ui/hit_regions.h"
#include "ui/press_ids.h"
#include "ui/text.h"
#include "ui/widgets.h"

namespace nv::screens {

namespace {

// The top byte is alpha: 0x14 is 20 of 255, about 8 percent, so the card shows through the tint.
constexpr Colour kRowHover = 0x1400a3ff;
// Caps the list at 6 x 44 = 264 units; later rows are neither drawn nor given a hit region.
constexpr std::size_t kShownRows = 6;

// A measured height in logical units, rounded up.
bool HasValidSelection(const ScreenModel& model) {
    return SelectedIndex(model.versionSelected, model.versionRows.size()) >= 0;
}

}  // namespace

std::wstring OlderVersionsText(const ScreenModel& model) {
    const std::wstring target =
        model.versionServer.empty() ? L"this computer" : L"the Linux server " + model.versionServer;
    std::wstring text = L"Choose a version of " + model.dialogSubject + L" for " + target +
                        L". An older version lacks the fixes made since, security fixes among them: go back "
                        L"only when the version you have does not work for you, and update again when you "
                        L"can.";
    if (!model.versionFloor.empty()) {
        text +=
            L" Versions below " + model.versionFloor + L" are not offered: Norvale no longer allows them.";
    }
    return text;
}

std::wstring OlderVersionsPrimaryLabel(const ScreenModel& model) {
    // Rows can still be in the model while loading, so the flag is tested as well as the
    // selection. The selection must be valid before the cast, which would turn -1 into a huge
    // index.
    if (!model.versionsLoading && HasValidSelection(model)) {
        return L"Install " + model.versionRows[static_cast<std::size_t>(model.versionSelected)].version;
    }
    return L"Install";
}

std::wstring ConfirmOlderQuestion(const ScreenModel& model) {
    return L"Install " + model.olderProduct + L" " + model.olderVersion + L" in place of the installed " +
           model.olderInstalled + L"?";
}

void PaintOlderVersionsDialog(Canvas& canvas, const ScreenModel& model) {
    const FontSpec body{14, 400, false};
    const FontSpec errorStyle{13.5, 400, false};
    const std::wstring text = OlderVersionsText(model);
    const double t = WrappedTextHeight(text, body, 464);
    const std::size_t n = std::min(model.versionRows.size(), kShownRows);
    const double f = model.versionsLoading ? 40 : 44.0 * static_cast<double>(n);
    double e = 0;
    double g = 0;
    if (!model.dialogError.empty()) {
        e = WrappedTextHeight(model.dialogError, errorStyle, 464);
        // Includes the 10 unit gap above the error; without an error g stays 0 and the card gains
        // no blank space.
        g = e + 10;
    }
    // The 168 is 66 above the text, 18 below it, 20 above the buttons and 64 from their top to the
    // card's bottom. With t = 60, six rows and no error, H = 60 + 264 + 168 = 492 and T = 74.
    const double H = t + f + g + 168;
    const double T = std::floor((640 - H) / 2);
    PaintDialogCard(canvas, model, 240, T, 520, H);
    canvas.DrawText(L"Install an older version", 268, T + 28, 464, 26, palette::HeadingText, {18, 600, false},
                    TextVCentre, 1);
    canvas.DrawText(text, 268, T + 66, 464, t, palette::BodyText, body, TextWrap, 1);
    const double y = T + 66 + t + 18;
    if (model.versionsLoading) {
        canvas.DrawText(L"Reading the versions...", 268, y, 464, 40, palette::MutedText, {13.5, 400, false},
                        TextVCentre, 1);
    } else {
        const std::int32_t hover = CurrentWidgetFrame().hoverId;
        for (std::size_t i = 0; i < n; ++i) {
            const VersionRow& row = model.versionRows[i];
            const double r = y + 44.0 * static_cast<double>(i);
            const std::int32_t id = PressId::VersionRowBase + static_cast<std::int32_t>(i);
            // A region is 42 high on a pitch of 44, so the 2 units between rows belong to neither.
            AddHitRegion(id, 268, r, 464, 42);
            // Selection is tested before hover, so the selected row looks the same under the
            // pointer.
            if (static_cast<std::int32_t>(i) == model.versionSelected) {
                canvas.FillSolidRoundedRect(268, r, 464, 42, 6, palette::Selection, 1);
                canvas.FillSolidRoundedRect(268, r + 6, 3, 30, 0, palette::Accent, 1);
            } else if (hover == id) {
                canvas.FillSolidRoundedRect(268, r, 464, 42, 6, kRowHover, 1);
            }
            canvas.DrawText(row.version, 282, r, 140, 42, palette::HeadingText, {14, 600, false},
                            TextVCentre | TextEllipsis, 1);
            canvas.DrawText(row.note, 428, r, 294, 42, palette::MutedText, {12.5, 400, false},
                            TextVCentre | TextRight | TextEllipsis, 1);
        }
    }
    if (!model.dialogError.empty()) {
        canvas.DrawText(model.dialogError, 268, y + f + 10, 464, e, palette::Warning, errorStyle, TextWrap,
                        1);
    }
    const double b = T + H - 64;
    const std::wstring primary = OlderVersionsPrimaryLabel(model);
    const double width = std::max(LogicalTextWidth(primary, {13.5, 600, false}) + 40, 110.0);
    // The right edge stays at 732, so a longer label widens the button to the left and moves
    // Cancel with it, 10 units away.
    const double x = 732 - width;
    canvas.DrawButton(PressId::DialogPrimary, x, b, width, 36, primary, ButtonDanger,
                      !model.versionsLoading && HasValidSelection(model), 13.5);
    canvas.DrawButton(PressId::DialogSecond, x - 100, b, 90, 36, L"Cancel", ButtonSecondary, true, 13.5);
}

void PaintConfirmOlderDialog(Canvas& canvas, const ScreenModel& model) {
    const std::wstring question = ConfirmOlderQuestion(model);
    const std::wstring note =
        L"An older version lacks the fixes made since. Press Install only if you chose this version under "
        L"\"Older version...\" in the installer just now; if you did not, press Cancel and nothing changes.";
    const double q = WrappedTextHeight(question, {15, 400, false}, 444);
    const double mHeight = WrappedTextHeight(note, {13.5, 400, false}, 444);
    // The 166 is 66 above the question, 12 between the texts, 24 above the buttons and 64 from
    // their top to the card's bottom.
    const double H = q + mHeight + 166;
    const double T = std::floor((640 - H) / 2);
    PaintDialogCard(canvas, model, 250, T, 500, H);
    canvas.DrawText(L"Install an older version?", 278, T + 28, 444, 26, palette::HeadingText,
                    {18, 600, false}, TextVCentre, 1);
    canvas.DrawText(question, 278, T + 66, 444, q, palette::HeadingText, {15, 600, false}, TextWrap, 1);
    canvas.DrawText(note, 278, T + 66 + q + 12, 444, mHeight, palette::BodyText, {13.5, 400, false}, TextWrap,
                    1);
    const double b = T + H - 64;
    // The labels are fixed, so the positions are too: 612 + 110 = 722 is the right edge of the
    // text column.
    canvas.DrawButton(PressId::InstallOlder, 612, b, 110, 36, L"Install", ButtonDanger, true, 13.5);
    canvas.DrawButton(PressId::DialogSecond, 492, b, 110, 36, L"Cancel", ButtonPrimary, true, 13.5);
}

void InstallOlderVersionsDialogs() {
    SetDialogPainter(Dialog::OlderVersions, PaintOlderVersionsDialog);
    SetDialogPainter(Dialog::ConfirmOlderVersion, PaintConfirmOlderDialog);
}

}  // namespace nv::screens
