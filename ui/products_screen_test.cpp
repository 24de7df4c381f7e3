/*
 * Checks the button layout, the pill colours and the progress caption and bar as plain data, with
 * a made-up text measure in place of a window's fonts. Program() and Core() give starting rows
 * that the tests alter, WithRows wraps them into a model, and ExpectButtons compares the result in
 * order. The number of rows decides the vertical room: one row puts the action row at 236 with
 * space for a key panel, seven put it at 560 with none.
 */
#include "ui/products_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/press_ids.h"
#include "ui/widgets.h"

namespace nv::screens {
namespace {

// Half the size per character: widths that are easy to follow in the expectations.
double FakeWidth(std::wstring_view text, double size, std::int32_t) {
    // The weight is ignored. A character counts 6.25 at size 12.5 and 6.5 at size 13, so the 16
    // characters of "Older version..." give 100.
    return static_cast<double>(text.size()) * size / 2;
}

// Has no key text, so it gets no key panel. The four basic actions are allowed, so one that turns
// up disabled was switched off by the test or by the layout.
RowView Program() {
    RowView row;
    row.name = L"Norvale Desk";
    row.actionText = L"Update";
    row.canPrimary = row.canUninstall = row.canStart = row.canStop = true;
    row.hasOlder = true;
    return row;
}

// canPrimary and canStart are not set, so those two buttons are expected off even when the row is
// selected. The non-empty keyText is what asks for a key panel.
RowView Core() {
    RowView row;
    row.name = L"Norvale Core";
    row.isService = row.isCore = true;
    row.canUninstall = row.canStop = row.canDoor = true;
    row.hasOlder = true;
    row.keyText = L"Protected by your activation password";
    return row;
}

ScreenModel WithRows(std::vector<RowView> rows, std::int32_t selected) {
    ScreenModel model;
    model.screen = Screen::Products;
    model.rows = std::move(rows);
    model.selectedRow = selected;
    return model;
}

// The font size is not among the compared fields.
struct Expected {
    std::int32_t id;
    std::wstring text;
    double x, y, w, h;
    std::int32_t style;
    bool enabled;
};

void ExpectButtons(const ProductActions& actions, const std::vector<Expected>& expected) {
    // The fatal check leaves this function before the loop could index past the end of the shorter
    // list; the calling test goes on.
    ASSERT_EQ(actions.buttons.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const ProductButton& b = actions.buttons[i];
        const Expected& e = expected[i];
        EXPECT_EQ(b.id, e.id);
        EXPECT_EQ(b.text, e.text);
        EXPECT_DOUBLE_EQ(b.x, e.x);
        EXPECT_DOUBLE_EQ(b.y, e.y);
        EXPECT_DOUBLE_EQ(b.w, e.w);
        EXPECT_DOUBLE_EQ(b.h, e.h);
        EXPECT_EQ(b.style, e.style);
        EXPECT_EQ(b.enabled, e.enabled);
    }
}

TEST(ProductsScreenTest, PillColoursByKind) {
    // Colours are written as literals instead of palette names, so a changed palette value fails
    // here as well.
    EXPECT_EQ(StatePillColours(0), (PillColours{0xff16253f, 0xffb7c6e3, 0}));
    EXPECT_EQ(StatePillColours(2), (PillColours{0xff0a2552, 0xff8dd0ff, 0}));
    EXPECT_EQ(StatePillColours(5), (PillColours{0xff0f3540, 0xff7be0a8, 0xff2ecc87}));
    EXPECT_EQ(StatePillColours(6), (PillColours{0xff16253f, 0xffb7c6e3, 0xff6c7fa0}));
    EXPECT_FALSE(StatePillColours(7).has_value());
    EXPECT_FALSE(StatePillColours(-1).has_value());
    // The key pill: only the warning carries a dot; unknown kinds look neutral.
    EXPECT_EQ(KeyPillColours(3), (PillColours{0xff2e2a1e, 0xffffd27a, 0xffffd27a}));
    EXPECT_EQ(KeyPillColours(4), (PillColours{0xff45193a, 0xffffa3b5, 0}));
    EXPECT_EQ(KeyPillColours(9), *StatePillColours(0));
}

TEST(ProductsScreenTest, WithoutASelectionEveryActionIsOffAndThePrimaryReadsInstall) {
    // An empty table keeps one row's height; a selection outside the rows counts as none.
    for (const ScreenModel& model : {WithRows({}, -1), WithRows({}, 0), WithRows({Program()}, 1)}) {
        const ProductActions actions = LayOutProductActions(model, FakeWidth);
        // The 90 is the heading's 36 plus one row's 54, the same for an empty table and for a
        // single row.
        EXPECT_EQ(actions.top, 132 + 90 + 14);
        EXPECT_EQ(actions.row, -1);
        ExpectButtons(actions, {{9, L"Install", 24, 236, 132, 36, ButtonPrimary, false},
                                {10, L"Uninstall", 166, 236, 112, 36, ButtonSecondary, false},
                                {11, L"Start", 288, 236, 96, 36, ButtonSuccess, false},
                                {12, L"Close", 394, 236, 96, 36, ButtonDanger, false}});
        EXPECT_FALSE(actions.detailLine);
        EXPECT_FALSE(actions.keyPanel);
    }
}

TEST(ProductsScreenTest, ActionsOfTheSelectedRow) {
    // canDoor stays unset, so the data door is listed because of isService but is expected
    // disabled.
    RowView service = Program();
    service.isService = true;
    service.canStart = false;
    const double older = 16 * 12.5 / 2 + 24;  // "Older version..." plus 24
    struct Case {
        const char* name;
        ScreenModel model;
        std::vector<Expected> buttons;
        bool detail;
    } cases[] = {
        {"program",
         WithRows({Program(), Program()}, 1),
         {{9, L"Update", 24, 290, 132, 36, ButtonPrimary, true},
          {10, L"Uninstall", 166, 290, 112, 36, ButtonSecondary, true},
          {11, L"Start", 288, 290, 96, 36, ButtonSuccess, true},
          {12, L"Close", 394, 290, 96, 36, ButtonDanger, true},
          {55, L"Older version...", 24, 334, older, 24, ButtonGhost, true}},
         true},
        {"service: Stop, and a data door that this row may not set",
         WithRows({service}, 0),
         {{9, L"Update", 24, 236, 132, 36, ButtonPrimary, true},
          {10, L"Uninstall", 166, 236, 112, 36, ButtonSecondary, true},
          {11, L"Start", 288, 236, 96, 36, ButtonSuccess, false},
          {12, L"Stop", 394, 236, 96, 36, ButtonDanger, true},
          {24, L"Data door...", 500, 236, 168, 36, ButtonSecondary, false},
          {55, L"Older version...", 24, 280, older, 24, ButtonGhost, true}},
         true},
    };
    // With two rows the action row is at 132 + 144 + 14 = 290, and "Older version..." stands 44
    // lower at 334, since a row without key text has no panel to hold it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProductActions actions = LayOutProductActions(c.model, FakeWidth);
        ExpectButtons(actions, c.buttons);
        EXPECT_EQ(actions.detailLine, c.detail);
    }

