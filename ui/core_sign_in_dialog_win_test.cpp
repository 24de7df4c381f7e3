// The core sign-in dialog painted over the products screen in its main phases, kept as pictures.
#include <windows.h>

#include <gtest/gtest.h>

#include "testing/canvas_fixture.h"
#include "testing/screen_fixture.h"
#include "ui/core_sign_in_dialog.h"
#include "ui/hit_regions.h"
#include "ui/press_ids.h"
#include "ui/products_screen.h"

namespace nv::screens {
namespace {

// Runs the dialog over the products screen and checks both its picture and the regions its buttons
// registered.
class CoreSignInDialogTest : public test::ScreenTest {
protected:
    CoreSignInDialogTest() : ScreenTest(InstallProductsScreen) {}
    // Starts from the still products model, so each test sets only the sign-in fields that its
    // phase reads.
    static ScreenModel Model(std::int32_t phase) {
        ScreenModel model = StillModel(Screen::Products);
        model.dialog = Dialog::CoreSignIn;
        model.coreSignInPhase = phase;
        model.coreSignInSubject = L"The core on this computer";
        return model;
    }
    // The same prefixed name goes to the painting step and to the picture comparison, so it must
    // be unique for each case.
    void Paint(const ScreenModel& model, const std::string& name) {
        PaintKeepingRegions(model, "core-sign-in-" + name);
        test::ExpectGolden(page, "core-sign-in-" + name);
    }
};

// Finds the buttons by press id after each painting, as the set of buttons changes with the phase.
TEST_F(CoreSignInDialogTest, MainPhasesArePaintedWithTheirButtons) {
    Paint(Model(0), "asking");
    ASSERT_NE(Find(PressId::DialogSecond), nullptr);
    // Asking offers only "Close", which uses the second id, so the primary one must be absent.
    EXPECT_EQ(Find(PressId::DialogPrimary), nullptr);

    ScreenModel waiting = Model(1);
    waiting.coreSignInSeconds = 15;
    Paint(waiting, "waiting");
    ASSERT_NE(Find(PressId::DialogSecond), nullptr);

    ScreenModel again = Model(2);
    again.coreSignInText = L"The core did not connect to Norvale. Start the core, then press Sign in.";
    Paint(again, "try-again");
    const HitRegion* signIn = Find(PressId::DialogPrimary);
    const HitRegion* close = Find(PressId::DialogSecond);
    ASSERT_TRUE(signIn && close);
    // "Close" ends at 592 and "Sign in" starts at 602 in page units, so their regions must not
    // touch.
    EXPECT_LT(close->rect.right, signIn->rect.left);

    // coreSignInOk stays false here, which gives the title the error colour; the next model sets
    // it and gets the heading colour.
    ScreenModel failed = Model(3);
    failed.coreSignInText = L"This core is another person's: only its owner signs it in or out.";
    Paint(failed, "refused");
    ScreenModel done = Model(3);
    done.coreSignInOk = true;
    // An overlong subject: it is drawn with TextEllipsis in a box one line high and 424 wide, so
    // it must not make the card taller.
    done.coreSignInSubject =
        L"The core on a-very-long-server-name.example.internal.norvale.example.org.as.it.is";
    done.coreSignInText = L"The core on srv1 is signed in to your Norvale account.";
    Paint(done, "signed-in");
    ASSERT_NE(Find(PressId::DialogPrimary), nullptr);
}

}  // namespace
}  // namespace nv::screens
