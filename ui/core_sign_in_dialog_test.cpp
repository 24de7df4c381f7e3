// What the core sign-in card shows in each phase: texts, bar and buttons.
#include <gtest/gtest.h>

#include "ui/core_sign_in_dialog.h"
#include "ui/press_ids.h"

namespace nv::screens {
namespace {

// A model with the dialog open in the given phase; the other sign-in fields keep their defaults,
// so coreSignInOk and coreSignOut start out false in these tests.
ScreenModel Phase(std::int32_t phase) {
    ScreenModel model;
    model.dialog = Dialog::CoreSignIn;
    model.coreSignInPhase = phase;
    model.coreSignInText = L"The result.";
    return model;
}

// Covers phase 1, where the text and the bar are both derived from the same seconds.
TEST(CoreSignInCardTest, WaitingShowsTheSecondsAndABarOfTheLimit) {
    ScreenModel model = Phase(1);
    model.coreSignInSeconds = 15;
    CoreSignInCard card = CoreSignInCardFor(model);
    EXPECT_EQ(card.text, L"Waiting for the core to connect to Norvale... 15 s");
    EXPECT_TRUE(card.waiting);
    // The limit is left at the model's default, and 15 s must come out as a quarter of the bar.
    EXPECT_DOUBLE_EQ(card.barFraction, 0.25);
    ASSERT_EQ(card.buttonCount, 1);
    EXPECT_EQ(card.buttons[0].text, L"Stop waiting");
    EXPECT_EQ(card.buttons[0].id, PressId::DialogSecond);

    // Waiting past the limit must fill the bar and not overrun it: 75 / 60 is clamped to 1.
    model.coreSignInSeconds = 75;
    EXPECT_DOUBLE_EQ(CoreSignInCardFor(model).barFraction, 1.0);
    model.coreSignInSeconds = 30;
    model.coreSignInLimit = 0;  // divides by 60
    EXPECT_DOUBLE_EQ(CoreSignInCardFor(model).barFraction, 0.5);
}

// Goes through phases 0, 2 and 3, then a number that no case handles.
TEST(CoreSignInCardTest, PhasesGiveTheirTitlesTextsAndButtons) {
    ScreenModel model = Phase(0);
    model.coreSignOut = true;
    CoreSignInCard card = CoreSignInCardFor(model);
    EXPECT_EQ(card.title, L"Sign the core out");
    EXPECT_EQ(card.text, L"Asking Norvale to sign the core out...");
    EXPECT_TRUE(card.bar);
    // A negative fraction tells the painter that there is no progress to show, so it lets the bar
    // swing.
    EXPECT_LT(card.barFraction, 0);

    card = CoreSignInCardFor(Phase(2));
    EXPECT_EQ(card.title, L"Sign the core in");
    ASSERT_EQ(card.buttonCount, 2);
    EXPECT_EQ(card.buttons[1].text, L"Sign in");
    EXPECT_TRUE(card.buttons[1].primary);
    // 492 + 100 + 10 = 602, the left edge of "Sign in".
    EXPECT_EQ(card.buttons[0].x + card.buttons[0].width + 10, card.buttons[1].x);  // "Close" 10 to its left

    model = Phase(3);
    // Phase 3 without coreSignInOk counts as a failure, and only the title's flag shows it; the
    // text comes from the model either way.
    EXPECT_TRUE(CoreSignInCardFor(model).titleIsError);
    model.coreSignInOk = true;
    card = CoreSignInCardFor(model);
    EXPECT_FALSE(card.titleIsError);
    EXPECT_EQ(card.text, L"The result.");
    ASSERT_EQ(card.buttonCount, 1);
    EXPECT_EQ(card.buttons[0].text, L"OK");

    // Phase 9 reaches the default case, which must leave the text empty and add no button.
    card = CoreSignInCardFor(Phase(9));
    EXPECT_TRUE(card.text.empty());
    EXPECT_EQ(card.buttonCount, 0);
}

}  // namespace
}  // namespace nv::screens