    // While a task runs every action is off; the layout stays.
    ScreenModel busy = WithRows({service}, 0);
    // The same row has enabled buttons in the case above, so `busy` alone must switch them off.
    busy.busy = true;
    for (const ProductButton& b : LayOutProductActions(busy, FakeWidth).buttons) {
        EXPECT_FALSE(b.enabled) << b.id;
    }
}

TEST(ProductsScreenTest, TheCoresKeyPanelFillsFromTheRight) {
    RowView core = Core();
    // A short text keeps the pill clear of the buttons: without a dot it ends at 34 + 11 x 6.25 +
    // 22 = 124.75, and "Older version..." starts at 164, more than the 12 units away that the
    // layout asks for.
    core.keyText = L"On the chip";
    core.canSignCoreIn = core.canChangePassword = core.canMoveToChip = true;
    const ProductActions actions = LayOutProductActions(WithRows({core}, 0), FakeWidth);
    ASSERT_TRUE(actions.keyPanel);
    EXPECT_EQ(actions.keyPanelTop, 236 + 48);
    // Characters times 6.5 or 6.25, plus padding: 151.5, 288, 216.5 and 124.
    const double signIn = 19 * 6.5 + 28, move = 40 * 6.5 + 28, change = 29 * 6.5 + 28, older = 16 * 6.25 + 24;
    const double top = 290;
    // Core() leaves actionText alone, so "Install" is expected from RowView's default here, not
    // from the text for a missing selection.
    ExpectButtons(actions, {{9, L"Install", 24, 236, 132, 36, ButtonPrimary, false},
                            {10, L"Uninstall", 166, 236, 112, 36, ButtonSecondary, true},
                            {11, L"Start", 288, 236, 96, 36, ButtonSuccess, false},
                            {12, L"Stop", 394, 236, 96, 36, ButtonDanger, true},
                            {24, L"Data door...", 500, 236, 168, 36, ButtonSecondary, true},
                            {43, L"Linux server...", 678, 236, 150, 36, ButtonSecondary, true},
                            {62, L"Sign the core in...", 968 - signIn, top, signIn, 30, ButtonPrimary, true},
                            {33, L"Move the keys to this computer's chip...", 968 - signIn - 8 - move, top,
                             move, 30, ButtonPrimary, true},
                            {31, L"Change activation password...", 968 - signIn - move - 16 - change, top,
                             change, 30, ButtonSecondary, true},
                            {55, L"Older version...", 968 - signIn - move - change - 24 - older, 293, older,
                             24, ButtonGhost, true}});
    EXPECT_DOUBLE_EQ(actions.keyNoteRight, actions.buttons.back().x - 4);
    EXPECT_FALSE(actions.detailLine);  // the core's own row shows no detail line

    // With a long key text the panel would run into the key pill: "Older version..." moves to the
    // free right end of the action row, and the note ends short of the change button.
    core.keyText = L"Protected by your activation password";
    // Without a dot, the pill with its 37 characters ends at 287.25: "Older version..." at 164
    // would lie over it, while the change button at 296 still clears it.
    const ProductActions crowded = LayOutProductActions(WithRows({core}, 0), FakeWidth);
    ASSERT_TRUE(crowded.keyPanel);
    // Six buttons of the action row come first, then the panel's three from right to left, so
    // index 8 is the panel's leftmost and the moved button is the tenth.
    ASSERT_EQ(crowded.buttons.size(), 10u);
    const ProductButton& moved = crowded.buttons.back();
    EXPECT_EQ(moved.id, PressId::OlderVersion);
    EXPECT_DOUBLE_EQ(moved.x, 976 - older);
    EXPECT_DOUBLE_EQ(moved.y, 242);
    EXPECT_DOUBLE_EQ(moved.h, 24);
    EXPECT_EQ(crowded.buttons[8].id, PressId::ChangePassword);
    EXPECT_DOUBLE_EQ(crowded.keyNoteRight, crowded.buttons[8].x - 4);
    EXPECT_GE(moved.x, 678 + 150 + 8);  // clear of "Linux server..."
}

TEST(ProductsScreenTest, WithoutRoomForTheKeyPanelItsMainActionJoinsTheActionRow) {
    struct Case {
        bool isCore, activate, choose, change, move;
        std::int32_t id;
        double x, w;
        // linuxX is 0 for the rows that are not the core's: they have no such button, so the value
        // is not compared.
        double doorWidth, linuxX;  // the core's own buttons narrow to make room
    } cases[] = {
        {false, true, true, true, true, 30, 856, 120, 168, 0},
        {false, false, true, true, true, 32, 746, 230, 168, 0},
        {false, false, false, true, true, 33, 676, 300, 168, 0},
        {false, false, false, true, false, 31, 746, 230, 168, 0},
        {true, true, true, true, true, 30, 856, 120, 168, 678},
        {true, false, true, true, true, 32, 746, 230, 110, 618},
        {true, false, false, true, true, 31, 746, 230, 110, 618},  // the move gives way to the change
        {true, false, false, true, false, 31, 746, 230, 110, 618},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << (c.isCore ? " core" : " service"));
        // With isCore cleared the row is still a service, so "Data door..." is present in all
        // eight cases and doorWidth is compared in each.
        RowView core = Core();
        core.isCore = c.isCore;
        core.canActivate = c.activate;
        core.canChoosePassword = c.choose;
        core.canChangePassword = c.change;
        core.canMoveToChip = c.move;
        // Seven rows: the action row at 560, a panel would end at 650, below the footer's line.
        std::vector<RowView> rows(6, Program());
        rows.push_back(core);
        const ProductActions actions = LayOutProductActions(WithRows(rows, 6), FakeWidth);
        EXPECT_EQ(actions.top, 560);
        EXPECT_FALSE(actions.keyPanel);
        // "Older version..." would end at 560 + 68 = 628, past the limit of 601, so it is left out
        // and the key action comes last.
        const ProductButton& last = actions.buttons.back();
        EXPECT_EQ(last.id, c.id);
        EXPECT_EQ(last.x, c.x);
        EXPECT_EQ(last.y, 560);
        EXPECT_EQ(last.w, c.w);
        EXPECT_EQ(last.h, 36);
        for (const ProductButton& b : actions.buttons) {
            if (b.id == PressId::DataDoor) {
                EXPECT_EQ(b.w, c.doorWidth);
            } else if (b.id == PressId::LinuxServer) {
                EXPECT_EQ(b.x, c.linuxX);
                EXPECT_LE(b.x + b.w + 8, last.x);  // no two buttons overlap
            }
        }
        // "Older version..." does not fit below the row either.
        for (const ProductButton& b : actions.buttons) {
            EXPECT_NE(b.id, PressId::OlderVersion);
        }
    }
}

