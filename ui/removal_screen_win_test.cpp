// The removal screen in its main states, kept as pictures, with its scrolling, regions and notes.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "testing/canvas_fixture.h"
#include "testing/screen_fixture.h"
#include "ui/hit_regions.h"
#include "ui/press_ids.h"
#include "ui/removal_screen.h"

namespace nv::screens {
namespace {

// Each test builds a model, has Paint draw it, then checks what the painter left behind: the hit
// regions, the hover note, the laid-out boxes and the scroll offset written back into the model.
// Row regions are numbered by list position, removal items from 1000 and data items from 1100.
class RemovalScreenTest : public test::ScreenTest {
protected:
    RemovalScreenTest() : ScreenTest(InstallRemovalScreen) {}

    // All lists are filled whatever the state, so a test can change removalState alone and still
    // have content. The first two items have a detail and the third has none, so of the ids 1000
    // to 1002 only the first two get a region.
    static ScreenModel Model(std::int32_t state) {
        ScreenModel m = StillModel(Screen::Removal);
        m.removalState = state;
        m.removalItems = {
            {L"Norvale Core 3.2.0", L"The service is stopped and removed, with its program in Program Files.",
             false},
            {L"Arena 2.4.1",
             L"The program, its desktop icon and its Start menu entry. It is running: close it first.", true},
            {L"Norvale Installer 1.0.17", L"", false},
        };
        // Two entries, so ids 1100 and 1101 appear once removalDeleteData is on.
        m.removalDataItems = {
            {L"Your data", L"Installer (settings, sign-in) in C:\\Users\\u\\Roaming - deleted.", false},
            {L"This computer's keys", L"This Windows user's device keys (2) - deleted.", false}};
        m.removalDataNote = L"Your strategies, market data, runs, settings and account.json stay.";
        m.removalSteps = {
            {L"Removing the service Norvale Core 3.2.0 (administrator)", ProgressStep::Done},
            {L"Removing Arena 2.4.1", ProgressStep::Running},
            {L"Removing the installer: its shortcuts, its start with Windows, its entry in Installed apps",
             ProgressStep::Waiting}};
        m.removalNotes = {L"Norvale Core 3.2.0: the service is stopped and removed.",
                          L"Arena 2.4.1: removed, with its shortcuts.", L"Your data is kept where it was."};
        return m;
    }

