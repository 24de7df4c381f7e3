/*
 * Renders whole frames of the products page and checks what they leave behind: the ids and
 * rectangles of the hit regions, single pixels, and golden pictures. Each test starts from the
 * model made by Signed, adds rows and state, and calls Paint; the helpers then read the shared
 * widget frame and the `page` canvas, so they describe the last painted frame only. The hover id
 * lives in that shared frame as well and has to be set before painting. Expected places are
 * logical units, which equal pixels at the default scale of 1.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "testing/canvas_fixture.h"
#include "testing/screen_fixture.h"
#include "ui/hit_regions.h"
#include "ui/main_window_win.h"
#include "ui/press_ids.h"
#include "ui/products_screen.h"
#include "ui/text.h"
#include "ui/widgets.h"

namespace nv::screens {
namespace {

// The rows of a signed-in user with a bit of everything: the running core with its key panel, a
// program with an update, one not installed, a stopped service, one that needs a component and an
// installed one the list no longer names.
std::vector<RowView> SampleRows() {
    // The tests address rows by position: row i has the id 100 + i, so these are 100 to 105.
    // Reordering them changes the expected buttons, pictures and coordinates below.
    std::vector<RowView> rows(6);
    RowView& core = rows[0];
    core.name = L"Norvale Core";
    core.description = L"Service \u00b7 starts with the system";
    core.installedVersion = core.availableVersion = L"2.4.1";
    core.stateText = L"Running";
    core.stateKind = 5;
    core.isService = core.isCore = true;
    // Neither canPrimary nor canStart is set for the core, and the "rows" case accordingly expects
    // no Primary or Start button for it.
    core.canUninstall = core.canStop = core.canDoor = core.hasOlder = true;
    core.keyText = L"Protected by your activation password";
    core.keyKind = 2;
    core.keyNote =
        L"This computer's chip can hold the keys instead: then nothing is typed when the core starts.";
    // These belong to the three key buttons in the "rows" case; the locked-core test turns them
    // off again.
    core.canChangePassword = core.canMoveToChip = core.canSignCoreIn = true;

    RowView& desk = rows[1];
    desk.name = L"Norvale Desk";
    desk.description = L"Desktop program \u00b7 84 MB \u00b7 needs norvale-core 2.4+";
    desk.installedVersion = L"1.8.0";
    desk.availableVersion = L"1.9.2";
    desk.stateText = L"Update available";
    desk.stateKind = 2;
    // Makes the available version bold and gives it the update colour.
    desk.updateAvailable = true;
    desk.actionText = L"Update";
    desk.canPrimary = desk.canUninstall = desk.canStart = desk.canStop = desk.hasOlder = true;

    RowView& charts = rows[2];
    charts.name = L"Norvale Charts";
    charts.description = L"Desktop program \u00b7 12 MB";
    // The installed version is left empty here, which covers the dash in that column; the last row
    // leaves out the available version and covers the other one.
    charts.availableVersion = L"3.1.0";
    charts.stateText = L"Not installed";
    charts.canPrimary = charts.hasOlder = true;

    RowView& bridge = rows[3];
    bridge.name = L"Norvale Bridge";
    bridge.description = L"Service \u00b7 starts with the system";
    bridge.installedVersion = bridge.availableVersion = L"1.2.0";
    bridge.stateText = L"Stopped";
    bridge.stateKind = 6;
    bridge.isService = bridge.canUninstall = bridge.canStart = bridge.hasOlder = true;

    RowView& feeds = rows[4];
    feeds.name = L"Norvale Feeds";
    feeds.description = L"Desktop program \u00b7 5 MB \u00b7 needs vc-runtime";
    feeds.availableVersion = L"0.9.4";
    // Far longer than the other state texts, so the pictures also cover a wide pill.
    feeds.stateText = L"needs Visual C++ Redistributable 2015-2022 (x64)";
    feeds.stateKind = 3;
    feeds.hasOlder = true;

    RowView& legacy = rows[5];
    legacy.name = L"Norvale Legacy Tools";
    legacy.description = L"Desktop program";
    legacy.installedVersion = L"0.7.3";
    legacy.stateText = L"Installed; not in the list";
    legacy.canUninstall = legacy.canStop = legacy.hasOlder = true;
    return rows;
}

// The common starting point: signed in, idle, without rows, and with a status short enough for one
// line.
ScreenModel Signed() {
    ScreenModel model;
    model.screen = Screen::Products;
    // Animation off and a fixed time make each frame repeatable; without them the accent line and
    // the progress bar could differ from the golden pictures.
    model.animate = false;
    model.time = 2.5;
    model.version = L"1.0.17";
    model.accountText = L"ana@norvale.example";
    model.signedIn = true;
    model.statusText = L"6 products on the production channel";
    return model;
}

class ProductsScreenWinTest : public test::ScreenTest {
protected:
    // The base fixture is handed the installer because Screen::Products has no painter until
    // InstallProductsScreen has run.
    ProductsScreenWinTest() : ScreenTest(InstallProductsScreen) {}

    // One whole frame as the window paints it, kept as a picture under the screens folder.
    void Paint(const ScreenModel& model, const std::string& name, double scale = 1.0) {
        EXPECT_TRUE(test::RenderScreen(page, model, "products-" + name, scale));
    }
    // Compares the last frame with its golden image: only anti-aliasing and hinting may differ.
    void ExpectGolden(const std::string& name) { test::ExpectGolden(page, "products-" + name); }
    static std::vector<HitRegion> Regions() { return CurrentWidgetFrame().regions.Regions(); }
    // The ids in the order they were registered, which is the order of painting.
    static std::vector<std::int32_t> Ids() {
        std::vector<std::int32_t> ids;
        for (const HitRegion& region : Regions()) {
            ids.push_back(region.id);
        }
        return ids;
    }
    // A control that was not drawn gives an empty rectangle, so tests check absence with Empty().
    static DeviceRect RectOf(std::int32_t id) {
        const HitRegion* region = test::FindRegion(CurrentWidgetFrame().regions.Regions(), id);
        return region != nullptr ? region->rect : DeviceRect{};
    }
};

using IdList = std::vector<std::int32_t>;
// In the order PaintTitleBar and PaintHeader draw them. SignOut belongs here only because Signed
// sets signedIn.
const IdList kHeader = {PressId::Minimise,          PressId::Close,   PressId::ChannelProduction,
                        PressId::ChannelPrerelease, PressId::Refresh, PressId::SignOut};

// Takes the first list by value, so the shared kHeader is not changed.
IdList Join(IdList a, const IdList& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Compares the complete list of ids in each state, so a missing, extra or reordered control fails
// even where the picture would hardly show it.
TEST_F(ProductsScreenWinTest, MainStatesMatchTheirPicturesAndRegions) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*fill)(ScreenModel&);
        IdList ids;
    };
    const Case cases[] = {
        {"empty", [](ScreenModel& m) { m.statusText = L"No products on the production channel."; },
         Join(kHeader, {PressId::RemoveEverything})},
        {"loading",
         [](ScreenModel& m) {
             m.statusText = L"Loading the list...";
             m.accountText.clear();
         },
         Join(kHeader, {PressId::RemoveEverything})},
        {"rows",
         [](ScreenModel& m) {
             m.rows = SampleRows();
             m.selectedRow = 0;
         },
         Join(kHeader, {100, 101, 102, 103, 104, 105, PressId::Uninstall, PressId::Stop, PressId::DataDoor,
                        PressId::LinuxServer, PressId::SignCoreIn, PressId::MoveToChip,
                        PressId::ChangePassword, PressId::OlderVersion, PressId::RemoveEverything})},
        {"row-selected",
         [](ScreenModel& m) {
             m.rows = SampleRows();
             m.selectedRow = 1;
             m.prereleaseChosen = true;
         },
         Join(kHeader, {100, 101, 102, 103, 104, 105, PressId::Primary, PressId::Uninstall, PressId::Start,
                        PressId::Stop, PressId::OlderVersion, PressId::RemoveEverything})},
        {"busy",
         [](ScreenModel& m) {
             m.rows = SampleRows();
             m.selectedRow = 1;
             // The rows keep their regions while a task runs, but the expected list has no action
             // button and no remove button.
             m.busy = true;
             m.progress = 0.42;
             m.progressText = L"Downloading Norvale Desk 1.9.2";
         },
         Join(kHeader, {100, 101, 102, 103, 104, 105})},
        {"dialog",
         [](ScreenModel& m) {
             m.rows = SampleRows();
             m.selectedRow = 1;
             // The page's own controls stay in the list, and the dialog's ids follow them because
             // the dialog is painted last.
             m.dialog = Dialog::RemoveProduct;
             m.dialogSubject = L"Norvale Desk";
         },
         Join(kHeader, {100, 101, 102, 103, 104, 105, PressId::Primary, PressId::Uninstall, PressId::Start,
                        PressId::Stop, PressId::OlderVersion, PressId::RemoveEverything, PressId::DialogPage,
                        PressId::DialogPrimary, PressId::DialogSecond})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model for each case, so nothing set by one carries over to the next.
        ScreenModel model = Signed();
        c.fill(model);
        Paint(model, c.name);
        EXPECT_EQ(Ids(), c.ids);
        ExpectGolden(c.name);
    }
}

// "Sign out" is offered only to someone signed in: a list read from manifest.json has nobody.
TEST_F(ProductsScreenWinTest, SignOutShowsOnlyWhenSomeoneIsSignedIn) {
    for (const bool signedIn : {true, false}) {
        SCOPED_TRACE(signedIn);
        ScreenModel model = Signed();
        model.signedIn = signedIn;
        if (!signedIn) {
            model.accountText.clear();
            model.statusText = L"(the list is from manifest.json) 1 product on the production channel";
        }
        Paint(model, signedIn ? "signed-in" : "nobody-signed-in");
        // Regions() returns a temporary copy, so the pointer into it is compared with null at once
        // and not kept.
        EXPECT_EQ(test::FindRegion(Regions(), PressId::SignOut) != nullptr, signedIn);
    }
}

// A task that failed says so in the danger tone; any later status is in the footer's own tone.
TEST_F(ProductsScreenWinTest, AFailedTaskShowsItsStatusInTheDangerTone) {
    const std::wstring failure = L"Norvale Desk could not be installed: the download was cut off.";
    // Counts only pixels of exactly the danger colour, with the top byte masked off. The blended
    // edges of letters do not match, which is why the check asks for a modest minimum and not a
    // set number. Stopping at x = 600 leaves out the remove button and the version.
    const auto dangerPixels = [this] {
        std::int32_t count = 0;
        for (std::int32_t y = static_cast<std::int32_t>(kFooterTop); y < page.height; ++y) {
            for (std::int32_t x = 0; x < 600; ++x) {
                count += Rgb(page, x, y) == (palette::DangerText & 0x00ffffffu) ? 1 : 0;
            }
        }
        return count;
    };
    ScreenModel model = Signed();
    model.rows = SampleRows();
    model.rows[1].stateText = L"Update failed";
    model.rows[1].stateKind = 4;
    model.statusText = failure;
    // The danger tone comes from this string being equal to statusText.
    model.failedStatusText = failure;
    Paint(model, "install-failed");
    EXPECT_GT(dangerPixels(), 20);
    // The row whose update failed says so in the error pill.
    const DeviceRect row = RectOf(101);
    std::int32_t errorPill = 0;
    for (std::int32_t y = row.top; y < row.bottom; ++y) {
        for (std::int32_t x = row.left; x < row.right; ++x) {
            errorPill += Rgb(page, x, y) == (palette::PillError & 0x00ffffffu) ? 1 : 0;
        }
    }
    EXPECT_GT(errorPill, 100);
    // failedStatusText still holds the old failure: a new status alone must be enough to drop the
    // danger tone.
    model.statusText = L"Started.";
    Paint(model, "status-after-failure");
    EXPECT_EQ(dangerPixels(), 0);
}

TEST_F(ProductsScreenWinTest, RowsAndControlsTakeTheirPlaces) {
    ScreenModel model = Signed();
    model.rows = SampleRows();
    model.selectedRow = 1;
    Paint(model, "row-selected");
    struct Place {
        std::int32_t id;
        // Left, top, right and bottom edges, not sizes: Minimise is drawn at 907, 1 with 46 by 36
        // units and so ends at 953, 37. Rows are 54 high from 168, which puts row 5 at 168 + 5 *
        // 54 = 438.
        DeviceRect rect;
    } places[] = {
        {PressId::Minimise, {907, 1, 953, 37}},
        {PressId::Close, {953, 1, 999, 37}},
        {PressId::Refresh, {658, 52, 748, 88}},
        {PressId::ChannelProduction, {761, 55, 865, 85}},
        {PressId::ChannelPrerelease, {869, 55, 973, 85}},
        {PressId::SignOut, {892, 92, 976, 120}},
        {100, {24, 168, 976, 222}},
        {105, {24, 438, 976, 492}},
        {PressId::Primary, {24, 506, 156, 542}},
        {PressId::Uninstall, {166, 506, 278, 542}},
        {PressId::Start, {288, 506, 384, 542}},
        {PressId::Stop, {394, 506, 490, 542}},
    };
    for (const Place& p : places) {
        EXPECT_EQ(RectOf(p.id), p.rect) << p.id;
    }
    // "Older version..." under the action row, and the remove button at the footer's right.
    EXPECT_EQ(RectOf(PressId::OlderVersion).top, 550);
    EXPECT_EQ(RectOf(PressId::OlderVersion).left, 24);
    EXPECT_EQ(RectOf(PressId::RemoveEverything).top, 613);
    // The right edge is fixed whatever the caption's width: 876 - b - 6 + b = 870. The left edge
    // moves with the font and is therefore not checked.
    EXPECT_EQ(RectOf(PressId::RemoveEverything).right, 870);
    // The title band drags the window; the rows, the buttons and the footer take the clicks.
    EXPECT_EQ(HitTest(500, 20), 0);
    // Row 2 covers 276 to 330, so y = 300 falls on id 102.
    EXPECT_EQ(HitTest(300, 300), 102);
    EXPECT_EQ(HitTest(30, 520), PressId::Primary);
    EXPECT_EQ(HitTest(500, 560), 0);
}

TEST_F(ProductsScreenWinTest, AtOneAndAHalfTheRegionsScaleWithThePage) {
    ScreenModel model = Signed();
    model.rows = SampleRows();
    model.selectedRow = 0;
    Paint(model, "rows-1.5", 1.5);
    EXPECT_EQ(RectOf(100), (DeviceRect{36, 252, 1464, 333}));
    // Halves round up in the regions: 953 * 1.5 = 1429.5 becomes 1430, and 37 * 1.5 = 55.5 becomes
    // 56.
    EXPECT_EQ(RectOf(PressId::Close), (DeviceRect{1430, 2, 1499, 56}));
    ExpectGolden("rows-1.5");
}

TEST_F(ProductsScreenWinTest, ALongStatusShowsWholeInATallerFooterAndTheHoveredRowLightsUp) {
    ScreenModel model = Signed();
    model.rows = SampleRows();
    model.selectedRow = 1;
    model.statusText = L"Ready.";
    Paint(model, "status-short");
    EXPECT_EQ(ProductsFooterTop(model), kFooterTop);
    // Taken with the short status, so that the comparison below shows how far up the taller footer
    // reaches.
    const auto before = Snapshot(page);
    // A refusal naming folders does not fit on one line: it is wrapped whole between words (a path
    // is never cut), the footer growing upward over what lies below the actions.
    const std::wstring refusal =
        L"Norvale Core could not be installed: Others than the administrators can change Program "
        L"Files\\Norvale: Refused: C:\\Program Files\\Norvale\\brenvik.core\\bin is owned by "
        L"DESKTOP-7QK2\\ann, who is not an administrator, so a program of that account could change what "
        L"runs as the core's service. Nothing was changed.";
    model.statusText = refusal;
    model.failedStatusText = refusal;
    Paint(model, "status-long");
    const double top = ProductsFooterTop(model);
    EXPECT_LT(top, kFooterTop - 12) << "at least one more line";
    EXPECT_GE(top, RectOf(PressId::OlderVersion).bottom) << "the selected row's actions stay in view";
    const DeviceRect changed = ChangedArea(page, before);
    // Nothing above the new footer may change when only the status does, so the changed area
    // begins exactly at its top.
    EXPECT_EQ(changed.top, static_cast<std::int32_t>(top));
    // Every line shows in the danger tone, the first above the one-line footer's top.
    std::vector<std::int32_t> lines;
    for (std::int32_t y = static_cast<std::int32_t>(top); y < page.height; ++y) {
        bool inked = false;
        for (std::int32_t x = 14; x < 700 && !inked; ++x) {
            inked = Rgb(page, x, y) == (palette::DangerText & 0x00ffffffu);
        }
        // Neighbouring inked pixel rows count as one text line, and the entry moves down with
        // them: ink from 580 to 590 leaves the single entry 590. A gap starts a new entry, so
        // front() is the lowest inked row of the first line.
        if (inked && (lines.empty() || lines.back() != y - 1)) {
            lines.push_back(y);
        } else if (inked) {
            lines.back() = y;
        }
    }
    EXPECT_GE(lines.size(), 2u);
    ASSERT_FALSE(lines.empty());
    EXPECT_LT(lines.front(), static_cast<std::int32_t>(kFooterTop));
    ExpectGolden("status-long");
    // The path (with its blank) stands whole on one line; every line fits, and nothing is lost.
    const std::vector<std::wstring> texts = StatusLines(refusal, 700);
    ASSERT_GE(texts.size(), 2u);
    std::wstring joined;
    bool pathWhole = false;
    for (const std::wstring& line : texts) {
        EXPECT_LE(LogicalTextWidth(line, {12.5, 400, false}), 700) << WideToUtf8(line);
        // Each break between words replaces one blank, so joining the lines with blanks must give
        // back the original text.
        joined += (joined.empty() ? L"" : L" ") + line;
        pathWhole =
            pathWhole || line.find(L"C:\\Program Files\\Norvale\\brenvik.core\\bin") != std::wstring::npos;
    }
    EXPECT_EQ(joined, refusal);
    EXPECT_TRUE(pathWhole);
    // Only a path wider than the whole line is broken, after its backslashes.
    const std::vector<std::wstring> narrow =
        StatusLines(L"Refused: C:\\Program Files\\Norvale\\brenvik.core\\bin.", 90);
    // The path does not fit in 90 units, so "Refused:" is closed as a line of its own before the
    // path is cut. The loop leaves out the last line, which ends with the text and not with a
    // backslash.
    ASSERT_GE(narrow.size(), 3u);
    EXPECT_EQ(narrow[0], L"Refused:");
    for (std::size_t i = 1; i + 1 < narrow.size(); ++i) {
        EXPECT_EQ(narrow[i].back(), L'\\') << WideToUtf8(narrow[i]);
        EXPECT_LE(LogicalTextWidth(narrow[i], {12.5, 400, false}), 90) << WideToUtf8(narrow[i]);
    }
    EXPECT_TRUE(RectOf(PressId::StatusNote).Empty()) << "nothing is left to show on hover";

    // A short status again: the footer is back at its place.
    model.statusText = L"Ready.";
    model.failedStatusText.clear();
    Paint(model, "status-short");
    EXPECT_EQ(ProductsFooterTop(model), kFooterTop);

    // The hovered row takes a light fill; the selected row keeps its own.
    CurrentWidgetFrame().hoverId = 0;
    Paint(model, "no-hover");
    const auto plain = Snapshot(page);
    // Row 3 is not the selected one; on the selected row the hover would change nothing.
    CurrentWidgetFrame().hoverId = 103;
    Paint(model, "row-hover");
    const DeviceRect lit = ChangedArea(page, plain);
    // Row 3 starts at 168 + 3 * 54 = 330 and ends 54 units lower; no other part of the page may
    // change.
    EXPECT_EQ(lit.top, 330);
    EXPECT_EQ(lit.bottom, 384);
}

TEST_F(ProductsScreenWinTest, ManyRowsAreCutAtTheFooterAndCatchNoClicksUnderIt) {
    ScreenModel model = Signed();
    // Eighteen rows, far more than fit: row 8 covers 600 to 654 and is the one crossing the
    // footer's top at 609.
    for (int i = 0; i < 3; ++i) {
        for (const RowView& row : SampleRows()) {
            model.rows.push_back(row);
        }
    }
    model.selectedRow = 1;
    Paint(model, "many-rows");
    // A region reaching below 609 may only be one that begins there, such as the footer's button;
    // a row's region has to be cut at the edge.
    for (const HitRegion& region : Regions()) {
        if (region.rect.bottom > 609) {
            EXPECT_GE(region.rect.top, 609) << region.id << " reaches under the footer";
        }
    }
    EXPECT_EQ(HitTest(300, 600), 108);              // a row partly above the footer
    EXPECT_EQ(HitTest(300, 620), 0);                // under the footer's status line: nothing
    EXPECT_TRUE(RectOf(PressId::Primary).Empty());  // the action row is below the page
    ExpectGolden("many-rows");
}

TEST_F(ProductsScreenWinTest, AFullTableTakesTheLockedCoresKeyActionIntoTheActionRow) {
    ScreenModel model = Signed();
    model.rows = SampleRows();
    // A seventh row moves the table's end to 168 + 7 * 54 = 546, and the actions with it to 560,
    // 14 units below.
    model.rows.push_back(model.rows[1]);
    model.rows.back().name = L"Norvale Desk Pro";
    // Taken after the push_back, which may move the rows and leave an earlier reference dangling.
    RowView& core = model.rows[0];
    core.keyText = L"Locked: choose the activation password";
    core.keyKind = 3;
    core.keyNote = L"An administrator's step: Windows asks for permission once.";
    core.canChangePassword = core.canMoveToChip = core.canSignCoreIn = false;
    core.canChoosePassword = true;
    core.stateText = core.keyText;
    core.stateKind = 3;
    model.selectedRow = 0;
    Paint(model, "locked-core-full-table");
    // The three buttons stand 8 units apart and end at 976, the table's right edge. With six rows
    // "Older version..." begins 44 units below the action row's top; here that would be 604, only
    // 5 units above the footer.
    EXPECT_EQ(RectOf(PressId::DataDoor), (DeviceRect{500, 560, 610, 596}));
    EXPECT_EQ(RectOf(PressId::LinuxServer), (DeviceRect{618, 560, 738, 596}));
    EXPECT_EQ(RectOf(PressId::ChoosePassword), (DeviceRect{746, 560, 976, 596}));
    EXPECT_TRUE(RectOf(PressId::OlderVersion).Empty());  // no room below the action row
    ExpectGolden("locked-core-full-table");
}

}  // namespace
}  // namespace nv::screens
