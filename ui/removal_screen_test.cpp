#include "ui/removal_screen.h"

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

}  // namespace
}  // namespace nv::screens