    // Starts from a fresh WidgetFrame so that nothing of the previous paint can satisfy a check,
    // but carries hoverId over. A test therefore sets hoverId before calling this, and the value
    // holds for later paints until it is changed. The model is not const because painting clamps
    // removalScroll in place.
    void Paint(ScreenModel& model, const std::string& name) {
        const std::int32_t hover = CurrentWidgetFrame().hoverId;
        CurrentWidgetFrame() = WidgetFrame{};
        CurrentWidgetFrame().hoverId = hover;
        // A failed assertion leaves only this helper, not the test that called it; regions then
        // still holds the previous paint.
        ASSERT_TRUE(test::RenderScreen(page, model, "removal-" + name));
        // Kept in the fixture so that Find works after the frame is reset. The next Paint replaces
        // the list, so a pointer from Find should not be held across it; a region needed later is
        // copied, as start is below.
        regions = CurrentWidgetFrame().regions.Regions();
    }
    const HitRegion* Find(std::int32_t id) const { return test::FindRegion(regions, id); }
    std::vector<HitRegion> regions;
};

TEST_F(RemovalScreenTest, MainStatesHaveTheirButtons) {
    ScreenModel confirm = Model(0);
    // Three items fit the card, so this offset has to come back as 0.
    confirm.removalScroll = 300;
    Paint(confirm, "confirm");
    test::ExpectGolden(page, "removal-confirm");
    EXPECT_EQ(confirm.removalScroll, 0);  // a body that fits does not scroll
    ASSERT_NE(Find(PressId::RemovalStart), nullptr);
    ASSERT_NE(Find(PressId::DialogSecond), nullptr);
    ASSERT_NE(Find(PressId::RemovalDeleteData), nullptr);
    ASSERT_NE(Find(PressId::Close), nullptr);
    // Only items with a detail can be hovered.
    EXPECT_NE(Find(1000), nullptr);
    EXPECT_NE(Find(1001), nullptr);
    // The third item has an empty detail: its id stays reserved by position but gets no region.
    EXPECT_EQ(Find(1002), nullptr);
    EXPECT_EQ(Find(1100), nullptr);  // the data list shows only when the data is deleted

    ScreenModel deleting = Model(0);
    deleting.removalDeleteData = true;
    Paint(deleting, "confirm-delete-data");
    test::ExpectGolden(page, "removal-confirm-delete-data");
    EXPECT_NE(Find(1100), nullptr);
    EXPECT_NE(Find(1101), nullptr);
    // The longer primary text makes a wider button.
    const HitRegion start = *Find(PressId::RemovalStart);
    // Paints the first model again to bring back the shorter button text, so that both widths come
    // from the same state and differ only by removalDeleteData.
    Paint(confirm, "confirm");
    EXPECT_GT(start.rect.right - start.rect.left,
              Find(PressId::RemovalStart)->rect.right - Find(PressId::RemovalStart)->rect.left);

    ScreenModel running = Model(1);
    Paint(running, "running");
    test::ExpectGolden(page, "removal-running");
    // While the steps run the screen can be neither closed, restarted nor cancelled, so none of
    // the three regions may exist.
    EXPECT_EQ(Find(PressId::Close), nullptr);
    EXPECT_EQ(Find(PressId::RemovalStart), nullptr);
    EXPECT_EQ(Find(PressId::DialogSecond), nullptr);

    ScreenModel done = Model(2);
    Paint(done, "done");
    test::ExpectGolden(page, "removal-done");
    // The finished screen is left through DialogPrimary, not through the button that starts a
    // removal.
    EXPECT_NE(Find(PressId::DialogPrimary), nullptr);
    EXPECT_EQ(Find(PressId::DialogSecond), nullptr);

    ScreenModel stopped = Model(3);
    stopped.removalError =
        L"The removal stopped at Arena: Close the product first: it is running. What was "
        L"removed before stays removed.";
    Paint(stopped, "stopped");
    test::ExpectGolden(page, "removal-stopped");
    // A stopped removal can be started again or left, so the buttons of the confirm state return.
    EXPECT_NE(Find(PressId::RemovalStart), nullptr);
    EXPECT_NE(Find(PressId::DialogSecond), nullptr);
    EXPECT_NE(Find(PressId::Close), nullptr);
}

TEST_F(RemovalScreenTest, ALongListScrollsInsideACappedCard) {
    // The three standard items and thirty more make 33 rows, with ids 1000 to 1032.
    ScreenModel m = Model(0);
    for (int i = 0; i < 30; ++i) {
        m.removalItems.push_back({L"Product " + std::to_wstring(i) + L" 1.0.0", L"The program.", false});
    }
    // Far past any real end; the painter cuts it down to the largest offset this list allows and
    // stores that in the model.
    m.removalScroll = 100000;
    Paint(m, "confirm-scrolled");
    ASSERT_GT(m.removalScroll, 0);
    // The largest offset, kept to check the clamp again at the end.
    const double limit = m.removalScroll;
    // Scrolled to the end: the last rows and the data toggle can be pressed, the first rows cannot.
    EXPECT_EQ(Find(1000), nullptr);
    EXPECT_NE(Find(1000 + static_cast<std::int32_t>(m.removalItems.size()) - 1), nullptr);
    EXPECT_NE(Find(PressId::RemovalDeleteData), nullptr);
    // Every row region lies inside the visible body; the card (capped at 620) leaves no footer.
    const HitRegion& button = *Find(PressId::RemovalStart);
    for (const HitRegion& r : regions) {
        // Only removal item rows; data rows begin at 1100 and the buttons have ids below 1000.
        if (r.id >= 1000 && r.id < 1100) {
            EXPECT_LE(r.rect.bottom, button.rect.top) << r.id;
            EXPECT_GE(r.rect.top, 30) << r.id;
        }
    }
    // An offset below 0 is raised to 0. At the top the data toggle lies below the visible part, so
    // it loses its region.
    m.removalScroll = -50;
    Paint(m, "confirm-top");
    EXPECT_EQ(m.removalScroll, 0);
    EXPECT_NE(Find(1000), nullptr);
    EXPECT_EQ(Find(PressId::RemovalDeleteData), nullptr);
    // One unit too far must give exactly the limit found from 100000: the clamp depends on the
    // content, not on the offset passed in.
    m.removalScroll = limit + 1;
    Paint(m, "confirm-scrolled");
    EXPECT_EQ(m.removalScroll, limit);
}

TEST_F(RemovalScreenTest, HoverNotesExplainItemsAndTheDataChoice) {
    ScreenModel m = Model(0);
    // Id 1001 is index 1, the Arena item.
    CurrentWidgetFrame().hoverId = 1001;
    Paint(m, "confirm-hover-item");
    EXPECT_EQ(CurrentWidgetFrame().hoverNote, m.removalItems[1].detail);
    const double itemBottom = CurrentWidgetFrame().hoverNoteBottom;

    CurrentWidgetFrame().hoverId = PressId::RemovalDeleteData;
    Paint(m, "confirm-hover-data");
    EXPECT_EQ(CurrentWidgetFrame().hoverNote, m.removalDataNote);
    // The data row lies under the items, so its note starts below where the item's note ended.
    EXPECT_GT(CurrentWidgetFrame().hoverNoteTop, itemBottom);

    // Turned on, the data row explains nothing more.
    m.removalDeleteData = true;
    CurrentWidgetFrame().hoverId = PressId::RemovalDeleteData;
    Paint(m, "confirm-delete-data");
    EXPECT_TRUE(CurrentWidgetFrame().hoverNote.empty());

    // The last row of a scrolled body explains itself too; its long note is drawn above it.
    const std::wstring note =
        L"A long note that explains it. It goes on for several lines, so that its box would run past the end "
        L"of the page below the row, and the note has to be drawn above the row instead, where it fits. One "
        L"more sentence to make it longer still, and another one after it, and a last one.";
    ScreenModel low = Model(0);
    for (int i = 0; i < 30; ++i) {
        low.removalItems.push_back({L"Product " + std::to_wstring(i), note, false});
    }
    // The first paint replaces this with the clamped offset, so the hover paint after it shows the
    // rows at the same place.
    low.removalScroll = 100000;
    const std::int32_t last = 1000 + static_cast<std::int32_t>(low.removalItems.size()) - 1;
    // Clears the hover left from the data row, which Paint would otherwise carry into this one.
    CurrentWidgetFrame().hoverId = 0;
    Paint(low, "confirm-scrolled-long-notes");  // learn where the last row lies
    CurrentWidgetFrame().hoverId = last;
    Paint(low, "confirm-hover-low");
    // Asserted first, since the position checked next means nothing if another note, or none, was
    // drawn.
    ASSERT_EQ(CurrentWidgetFrame().hoverNote, note);
    EXPECT_GT(CurrentWidgetFrame().hoverNoteBottom, 450);
}

// A hover note hides no control, wherever its item lies, and the scrolled card keeps its title.
TEST_F(RemovalScreenTest, HoverNotesHideNoControlAndTheTitleStays) {
    const std::wstring note =
        L"A long note that explains it. It goes on for several lines, so that its box would run past the end "
        L"of the page below the row. One more sentence to make it longer still, and a last one.";
    ScreenModel longList = Model(0);
    for (int i = 0; i < 30; ++i) {
        longList.removalItems.push_back({L"Product " + std::to_wstring(i), note, false});
    }
    const std::int32_t last = 1000 + static_cast<std::int32_t>(longList.removalItems.size()) - 1;
    struct Case {
        const char* picture;
        bool longList;
        double scroll;
        std::int32_t hover;
    };
    // Covers a short and a long list, hovering an item and the data toggle, at the top, middle and
    // end. Id 1012 is index 12: after the three standard items that is Product 9, with rows above
    // and below it.
    const Case cases[] = {
        {"notes-item", false, 0, 1001},
        {"notes-data", false, 0, PressId::RemovalDeleteData},
        {"notes-scrolled-last", true, 100000, last},
        {"notes-scrolled-data", true, 100000, PressId::RemovalDeleteData},
        {"notes-scrolled-middle", true, 300, 1012},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        // A copy for each case, so that a clamped offset does not reach the next one.
        ScreenModel m = c.longList ? longList : Model(0);
        m.removalScroll = c.scroll;
        CurrentWidgetFrame().hoverId = c.hover;
        Paint(m, c.picture);
        const std::vector<LaidOut>& laidOut = CurrentWidgetFrame().laidOut;
        const auto cover = std::find_if(laidOut.begin(), laidOut.end(),
                                        [](const LaidOut& item) { return item.kind == LaidOut::Cover; });
        // The Cover entry is the box of the note. Without it there is nothing to compare, and the
        // assertion ends the whole test, not just this case.
        ASSERT_NE(cover, laidOut.end()) << "the note is shown";
        for (const LaidOut& item : laidOut) {
            if (item.kind == LaidOut::Control) {
                // Two boxes are apart when one ends before the other begins on either axis.
                // Touching counts as apart: a control ending at 130 and a note starting at 130
                // pass.
                const bool apart = item.y + item.h <= cover->y || cover->y + cover->h <= item.y ||
                                   item.x + item.w <= cover->x || cover->x + cover->w <= item.x;
                EXPECT_TRUE(apart) << "the note hides control " << item.id;
            }
        }
        // The note must also stay on the page, between 6 and 634 from top to bottom.
        EXPECT_GE(cover->y, 6);
        EXPECT_LE(cover->y + cover->h, 634);
        // The y limit matters: a title that scrolled away with the body could still be in the
        // list, but higher than 10.
        const bool titled = std::any_of(laidOut.begin(), laidOut.end(), [](const LaidOut& item) {
            return item.kind == LaidOut::Text && item.text == L"Remove Norvale from this computer" &&
                   item.y >= 10;
        });
        EXPECT_TRUE(titled) << "the title shows, scrolled or not";
    }
}

}  // namespace
}  // namespace nv::screens
