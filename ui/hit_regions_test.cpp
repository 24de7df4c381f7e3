#include "ui/hit_regions.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

TEST(HitRegionsTest, LaterRegionWinsAndAMissIsZero) {
    HitRegionList list;
    list.Add(10, {0, 0, 100, 100});
    list.Add(20, {50, 50, 150, 150});
    EXPECT_EQ(list.HitTest(75, 75), 20);  // inside both: the one drawn on top
    EXPECT_EQ(list.HitTest(10, 10), 10);
    EXPECT_EQ(list.HitTest(120, 120), 20);
    EXPECT_EQ(list.HitTest(200, 10), 0);
    EXPECT_EQ(list.HitTest(-1, -1), 0);
}

TEST(HitRegionsTest, RightAndBottomEdgesAreExclusive) {
    HitRegionList list;
    list.Add(7, {10, 20, 30, 40});
    struct Case {
        std::int32_t x, y, id;
    } cases[] = {{10, 20, 7}, {29, 39, 7}, {30, 25, 0}, {15, 40, 0}, {9, 25, 0}, {15, 19, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(list.HitTest(c.x, c.y), c.id) << c.x << "," << c.y;
    }
}

TEST(HitRegionsTest, IdZeroIsNeverRecordedAndIdsMayRepeat) {
    HitRegionList list;
    list.Add(0, {0, 0, 10, 10});
    list.Add(5, {0, 0, 10, 10});
    list.Add(5, {20, 0, 30, 10});
    ASSERT_EQ(list.Regions().size(), 2u);
    EXPECT_EQ(list.HitTest(25, 5), 5);
    list.Clear();
    EXPECT_TRUE(list.Regions().empty());
    EXPECT_EQ(list.HitTest(5, 5), 0);
}

TEST(HitRegionsTest, ViewportCutsRegionsAndDropsThoseOutside) {
    HitRegionList list;
    list.SetViewport({200, 100, 800, 500});
    list.Add(101, {250, 80, 700, 120});   // straddles the top edge
    list.Add(102, {250, 510, 700, 560});  // wholly below
    list.Add(103, {100, 480, 900, 520});  // wider and straddling the bottom
    ASSERT_EQ(list.Regions().size(), 2u);
    EXPECT_EQ(list.Regions()[0], (HitRegion{101, {250, 100, 700, 120}}));
    EXPECT_EQ(list.Regions()[1], (HitRegion{103, {200, 480, 800, 500}}));
    EXPECT_EQ(list.HitTest(300, 90), 0);  // the cut-off part of the row no longer catches clicks

    // Cleared to all zeros: no limit again, and a region touching nothing of the old viewport stays.
    list.SetViewport({});
    list.Add(104, {0, 0, 50, 50});
    EXPECT_EQ(list.HitTest(10, 10), 104);
    // A viewport given the wrong way round (right not beyond left) limits nothing.
    list.SetViewport({500, 0, 500, 10});
    list.Add(105, {0, 600, 10, 610});
    EXPECT_EQ(list.HitTest(5, 605), 105);
}

TEST(HitRegionsTest, FrameBeginPaintEmptiesRegionsAndFieldsButKeepsIds) {
    WidgetFrame frame;
    frame.regions.Add(3, {0, 0, 10, 10});
    frame.fieldRects[5] = {1, 2, 3, 4};
    frame.hoverId = 3;
    frame.pressedId = 3;
    frame.focusId = 5;
    frame.BeginPaint();
    EXPECT_TRUE(frame.regions.Regions().empty());
    EXPECT_TRUE(frame.fieldRects.empty());
    EXPECT_EQ(frame.hoverId, 3);
    EXPECT_EQ(frame.pressedId, 3);
    EXPECT_EQ(frame.focusId, 5);
}

}  // namespace
}  // namespace nv
