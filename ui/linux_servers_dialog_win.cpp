/*
 * Paints the Linux servers dialog as a card whose content follows model.linuxView. The painter
 * measures text, error and content with one Spacing, places the card from that height, then passes
 * the content's top to a paint function for the page. ContentHeight repeats the distances those
 * functions draw with, so both must change together or the content runs into the error and
 * buttons. No state is kept here between frames: what is drawn comes from the model and the
 * current widget frame, and controls are told apart by their press ids.
 */
#include <windows.h>

#include "ui/linux_servers_dialog.h"

#include <algorithm>
#include <cmath>

#include "ui/dialog_host_win.h"
#include "ui/door_dialogs.h"
#include "ui/hit_regions.h"
#include "ui/press_ids.h"
#include "ui/text.h"
#include "ui/widgets.h"

namespace nv::screens {

namespace {

constexpr Colour kRowHover = 0x1400a3ff;
constexpr Colour kRunningStep = 0xff0099ff;
constexpr std::size_t kShownRows = 5;
// The sudo-rule choice under a form's last line: a gap, the label and a note of up to two lines.
constexpr double kSudoRuleRow = 64;

// The card's spacing. A form that would not fit the room below the title bar takes the compact
// one: a wider card (fewer lines of text), shorter fields and gaps.
struct Spacing {
    double width = 560;
    double top = 66;      // the title's band
    double textGap = 18;  // under the page's text
    double errorGap = 10;
    double bottom = 74;    // the buttons' band
    // labelGap + field must stay below rowPitch: 24 + 38 leaves 12 of 74 before the next label,
    // and the compact 22 + 34 leaves 10 of 66.
    double rowPitch = 74;  // a form's row: its label, field and gap
    double labelGap = 24;  // a label's top to its field's top
    double field = 38;
};

constexpr Spacing kCompact{760, 58, 12, 8, 66, 66, 22, 34};
// The room of a card: below the title bar (and 4 units more), inside the window's bottom edge.
constexpr double kRoomTop = 42;
// The room is 636 - 42 = 594 units; a form taller than that with the default spacing is measured
// again with kCompact.
constexpr double kRoomBottom = 636;

// Gives the height of the page's own part; the title, text, error and buttons are added by
// cardHeight. A view not listed, such as the result page, has no content and gives 0.
double ContentHeight(const ScreenModel& model, const Spacing& g) {
    switch (model.linuxView) {
        case 0: {
            // With no server there is nothing to act on: the line alone, no action buttons.
            const double rows = static_cast<double>(std::min(model.linuxRows.size(), kShownRows));
            // Each row takes 50. The two lines of buttons start 14 and 54 below the last row and
            // are 32 high, so they end at 86 and 96 leaves 10 spare. Two servers give 196.
            return rows > 0 ? 50 * rows + 96 : 50;
        }
        case 1:
            // Two rows of fields are common to the form kinds. An install adds the version line,
            // the core's name and the data door line: 148 + 30 + 24 + 38 + 12 + 32 = 284 with the
            // default spacing, or 348 with the sudo-rule choice.
            return 2 * g.rowPitch +
                   (model.linuxFormKind == 0   ? 30 + g.labelGap + g.field + 12 + 32
                    : model.linuxFormKind == 3 ? 32
                    : model.linuxFormKind == 2 ? 36
                                               : 0) +
                   (LinuxFormOffersSudoRule(model) ? kSudoRuleRow : 0);
        case 2:
            return 40;
        case 3:
            return 26 * static_cast<double>(model.linuxSteps.size()) + 58;
        case 5:
            return 74;
        default:
            return 0;
    }
}

// Writes both colours whatever the kind: an unlisted value, 0 included, gets the neutral pair.
void PillColours(std::int32_t kind, Colour& text, Colour& background) {
    switch (kind) {
        case 1:
        case 5:
            text = palette::Success;
            background = palette::PillSuccess;
            return;
        case 3:
            text = palette::Warning;
            background = palette::PillWarning;
            return;
        case 2:
            text = palette::PillInfoText;
            background = palette::PillInfo;
            return;
        default:
            text = palette::PillNeutralText;
            background = palette::PillNeutral;
            return;
    }
}

void PaintList(Canvas& canvas, const ScreenModel& model, double L, double U, double y) {
    // Returning here keeps the action buttons off the page as well, which is why ContentHeight
    // gives just 50 for an empty list.
    if (model.linuxRows.empty()) {
        canvas.DrawText(L"No server yet.", L, y, U, 50, palette::MutedText, {13.5, 400, false}, TextVCentre,
                        1);
        return;
    }
    const std::int32_t hover = CurrentWidgetFrame().hoverId;
    const std::size_t shown = std::min(model.linuxRows.size(), kShownRows);
    for (std::size_t i = 0; i < shown; ++i) {
        const LinuxServerRow& row = model.linuxRows[i];
        const std::int32_t id = PressId::LinuxRowBase + static_cast<std::int32_t>(i);
        // The region is 48 high and the pitch 50, so neighbouring rows do not overlap and the 2
        // units between them hit no row.
        AddHitRegion(id, L, y, U, 48);
        if (static_cast<std::int32_t>(i) == model.linuxSelected) {
            canvas.FillSolidRoundedRect(L, y, U, 46, 6, palette::Selection, 1);
            canvas.FillSolidRoundedRect(L, y + 6, 3, 34, 0, palette::Accent, 1);
        } else if (hover == id) {
            canvas.FillSolidRoundedRect(L, y, U, 46, 6, kRowHover, 1);
        }
        canvas.DrawText(row.title, L + 14, y + 5, U - 230, 20, palette::HeadingText, {14, 600, false},
                        TextVCentre | TextEllipsis, 1);
        canvas.DrawText(row.detail, L + 14, y + 25, U - 230, 16, palette::MutedText, {12, 400, false},
                        TextVCentre | TextEllipsis, 1);
        if (!row.stateText.empty()) {
            Colour text = 0;
            Colour background = 0;
            PillColours(row.stateKind, text, background);
            const double width = LogicalTextWidth(row.stateText, {12, 600, false}) + 26;
            canvas.DrawPill(L + U - 10 - width, y + 11, row.stateText, background, text, 0);
        }
        y += 50;
    }
    // Tested against the whole list, not the five rows shown: with seven servers, selecting index
    // 6 highlights no row but still enables the actions.
    const bool enabled = SelectedIndex(model.linuxSelected, model.linuxRows.size()) >= 0;
    const std::wstring update = LinuxUpdateLabel(model);
    // The style depends on this exact wording, so a change to the label in LinuxUpdateLabel must
    // be repeated here, or a plain reinstall is drawn as ButtonSuccess.
    const bool newer = update != L"Install again...";
    struct Action {
        std::int32_t id;
        std::wstring label;
        std::int32_t style;
    };
    const Action first[] = {
        {PressId::LinuxActivate, L"Activate...", ButtonSecondary},
        {PressId::LinuxUpdate, update, newer ? ButtonSuccess : ButtonSecondary},
        {PressId::LinuxOlderVersion, L"Older version...", ButtonSecondary},
        {PressId::LinuxDataDoor, L"Data door...", ButtonSecondary},
        {PressId::LinuxRemove, L"Remove...", ButtonSecondary},
        {PressId::LinuxForget, L"Forget", ButtonGhost},
    };
    const Action second[] = {
        {PressId::LinuxSignCoreIn, L"Sign the core in", ButtonSecondary},
        {PressId::LinuxSignCoreOut, L"Sign the core out", ButtonSecondary},
    };
    double x = L;
    for (const Action& action : first) {
        const double w = LogicalTextWidth(action.label, {13, 400, false}) + 28;
        canvas.DrawButton(action.id, x, y + 14, w, 32, action.label, action.style, enabled, 13);
        x += w + 8;
    }
    x = L;
    for (const Action& action : second) {
        const double w = LogicalTextWidth(action.label, {13, 400, false}) + 28;
        canvas.DrawButton(action.id, x, y + 54, w, 32, action.label, action.style, enabled, 13);
        x += w + 8;
    }
}

// linuxFormKind is 0 for an install, 1 for an activation, 2 for a removal and 3 for the data door.
// They share the two rows of fields; below those, line moves down by what each kind adds, in the
// same sums as ContentHeight.
void PaintForm(Canvas& canvas, const ScreenModel& model, double L, double U, double y, const Spacing& g) {
    const FontSpec label{13.5, 400, false};
    const double Q = (U - 12) / 2;
    const double F = g.field;
    const double second = y + g.rowPitch;
    canvas.DrawText(L"Server address", L, y, U - 112, 18, palette::BodyText, label, TextVCentre, 1);
    canvas.DrawText(L"ssh port", L + U - 100, y, 100, 18, palette::BodyText, label, TextVCentre, 1);
    canvas.DrawTextField(PressId::ServerHostField, L, y + g.labelGap, U - 112, F, model.serverHost,
                         L"192.0.2.10 or server.example.com", false, 0, true);
    canvas.DrawTextField(PressId::ServerPortField, L + U - 100, y + g.labelGap, 100, F, model.serverPort,
                         L"22", false, 0, true);
    canvas.DrawText(L"User", L, second, Q, 18, palette::BodyText, label, TextVCentre, 1);
    canvas.DrawText(model.linuxKeyLogsIn ? L"Logs in with" : L"Password (the first time only)", L + Q + 12,
                    second, Q, 18, palette::BodyText, label, TextVCentre, 1);
    canvas.DrawTextField(PressId::ServerUserField, L, second + g.labelGap, Q, F, model.serverUser,
                         L"root, or a user that may use sudo", false, 0, true);
    // When the key logs in, a plain box takes the password field's place, so no password field is
    // registered for this frame and the layout stays the same.
    if (model.linuxKeyLogsIn) {
        canvas.FillSolidRoundedRect(L + Q + 12, second + g.labelGap, Q, F, 6, palette::Selection, 1);
        canvas.DrawText(L"This computer's key", L + Q + 24, second + g.labelGap, Q - 24, F, palette::Success,
                        {14, 600, false}, TextVCentre | TextEllipsis, 1);
    } else {
        canvas.DrawTextField(PressId::ServerPasswordField, L + Q + 12, second + g.labelGap, Q, F, L"", L"",
                             true, 0, false);
    }
    double line = y + 2 * g.rowPitch;
    if (model.linuxFormKind == 0) {
        const double release = line;
        if (!model.linuxCoreVersion.empty()) {
            const FontSpec small{12.5, 400, false};
            const std::wstring& version = model.linuxCoreVersion;
            // Capped at U so that a long version is cut with an ellipsis and the width left for
            // the note, U - w, cannot fall below zero.
            const double w = std::min(LogicalTextWidth(version, small), U);
            canvas.DrawText(version, L, release, w, 18, palette::BodyText, small, TextVCentre | TextEllipsis,
                            1);
            canvas.DrawText(L" \u00b7 the server downloads it, or the installer uploads it", L + w, release,
                            U - w, 18, palette::MutedText, small, TextVCentre | TextEllipsis, 1);
        } else {
            canvas.DrawText(
                L"The Linux core is not in the product list yet: it cannot be installed from here.", L,
                release, U, 18, palette::Warning, {12.5, 400, false}, TextVCentre | TextEllipsis, 1);
        }
        canvas.DrawText(L"Name of this core", L, release + 30, U, 18, palette::BodyText, label, TextVCentre,
                        1);
        canvas.DrawTextField(PressId::LinuxCoreNameField, L, release + 30 + g.labelGap, U, F,
                             model.linuxCoreName, L"the server's name", false, 0, true);
        line = release + 30 + g.labelGap + F + 12;
    }
    if (model.linuxFormKind == 0 || model.linuxFormKind == 3) {
        PaintDataDoorLine(canvas, model, L, line, U);
        line += 32;
    }
    // Both toggles would start at the same place, so at most one is drawn. The sudo-rule block
    // uses 8 + 22 + 34 = 64, which is kSudoRuleRow.
    if (LinuxFormOffersSudoRule(model)) {
        const double top = line + 8;
        canvas.DrawToggle(PressId::LinuxKeepSudoRule, L, top + 1, model.linuxKeepSudoRule);
        canvas.DrawText(kKeepSudoRuleLabel, L + 50, top, U - 50, 22, palette::HeadingText, {14, 400, false},
                        TextVCentre | TextEllipsis, 1);
        canvas.DrawText(kKeepSudoRuleNote, L + 50, top + 22, U - 50, 34, palette::MutedText,
                        {12.5, 400, false}, TextWrap, 1);
    } else if (model.linuxFormKind == 2) {
        canvas.DrawToggle(PressId::LinuxDeleteData, L, line + 8, model.linuxDeleteData);
        canvas.DrawText(L"Also delete its keys, sign-ins and data (cannot be undone)", L + 50, line, U - 50,
                        36, palette::HeadingText, {14, 400, false}, TextVCentre, 1);
    }
}

void PaintSteps(Canvas& canvas, const ScreenModel& model, double L, double U, double y) {
    // p swings between 0 and 1, which moves the strength of the running step's outer dot between
    // 0.25 and 0.6. Without animation it is fixed at 1, so the dot does not depend on the time.
    const double p = model.animate ? 0.5 + 0.5 * std::sin(5 * model.time) : 1.0;
    for (const ProgressStep& step : model.linuxSteps) {
        const double cy = y + 13;
        if (step.status == ProgressStep::Done) {
            canvas.FillEllipse(L + 8, cy, 7, 7, palette::PillSuccess, 1);
            canvas.DrawLine(L + 4.5, y + 13, L + 7, y + 15.5, 1.6, palette::Success, 1);
            canvas.DrawLine(L + 7, y + 15.5, L + 11.5, y + 10, 1.6, palette::Success, 1);
        } else if (step.status == ProgressStep::Running) {
            if (model.animate) {
                CurrentWidgetFrame().AddMoving(ToDeviceRect(L, y, 16, 26));  // the pulse
            }
            canvas.FillEllipse(L + 8, cy, 7, 7, kRunningStep, 0.25 + 0.35 * p);
            canvas.FillEllipse(L + 8, cy, 3.5, 3.5, palette::White, 1);
        } else {
            canvas.FillEllipse(L + 8, cy, 3, 3, palette::MutedText, 1);
        }
        const bool running = step.status == ProgressStep::Running;
        canvas.DrawText(
            step.text, L + 26, y, U - 26, 26,
            running || step.status == ProgressStep::Done ? palette::HeadingText : palette::MutedText,
            {14, running ? 600 : 400, false}, TextVCentre, 1);
        y += 26;
    }
    y += 10;
    canvas.DrawText(model.linuxProgressText, L, y, U, 20, palette::MutedText, {12.5, 400, false},
                    TextVCentre | TextEllipsis, 1);
    // A negative linuxProgress stands for an unknown share: the fraction then swings between 0.05
    // and 0.65 with the time. Zero counts as real progress.
    const double fraction =
        model.linuxProgress >= 0 ? model.linuxProgress : 0.35 + 0.3 * std::sin(3 * model.time);
    canvas.DrawProgressBar(L, y + 34, U, 6, fraction, model.time, !model.animate);
}

}  // namespace

void PaintLinuxServersDialog(Canvas& canvas, const ScreenModel& model) {
    const LinuxPage page = LinuxPageFor(model);
    const FontSpec body{14, 400, false};
    const FontSpec errorStyle{13.5, 400, false};
    // Measures the card for one spacing and also hands back the text's height t and the error's
    // height e, where 0 means that the part is not drawn. t, e and the result belong to the same
    // g, since a wider card wraps the text into fewer lines.
    const auto cardHeight = [&](const Spacing& g, double& t, double& e) {
        const double U = g.width - 56;
        t = page.text.empty() ? 0 : WrappedTextHeight(page.text, body, U);
        // The result page tells its outcome in page.text, so an error left in the model takes no
        // room there and, with e at 0, is not drawn.
        e = model.dialogError.empty() || model.linuxView == 4
                ? 0
                : WrappedTextHeight(model.dialogError, errorStyle, U);
        return g.top + (t > 0 ? t + g.textGap : 0) + ContentHeight(model, g) + (e > 0 ? e + g.errorGap : 0) +
               g.bottom;
    };
    Spacing g;
    if (model.linuxView == 0) {
        g.width = 760;
    }
    double t = 0;
    double e = 0;
    double H = cardHeight(g, t, e);
    // The second call must replace t and e along with H, or heights measured for the narrow card
    // would be used to place text in the wide one.
    if (model.linuxView == 1 && H > kRoomBottom - kRoomTop) {
        g = kCompact;
        H = cardHeight(g, t, e);
    }
    const double W = g.width;
    const double X = (1000 - W) / 2;
    const double L = X + 28;
    const double U = W - 56;
    // Centred, yet never over the title bar.
    const double T = std::max(std::floor((640 - H) / 2), std::min(kRoomTop, kRoomBottom - H));

    PaintDialogCard(canvas, model, X, T, W, H);
    canvas.DrawText(page.title, L, T + g.top - 38, U, 26,
                    page.titleIsError ? palette::Error : palette::HeadingText, {18, 600, false},
                    TextVCentre | TextEllipsis, 1);
    if (t > 0) {
        canvas.DrawText(page.text, L, T + g.top, U, t,
                        model.linuxView == 4 ? palette::HeadingText : palette::BodyText, body, TextWrap, 1);
    }
    const double y = t > 0 ? T + g.top + t + g.textGap : T + g.top;
    switch (model.linuxView) {
        case 0:
            PaintList(canvas, model, L, U, y);
            break;
        case 1:
            PaintForm(canvas, model, L, U, y, g);
            break;
        case 2:
            canvas.DrawText(model.hostKeyText, L, y, U, 30, palette::White, {15, 600, false},
                            TextVCentre | TextEllipsis, 1);
            break;
        case 3:
            PaintSteps(canvas, model, L, U, y);
            break;
        case 5:
            canvas.DrawText(L"Password", L, y, U, 18, palette::BodyText, errorStyle, TextVCentre, 1);
            canvas.DrawTextField(PressId::ServerPasswordField, L, y + 24, U, 38, L"", L"", true, 0, false);
            break;
        default:
            break;
    }
    if (e > 0) {
        // Anchored to the buttons, not to the content: it ends 4 above their band, and the rest of
        // errorGap stays between it and the content.
        canvas.DrawText(model.dialogError, L, T + H - g.bottom - 4 - e, U, e, palette::Error, errorStyle,
                        TextWrap, 1);
    }
    const double b = T + H - g.bottom + 10;
    // Buttons are laid out from the right. Without a primary one, as on the progress page, right
    // has not moved and the second button takes the corner.
    double right = X + W - 28;
    if (!page.primary.empty()) {
        const double w = std::max(LogicalTextWidth(page.primary, {13.5, 600, false}) + 40, 110.0);
        canvas.DrawButton(PressId::DialogPrimary, right - w, b, w, 36, page.primary,
                          page.primaryDanger ? ButtonDanger : ButtonPrimary, page.primaryEnabled, 13.5);
        right -= w + 10;
    }
    if (!page.second.empty()) {
        const double w = std::max(LogicalTextWidth(page.second, {13.5, 400, false}) + 40, 90.0);
        canvas.DrawButton(PressId::DialogSecond, right - w, b, w, 36, page.second, ButtonSecondary, true,
                          13.5);
    }
}

// Ties the painter to Dialog::LinuxServers; it has to run before a frame that shows this dialog is
// painted.
void InstallLinuxServersDialog() {
    SetDialogPainter(Dialog::LinuxServers, PaintLinuxServersDialog);
}

}  // namespace nv::screens
