#include "ui/removal_screen.h"

#include <vector>

#include <gtest/gtest.h>

namespace nv::screens {
namespace {

TEST(RemovalScreenRulesTest, AHoverNoteFlipsAboveItsItemNearThePageEnd) {
    EXPECT_EQ(HoverNoteBoxTop(100, 126, 40), 130);
    EXPECT_EQ(HoverNoteBoxTop(560, 586, 40), 590);  // ends at 630: still below its item
    EXPECT_EQ(HoverNoteBoxTop(570, 596, 40), 526);  // 600 + 40 would end below 634
    EXPECT_EQ(HoverNoteBoxTop(590, 616, 44), 542);
    EXPECT_EQ(HoverNoteBoxTop(30, 600, 200), 6);  // never above y 6
}

// With controls near its item a note goes where it hides none of them, nor the item itself.
TEST(RemovalScreenRulesTest, AHoverNoteAvoidsTheControls) {
    struct Case {
        double rangeTop, rangeBottom, box;
        std::vector<NoteSpan> controls;
        double top;
    };
    const Case cases[] = {
        {100, 126, 40, {{300, 338}}, 130},              // nothing below in the way
        {400, 426, 40, {{440, 478}}, 356},              // a button below: above the item
        {400, 426, 40, {{440, 478}, {340, 380}}, 482},  // both ways blocked: past the button below
        {560, 586, 60, {{500, 540}, {590, 628}}, 436},  // no room below: above the control above
        {100, 126, 40, {{0, 640}}, 130},                // no free place: the old rule
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HoverNoteBoxTop(c.rangeTop, c.rangeBottom, c.box, c.controls), c.top) << c.rangeTop;
    }
}

}  // namespace
}  // namespace nv::screens
