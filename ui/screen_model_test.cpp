/*
 * Pins the values that the painters and the press handling rely on: the defaults of a fresh model,
 * the numbers of the enumerations, the fallbacks for values out of range, and the id ranges of the
 * press regions. The range tests probe both sides of each border, so moving a limit by one fails
 * here. The id tests scan or sample the number space, which shows when two ranges start to
 * overlap.
 */
#include "ui/screen_model.h"

#include <gtest/gtest.h>

#include "ui/press_ids.h"

namespace nv {
namespace {

TEST(ScreenModelTest, FreshRecordHoldsTheDefaults) {
    ScreenModel m;
    EXPECT_EQ(m.screen, Screen::SignIn);
    EXPECT_EQ(m.signInMode, SignInMode::Password);
    EXPECT_EQ(m.dialog, screens::Dialog::None);
    EXPECT_TRUE(m.animate);
    EXPECT_EQ(m.time, 0.0);
    EXPECT_EQ(m.version, L"0.1.0");
    EXPECT_TRUE(m.keepDesktopShortcut);
    EXPECT_TRUE(m.keepStartWithWindows);
    EXPECT_FALSE(m.keptCopyOlder);
    EXPECT_EQ(m.focusField, 0);
    EXPECT_TRUE(m.rows.empty());
    // In the selections -1 means none and in the progress values unknown; 0 would already name the
    // first row or a real amount.
    EXPECT_EQ(m.selectedRow, -1);
    EXPECT_FALSE(m.prereleaseChosen);
    EXPECT_FALSE(m.busy);
    EXPECT_EQ(m.progress, -1.0);
    EXPECT_EQ(m.activationMode, screens::ActivationMode::Choose);
    EXPECT_EQ(m.doorPort, L"5801");
    EXPECT_EQ(m.doorButton, L"OK");
    EXPECT_FALSE(m.doorLocalOnly);
    EXPECT_EQ(m.linuxView, 0);
    EXPECT_EQ(m.linuxSelected, -1);
    EXPECT_EQ(m.serverPort, L"22");
    EXPECT_EQ(m.linuxProgress, -1.0);
    EXPECT_EQ(m.versionSelected, -1);
    EXPECT_EQ(m.coreSignInPhase, 0);
    EXPECT_EQ(m.coreSignInLimit, 60);
    EXPECT_EQ(m.removalState, 0);
    EXPECT_EQ(m.removalScroll, 0.0);
    EXPECT_TRUE(m.email.empty() && m.password.empty() && m.coreName.empty() && m.errorText.empty());

    RowView row;
    EXPECT_EQ(row.actionText, L"Install");
    EXPECT_EQ(row.stateKind, 0);
    EXPECT_FALSE(row.canPrimary || row.isCore || row.hasOlder);
}

TEST(ScreenModelTest, EnumerationsKeepTheirNumbers) {
    // The numbers cross into press handling and the administrator-step window: they must not move.
    EXPECT_EQ(static_cast<int>(Screen::Removal), 4);
    EXPECT_EQ(static_cast<int>(SignInMode::Message), 2);
    // A value from the middle is pinned as well as the last one, so that a swap inside the table
    // is noticed too.
    EXPECT_EQ(static_cast<int>(screens::Dialog::ConfirmOlderVersion), 9);
    EXPECT_EQ(static_cast<int>(screens::Dialog::CoreSignIn), 13);
    EXPECT_EQ(static_cast<int>(screens::ActivationMode::MoveToChip), 3);
}

TEST(ScreenModelTest, ValuesOutsideTheirRangeReadAsTheFallback) {
    EXPECT_EQ(PaintedScreen(Screen::Keep), Screen::Keep);
    EXPECT_EQ(PaintedScreen(Screen::SignIn), Screen::SignIn);
    // 5 is the first number after Removal. A screen added there would paint as Products until the
    // upper bound in PaintedScreen is raised. The casts are well defined because the enumeration
    // has a fixed underlying type.
    EXPECT_EQ(PaintedScreen(static_cast<Screen>(5)), Screen::Products);
    EXPECT_EQ(PaintedScreen(static_cast<Screen>(-1)), Screen::Products);

    // With three entries, 2 is the last valid index and 3 already reads as -1; with an empty list
    // even 0 names nothing.
    struct Case {
        std::int32_t selected;
        std::size_t count;
        std::int32_t read;
    } cases[] = {{-1, 3, -1}, {0, 3, 0}, {2, 3, 2}, {3, 3, -1}, {0, 0, -1}, {-7, 3, -1}, {1 << 30, 3, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(SelectedIndex(c.selected, c.count), c.read) << c.selected << " of " << c.count;
    }

    RowView row;
    // Both ends of the drawn range; the next loop takes the values just outside, -1 and 7.
    for (std::int32_t kind : {0, 1, 6}) {
        row.stateKind = kind;
        EXPECT_TRUE(HasStatePill(row)) << kind;
    }
    for (std::int32_t kind : {-1, 7, 100}) {
        row.stateKind = kind;
        EXPECT_FALSE(HasStatePill(row)) << kind;
    }
}

TEST(PressIdsTest, TextFieldAndSecretSetsAreExact) {
    std::vector<std::int32_t> fields, secrets, hands;
    // Walks from below zero to past the removal ids and compares whole sets, so an id wrongly
    // added fails as surely as a missing one. The ids are collected in ascending order, as the
    // expected lists must be.
    for (std::int32_t id = -5; id < 1300; ++id) {
        if (IsTextFieldId(id)) {
            fields.push_back(id);
        }
        if (IsSecretFieldId(id)) {
            secrets.push_back(id);
        }
        if (ShowsHandCursor(id)) {
            hands.push_back(id);
        }
    }
    EXPECT_EQ(fields,
              (std::vector<std::int32_t>{5, 6, 7, 8, 27, 28, 29, 34, 35, 36, 37, 38, 39, 40, 41, 42}));
    EXPECT_EQ(secrets, (std::vector<std::int32_t>{27, 28, 29, 37}));
    // The size alone does not tell which ids are in the set, so three that must stay out are
    // checked by name.
    EXPECT_EQ(hands.size(), 97u);  // 1 to 99 but the two hover-only regions
    EXPECT_FALSE(ShowsHandCursor(PressId::StatusNote));
    EXPECT_FALSE(ShowsHandCursor(PressId::DialogPage));
    EXPECT_FALSE(ShowsHandCursor(PressId::ProductRowBase));
}

TEST(PressIdsTest, RowIdsMapBackToTheirIndexWithinTheirRange) {
    // The ranges meet without a gap: 89 is the last Linux row, with index 19, and 90 is the first
    // version row, with index 0.
    EXPECT_EQ(LinuxRowIndex(70), 0);
    EXPECT_EQ(LinuxRowIndex(89), 19);
    EXPECT_EQ(LinuxRowIndex(90), std::nullopt);
    EXPECT_EQ(VersionRowIndex(90), 0);
    EXPECT_EQ(VersionRowIndex(100), std::nullopt);
    EXPECT_EQ(ProductRowIndex(99), std::nullopt);
    EXPECT_EQ(ProductRowIndex(100), 0);
    EXPECT_EQ(ProductRowIndex(999), 899);
    EXPECT_EQ(ProductRowIndex(1000), std::nullopt);
    EXPECT_EQ(RemovalItemIndex(1003), 3);
    EXPECT_EQ(RemovalDataIndex(1100), 0);
    EXPECT_EQ(RemovalDataIndex(1003), std::nullopt);
    EXPECT_TRUE(IsHoverOnlyId(66));
    EXPECT_TRUE(IsHoverOnlyId(67));
    // Ids in the removal data range react to hovering only, while 105, a product row, can be
    // pressed.
    EXPECT_TRUE(IsHoverOnlyId(1105));
    EXPECT_FALSE(IsHoverOnlyId(17));
    EXPECT_FALSE(IsHoverOnlyId(105));
}

}  // namespace
}  // namespace nv
