/*
 * Paints the installer's products page and works out how tall its footer must be. PaintProducts
 * goes from back to front: background, title bar, header, then the table and the actions confined
 * above the footer, then the footer, and an open dialog over it all. Painting also fills the hit
 * regions of the current widget frame, so a control that is not drawn cannot be clicked.
 * ProductsFooterTop and PaintFooter must agree on width, font and line height, since the first
 * reserves the room that the second fills with the lines from StatusLines.
 */
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/dialog_host_win.h"
#include "ui/hit_regions.h"
#include "ui/main_window_win.h"
#include "ui/press_ids.h"
#include "ui/products_screen.h"
#include "ui/widgets.h"

namespace nv::screens {

namespace {

constexpr Colour kTitleBar = 0xff0a1733;
constexpr Colour kRowHover = 0x1400a3ff;
constexpr Colour kUpdateVersion = 0xff6fc3ff;
// Fills a version column whose text is empty.
constexpr wchar_t kEmDash[] = L"\u2014";
// Measured by StatusWidth and PaintFooter as well as drawn, each time at size 12 and weight 400
// with 20 units of padding. A change to one place must be made in all, or the status text and the
// button collide.
constexpr wchar_t kRemoveEverything[] = L"Remove from this computer...";

// LogicalTextWidth in the shape the pure layout asks for.
double LogicalWidth(std::wstring_view text, double size, std::int32_t weight) {
    return LogicalTextWidth(text, FontSpec{size, weight, false});
}

void PaintTitleBar(Canvas& canvas, const ScreenModel& model) {
    canvas.FillSolidRoundedRect(1, 1, 998, 36, 0, kTitleBar, 1);
    canvas.DrawLogoMark(12, 11.634932533733135, 20, 1);
    canvas.DrawLabel(L"Norvale Installer", 40, 1, 220, 36, palette::HeadingText, 13, 600, TextVCentre, 1);
    canvas.DrawLabel(model.version, 216, 1, 60, 36, palette::MutedText, 12, 400, TextVCentre, 1);
    // The two window buttons have no caption; their glyphs are drawn over them afterwards. Each
    // glyph is centred by hand: the button spans 907 to 953, its middle is 930, and the 10-unit
    // bar therefore starts at 925.
    canvas.DrawButton(PressId::Minimise, 907, 1, 46, 36, L"", ButtonGhost, true, 13.5);
    canvas.FillSolidRoundedRect(925, 19, 10, 1, 0, palette::BodyText, 1);
    canvas.DrawButton(PressId::Close, 953, 1, 46, 36, L"", ButtonGhost, true, 13.5);
    canvas.DrawCloseGlyph(976, 19, 10);
    canvas.DrawAccentLine(1, 37, 998, 0, 4, 1, model.time, !model.animate);
}

void PaintHeader(Canvas& canvas, const ScreenModel& model) {
    canvas.DrawLabel(L"Products", 24, 54, 300, 30, palette::White, 22, 600, TextVCentre, 1);
    canvas.DrawLabel(L"Install, update and remove the Norvale programs.", 24, 86, 600, 20, palette::MutedText,
                     13, 400, TextVCentre, 1);
    // The panel is the frame of the two segments: they sit 3 units inside it, 761 to 865 and 869
    // to 973, and take opposite values of one flag, so exactly one looks chosen.
    canvas.DrawPanel(758, 52, 218, 36, palette::PageCard, palette::PanelBorder, 8, 1);
    canvas.DrawSegment(PressId::ChannelProduction, 761, 55, 104, 30, L"Production", !model.prereleaseChosen);
    canvas.DrawSegment(PressId::ChannelPrerelease, 869, 55, 104, 30, L"Pre-release", model.prereleaseChosen);
    canvas.DrawButton(PressId::Refresh, 658, 52, 90, 36, L"Refresh", ButtonSecondary, true, 13.5);
    if (model.signedIn) {
        canvas.DrawButton(PressId::SignOut, 892, 92, 84, 28, L"Sign out", ButtonGhost, true, 13);
    }
    // Right-aligned to end at 884, 8 units before the sign-out button. It keeps that place when
    // the button is absent.
    canvas.DrawLabel(model.accountText, 644, 92, 240, 28, palette::MutedText, 13, 400,
                     TextRight | TextVCentre | TextEllipsis, 1);
}

// Draws one row and registers its click area. Selection wins over hover, so a selected row under
// the pointer looks the same as one that is not hovered.
void PaintRow(Canvas& canvas, const RowView& row, std::size_t i, bool selected, bool hovered) {
    const double y = ProductRowTop(i);
    // The id carries the row's index; PaintTable builds the same sum to find the hovered row, so
    // both must change together.
    AddHitRegion(PressId::ProductRowBase + static_cast<std::int32_t>(i), 24, y, 952, kRowHeight);
    if (selected) {
        canvas.FillSolidRoundedRect(24, y, 952, kRowHeight, 0, palette::Selection, 1);
        canvas.FillSolidRoundedRect(24, y, 3, kRowHeight, 0, palette::Accent, 1);
    } else if (hovered) {
        canvas.FillSolidRoundedRect(24, y, 952, kRowHeight, 0, kRowHover, 1);
    }
    // The divider takes the last unit of the row's height, inside the row, and is drawn after the
    // fills so that they do not cover it.
    canvas.FillSolidRoundedRect(24, y + 53, 952, 1, 0, palette::Divider, 1);
    canvas.DrawLabel(row.name, 44, y + 8, 340, 22, palette::HeadingText, 14.5, 600,
                     TextVCentre | TextEllipsis, 1);
    canvas.DrawLabel(row.description, 44, y + 30, 340, 16, palette::MutedText, 12, 400,
                     TextVCentre | TextEllipsis, 1);
    if (row.installedVersion.empty()) {
        canvas.DrawLabel(kEmDash, 394, y, 100, kRowHeight, palette::MutedText, 13.5, 400, TextVCentre, 1);
    } else {
        canvas.DrawLabel(row.installedVersion, 394, y, 100, kRowHeight, palette::HeadingText, 13.5, 400,
                         TextVCentre | TextEllipsis, 1);
    }
    if (row.availableVersion.empty()) {
        canvas.DrawLabel(kEmDash, 504, y, 100, kRowHeight, palette::MutedText, 13.5, 400, TextVCentre, 1);
    } else {
        canvas.DrawLabel(row.availableVersion, 504, y, 100, kRowHeight,
                         row.updateAvailable ? kUpdateVersion : palette::BodyText, 13.5,
                         row.updateAvailable ? 600 : 400, TextVCentre | TextEllipsis, 1);
    }
    // A state kind without pill colours shows nothing in this column, not even the row's state
    // text.
    if (const auto pill = StatePillColours(row.stateKind)) {
        canvas.DrawPill(624, y + 15, row.stateText, pill->background, pill->text, pill->dot);
    }
}

void PaintTable(Canvas& canvas, const ScreenModel& model) {
    const double e = ProductTableHeight(model.rows.size());
    canvas.FillSolidRoundedRect(24, kTableTop, 952, e, 12, palette::ProductTable, 1);
    const double s = Scale();
    const DeviceRect saved = canvas.clip;
    // The clip is in device pixels while the drawing calls take logical units, hence the scaling:
    // at 1.5 the table's sides, 24 and 976, become 36 and 1464.
    canvas.clip = {static_cast<std::int32_t>(24 * s), static_cast<std::int32_t>(kTableTop * s),
                   static_cast<std::int32_t>(976 * s), static_cast<std::int32_t>((kTableTop + e) * s)};
    // Intersecting with the caller's clip keeps the lower edge that PaintProducts has set at the
    // footer; replacing it outright would let long tables draw beneath the footer.
    canvas.clip.left = std::max(canvas.clip.left, saved.left);
    canvas.clip.top = std::max(canvas.clip.top, saved.top);
    canvas.clip.right = std::min(canvas.clip.right, saved.right);
    canvas.clip.bottom = std::min(canvas.clip.bottom, saved.bottom);
    canvas.FillSolidRoundedRect(24, kTableTop, 952, kTableHeading, 0, palette::ProductTableHeading, 1);
    const Colour heading = palette::ButtonText;
    canvas.DrawLabel(L"PRODUCT", 44, kTableTop, 200, kTableHeading, heading, 12, 600, TextVCentre, 1);
    canvas.DrawLabel(L"INSTALLED", 394, kTableTop, 100, kTableHeading, heading, 12, 600, TextVCentre, 1);
    canvas.DrawLabel(L"AVAILABLE", 504, kTableTop, 100, kTableHeading, heading, 12, 600, TextVCentre, 1);
    canvas.DrawLabel(L"STATE", 624, kTableTop, 200, kTableHeading, heading, 12, 600, TextVCentre, 1);
    // Kept signed for the comparison below, where a negative index would match no row.
    const std::int32_t selected = SelectedIndex(model.selectedRow, model.rows.size());
    const std::int32_t hover = CurrentWidgetFrame().hoverId;
    for (std::size_t i = 0; i < model.rows.size(); ++i) {
        const auto id = PressId::ProductRowBase + static_cast<std::int32_t>(i);
        PaintRow(canvas, model.rows[i], i, static_cast<std::int32_t>(i) == selected, hover == id);
    }
    canvas.clip = saved;
    // Stroked last so that row fills do not cover the border. The half-unit inset keeps a 1-unit
    // line inside the table's edge: 24 to 25 on the left.
    canvas.FillRoundedRect(24.5, kTableTop + 0.5, 951, e - 1, 11.5, 1, palette::PanelBorder,
                           palette::PanelBorder, 1, ShapeStroke);
}

void PaintActions(Canvas& canvas, const ScreenModel& model) {
    const ProductActions actions = LayOutProductActions(model, LogicalWidth);
    const RowView* d = actions.row >= 0 ? &model.rows[static_cast<std::size_t>(actions.row)] : nullptr;
    // Stays 0 without a key panel; the note is drawn only when there is a panel, so that value
    // never places any text.
    double keyNoteLeft = 0;
    if (d != nullptr && actions.keyPanel) {
        const double p = actions.keyPanelTop;
        canvas.DrawPanel(24, p, 952, 42, palette::PageCard, palette::PanelBorder, 8, 1);
        const PillColours pill = KeyPillColours(d->keyKind);
        // The note starts 12 units after the pill, whose width DrawPill returns because it depends
        // on the text.
        keyNoteLeft = 34 + canvas.DrawPill(34, p + 9, d->keyText, pill.background, pill.text, pill.dot) + 12;
    }
    // After the panel, so that buttons lying on it are not painted over by its background.
    for (const ProductButton& b : actions.buttons) {
        canvas.DrawButton(b.id, b.x, b.y, b.w, b.h, b.text, b.style, b.enabled, b.fontSize);
    }
    if (d == nullptr) {
        return;
    }
    // A note squeezed to a few units would show only its ellipsis: then it is left out.
    const double noteWidth = actions.keyNoteRight - keyNoteLeft;
    if (actions.keyPanel && noteWidth >= 40) {
        canvas.DrawLabel(d->keyNote, keyNoteLeft, actions.keyPanelTop, noteWidth, 42, palette::MutedText,
                         12.5, 400, TextVCentre | TextEllipsis, 1);
    }
    if (actions.detailLine) {
        canvas.DrawLabel(d->name + L"  \u00b7  " + d->description, 676, actions.top, 300, 36,
                         palette::MutedText, 12.5, 400, TextRight | TextVCentre | TextEllipsis, 1);
    }
}

// The status line's room, left of the remove button.
double StatusWidth() {
    // The button starts at 870 less its width and the status text at 14, so the 24 leaves a gap of
    // 4 units between them.
    return 876 - (LogicalWidth(kRemoveEverything, 12, 400) + 20) - 24;
}

// The longest beginning of `word` that fits `width`, ending after a backslash when one does.
std::size_t FittingPart(std::wstring_view word, double width) {
    // Starting at one character guarantees progress: the caller's loop would never end if a very
    // narrow width gave a part of length 0.
    std::size_t fits = 1;
    while (fits < word.size() && LogicalWidth(word.substr(0, fits + 1), 12.5, 400) <= width) {
        ++fits;
    }
    // Cuts after the last backslash that fits: if "C:\\Prog" fits, the part is "C:\\". A backslash
    // at the very start is passed over, as it would leave a line holding nothing else.
    const std::size_t slash = word.substr(0, fits).find_last_of(L'\\');
    return slash != std::wstring_view::npos && slash > 0 && slash + 1 < fits ? slash + 1 : fits;
}

}  // namespace

// Breaks the text greedily into lines no wider than `width`, measured in the status font. A word
// too wide for a line is cut by FittingPart; a single character is kept even if it is wider. Empty
// text gives no lines.
std::vector<std::wstring> StatusLines(std::wstring_view text, double width) {
    // The words, a blank between two parts of a path (both sides hold a backslash, as in
    // "C:\\Program Files\\Norvale") kept inside its word.
    std::vector<std::wstring_view> words;
    // Running up to and including the size makes a trailing blank yield an empty last word; two
    // blanks in a row do the same, so the spacing inside a line survives the joining below.
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find(L' ', at);
        end = end == std::wstring_view::npos ? text.size() : end;
        const std::wstring_view word = text.substr(at, end - at);
        const auto hasSlash = [](std::wstring_view w) { return w.find(L'\\') != std::wstring_view::npos; };
        if (!words.empty() && hasSlash(words.back()) && hasSlash(word)) {
            // Widens the previous view to reach the end of this word, blank included. This works
            // because the views all point into `text`, so the difference of the pointers is an
            // offset in it.
            words.back() =
                text.substr(words.back().data() - text.data(), end - (words.back().data() - text.data()));
        } else {
            words.push_back(word);
        }
        at = end + 1;
    }
    std::vector<std::wstring> lines;
    std::wstring line;
    for (std::wstring_view word : words) {
        // The current line is closed first, so an overlong word begins on a line of its own. Its
        // last piece leaves the loop as an ordinary word and can share a line with the words that
        // follow.
        while (LogicalWidth(word, 12.5, 400) > width && word.size() > 1) {
            if (!line.empty()) {
                lines.push_back(std::exchange(line, std::wstring()));
            }
            const std::size_t part = FittingPart(word, width);
            lines.emplace_back(word.substr(0, part));
            word.remove_prefix(part);
        }
        const std::wstring joined = line.empty() ? std::wstring(word) : line + L" " + std::wstring(word);
        if (!line.empty() && LogicalWidth(joined, 12.5, 400) > width) {
            lines.push_back(std::exchange(line, std::wstring(word)));
        } else {
            line = joined;
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

namespace {

// The height of one status line.
double StatusLineHeight() {
    // The sample has a tall letter and one that reaches below the baseline.
    return WrappedTextHeight(L"Ag", {12.5, 400, false}, 0);
}

void PaintFooter(Canvas& canvas, const ScreenModel& model, double top) {
    canvas.FillSolidRoundedRect(1, top, 998, 639 - top, 0, kTitleBar, 1);
    canvas.FillSolidRoundedRect(1, top, 998, 1, 0, palette::FooterLine, 1);
    if (model.busy) {
        canvas.DrawLabel(ProgressCaption(model.progressText, model.progress), 14, kFooterTop, 500, 30,
                         palette::StatusLine, 12.5, 400, TextVCentre | TextEllipsis, 1);
        canvas.DrawProgressBar(726, 621, 260, 6, ProgressBarFraction(model.progress, model.time), model.time,
                               !model.animate);
    } else {
        const double b = LogicalWidth(kRemoveEverything, 12, 400) + 20;
        // The test for empty text matters: with no status and no failure the two strings are equal
        // too.
        const bool failed = !model.statusText.empty() && model.statusText == model.failedStatusText;
        const Colour tone = failed ? palette::DangerText : palette::StatusLine;
        // A top above the usual one is the sign that ProductsFooterTop found the status too wide
        // for one line.
        if (top < kFooterTop) {
            // Wrapped whole, lines breaking between words: a path in a refusal is never cut.
            const double lineHeight = StatusLineHeight();
            // Half of the 14 units of padding that ProductsFooterTop adds to the lines; the other
            // half stays below them.
            double y = top + 7;
            for (const std::wstring& line : StatusLines(model.statusText, StatusWidth())) {
                canvas.DrawLabel(line, 14, y, StatusWidth(), lineHeight, tone, 12.5, 400, 0, 1);
                y += lineHeight;
            }
        } else {
            canvas.DrawLabel(model.statusText, 14, kFooterTop, StatusWidth(), 30, tone, 12.5, 400,
                             TextVCentre | TextEllipsis, 1);
        }
        // Placed from the page's bottom rather than from `top`, so it stays where it is when the
        // footer grows. While busy it is not drawn and so cannot be pressed.
        canvas.DrawButton(PressId::RemoveEverything, 876 - b - 6, 613, b, 22, kRemoveEverything, ButtonGhost,
                          true, 12);
        canvas.DrawLabel(L"Installer " + model.version, 876, kFooterTop, 110, 30, palette::MutedText, 12, 400,
                         TextRight | TextVCentre, 1);
    }
    canvas.FillRoundedRect(0.5, 0.5, 999, 639, 0, 1, palette::PageFrame, palette::PageFrame, 1, ShapeStroke);
}

}  // namespace

void PaintProducts(Canvas& canvas, const ScreenModel& model) {
    canvas.FillSolidRoundedRect(0, 0, 1000, 640, 0, palette::ProductsBackground, 1);
    PaintTitleBar(canvas, model);
    PaintHeader(canvas, model);
    // Rows and actions that reach under the footer are hidden by it, so they must not take its
    // clicks either.
    HitRegionList& regions = CurrentWidgetFrame().regions;
    const DeviceRect viewport = regions.Viewport();
    const double footerTop = ProductsFooterTop(model);
    // Set only around the table and the actions. The header is already registered, and the
    // footer's own button would be cut away if the old viewport were not put back before
    // PaintFooter.
    regions.SetViewport({0, 0, canvas.width, static_cast<std::int32_t>(footerTop * Scale())});
    // Nor are they drawn there: the footer alone shows below its top.
    const DeviceRect clip = canvas.clip;
    canvas.clip.bottom = std::min(clip.bottom, static_cast<std::int32_t>(footerTop * Scale()));
    PaintTable(canvas, model);
    PaintActions(canvas, model);
    canvas.clip = clip;
    regions.SetViewport(viewport);
    PaintFooter(canvas, model, footerTop);
    if (model.dialog != Dialog::None) {
        PaintDialog(canvas, model);
    }
}

// Returns the footer's top in logical units. A busy page shows a one-line caption instead of the
// status, so the status length does not count then.
double ProductsFooterTop(const ScreenModel& model) {
    const double width = StatusWidth();
    if (model.busy || LogicalWidth(model.statusText, 12.5, 400) <= width) {
        return kFooterTop;
    }
    const double lines =
        static_cast<double>(StatusLines(model.statusText, width).size()) * StatusLineHeight();
    // For example, three lines of 17 units need 51 + 14 = 65, which puts the top at 574. However
    // long the text, the footer does not rise above the table's top.
    return std::max(kTableTop, std::floor(639 - (lines + 14)));
}

void InstallProductsScreen() {
    // The painter's icon argument is not used by this page.
    SetScreenPainter(Screen::Products,
                     [](Canvas& canvas, const ScreenModel& model, HICON) { PaintProducts(canvas, model); });
}

}  // namespace nv::screens
