/*
 * Paints dialogs over the administrator-step page and over the products screen, then checks where
 * the press regions lie and how the pictures look. The region tests build a model, paint it on a
 * 1000 by 640 canvas and read the region list of the process-wide widget frame, whose order
 * decides which region a press reaches. The table-driven test gives each generic dialog its texts
 * and compares the painted page with a golden image. Because the frame is shared, a hit test
 * answers for the latest paint.
 */
#include <windows.h>

#include "ui/dialog_host_win.h"

#include <gtest/gtest.h>

#include "testing/canvas_fixture.h"
#include "testing/png_image.h"
#include "testing/screen_fixture.h"
#include "ui/hit_regions.h"
#include "ui/press_ids.h"
#include "ui/products_screen.h"

namespace nv::screens {
namespace {

class DialogHostTest : public CanvasTest {
protected:
    // The regions of one painted frame.
    std::vector<HitRegion> Paint(const ScreenModel& model, const char* picture = nullptr) {
        Canvas canvas;
        Make(canvas, 1000, 640);
        // Has to come before the painter: the frame outlives this call, and regions left from an
        // earlier paint would spoil the counts the tests make.
        CurrentWidgetFrame().BeginPaint();
        PaintAdminStep(canvas, model, test::ProgramIcon());
        if (picture != nullptr) {
            WritePngFile(ScreensFolder() + picture, canvas.width, canvas.height, canvas.pixels);
        }
        // Returned by value, so a test can still compare the first frame's regions after it has
        // painted a second one.
        return CurrentWidgetFrame().regions.Regions();
    }
    // Subject, text and link are filled whichever dialog is asked for, so a test changes just the
    // field it is about.
    static ScreenModel Model(Dialog dialog) {
        ScreenModel model;
        model.screen = Screen::AdminStep;
        model.animate = false;
        model.dialog = dialog;
        model.dialogSubject = L"Norvale Desk";
        model.dialogText = L"Visual C++ runtime";
        model.dialogLink = L"https://publisher.example/runtime";
        return model;
    }
};

TEST_F(DialogHostTest, TheCardsRegionsLieOverTheCatchAllPage) {
    const auto regions = Paint(Model(Dialog::MissingComponent), "dialog-missing-component.png");
    ASSERT_EQ(regions.size(), 5u);
    EXPECT_EQ(regions[0].id, PressId::Close);
    EXPECT_EQ(regions[1], (HitRegion{PressId::DialogPage, {0, 0, 1000, 640}}));
    EXPECT_EQ(regions[2].id, PressId::DialogLink);
    EXPECT_EQ(regions[3].id, PressId::DialogPrimary);
    EXPECT_EQ(regions[4].id, PressId::DialogSecond);
    // The content runs from 308 to 692, which is 384 units wide.
    EXPECT_EQ(regions[3].rect.right, 692);                        // the buttons end at the content edge
    EXPECT_EQ(regions[4].rect.right, regions[3].rect.left - 10);  // the second 10 units to its left
    EXPECT_GE(regions[3].rect.right - regions[3].rect.left, 110);
    EXPECT_GE(regions[4].rect.right - regions[4].rect.left, 90);
    EXPECT_EQ(regions[3].rect.bottom - regions[3].rect.top, 36);
    // Reads the frame just painted, so it must stand before the next Paint. The catch-all was
    // added after the close button's region, and the later region wins where two overlap.
    EXPECT_EQ(HitTest(100, 100), PressId::DialogPage);  // outside the card nothing below is pressed

    // Without an address the card has no link and stands 34 units lower, centred.
    ScreenModel noLink = Model(Dialog::MissingComponent);
    noLink.dialogLink.clear();
    const auto plain = Paint(noLink);
    ASSERT_EQ(plain.size(), 4u);
    EXPECT_EQ(plain[2].id, PressId::DialogPrimary);
    EXPECT_EQ(plain[2].rect.top, regions[3].rect.top - 17);  // half of 34 above, half below
}

TEST_F(DialogHostTest, ALongAddressIsCutAtTheContentWidthAndAnAddressToCopyIsNoLink) {
    ScreenModel model = Model(Dialog::MissingComponent);
    // These 146 characters are far wider than the content, so the region must stop at its right
    // edge instead of following the text.
    model.dialogLink = L"https://publisher.example/" + std::wstring(120, L'a');
    const auto regions = Paint(model);
    ASSERT_EQ(regions[2].id, PressId::DialogLink);
    EXPECT_EQ(regions[2].rect.left, 308);
    EXPECT_EQ(regions[2].rect.right, 308 + 384);

    // The link stays in the model, so the missing DialogLink region comes from linkPressable being
    // false for this dialog, not from an empty address.
    model.dialog = Dialog::OpenPage;
    for (const HitRegion& region : Paint(model, "dialog-open-page.png")) {
        EXPECT_NE(region.id, PressId::DialogLink);
    }
}

TEST_F(DialogHostTest, AnUnknownDialogOnlyDimsAndCatches) {
    Canvas bare;
    Make(bare, 1000, 640);
    // GenericDialogFor has no case for 14 and returns nothing, which leaves the page's close
    // button and the catch-all.
    ScreenModel model = Model(static_cast<Dialog>(14));
    const auto regions = Paint(model, "dialog-unknown.png");
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[1].id, PressId::DialogPage);
    Paint(Model(Dialog::RemoveProduct), "dialog-remove-product.png");
    Paint(Model(Dialog::None), "admin-step.png");
}

// The six generic dialogs over the products screen, as a user meets them, each against its golden
// image, with the two buttons every one of them offers.
class GenericDialogPictureTest : public test::ScreenTest {
protected:
    GenericDialogPictureTest() : ScreenTest(InstallProductsScreen) {}
};

TEST_F(GenericDialogPictureTest, EachGenericDialogMatchesItsPicture) {
    struct Case {
        const char* name;
        Dialog dialog;
        std::wstring subject, text, link;
        bool repair;
    } cases[] = {
        {"update-installer", Dialog::UpdateInstaller, L"", L"1.0.18", L"", false},
        {"remove-product", Dialog::RemoveProduct, L"Norvale Desk", L"It is running and will be closed.", L"",
         false},
        {"leave-while-busy", Dialog::LeaveWhileBusy, L"", L"", L"", false},
        {"missing-component", Dialog::MissingComponent, L"Norvale Desk", L"Visual C++ runtime",
         L"https://publisher.example/runtime", false},
        {"not-started", Dialog::NotStarted, L"Norvale Core",
         L"Its files are not all in place. Repair puts them back from the kept package.", L"", true},
        {"open-page", Dialog::OpenPage, L"", L"The browser did not open. Copy the address:",
         L"https://norvale.example/account/devices", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model for each case keeps the link or the repair flag of one dialog out of the
        // next.
        ScreenModel model = StillModel(Screen::Products);
        model.signedIn = true;
        model.accountText = L"ana@norvale.example";
        model.statusText = L"Ready.";
        model.dialog = c.dialog;
        model.dialogSubject = c.subject;
        model.dialogText = c.text;
        model.dialogLink = c.link;
        model.dialogRepair = c.repair;
        const std::string picture = std::string("dialog-generic-") + c.name;
        PaintKeepingRegions(model, picture);
        test::ExpectGolden(page, picture);
        EXPECT_NE(Find(PressId::DialogPrimary), nullptr);
        EXPECT_NE(Find(PressId::DialogSecond), nullptr);
    }
}

}  // namespace
}  // namespace nv::screens
