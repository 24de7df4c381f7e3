/*
 * Paints the sign-in page in its different states without a window and checks it in two ways:
 * against stored images, and through the widget frame, which records the regions, fields and
 * laid-out texts of the latest paint. That frame is shared state, so it is emptied before each
 * paint and read before the next one. The card's height is checked apart, in measure passes.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "testing/canvas_fixture.h"
#include "testing/png_image.h"
#include "testing/screen_fixture.h"
#include "ui/card_page.h"
#include "ui/hit_regions.h"
#include "ui/press_ids.h"
#include "ui/sign_in_screen.h"

namespace nv::screens {
namespace {

class SignInScreenTest : public CanvasTest {
protected:
    HICON icon = test::ProgramIcon();

    // Paints the page and gives the ids of the regions and text fields drawn.
    void Paint(Canvas& page, const ScreenModel& model, const char* png) {
        Make(page, 1000, 640);
        // Emptied first, or regions of an earlier case would still be found. Recording is switched
        // on after that, since the reset would undo it, and before painting, which fills the
        // records.
        CurrentWidgetFrame() = WidgetFrame{};
        CurrentWidgetFrame().recordLayout = true;
        PaintSignIn(page, model, icon);
        test::ExpectSoundLayout(std::string("sign-in-") + png);
        EXPECT_TRUE(
            WritePngFile(ScreensFolder() + "sign-in-" + png + ".png", page.width, page.height, page.pixels));
    }
    static bool HasRegion(std::int32_t id) {
        return test::FindRegion(CurrentWidgetFrame().regions.Regions(), id) != nullptr;
    }
    // Text fields are looked up in a map of their own, not among the press regions.
    static bool HasField(std::int32_t id) { return CurrentWidgetFrame().fieldRects.count(id) != 0; }

    double CardHeight(const ScreenModel& model) {
        // The scope ends with the function, after the height is computed. The height does not
        // depend on the position, so (0, 0) will do, and the canvas needs no surface yet: the
        // first call in the height test comes before any Make.
        MeasureScope measure;
        return PaintSignInCard(page, model, 0, 0, icon);
    }
    Canvas page;
};

// With animation off and a fixed version text the page comes out the same on each run, which the
// comparison with stored images needs.
ScreenModel Base() {
    ScreenModel model;
    model.animate = false;
    model.version = L"1.0.17";
    return model;
}

TEST_F(SignInScreenTest, MainStatesDrawTheirFieldsAndButtons) {
    // The rows are filled by position, so a new member must be added at the same place in every
    // row. The last five flags are expectations; showPassword is input.
    struct Case {
        const char* png;
        SignInMode mode;
        std::wstring email, code, error, title, text;
        bool showPassword;
        bool email5, password6, code7, startOver, signIn;
    } cases[] = {
        {"empty", SignInMode::Password, L"", L"", L"", L"", L"", false, true, true, false, false, true},
        {"typing", SignInMode::Password, L"ana@norvale.example", L"", L"", L"", L"", true, true, true, false,
         false, true},
        {"error", SignInMode::Password, L"ana@norvale.example", L"",
         L"The e-mail or the password is not right.", L"", L"", false, true, true, false, false, true},
        {"code", SignInMode::Code, L"ana@norvale.example", L"123 456",
         L"Enter the code your authenticator app shows.", L"", L"", false, false, false, true, true, true},
        {"busy", SignInMode::Message, L"", L"", L"", L"Authorization...",
         L"Checking your e-mail and password.", false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.png);
        ScreenModel model = Base();
        model.signInMode = c.mode;
        model.email = c.email;
        model.signInCode = c.code;
        model.errorText = c.error;
        model.messageTitle = c.title;
        model.messageText = c.text;
        model.showPassword = c.showPassword;
        Paint(page, model, c.png);
        test::ExpectGolden(page, std::string("sign-in-") + c.png);
        EXPECT_EQ(HasField(PressId::EmailField), c.email5);
        EXPECT_EQ(HasField(PressId::PasswordField), c.password6);
        EXPECT_EQ(HasField(PressId::CodeField), c.code7);
        EXPECT_EQ(HasRegion(PressId::StartOver), c.startOver);
        EXPECT_EQ(HasRegion(PressId::SignIn), c.signIn);
        // The eye button exists exactly when the password field does, so that column serves both
        // checks.
        EXPECT_EQ(HasRegion(PressId::ShowPassword), c.password6);
        // Expected in the busy state too, where the card itself registers nothing.
        EXPECT_TRUE(HasRegion(PressId::Close));
    }
}

TEST_F(SignInScreenTest, CardGrowsWithTheErrorAndAMessageTakesAtLeast120) {
    ScreenModel model = Base();
    const double plain = CardHeight(model);
    // The 40 x's mark the text so that it can be found again after cutting. The 400 y's are a
    // single word far wider than the card, and the sentences added below make the error too tall
    // to fit.
    model.errorText = std::wstring(40, L'x') + L" " + std::wstring(400, L'y');
    for (int i = 0; i < 12; ++i) {
        model.errorText += L" The server said no to this request once more.";
    }
    const double long_ = CardHeight(model);
    EXPECT_GT(long_, plain + 40);
    // Measuring draws nothing and registers nothing.
    CurrentWidgetFrame() = WidgetFrame{};
    // A fresh page and an empty frame mean that any region or changed pixel found below comes from
    // the measure pass alone.
    Make(page, 1000, 640);
    const auto before = Snapshot(page);
    EXPECT_EQ(CardHeight(model), long_);
    EXPECT_TRUE(CurrentWidgetFrame().regions.Regions().empty());
    EXPECT_TRUE(ChangedArea(page, before).Empty());
    Paint(page, model, "long-error");
    // However long the error, the card keeps inside the page: the logo whole, the footer clear.
    EXPECT_LE(long_, kMaxCardContent);
    // The card plus 62 units is centred in the page's 640. The limits of 40 and 600 leave 560, so
    // the content may be 498 high at most: (640 - 560) / 2 is exactly 40.
    const double top = std::floor((640 - (long_ + 62)) / 2);
    EXPECT_GE(top, 40);
    EXPECT_LE(top + long_ + 62, 600);
    bool cut = false;
    // Recorded texts hold what was really drawn, so the error is recognised by its first 40
    // characters and must end in the ellipsis character. Shorter texts simply compare unequal.
    for (const LaidOut& item : CurrentWidgetFrame().laidOut) {
        cut = cut || (item.kind == LaidOut::Text && item.text.size() > 1 && item.text.back() == L'\u2026' &&
                      item.text.substr(0, 40) == std::wstring(40, L'x'));
    }
    EXPECT_TRUE(cut) << "the error ends in an ellipsis";

    ScreenModel message = Base();
    message.signInMode = SignInMode::Message;
    // Title and text are empty here, so the stack stays below the minimum and exactly 120 comes
    // back.
    EXPECT_EQ(CardHeight(message), 120);
}

}  // namespace
}  // namespace nv::screens
