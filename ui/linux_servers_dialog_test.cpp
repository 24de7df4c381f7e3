/*
 * Checks the dialog's words without a window: a model is filled by hand and passed to the text
 * functions, and the labels and sentences that come back are compared. Form builds the start form
 * of a given kind, and a test may then move the same model from view to view. Long page texts are
 * searched for a telling phrase or compared at their end, so other wording in them may change.
 */
#include "ui/linux_servers_dialog.h"

#include <gtest/gtest.h>

namespace nv::screens {
namespace {

// Key login, form note, sudo rule and core version stay at their defaults, which the tests take as
// unset, so a test sets just what it is about.
ScreenModel Form(std::int32_t kind) {
    ScreenModel model;
    model.dialog = Dialog::LinuxServers;
    model.linuxView = 1;
    model.linuxFormKind = kind;
    model.serverHost = L"srv.example.com";
    model.serverPort = L"22";
    model.serverUser = L"ops";
    return model;
}

TEST(LinuxServersPageTest, TheServerTextLeavesOutPort22AndFillsUserBeforeHost) {
    ScreenModel model = Form(0);
    for (const wchar_t* port : {L"22", L""}) {
        model.serverPort = port;
        EXPECT_EQ(LinuxServerText(model), L"srv.example.com");
    }
    model.serverPort = L"2222";
    EXPECT_EQ(LinuxServerText(model), L"srv.example.com:2222");
    // A user that looks like a placeholder is not filled again by its own pass.
    model.serverUser = L"{user}";
    // The user pass replaces both {user} with the text {user} and steps over each; the host pass
    // then turns {host} into h.
    EXPECT_EQ(FillUserAndHost(model, L"h", "{user}@{host} {user}"), L"{user}@h {user}");
}

TEST(LinuxServersPageTest, FormsNameTheirButtonsAndTheKeyNote) {
    ScreenModel install = Form(0);
    LinuxPage page = LinuxPageFor(install);
    EXPECT_EQ(page.primary, L"Install");
    EXPECT_FALSE(page.primaryEnabled) << "no Linux core in the list";
    EXPECT_EQ(page.second, L"Cancel");
    EXPECT_NE(page.text.find(L"The password is asked only the first time"), std::wstring::npos);
    install.linuxCoreVersion = L"Brenvik Core 2.4.1 for linux-x64";
    install.linuxFormBack = true;
    page = LinuxPageFor(install);
    EXPECT_TRUE(page.primaryEnabled);
    EXPECT_EQ(page.second, L"Back");

    ScreenModel remove = Form(2);
    remove.linuxKeyLogsIn = true;
    remove.linuxFormNote = L"It is also removed from your Norvale account.";
    page = LinuxPageFor(remove);
    EXPECT_TRUE(page.primaryDanger);
    EXPECT_EQ(page.title, L"Remove the core from srv.example.com");
    // Comparing the end of the text fixes the order of the three sentences, not just their
    // presence.
    const std::wstring tail =
        L"It is also removed from your Norvale account. This computer's ssh key is taken off the server too. "
        L"This computer's ssh key logs in to ops@srv.example.com: no password is needed.";
    // Without this check the unsigned subtraction below would wrap on a shorter text and substr
    // would throw.
    ASSERT_GE(page.text.size(), tail.size());
    EXPECT_EQ(page.text.substr(page.text.size() - tail.size()), tail);

    EXPECT_EQ(LinuxPageFor(Form(1)).primary, L"Connect");
    EXPECT_EQ(LinuxPageFor(Form(3)).title, L"Data door on srv.example.com");
}

TEST(LinuxServersPageTest, ProgressResultAndPasswordPages) {
    ScreenModel model = Form(3);
    model.serverPort = L"2222";
    model.linuxView = 3;
    LinuxPage page = LinuxPageFor(model);
    EXPECT_EQ(page.title, L"Setting the data door on srv.example.com:2222");
    // A running job can only be cancelled, so there is no main button.
    EXPECT_TRUE(page.primary.empty());
    EXPECT_EQ(page.second, L"Cancel");

    model.linuxView = 4;
    // linuxResultOk is still unset here, so a cancelled job gets the failure page.
    model.linuxResultText = L"Cancelled.";
    page = LinuxPageFor(model);
    EXPECT_TRUE(page.titleIsError);
    EXPECT_EQ(page.title, L"It did not work");
    EXPECT_EQ(page.second, L"Back");
    model.linuxResultOk = true;
    model.linuxFormKind = 0;
    page = LinuxPageFor(model);
    EXPECT_EQ(page.title, L"The core is on srv.example.com:2222");
    // LinuxPageFor starts from a new page on each call, so no Back is left over from the failure
    // above.
    EXPECT_TRUE(page.second.empty());

    model.linuxView = 5;
    model.linuxPasswordKind = 2;
    page = LinuxPageFor(model);
    EXPECT_EQ(page.title, L"The password of ops on srv.example.com:2222");
    EXPECT_NE(page.text.find(L"sudo on srv.example.com:2222 asks for the password of ops"),
              std::wstring::npos);
}

// The sudo rule is left on the server only when the user chose it in the form, and the texts say
// what happens either way.
TEST(LinuxServersPageTest, TheSudoRuleIsOfferedWhereAJobMayLeaveItAndTheTextsFollowTheChoice) {
    for (std::int32_t kind : {0, 1, 3})
        EXPECT_TRUE(LinuxFormOffersSudoRule(Form(kind))) << kind;
    EXPECT_FALSE(LinuxFormOffersSudoRule(Form(2))) << "a removal takes the rule off";
    ScreenModel list = Form(0);
    // Kind 0 would allow the rule, but the list is in view and the choice belongs to the form.
    list.linuxView = 0;
    EXPECT_FALSE(LinuxFormOffersSudoRule(list));
    EXPECT_NE(LinuxPageFor(Form(1)).text.find(L"a sudo rule for the Norvale script if you choose it below"),
              std::wstring::npos);

    ScreenModel sudo = Form(1);
    sudo.linuxView = 5;
    sudo.linuxPasswordKind = 2;
    // The two phrases belong to different branches: one is looked for and the other ruled out,
    // before and after the rule is chosen.
    const std::wstring again = L"so it is asked again next time (no sudo rule was chosen)";
    const std::wstring ruleSet = L"The installer then sets up a sudo rule for its own script";
    EXPECT_NE(LinuxPageFor(sudo).text.find(again), std::wstring::npos);
    EXPECT_EQ(LinuxPageFor(sudo).text.find(ruleSet), std::wstring::npos);
    sudo.linuxKeepSudoRule = true;
    EXPECT_NE(LinuxPageFor(sudo).text.find(ruleSet), std::wstring::npos);
    EXPECT_EQ(LinuxPageFor(sudo).text.find(again), std::wstring::npos);
}

TEST(LinuxServersPageTest, TheUpdateActionFollowsTheSelectedRow) {
    ScreenModel model;
    // Rows run from 0 to 6 and only the last has a newer version, so 7 is one past the end and
    // must not be read.
    model.linuxRows.resize(7);
    model.linuxRows[6].newerVersion = L"2.5.0";
    EXPECT_EQ(LinuxUpdateLabel(model), L"Install again...");
    model.linuxSelected = 6;
    EXPECT_EQ(LinuxUpdateLabel(model), L"Update to 2.5.0...");
    model.linuxSelected = 7;
    EXPECT_EQ(LinuxUpdateLabel(model), L"Install again...");
}

}  // namespace
}  // namespace nv::screens
