/*
 * Checks the generic card's wording and buttons, and the administrator-step note, without painting
 * anything. One model is carried through the first test and changed step by step, so a field set
 * for one dialog is still there for the next unless it is overwritten.
 */
#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include "ui/widgets.h"

namespace nv::screens {
namespace {

TEST(GenericDialogTest, TextsAndButtonsFollowTheModel) {
    ScreenModel model;
    model.version = L"1.0.17";
    model.dialog = Dialog::UpdateInstaller;
    model.dialogText = L"1.0.18";
    auto d = GenericDialogFor(model);
    // Stops the test before an empty optional would be dereferenced below.
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->title, L"Update the installer");
    EXPECT_EQ(d->text, L"Version 1.0.18 of the installer is available (this is 1.0.17). Update now?");
    EXPECT_EQ(d->primary, L"Update");
    EXPECT_EQ(d->second, L"Not now");

    model.dialog = Dialog::RemoveProduct;
    model.dialogSubject = L"Norvale Desk";
    // Has to be cleared: the 1.0.18 left from the step above would otherwise be appended to the
    // question.
    model.dialogText = L"";
    d = GenericDialogFor(model);
    EXPECT_EQ(d->text, L"Remove Norvale Desk from this computer? Its own data is kept.");
    EXPECT_EQ(d->primaryStyle, ButtonDanger);
    model.dialogText = L"It is running and will be closed.";
    EXPECT_EQ(
        GenericDialogFor(model)->text,
        L"Remove Norvale Desk from this computer? Its own data is kept. It is running and will be closed.");

    model.dialog = Dialog::MissingComponent;
    model.dialogText = L"Visual C++ runtime";
    model.dialogLink = L"https://publisher.example/runtime";
    d = GenericDialogFor(model);
    EXPECT_EQ(d->title, L"Needs Visual C++ runtime");
    EXPECT_TRUE(d->linkPressable);
    EXPECT_EQ(d->link, L"https://publisher.example/runtime");

    // The address from the previous step is still in the model, so only the choice of dialog makes
    // the link unpressable.
    model.dialog = Dialog::OpenPage;
    d = GenericDialogFor(model);
    EXPECT_FALSE(d->linkPressable);
    EXPECT_EQ(d->primary, L"Copy");

    model.dialog = Dialog::NotStarted;
    model.dialogSubject = L"Norvale Core";
    EXPECT_EQ(GenericDialogFor(model)->title, L"Norvale Core was not started");
    EXPECT_EQ(GenericDialogFor(model)->primary, L"OK");
    // Nothing else changes between the two calls, so the label can only come from this flag.
    model.dialogRepair = true;
    EXPECT_EQ(GenericDialogFor(model)->primary, L"Repair");

    // Dialogs outside the generic set must give no card, and so must 14, a value GenericDialogFor
    // does not know. The number is printed to show which one failed.
    for (Dialog other : {Dialog::None, Dialog::ActivationPassword, Dialog::ConfirmOlderVersion,
                         Dialog::CoreSignIn, static_cast<Dialog>(14)}) {
        model.dialog = other;
        EXPECT_FALSE(GenericDialogFor(model).has_value()) << static_cast<int>(other);
    }
}

TEST(GenericDialogTest, TheAdministratorStepNoteNamesTheOlderVersionOnlyForItsQuestion) {
    EXPECT_EQ(AdminStepNote(Dialog::ConfirmOlderVersion),
              L"The installer's administrator step: only Install here puts the older version in place.");
    // Neither value has a branch of its own in AdminStepNote; both take the final return.
    for (Dialog d : {Dialog::None, Dialog::ActivationPassword}) {
        EXPECT_EQ(AdminStepNote(d),
                  L"The installer's administrator step: the password goes from this window to the core, and "
                  L"nowhere "
                  L"else.");
    }
}

}  // namespace
}  // namespace nv::screens