TEST(ProductsScreenTest, TheDetailLineNeedsAFreeRightEnd) {
    RowView keyed = Program();
    keyed.keyText = L"Locked";
    keyed.canActivate = true;
    std::vector<RowView> rows(6, Program());
    rows.push_back(keyed);
    EXPECT_FALSE(LayOutProductActions(WithRows(rows, 6), FakeWidth).detailLine);    // the key action is there
    // With one row the panel holds both buttons, activation at 848 and "Older version..." at 716.
    // Both are far right of the short pill, so nothing moves up into the action row.
    EXPECT_TRUE(LayOutProductActions(WithRows({keyed}, 0), FakeWidth).detailLine);  // it went to the panel
    rows.back().canActivate = false;
    EXPECT_TRUE(LayOutProductActions(WithRows(rows, 6), FakeWidth).detailLine);  // nothing took the end
}

TEST(ProductsScreenTest, ProgressCaptionAndBar) {
    // 42.6 is cut to 42; rounding would give 43.
    EXPECT_EQ(ProgressCaption(L"Downloading", 0.426), L"Downloading 42%");
    EXPECT_EQ(ProgressCaption(L"Downloading", 0), L"Downloading 0%");
    EXPECT_EQ(ProgressCaption(L"Downloading", -1), L"Downloading");
    EXPECT_EQ(ProgressCaption(L"", 1), L"100%");
    // The time of 5 must have no effect while the progress is known, and zero counts as known.
    EXPECT_EQ(ProgressBarFraction(0, 5), 0);
    EXPECT_EQ(ProgressBarFraction(0.5, 5), 0.5);
    // Unknown progress swings between 0.05 and 0.65.
    for (double t : {0.0, 0.3, 1.7, 12.4}) {
        const double f = ProgressBarFraction(-1, t);
        EXPECT_GE(f, 0.05);
        EXPECT_LE(f, 0.65);
    }
    // The two moments give about 0.52 and 0.64, so a bar that stood still would fail here.
    EXPECT_NE(ProgressBarFraction(-1, 0.2), ProgressBarFraction(-1, 0.6));
}

}  // namespace
}  // namespace nv::screens
