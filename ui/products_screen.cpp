/*
 * Works out, in logical units and without drawing, the pill colours, the table's height, the
 * selected row's action buttons and the progress caption and bar. LayOutProductActions leads: it
 * places the action row under the table, appends the fixed buttons, then lets helpers append the
 * key actions to the same ProductActions, in a panel below when that fits above kActionFloor, else
 * at the row's right end. The order of appending matters, since later steps read the last button
 * to learn where the key actions ended. Nothing is kept between calls.
 */
#include "ui/products_screen.h"

#include <algorithm>
#include <cmath>

#include "ui/press_ids.h"
#include "ui/widgets.h"

namespace nv::screens {

namespace {

constexpr wchar_t kOlderVersion[] = L"Older version...";
constexpr wchar_t kSignCoreIn[] = L"Sign the core in...";
constexpr wchar_t kActivate[] = L"Activate...";
constexpr wchar_t kChoosePassword[] = L"Choose activation password...";
constexpr wchar_t kMoveToChip[] = L"Move the keys to this computer's chip...";
constexpr wchar_t kChangePassword[] = L"Change activation password...";

ProductButton Button(std::int32_t id, std::wstring text, double x, double y, double w, double h,
                     std::int32_t style, bool enabled, double fontSize = 13.5) {
    return ProductButton{id, std::move(text), x, y, w, h, style, enabled, fontSize};
}

// The key panel's buttons, placed leftward from its right edge; "Older version..." among them only
// when given a width.
void LayOutKeyPanel(const RowView& row, bool busy, double panelTop, const TextWidth& width, double olderWidth,
                    ProductActions& out) {
    // The action row's right end is 976; the panel's buttons stay 8 units inside it. With no
    // button placed, the note may run to 968 + 8 - 4 = 972.
    double right = 968;
    // Each call uses up space from the right, so the calls below run in right-to-left order: a
    // first button 120 wide starts at 848, and the next one ends at 840.
    auto place = [&](std::int32_t id, const wchar_t* text, double w, std::int32_t style, double fontSize,
                     double top, double h) {
        out.buttons.push_back(Button(id, text, right - w, top, w, h, style, !busy, fontSize));
        right -= w + 8;
    };
    const double top = panelTop + 6;
    if (row.canSignCoreIn) {
        place(PressId::SignCoreIn, kSignCoreIn, width(kSignCoreIn, 13, 600) + 28, ButtonPrimary, 13, top, 30);
    }
    if (row.canActivate) {
        place(PressId::Activate, kActivate, 120, ButtonPrimary, 13.5, top, 30);
    }
    if (row.canChoosePassword) {
        place(PressId::ChoosePassword, kChoosePassword, width(kChoosePassword, 13, 600) + 28, ButtonPrimary,
              13, top, 30);
    }
    if (row.canMoveToChip) {
        place(PressId::MoveToChip, kMoveToChip, width(kMoveToChip, 13, 600) + 28, ButtonPrimary, 13, top, 30);
    }
    if (row.canChangePassword) {
        place(PressId::ChangePassword, kChangePassword, width(kChangePassword, 13, 400) + 28, ButtonSecondary,
              13, top, 30);
    }
    if (row.hasOlder && olderWidth > 0) {
        place(PressId::OlderVersion, kOlderVersion, olderWidth, ButtonGhost, 12.5, panelTop + 9, 24);
    }
    // `right` now stands 8 units left of the leftmost button.
    out.keyNoteRight = right + 8 - 4;
}

// With no room for the key panel, its main action takes the right end of the action row.
void LayOutKeyActionInRow(const RowView& row, bool busy, double top, ProductActions& out) {
    // At most one action is placed, the first that applies, and each rectangle ends at 976. A row
    // that may only move its keys adds no button, so the caller compares counts before it takes
    // the last one for a key action.
    if (row.canActivate) {
        out.buttons.push_back(Button(PressId::Activate, kActivate, 856, top, 120, 36, ButtonPrimary, !busy));
    } else if (row.canChoosePassword) {
        out.buttons.push_back(
            Button(PressId::ChoosePassword, kChoosePassword, 746, top, 230, 36, ButtonPrimary, !busy, 13));
    } else if (row.canChangePassword && row.canMoveToChip) {
        out.buttons.push_back(
            Button(PressId::MoveToChip, kMoveToChip, 676, top, 300, 36, ButtonPrimary, !busy, 13));
    } else if (row.canChangePassword) {
        out.buttons.push_back(
            Button(PressId::ChangePassword, kChangePassword, 746, top, 230, 36, ButtonSecondary, !busy, 13));
    }
}

double KeyPillWidth(const RowView& row, const TextWidth& width) {
    return width(row.keyText, 12.5, 600) + 22 + (KeyPillColours(row.keyKind).dot != 0 ? 14 : 0);
}

// On the core's row "Data door..." and "Linux server..." already hold the middle of the action row;
// a wide key action at its right end would cover them. They narrow to their texts' size, and the
// chip move, still too wide, gives way to the password change it is offered with.
void MakeRoomBesideLinuxServer(bool busy, double top, ProductActions& out) {
    // Must run right after a key action was appended. The reference stays valid because the code
    // below alters buttons in place and the vector does not grow.
    ProductButton& key = out.buttons.back();
    // Only the activation button, at 856, starts beyond 836 and leaves the other two at full
    // width.
    if (key.x >= 678 + 150 + 8) {
        return;
    }
    for (ProductButton& b : out.buttons) {
        if (b.id == PressId::DataDoor) {
            b.w = 110;
        } else if (b.id == PressId::LinuxServer) {
            b.x = 618;
            b.w = 120;
        }
    }
    // The chip move starts at 676, left of 746, and is overwritten in its slot.
    // LayOutKeyActionInRow adds it only when canChangePassword is set, so the replacement is an
    // action the row allows.
    if (key.x < 618 + 120 + 8) {
        key = Button(PressId::ChangePassword, kChangePassword, 746, top, 230, 36, ButtonSecondary, !busy, 13);
    }
}

}  // namespace

std::optional<PillColours> StatePillColours(std::int32_t kind) {
    switch (kind) {
        case 0:
            return PillColours{palette::PillNeutral, palette::PillNeutralText, 0};
        case 1:
            return PillColours{palette::PillSuccess, palette::PillSuccessText, 0};
        case 2:
            return PillColours{palette::PillInfo, palette::PillInfoText, 0};
        case 3:
            return PillColours{palette::PillWarning, palette::PillWarningText, 0};
        case 4:
            return PillColours{palette::PillError, palette::PillErrorText, 0};
        case 5:
            return PillColours{palette::PillSuccess, palette::PillSuccessText, palette::DotRunning};
        case 6:
            return PillColours{palette::PillNeutral, palette::PillNeutralText, palette::DotNotRunning};
        default:
            return std::nullopt;
    }
}

PillColours KeyPillColours(std::int32_t kind) {
    switch (kind) {
        case 1:
        case 2:
        case 4:
            // The dereference needs a kind that StatePillColours knows: 1, 2 and 4 are such kinds,
            // and so is the 0 of the default case.
            return *StatePillColours(kind);
        case 3:
            return PillColours{palette::PillWarning, palette::PillWarningText, palette::Warning};
        default:
            return *StatePillColours(0);
    }
}

double ProductTableHeight(std::size_t rows) {
    return static_cast<double>(std::max<std::size_t>(rows, 1)) * kRowHeight + kTableHeading;
}

ProductActions LayOutProductActions(const ScreenModel& model, const TextWidth& width) {
    ProductActions out;
    // For one row this is 132 + 90 + 14 = 236, for seven 132 + 414 + 14 = 560.
    const double a = kTableTop + ProductTableHeight(model.rows.size()) + 14;
    out.top = a;
    out.row = SelectedIndex(model.selectedRow, model.rows.size());
    const bool busy = model.busy;
    const RowView* d = out.row >= 0 ? &model.rows[static_cast<std::size_t>(out.row)] : nullptr;
    // `on` is tested first in the conditions below, so the null d of a missing selection is not
    // read.
    const bool on = d != nullptr && !busy;

    out.buttons.push_back(Button(PressId::Primary, d != nullptr ? d->actionText : std::wstring(L"Install"),
                                 24, a, 132, 36, ButtonPrimary, on && d->canPrimary, 14));
    out.buttons.push_back(
        Button(PressId::Uninstall, L"Uninstall", 166, a, 112, 36, ButtonSecondary, on && d->canUninstall));
    out.buttons.push_back(Button(PressId::Start, L"Start", 288, a, 96, 36, ButtonSuccess, on && d->canStart));
    out.buttons.push_back(Button(PressId::Stop, d != nullptr && d->isService ? L"Stop" : L"Close", 394, a, 96,
                                 36, ButtonDanger, on && d->canStop));
    if (d == nullptr) {
        return out;
    }
    if (d->isService) {
        out.buttons.push_back(Button(PressId::DataDoor, L"Data door...", 500, a, 168, 36, ButtonSecondary,
                                     d->canDoor && !busy));
    }
    if (d->isCore) {
        out.buttons.push_back(
            Button(PressId::LinuxServer, L"Linux server...", 678, a, 150, 36, ButtonSecondary, !busy));
    }

    const double olderWidth = width(kOlderVersion, 12.5, 400) + 24;
    const bool hasKey = !d->keyText.empty();
    const double p = a + 48;
    // The panel is 42 high: with six rows it would end at 506 + 48 + 42 = 596 and fits, with seven
    // at 650 and does not.
    out.keyPanel = hasKey && p + 42 <= kActionFloor;
    bool olderInRow = false;
    if (out.keyPanel) {
        out.keyPanelTop = p;
        const std::size_t first = out.buttons.size();
        LayOutKeyPanel(*d, busy, p, width, olderWidth, out);
        // A long key text and many key actions can crowd the panel: then "Older version..." leaves
        // it for the free right end of the action row rather than cover the key pill.
        const double pillRight = 34 + KeyPillWidth(*d, width);
        if (d->hasOlder && out.buttons.size() > first && out.buttons.back().x < pillRight + 12) {
            // Cutting back to `first` and laying the panel out again also recomputes keyNoteRight,
            // which the first pass had set short of the removed button.
            out.buttons.resize(first);
            LayOutKeyPanel(*d, busy, p, width, 0, out);
            out.buttons.push_back(Button(PressId::OlderVersion, kOlderVersion, 976 - olderWidth, a + 6,
                                         olderWidth, 24, ButtonGhost, !busy, 12.5));
            olderInRow = true;
        }
    } else {
        if (d->hasOlder && a + 36 + 8 + 24 <= kActionFloor) {
            out.buttons.push_back(Button(PressId::OlderVersion, kOlderVersion, 24, a + 44, olderWidth, 24,
                                         ButtonGhost, !busy, 12.5));
        }
        if (hasKey) {
            const std::size_t before = out.buttons.size();
            LayOutKeyActionInRow(*d, busy, a, out);
            if (d->isCore && out.buttons.size() > before) {
                MakeRoomBesideLinuxServer(busy, a, out);
            }
        }
    }
    // Repeats the conditions of LayOutKeyActionInRow and must change with them; canMoveToChip is
    // absent because it places nothing there without canChangePassword.
    const bool rightEndFree =
        !hasKey || out.keyPanel || !(d->canActivate || d->canChangePassword || d->canChoosePassword);
    out.detailLine = !d->isCore && rightEndFree && !olderInRow;
    return out;
}

std::wstring ProgressCaption(const std::wstring& text, double progress) {
    // Written as a negation so that NaN counts as unknown too.
    if (!(progress >= 0)) {
        return text;
    }
    // The cap keeps the number at 100 or below, and truncation keeps 0.999 at 99%, so that 100% is
    // not shown early.
    const auto percent = static_cast<long long>(std::trunc(std::min(progress, 1.0) * 100));
    std::wstring caption = text;
    if (!caption.empty()) {
        caption += L' ';
    }
    return caption + std::to_wstring(percent) + L"%";
}

double ProgressBarFraction(double progress, double time) {
    // The sine moves the bar 0.3 to either side of 0.35, from 0.05 to 0.65, with a period of about
    // 2.1 units of `time`.
    return progress >= 0 ? progress : 0.35 + 0.3 * std::sin(3 * time);
}

}  // namespace nv::screens
