/*
 * Checks the card's wording and height arithmetic without a canvas. One test walks the modes and
 * works out heights by hand; the other checks how a server name changes the text.
 */
#include "ui/activation_dialog.h"

#include <gtest/gtest.h>

namespace nv::screens {
namespace {

// The value 7 stands outside the enum and must read like Choose, so a mode the switch does not
// know still gives a usable card.
TEST(ActivationDialogTextsTest, EachModeHasItsFieldsAndButtons) {
    struct Case {
        ActivationMode mode;
        std::vector<std::int32_t> fields;
        bool rule;
        std::wstring primary, busy;
    } cases[] = {
        {ActivationMode::Choose, {27, 28}, true, L"Choose and activate", L"Activating the core..."},
        {ActivationMode::Activate, {27}, false, L"Activate", L"Activating the core..."},
        {ActivationMode::Change, {27, 28, 29}, true, L"Change", L"Sealing the keys again..."},
        {ActivationMode::MoveToChip, {27}, false, L"Move the keys", L"Moving the keys to the chip..."},
        {static_cast<ActivationMode>(7), {27, 28}, true, L"Choose and activate", L"Activating the core..."},
    };
    for (const Case& c : cases) {
        const ActivationTexts t = ActivationTextsFor(c.mode, L"");
        std::vector<std::int32_t> ids;
        for (const ActivationField& f : t.fields) {
            ids.push_back(f.id);
        }
        EXPECT_EQ(ids, c.fields) << t.title;
        EXPECT_EQ(t.ruleLine, c.rule) << t.title;
        EXPECT_EQ(t.primary, c.primary);
        EXPECT_EQ(t.busyLine, c.busy);
    }
    EXPECT_EQ(ActivationTextsFor(ActivationMode::Change, L"").fields[0].label,
              L"The activation password now");
    // One field, no rule line and no error: the text's height plus 230.
    const ActivationTexts activate = ActivationTextsFor(ActivationMode::Activate, L"");
    // 40 + 84 + 74 + 72 = 270. The two 99s are heights of a rule line and an error that are
    // absent, so they must not count.
    EXPECT_EQ(ActivationCardHeight(activate, 40, 99, false, 99), 270);
    // A shown error adds its own height and a gap of 12: 36 + 12 = 48.
    EXPECT_EQ(ActivationCardHeight(activate, 40, 99, true, 36), 270 + 48);
    // The 29 is the rule line's 17 plus its gap of 12.
    EXPECT_EQ(ActivationCardHeight(ActivationTextsFor(ActivationMode::Change, L""), 40, 17, false, 0),
              40 + 84 + 3 * 74 + 29 + 72);
}

TEST(ActivationDialogTextsTest, ALinuxServersCoreIsNamedAndThisComputerBecomesTheServer) {
    EXPECT_EQ(
        ActivationTextsFor(ActivationMode::Choose, L"srv1").text,
        L"The core on the Linux server srv1. The server has no TPM chip to hold the core's keys: choose an "
        L"activation password. It is asked at every start of the core and stored nowhere - if it is "
        L"forgotten, the core's keys and sign-ins are made again.");
    // This text starts with "This core", not "This computer", so only the prefix is added.
    EXPECT_EQ(
        ActivationTextsFor(ActivationMode::Activate, L"srv1").text,
        L"The core on the Linux server srv1. This core is locked: type its activation password to activate "
        L"it.");
    // The possessive must survive the replacement: "This computer's chip" turns into "The server's
    // chip".
    EXPECT_TRUE(ActivationTextsFor(ActivationMode::MoveToChip, L"srv1")
                    .text.starts_with(L"The core on the Linux server srv1. The server's chip (its TPM)"));
}

}  // namespace
}  // namespace nv::screens
