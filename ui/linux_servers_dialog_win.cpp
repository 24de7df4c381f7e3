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

double ContentHeight(const ScreenModel& model) {
    switch (model.linuxView) {
        case 0: {
            const double rows = static_cast<double>(std::min(model.linuxRows.size(), kShownRows));
            return 50 * std::max(1.0, rows) + 96;
        }
        case 1:
            return 148 +
                   (model.linuxFormKind == 0   ? 136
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
    if (model.linuxRows.empty()) {
        canvas.DrawText(L"No server yet.", L, y, U, 50, palette::MutedText, {13.5, 400, false}, TextVCentre,
                        1);
        y += 50;
    }
    const std::int32_t hover = CurrentWidgetFrame().hoverId;
    const std::size_t shown = std::min(model.linuxRows.size(), kShownRows);
    for (std::size_t i = 0; i < shown; ++i) {
        const LinuxServerRow& row = model.linuxRows[i];
        const std::int32_t id = PressId::LinuxRowBase + static_cast<std::int32_t>(i);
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
    const bool enabled = SelectedIndex(model.linuxSelected, model.linuxRows.size()) >= 0;
    const std::wstring update = LinuxUpdateLabel(model);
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

void PaintForm(Canvas& canvas, const ScreenModel& model, double L, double U, double y) {
    const FontSpec label{13.5, 400, false};
    const double Q = (U - 12) / 2;
    canvas.DrawText(L"Server address", L, y, U - 112, 18, palette::BodyText, label, TextVCentre, 1);
    canvas.DrawText(L"ssh port", L + U - 100, y, 100, 18, palette::BodyText, label, TextVCentre, 1);
    canvas.DrawTextField(PressId::ServerHostField, L, y + 24, U - 112, 38, model.serverHost,
                         L"192.0.2.10 or server.example.com", false, 0, true);
    canvas.DrawTextField(PressId::ServerPortField, L + U - 100, y + 24, 100, 38, model.serverPort, L"22",
                         false, 0, true);
    canvas.DrawText(L"User", L, y + 74, Q, 18, palette::BodyText, label, TextVCentre, 1);
    canvas.DrawText(model.linuxKeyLogsIn ? L"Logs in with" : L"Password (the first time only)", L + Q + 12,
                    y + 74, Q, 18, palette::BodyText, label, TextVCentre, 1);
    canvas.DrawTextField(PressId::ServerUserField, L, y + 98, Q, 38, model.serverUser,
                         L"root, or a user that may use sudo", false, 0, true);
    if (model.linuxKeyLogsIn) {
        canvas.FillSolidRoundedRect(L + Q + 12, y + 98, Q, 38, 6, palette::Selection, 1);
        canvas.DrawText(L"This computer's key", L + Q + 24, y + 98, Q - 24, 38, palette::Success,
                        {14, 600, false}, TextVCentre | TextEllipsis, 1);
    } else {
        canvas.DrawTextField(PressId::ServerPasswordField, L + Q + 12, y + 98, Q, 38, L"", L"", true, 0,
                             false);
    }
    double line = y + 148;
    if (model.linuxFormKind == 0) {
        if (!model.linuxCoreVersion.empty()) {
            const FontSpec small{12.5, 400, false};
            const std::wstring& release = model.linuxCoreVersion;
            const double w = std::min(LogicalTextWidth(release, small), U);
            canvas.DrawText(release, L, y + 148, w, 18, palette::BodyText, small, TextVCentre | TextEllipsis,
                            1);
            canvas.DrawText(L" \u00b7 the server downloads it, or the installer uploads it", L + w, y + 148,
                            U - w, 18, palette::MutedText, small, TextVCentre | TextEllipsis, 1);
        } else {
            canvas.DrawText(
                L"The Linux core is not in the product list yet: it cannot be installed from here.", L,
                y + 148, U, 18, palette::Warning, {12.5, 400, false}, TextVCentre | TextEllipsis, 1);
        }
        canvas.DrawText(L"Name of this core", L, y + 178, U, 18, palette::BodyText, label, TextVCentre, 1);
        canvas.DrawTextField(PressId::LinuxCoreNameField, L, y + 202, U, 38, model.linuxCoreName,
                             L"the server's name", false, 0, true);
        line = y + 252;
    }
    if (model.linuxFormKind == 0 || model.linuxFormKind == 3) {
        PaintDataDoorLine(canvas, model, L, line, U);
        line += 32;
    }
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
    const double fraction =
        model.linuxProgress >= 0 ? model.linuxProgress : 0.35 + 0.3 * std::sin(3 * model.time);
    canvas.DrawProgressBar(L, y + 34, U, 6, fraction, model.time, !model.animate);
}

}  // namespace

void PaintLinuxServersDialog(Canvas& canvas, const ScreenModel& model) {
    const LinuxPage page = LinuxPageFor(model);
    const double W = model.linuxView == 0 ? 760 : 560;
    const double X = (1000 - W) / 2;
    const double L = X + 28;
    const double U = W - 56;
    const FontSpec body{14, 400, false};
    const FontSpec errorStyle{13.5, 400, false};
    const double t = page.text.empty() ? 0 : WrappedTextHeight(page.text, body, U);
    const double e = model.dialogError.empty() || model.linuxView == 4
                         ? 0
                         : WrappedTextHeight(model.dialogError, errorStyle, U);
    const double C = ContentHeight(model);
    const double H = 66 + (t > 0 ? t + 18 : 0) + C + (e > 0 ? e + 10 : 0) + 74;
    const double T = std::floor((640 - H) / 2);

    PaintDialogCard(canvas, model, X, T, W, H);
    canvas.DrawText(page.title, L, T + 28, U, 26, page.titleIsError ? palette::Error : palette::HeadingText,
                    {18, 600, false}, TextVCentre | TextEllipsis, 1);
    if (t > 0) {
        canvas.DrawText(page.text, L, T + 66, U, t,
                        model.linuxView == 4 ? palette::HeadingText : palette::BodyText, body, TextWrap, 1);
    }
    const double y = t > 0 ? T + 66 + t + 18 : T + 66;
    switch (model.linuxView) {
        case 0:
            PaintList(canvas, model, L, U, y);
            break;
        case 1:
            PaintForm(canvas, model, L, U, y);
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
        canvas.DrawText(model.dialogError, L, T + H - 78 - e, U, e, palette::Error, errorStyle, TextWrap, 1);
    }
    const double b = T + H - 64;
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

void InstallLinuxServersDialog() {
    SetDialogPainter(Dialog::LinuxServers, PaintLinuxServersDialog);
}

}  // namespace nv::screens
