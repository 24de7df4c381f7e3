/*
 * Paints the removal page as one card on a 1000 by 640 page. Each frame first lays out the body
 * and the buttons in a measure pass, sizes and centres the card from the two heights, then paints
 * the same functions again in place. The block painters advance a running y and return the height
 * they used, which is what lets them stack and be measured. A body taller than its room is painted
 * twice under two clips, so that its title stays put. A hovered row only leaves its note in the
 * shared widget frame; the note is drawn once the body and buttons are down.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ui/hit_regions.h"
#include "ui/main_window_win.h"
#include "ui/pixels.h"
#include "ui/press_ids.h"
#include "ui/removal_screen.h"
#include "ui/text.h"
#include "ui/widgets.h"

namespace nv::screens {

namespace {

// The body sits 34 inside the card on both sides: 180 + 34 = 214, and 214 + 572 = 786 against the
// card's right edge at 820. The scroll bar at x 806 uses the right margin, so a wider body would
// run into it.
constexpr double kBodyX = 214;
constexpr double kBodyWidth = 572;
constexpr double kCardX = 180;
constexpr double kCardWidth = 640;
constexpr Colour kSectionText = 0xffcfe6ff;

// Only records the note and the vertical range of its item; PaintRemoval places and draws it
// later. The measure pass lays the body out from y 0, so a range recorded there would not be a
// place on the page.
void SetHoverNote(const std::wstring& text, double top, double bottom) {
    if (IsMeasuring()) {
        return;
    }
    WidgetFrame& frame = CurrentWidgetFrame();
    frame.hoverNote = text;
    frame.hoverNoteTop = top;
    frame.hoverNoteBottom = bottom;
}

// The body's title (with the brand above it after the review), which stays while the rest scrolls.
double HeaderHeight(const ScreenModel& model) {
    // These must equal what the body painters advance before their first scrolling line: 41 after
    // the title in PaintConfirm and PaintRunning, 39 in PaintResult, and 58 for the brand in
    // PaintRemovalBody. When one changes without the other, the split between the fixed and the
    // scrolling part cuts through the title or freezes a strip of the content.
    switch (model.removalState) {
        case 0:
            return 41;
        case 1:
            return 58 + 41;
        default:
            return 58 + 39;
    }
}

// The controls of this frame that a hover note (588 wide at x 206) would reach: every region but
// the list rows, whose notes these are.
std::vector<NoteSpan> ControlsUnderNotes(const WidgetFrame& frame) {
    // Regions are kept in device pixels while the note's placement works in logical units, so the
    // note's x limits are scaled up for the test and the found ranges are scaled back down.
    const double s = Scale();
    std::vector<NoteSpan> spans;
    for (const HitRegion& region : frame.regions.Regions()) {
        const bool listRow =
            region.id >= PressId::RemovalItemBase && region.id < PressId::RemovalDataBase + 100;
        // Only a sideways overlap with the note's 206 to 794 counts; a region that merely touches
        // either edge is left out.
        if (!listRow && region.rect.left < 794 * s && 206 * s < region.rect.right) {
            spans.push_back({region.rect.top / s, region.rect.bottom / s});
        }
    }
    return spans;
}

void Title(Canvas& canvas, const wchar_t* text, Colour colour, double x, double y, double w) {
    canvas.DrawLabel(text, x, y, w, 27, colour, 20, 600, TextVCentre, 1);
}

void SectionHeading(Canvas& canvas, const wchar_t* text, double x, double y, double w) {
    canvas.DrawLabel(text, x, y, w, 18, kSectionText, 11.5, 600, TextVCentre, 1);
}

// Two strokes that share the middle point, in the order short arm, corner, long arm.
void DrawCheck(Canvas& canvas, double x1, double y1, double x2, double y2, double x3, double y3, double width,
               Colour colour) {
    canvas.DrawLine(x1, y1, x2, y2, width, colour, 1);
    canvas.DrawLine(x2, y2, x3, y3, width, colour, 1);
}

// The height follows the lists: three items without the data list take 41 + 24 + 84 + 8 + 10 + 26
// = 193, and ticking the box with two data items adds 8 + 24 + 56 = 88. That is why the page is
// measured anew on each paint.
double PaintConfirm(Canvas& canvas, const ScreenModel& model, double x, double y, double w) {
    const WidgetFrame& frame = CurrentWidgetFrame();
    double line = y;
    Title(canvas, L"Remove Norvale from this computer", palette::HeadingText, x, line, w);
    line += 41;
    SectionHeading(canvas, L"WHAT GOES", x, line, w);
    line += 24;
    // Row ids count up from here and the data list starts at 1100, so this list has room for 100
    // rows before the two ranges meet.
    line += PaintRemovalList(canvas, model.removalItems, 1000, x, line, w);
    if (model.removalDeleteData) {
        line += 8;
        SectionHeading(canvas, L"DELETED FOR GOOD", x, line, w);
        line += 24;
        line += PaintRemovalList(canvas, model.removalDataItems, 1100, x, line, w);
    }
    line += 8;
    canvas.FillSolidRoundedRect(x, line, w, 1, 0, palette::Divider, 1);
    line += 10;

    const bool on = model.removalDeleteData;
    const bool hovered = frame.hoverId == PressId::RemovalDeleteData;
    // Tab reaches the row as it reaches a toggle, with the same halo.
    const bool focused = frame.focusId == PressId::RemovalDeleteData;
    // The region spans the whole row, so the label reacts like the 18-wide box itself.
    AddHitRegion(PressId::RemovalDeleteData, x, line, w, 26);
    RecordLaidOut(canvas, LaidOut::Control, PressId::RemovalDeleteData, x, line, w, 26);
    if (focused) {
        canvas.FillRoundedRect(x - 1.5, line + 2.5, 21, 21, 5.5, 3, palette::Accent, palette::Accent, 0.22,
                               ShapeStroke);
    }
    canvas.FillSolidRoundedRect(x, line + 4, 18, 18, 4, on ? palette::ToggleOn : palette::Field, 1);
    const Colour border =
        hovered || focused ? palette::Accent : (on ? palette::ToggleOn : palette::SecondaryBorder);
    // The outline is inset by half its width, so a 1-wide stroke centred on it ends flush with the
    // filled box.
    canvas.FillRoundedRect(x + 0.5, line + 4.5, 17, 17, 3.5, 1, border, border, 1, ShapeStroke);
    if (on) {
        DrawCheck(canvas, x + 4.5, line + 13.5, x + 7.5, line + 16.5, x + 13.5, line + 9.5, 1.8,
                  palette::DarkKnob);
    }
    canvas.DrawLabel(L"Also delete my data - deleted for good.", x + 30, line, w - 30, 26,
                     on ? palette::Error : palette::HeadingText, 14, 600, TextVCentre | TextEllipsis, 1);
    // Once the box is ticked the data is listed above under its own heading, so the note is
    // offered only while it is not.
    if (!on && hovered) {
        SetHoverNote(model.removalDataNote, line, line + 26);
    }
    line += 26;
    return line - y;
}

double PaintRunning(Canvas& canvas, const ScreenModel& model, double x, double y, double w) {
    double line = y;
    Title(canvas, L"Removing Norvale", palette::HeadingText, x, line, w);
    line += 41;
    for (const ProgressStep& step : model.removalSteps) {
        const double cy = line + 13;
        if (step.status == ProgressStep::Done) {
            canvas.FillSolidRoundedRect(x + 1, cy - 7, 14, 14, 7, palette::PillSuccess, 1);
            DrawCheck(canvas, x + 4.5, line + 13, x + 7, line + 15.5, x + 11.5, line + 10, 1.6,
                      palette::Success);
        } else if (step.status == ProgressStep::Running) {
            // p runs from 0 to 1, which takes the disc's opacity from 0.25 to 0.60. Without
            // animation p stays at 1, so a still picture does not depend on the time.
            const double p = model.animate ? 0.5 + 0.5 * std::sin(5 * model.time) : 1.0;
            if (model.animate) {
                CurrentWidgetFrame().AddMoving(ToDeviceRect(x, cy - 8, 16, 16));  // the pulse
            }
            canvas.FillSolidRoundedRect(x + 1, cy - 7, 14, 14, 7, palette::TitleGlow, 0.25 + 0.35 * p);
            canvas.FillSolidRoundedRect(x + 4.5, cy - 3.5, 7, 7, 3.5, palette::White, 1);
        } else {
            canvas.FillSolidRoundedRect(x + 5, cy - 3, 6, 6, 3, palette::MutedText, 1);
        }
        // Any status other than done or running takes the waiting look, here as in the dot above.
        const bool waiting = step.status != ProgressStep::Done && step.status != ProgressStep::Running;
        canvas.DrawLabel(step.text, x + 26, line, w - 26, 26,
                         waiting ? palette::MutedText : palette::HeadingText, 14,
                         step.status == ProgressStep::Running ? 600 : 400, TextVCentre | TextEllipsis, 1);
        line += 26;
    }
    line += 14;
    // The value swings between 0.05 and 0.65 with the time alone; it does not follow the number of
    // finished steps.
    canvas.DrawProgressBar(x, line, w, 6, 0.35 + 0.3 * std::sin(3 * model.time), model.time, !model.animate);
    line += 18;
    const wchar_t* note =
        L"Windows asks for administrator rights once, for the service. Please wait until it is done.";
    // The size, weight and width given here must match those of the draw call below, or the
    // reserved height no longer fits the wrapped text. The same holds for the other measured texts
    // on this page.
    const double h = WrappedTextHeight(note, {12.5, 400, false}, w);
    canvas.DrawLabel(note, x, line, w, h, palette::MutedText, 12.5, 400, TextWrap, 1);
    line += h;
    return line - y;
}

// Takes every state but 0 and 1. Only 2 counts as done; anything else reads as stopped and shows
// the error, if there is one, above the notes.
double PaintResult(Canvas& canvas, const ScreenModel& model, double x, double y, double w) {
    const bool done = model.removalState == 2;
    double line = y;
    Title(canvas, done ? L"Norvale is removed from this computer" : L"The removal stopped",
          done ? palette::HeadingText : palette::Error, x, line, w);
    line += 39;
    if (!done && !model.removalError.empty()) {
        const double e = WrappedTextHeight(model.removalError, {14, 400, false}, w);
        canvas.DrawLabel(model.removalError, x, line, w, e, palette::HeadingText, 14, 400, TextWrap, 1);
        line += e + 14;
    }
    for (const std::wstring& note : model.removalNotes) {
        canvas.FillSolidRoundedRect(x + 1.5, line + 6.5, 5, 5, 2.5,
                                    done ? palette::Success : palette::MutedText, 1);
        const double h = WrappedTextHeight(note, {13.5, 400, false}, w - 18);
        canvas.DrawLabel(note, x + 18, line, w - 18, h, palette::BodyText, 13.5, 400, TextWrap, 1);
        line += h + 6;
    }
    // Takes back the gap of 6 after the last note, so the card's margin below stays even. With
    // neither notes nor error the result is 39 - 6 = 33.
    return line - 6 - y;
}

}  // namespace

// Each row is filled from the right: `end` moves left past the detail mark and then the badge, and
// the name gets what remains. At a width of 572 a row with both has its mark in the last 16, the
// badge ending at 548, and the name ending 8 before the badge.
double PaintRemovalList(Canvas& canvas, const std::vector<RemovalItem>& items, std::int32_t firstId, double x,
                        double y, double w) {
    const WidgetFrame& frame = CurrentWidgetFrame();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const RemovalItem& item = items[i];
        const double top = y + 28 * static_cast<double>(i);
        const std::int32_t id = firstId + static_cast<std::int32_t>(i);
        const bool hasDetail = !item.detail.empty();
        // A row without a detail has no region and never lights up, yet it still uses up its id,
        // so an id minus firstId is always the item's index.
        const bool hovered = hasDetail && frame.hoverId == id && !IsMeasuring();
        double end = x + w;
        if (hasDetail) {
            AddHitRegion(id, x - 6, top, w + 12, 26);
            if (hovered) {
                canvas.FillSolidRoundedRect(x - 6, top, w + 12, 26, 5, 0x1400a3ff, 1);
            }
            const Colour mark = hovered ? palette::BodyText : palette::MutedText;
            canvas.FillRoundedRect(x + w - 15.5, top + 6.5, 13, 13, 6.5, 1, mark, mark, 1, ShapeStroke);
            canvas.DrawLabel(L"i", x + w - 16, top + 6, 14, 14, mark, 10, 600, TextCentre | TextVCentre, 1);
            end -= 24;
        }
        if (item.running) {
            const double badge = LogicalTextWidth(L"running", {11.5, 600, false}) + 16;
            canvas.FillSolidRoundedRect(end - badge, top + 4, badge, 18, 9, palette::PillError, 1);
            canvas.DrawLabel(L"running", end - badge, top + 4, badge, 18, palette::Error, 11.5, 600,
                             TextCentre | TextVCentre, 1);
            end -= badge + 8;
        }
        // The room left can fall below zero in a narrow row with a badge, hence the floor at 0.
        canvas.DrawLabel(item.name, x, top, std::max(0.0, end - x), 26, palette::HeadingText, 14, 600,
                         TextVCentre | TextEllipsis, 1);
        if (hovered) {
            SetHoverNote(item.detail, top, top + 26);
        }
    }
    return 28 * static_cast<double>(items.size());
}

double PaintRemovalBody(Canvas& canvas, const ScreenModel& model, double x, double y, double w, HICON icon) {
    double line = y;
    if (model.removalState != 0) {
        FontSpec brand;
        brand.size = 20;
        brand.weight = 600;
        // The glowing icon and name are skipped while measuring, but the 58 below is added in both
        // passes, so the measured and the painted heights agree.
        if (!IsMeasuring()) {
            canvas.DrawGlowingIcon(icon, x, line, 40, 18, 0.7);
            canvas.DrawGlowingText(L"Norvale", x + 54, line - 2, 300, 26, 9, 0.8, brand);
        }
        canvas.DrawLabel(L"Installer", x + 54, line + 25, 300, 15, palette::Accent, 12, 400, TextVCentre, 1);
        line += 58;
    }
    switch (model.removalState) {
        case 0:
            line += PaintConfirm(canvas, model, x, line, w);
            break;
        case 1:
            line += PaintRunning(canvas, model, x, line, w);
            break;
        default:
            line += PaintResult(canvas, model, x, line, w);
            break;
    }
    return line - y;
}

// The review's error is shown here, next to the button that failed, while a stopped removal shows
// its error in the body. Trying again uses the same press id as the first start.
double PaintRemovalButtons(Canvas& canvas, const ScreenModel& model, double x, double y, double w) {
    const std::int32_t state = model.removalState;
    if (state == 1) {
        return 0;
    }
    double top = y;
    if (state == 0 && !model.removalError.empty()) {
        const double e = WrappedTextHeight(model.removalError, {13.5, 400, false}, w);
        canvas.DrawLabel(model.removalError, x, top, w, e, palette::Error, 13.5, 400, TextWrap, 1);
        top += e + 12;
    }
    std::wstring primary;
    std::int32_t primaryId = PressId::RemovalStart;
    std::int32_t primaryStyle = ButtonDanger;
    const wchar_t* second = nullptr;
    if (state == 0) {
        primary = model.removalDeleteData ? L"Remove everything and delete my data" : L"Remove everything";
        second = L"Cancel";
    } else if (state == 2) {
        primary = L"Close";
        primaryId = PressId::DialogPrimary;
        primaryStyle = ButtonPrimary;
    } else {
        primary = L"Try again";
        second = L"Close";
    }
    // Buttons are laid out from the right edge. With a label 60 wide the primary gets the minimum
    // of 130 and starts at 214 + 572 - 130 = 656; a second button at its minimum of 96 then starts
    // at 656 - 10 - 96 = 550.
    const double primaryWidth = std::max(LogicalTextWidth(primary, {13.5, 600, false}) + 40, 130.0);
    const double primaryX = x + w - primaryWidth;
    canvas.DrawButton(primaryId, primaryX, top, primaryWidth, 38, primary, primaryStyle, true, 13.5);
    if (second != nullptr) {
        const double secondWidth = std::max(LogicalTextWidth(second, {13.5, 400, false}) + 40, 96.0);
        canvas.DrawButton(PressId::DialogSecond, primaryX - 10 - secondWidth, top, secondWidth, 38, second,
                          ButtonSecondary, true, 13.5);
    }
    return top - y + 38;
}

void PaintRemoval(Canvas& canvas, const ScreenModel& model, HICON icon) {
    canvas.DrawBackdrop(1000, 640, model.time, !model.animate);
    double body = 0;
    double buttons = 0;
    {
        // The position does not matter for the heights, but the width must be the one painted with
        // later, since the texts wrap to it.
        MeasureScope measure;
        body = PaintRemovalBody(canvas, model, 0, 0, kBodyWidth, icon);
        buttons = PaintRemovalButtons(canvas, model, 0, 0, kBodyWidth);
    }
    const double gap = buttons > 0 ? 18 : 0;
    // A body of 193 with buttons of 38 gives 28 + 193 + 18 + 38 + 28 = 305, centred at y 167 with
    // nothing to scroll. A body of 700 hits the cap of 620 at y 10, leaving 508 visible and a
    // scroll limit of 192.
    const double height = std::min(620.0, body + 28 + gap + buttons + 28);
    const double top = std::max(10.0, std::floor((640 - height) / 2));
    const double visible = height - 28 - gap - buttons - 28;
    const double limit = std::max(0.0, body - visible);
    // The wheel changes the offset freely; here it is brought back into the body's range.
    double& scroll = const_cast<ScreenModel&>(model).removalScroll;
    // When the body fits, the limit is 0 and an offset left from a longer body goes back to 0.
    scroll = std::clamp(scroll, 0.0, limit);

    canvas.FillSolidRoundedRect(kCardX, top, kCardWidth, height, 16, palette::PageCard, 0.9);
    canvas.DrawCardGlow(kCardX, top, kCardWidth, height, 16, 44, model.time, !model.animate);
    canvas.DrawAccentLine(kCardX, top - 1, kCardWidth, 0.08, 3.2, 1, model.time, !model.animate);

    WidgetFrame& frame = CurrentWidgetFrame();
    // Cleared before the body is painted, so only a row hovered in this paint can leave a note.
    frame.hoverNote.clear();
    const double bodyTop = top + 28;
    if (limit > 0) {
        const double s = Scale();
        const DeviceRect view{static_cast<std::int32_t>(std::lround(kCardX * s)),
                              static_cast<std::int32_t>(std::lround((top + 20) * s)),
                              static_cast<std::int32_t>(std::lround((kCardX + kCardWidth) * s)),
                              static_cast<std::int32_t>(std::lround((bodyTop + visible) * s))};
        // Each clip below is cut with this one, so a paint limited to part of the page stays
        // within that part.
        const DeviceRect whole = canvas.clip;
        canvas.clip = DeviceRect{std::max(whole.left, view.left), std::max(whole.top, view.top),
                                 std::min(whole.right, view.right), std::min(whole.bottom, view.bottom)};
        // The title stays in place over the scrolling rest of the body: the body is painted twice,
        // unscrolled inside the title's band and scrolled below it.
        const double header = HeaderHeight(model);
        // Both parts share this one rounded pixel row, so they neither overlap nor leave a gap. At
        // scale 1.25, with the card at y 10 in the review state, (38 + 41) * 1.25 = 98.75 becomes
        // 99.
        const std::int32_t split =
            std::clamp(static_cast<std::int32_t>(std::lround((bodyTop + header) * s)), view.top, view.bottom);
        const DeviceRect band{view.left, view.top, view.right, split};
        const DeviceRect rest{view.left, split, view.right, view.bottom};
        canvas.clip = DeviceRect{std::max(whole.left, band.left), std::max(whole.top, band.top),
                                 std::min(whole.right, band.right), std::min(whole.bottom, band.bottom)};
        frame.regions.SetViewport(band);
        PaintRemovalBody(canvas, model, kBodyX, bodyTop, kBodyWidth, icon);
        canvas.clip = DeviceRect{std::max(whole.left, rest.left), std::max(whole.top, rest.top),
                                 std::min(whole.right, rest.right), std::min(whole.bottom, rest.bottom)};
        frame.regions.SetViewport(rest);
        // This pass has to come second: both passes record the hovered row's note, and the later
        // one leaves the scrolled position, which is where the row is seen.
        PaintRemovalBody(canvas, model, kBodyX, bodyTop - scroll, kBodyWidth, icon);
        // The buttons lie below the body's view, so the clip and the viewport are put back before
        // they are painted.
        canvas.clip = whole;
        frame.regions.SetViewport(DeviceRect{});
        // A note of an item scrolled out of sight, or under the title, is not shown.
        if (frame.hoverNoteBottom <= bodyTop + header || frame.hoverNoteTop >= bodyTop + visible) {
            frame.hoverNote.clear();
        }
        // The thumb takes the share of the track that the view takes of the body: 508 * 508 / 700
        // is about 369, and never less than 24. At the full offset its lower end meets the track's
        // end. Dividing by the limit is possible because this branch needs it above 0.
        const double thumb = std::max(24.0, visible * visible / body);
        canvas.FillSolidRoundedRect(806, bodyTop, 4, visible, 2, palette::Divider, 1);
        canvas.FillSolidRoundedRect(806, bodyTop + (visible - thumb) * scroll / limit, 4, thumb, 2,
                                    palette::MutedText, 1);
        canvas.FillSolidRoundedRect(kBodyX, bodyTop + visible + gap / 2, kBodyWidth, 1, 0, palette::Divider,
                                    1);
    } else {
        PaintRemovalBody(canvas, model, kBodyX, bodyTop, kBodyWidth, icon);
    }
    // Painted before the note is placed, because ControlsUnderNotes can only keep clear of buttons
    // whose regions are already registered.
    PaintRemovalButtons(canvas, model, kBodyX, top + height - 28 - buttons, kBodyWidth);

    if (!frame.hoverNote.empty()) {
        // The text is 12 narrower than the box on each side, 588 - 24 = 564, and the box adds 8
        // above and below it.
        const double n = WrappedTextHeight(frame.hoverNote, {12.5, 400, false}, 564);
        const double box = n + 16;
        const double boxTop =
            HoverNoteBoxTop(frame.hoverNoteTop, frame.hoverNoteBottom, box, ControlsUnderNotes(frame));
        canvas.DrawPanel(206, boxTop, 588, box, palette::DialogCard, palette::DialogCardBorder, 6, 1);
        RecordLaidOut(canvas, LaidOut::Cover, 0, 206, boxTop, 588, box);
        canvas.DrawLabel(frame.hoverNote, 218, boxTop + 8, 564, n, palette::HeadingText, 12.5, 400, TextWrap,
                         1);
    }
    // While the removal runs the page offers neither this button nor those of the card.
    if (model.removalState != 1) {
        canvas.DrawButton(PressId::Close, 948, 12, 40, 40, L"", ButtonGhost, true, 13.5);
        canvas.DrawCloseGlyph(968, 32, 11);
    }
    // The line at y 607 appears only when the card ends above 604; a card at the full 620 ends at
    // 630 and would cover it.
    if (top + height < 604) {
        canvas.DrawLabel(L"Installer " + model.version, 0, 607, 1000, 17, palette::MutedText, 12.5, 400,
                         TextCentre | TextVCentre, 1);
    }
}

void InstallRemovalScreen() {
    SetScreenPainter(Screen::Removal, PaintRemoval);
}

}  // namespace nv::screens
