/*
 * Lays out and paints the core-name and data-door dialogs from the model, in fixed units on a 1000
 * by 640 page. Each painter first measures its wrapped texts, adds the fixed parts to get the
 * card's height, centres the card and only then draws downwards from its top, while the buttons
 * are placed from its bottom. The height sum and the drawing steps therefore have to change
 * together. Nothing is shown until InstallDoorDialogs has handed the painters to the dialog host.
 */
#include <windows.h>

#include "ui/door_dialogs.h"

#include <cmath>
#include <string>

#include "ui/dialog_host_win.h"
#include "ui/press_ids.h"
#include "ui/text.h"
#include "ui/widgets.h"

namespace nv::screens {

namespace {

constexpr wchar_t kDefaultSummary[] = L"Data door: port 5801, any computer";
constexpr wchar_t kCoreNameText[] =
    L"The name this core has in every program - Brenvik Arena, the Tamsor, Ostrenn Fleet and the Vostry. It "
    L"is "
    L"this computer's name at Norvale; it can be changed later in the arena's Settings or in the Tamsor.";
constexpr wchar_t kDoorText[] =
    L"Your other cores fetch market data from this core directly. Leave this as it is unless this core is a "
    L"server behind a router or has a public address.";
constexpr wchar_t kFirewallNote[] =
    L"Open this port in your firewall and router yourself if other computers must reach it.";

}  // namespace

void PaintDataDoorLine(Canvas& canvas, const ScreenModel& model, double x, double y, double w) {
    // The button is as wide as its label plus 28 units and ends at x + w. The summary gets what is
    // left minus a gap of 10 and is cut with an ellipsis, so a long one cannot move the button.
    const double button = LogicalTextWidth(L"Change...", {13, 400, false}) + 28;
    // The conditional yields a temporary string in both cases; binding it to a const reference
    // keeps it alive to the end of the function.
    const std::wstring& summary =
        model.doorSummary.empty() ? std::wstring(kDefaultSummary) : model.doorSummary;
    canvas.DrawText(summary, x, y, w - button - 10, 32, palette::MutedText, {12.5, 400, false},
                    TextVCentre | TextEllipsis, 1);
    canvas.DrawButton(PressId::ChangeDoor, x + w - button, y, button, 32, L"Change...", ButtonSecondary, true,
                      13);
}

void PaintCoreNameDialog(Canvas& canvas, const ScreenModel& model) {
    const FontSpec body{14, 400, false};
    const FontSpec small{13.5, 400, false};
    // Measured with the same string, font and width as the drawing below; if they differed, the
    // text would run into the name field or leave a gap.
    const double t = WrappedTextHeight(kCoreNameText, body, 424);
    const double e = model.dialogError.empty() ? 0 : WrappedTextHeight(model.dialogError, small, 424);
    // The error's height plus the 8 units above it, or 0 so that no empty band is left.
    const double c = model.dialogError.empty() ? 0 : e + 8;
    // 278 is the fixed part: 66 down to the text, 18 after it, 62 for label and field, 14 of gap,
    // 32 for the door line, 22 of gap, 36 for the buttons and 28 below them.
    const double H = t + c + 278;
    const double T = std::floor((640 - H) / 2);
    PaintDialogCard(canvas, model, 260, T, 480, H);
    canvas.DrawText(L"Name of this core", 288, T + 28, 424, 26, palette::HeadingText, {18, 600, false},
                    TextVCentre, 1);
    canvas.DrawText(kCoreNameText, 288, T + 66, 424, t, palette::BodyText, body, TextWrap, 1);
    const double y = T + 66 + t + 18;
    canvas.DrawText(L"Name", 288, y, 424, 18, palette::BodyText, small, TextVCentre, 1);
    canvas.DrawTextField(PressId::CoreNameField, 288, y + 24, 424, 38, model.coreName,
                         L"this computer's name", false, 0, true);
    if (!model.dialogError.empty()) {
        canvas.DrawText(model.dialogError, 288, y + 24 + 38 + 8, 424, e, palette::Error, small, TextWrap, 1);
    }
    // 64 is the button height of 36 plus the bottom margin of 28.
    const double b = T + H - 64;
    PaintDataDoorLine(canvas, model, 288, b - 54, 424);
    canvas.DrawButton(PressId::DialogPrimary, 602, b, 110, 36, L"Install", ButtonPrimary, true, 13.5);
    canvas.DrawButton(PressId::DialogSecond, 502, b, 90, 36, L"Cancel", ButtonSecondary, true, 13.5);
}

void PaintDataDoorDialog(Canvas& canvas, const ScreenModel& model) {
    const FontSpec body{14, 400, false};
    const FontSpec note{12.5, 400, false};
    const FontSpec small{13.5, 400, false};
    std::wstring text = kDoorText;
    // Added before measuring, so the card grows with the longer text.
    if (!model.doorSubject.empty()) {
        text += L" " + model.doorSubject;
    }
    const double t = WrappedTextHeight(text, body, 484);
    const bool any = !model.doorLocalOnly;
    const double n = any ? WrappedTextHeight(kFirewallNote, note, 484) : 0;
    const double f = any ? n + 10 : 0;
    // A status left in the model while nothing is running takes no room and is not drawn.
    const double s = model.doorBusy && !model.doorStatus.empty() ? 26 : 0;
    const double e = model.dialogError.empty() ? 0 : WrappedTextHeight(model.dialogError, small, 484);
    const double c = model.dialogError.empty() ? 0 : e + 8;
    // 250 leads from the card's top to g without the text: 66 + 18 + 166. The 74 is the announced
    // address block, and 78 is a gap of 14, the buttons' 36 and the margin of 28.
    const double H = t + 250 + s + f + c + 78 + (any ? 74 : 0);
    const double T = std::floor((640 - H) / 2);
    PaintDialogCard(canvas, model, 230, T, 540, H);
    canvas.DrawText(L"Data door", 258, T + 28, 484, 26, palette::HeadingText, {18, 600, false}, TextVCentre,
                    1);
    canvas.DrawText(text, 258, T + 66, 484, t, palette::BodyText, body, TextWrap, 1);
    const double y = T + 66 + t + 18;
    canvas.DrawText(L"Port", 258, y, 362, 38, palette::HeadingText, body, TextVCentre, 1);
    canvas.DrawTextField(PressId::DoorPortField, 632, y, 110, 38, model.doorPort, L"5801", false, 0, true);
    canvas.DrawText(L"Other cores reach this one on this port.", 258, y + 42, 484, 18, palette::MutedText,
                    note, TextVCentre, 1);
    canvas.DrawText(L"Allow", 258, y + 72, 484, 18, palette::BodyText, small, TextVCentre, 1);
    canvas.DrawPanel(258, y + 96, 484, 36, palette::PageCard, palette::PanelBorder, 8, 1);
    // The two segments sit 3 units inside the panel: 261 to 498 and 502 to 739, with 4 between
    // them.
    canvas.DrawSegment(PressId::DoorLocalOnly, 261, y + 99, 237, 30, L"This computer only",
                       model.doorLocalOnly);
    canvas.DrawSegment(PressId::DoorAnyComputer, 502, y + 99, 237, 30, L"Any computer", any);
    canvas.DrawText(any ? L"Your other cores reach it on every network of the computer."
                        : L"Only programs on this computer reach the core's data door.",
                    258, y + 136, 484, 18, palette::MutedText, note, TextVCentre, 1);
    // Runs down the optional blocks. Each step must equal that block's share of H, or the last one
    // would meet the buttons.
    double g = y + 166;
    if (any) {
        canvas.DrawText(L"Announced address (optional)", 258, g, 484, 18, palette::BodyText, small,
                        TextVCentre, 1);
        canvas.DrawTextField(PressId::DoorAnnouncedField, 258, g + 24, 484, 38, model.doorAnnounced,
                             L"name or address other computers reach, e.g. core.example.net:5801", false, 0,
                             true);
        canvas.DrawText(kFirewallNote, 258, g + 74, 484, n, palette::MutedText, note, TextWrap, 1);
        g += 74 + f;
    }
    if (s > 0) {
        canvas.DrawText(model.doorStatus, 258, g, 484, 20, palette::White, {13, 400, false}, TextVCentre, 1);
        g += 26;
    }
    if (!model.dialogError.empty()) {
        canvas.DrawText(model.dialogError, 258, g + 8, 484, e, palette::Error, small, TextWrap, 1);
    }
    const double b = T + H - 64;
    // Disabled while a job runs, so it cannot be started twice from here; Cancel stays enabled.
    canvas.DrawButton(PressId::DialogPrimary, 632, b, 110, 36, model.doorButton, ButtonPrimary,
                      !model.doorBusy, 13.5);
    canvas.DrawButton(PressId::DialogSecond, 532, b, 90, 36, L"Cancel", ButtonSecondary, true, 13.5);
}

void InstallDoorDialogs() {
    SetDialogPainter(Dialog::CoreName, PaintCoreNameDialog);
    SetDialogPainter(Dialog::DataDoor, PaintDataDoorDialog);
}

}  // namespace nv::screens
