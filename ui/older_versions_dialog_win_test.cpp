/*
 * Checks the two older-version dialogs by painting whole frames and by reading their text
 * functions directly. Each frame goes through the registered painters, is compared with a golden
 * image and yields its hit regions, which the tests use to check positions and to tell enabled
 * buttons from disabled ones. The models are built by hand, so every expected label and coordinate
 * follows from values in the test.
 */
#include <windows.h>

#include "ui/older_versions_dialog.h"

#include <gtest/gtest.h>

#include "testing/canvas_fixture.h"
#include "testing/png_image.h"
#include "testing/screen_fixture.h"
#include "ui/dialog_host_win.h"
#include "ui/hit_regions.h"
#include "ui/press_ids.h"

namespace nv::screens {
namespace {

class OlderVersionsDialogTest : public CanvasTest {
protected:
    // The base fixture is set up first; the painters must be registered before a frame is painted,
    // because Paint reaches the dialogs through the page and not by calling them.
    void SetUp() override {
        CanvasTest::SetUp();
        InstallOlderVersionsDialogs();
    }
    // The regions of one frame of the dialog over the administrator-step page, written to a PNG and
    // compared with its golden image.
    std::vector<HitRegion> Paint(const ScreenModel& model, const char* picture) {
        Canvas canvas;
        Make(canvas, 1000, 640);
        // A test may paint several frames, and its checks for a missing region hold only if the
        // regions of the previous frame are gone, so each frame is begun anew.
        CurrentWidgetFrame().BeginPaint();
        PaintAdminStep(canvas, model, test::ProgramIcon());
        WritePngFile(ScreensFolder() + picture, canvas.width, canvas.height, canvas.pixels);
        const std::string name = picture;
        // Drops the four characters of ".png", so the picture name must end in an extension of
        // that length: "dialog-older-versions.png" is compared as "dialog-older-versions".
        test::ExpectGolden(canvas, name.substr(0, name.size() - 4));
        return CurrentWidgetFrame().regions.Regions();
    }
    // Builds versions downwards from 2.9.0 and selects the first, or nothing (-1) when the list is
    // empty. Keep releases at nine or fewer: the ninth is 2.1.0 with month 01, and a tenth would
    // get month 00.
    static ScreenModel Listing(int releases) {
        ScreenModel model;
        model.screen = Screen::AdminStep;
        model.animate = false;
        model.dialog = Dialog::OlderVersions;
        model.dialogSubject = L"Norvale Desk";
        for (int i = 0; i < releases; ++i) {
            model.versionRows.push_back(
                {L"2." + std::to_wstring(9 - i) + L".0",
                 L"released 2026-0" + std::to_wstring(9 - i) + L"-01 \u00b7 older than 3.0"});
        }
        model.versionSelected = releases > 0 ? 0 : -1;
        return model;
    }
    static const HitRegion* Find(const std::vector<HitRegion>& regions, std::int32_t id) {
        return test::FindRegion(regions, id);
    }
};

TEST_F(OlderVersionsDialogTest, RowsSelectionAndThePrimaryButton) {
    // Nine releases: six rows are drawn, each 44 units below the last.
    ScreenModel model = Listing(9);
    // Index 2 is the third row, 2.(9 - 2).0, which is where the label "Install 2.7.0" expected
    // below comes from.
    model.versionSelected = 2;
    model.versionFloor = L"2.1.0";
    auto regions = Paint(model, "dialog-older-versions.png");
    for (int i = 0; i < 6; ++i) {
        const HitRegion* row = Find(regions, PressId::VersionRowBase + i);
        ASSERT_NE(row, nullptr) << i;
        EXPECT_EQ(row->rect.left, 268);
        EXPECT_EQ(row->rect.right, 268 + 464);
        EXPECT_EQ(row->rect.bottom - row->rect.top, 42);
        // The first row has no predecessor to measure the pitch from.
        if (i > 0) {
            EXPECT_EQ(row->rect.top - Find(regions, PressId::VersionRowBase + i - 1)->rect.top, 44);
        }
    }
    // The model holds nine rows, so a missing seventh region shows that the cap applies to presses
    // as well as to drawing.
    EXPECT_EQ(Find(regions, PressId::VersionRowBase + 6), nullptr);
    const HitRegion* primary = Find(regions, PressId::DialogPrimary);
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->rect.right, 732);
    EXPECT_EQ(OlderVersionsPrimaryLabel(model), L"Install 2.7.0");
    const HitRegion* cancel = Find(regions, PressId::DialogSecond);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->rect.right, primary->rect.left - 10);
    EXPECT_EQ(cancel->rect.right - cancel->rect.left, 90);
    EXPECT_EQ(
        OlderVersionsText(model),
        L"Choose a version of Norvale Desk for this computer. An older version lacks the fixes made since, "
        L"security fixes among them: go back only when the version you have does not work for you, and "
        L"update again when you can. Versions below 2.1.0 are not offered: Norvale no longer allows them.");

    // No selection: "Install", disabled (no region).
    model.versionSelected = -1;
    // Assigning to regions ends the use of the row, primary and cancel pointers found above, so
    // the buttons are looked up again.
    regions = Paint(model, "dialog-older-versions-none-selected.png");
    EXPECT_EQ(OlderVersionsPrimaryLabel(model), L"Install");
    EXPECT_EQ(Find(regions, PressId::DialogPrimary), nullptr);
    EXPECT_NE(Find(regions, PressId::DialogSecond), nullptr);
}

TEST_F(OlderVersionsDialogTest, LoadingErrorAndServerTexts) {
    // Loading with a list present: no rows, "Install" disabled.
    ScreenModel model = Listing(3);
    model.versionsLoading = true;
    auto regions = Paint(model, "dialog-older-versions-loading.png");
    EXPECT_EQ(Find(regions, PressId::VersionRowBase), nullptr);
    EXPECT_EQ(Find(regions, PressId::DialogPrimary), nullptr);
    EXPECT_EQ(OlderVersionsPrimaryLabel(model), L"Install");

    // An error line makes the card taller than the same card without it.
    ScreenModel plain = Listing(0);
    // The rectangle is read within the same expression because the vector returned by Paint lives
    // only until its end.
    const int plainTop =
        Find(Paint(plain, "dialog-older-versions-empty.png"), PressId::DialogSecond)->rect.top;
    plain.dialogError =
        L"No other version can be installed: the server lists none at or above the lowest version Norvale "
        L"allows.";
    const int errorTop =
        Find(Paint(plain, "dialog-older-versions-error.png"), PressId::DialogSecond)->rect.top;
    // The card is centred, so extra height moves its top up by half and its buttons down by half:
    // 40 more units put them 20 lower.
    EXPECT_GT(errorTop, plainTop);

    // No floor is set here, so the sentence about versions not offered must be absent.
    ScreenModel server = Listing(2);
    server.versionServer = L"ops@10.0.0.5:22";
    Paint(server, "dialog-older-versions-server.png");
    EXPECT_NE(OlderVersionsText(server).find(L"for the Linux server ops@10.0.0.5:22."), std::wstring::npos);
    EXPECT_EQ(OlderVersionsText(server).find(L"Versions below"), std::wstring::npos);
}

TEST_F(OlderVersionsDialogTest, TheQuestionOffersCancelFirst) {
    // No version rows are filled in: the confirmation card reads only the three older* fields for
    // its question.
    ScreenModel model;
    model.screen = Screen::AdminStep;
    model.animate = false;
    model.dialog = Dialog::ConfirmOlderVersion;
    model.olderProduct = L"brenvik.core";
    model.olderVersion = L"4.1.0";
    model.olderInstalled = L"4.2.3";
    const auto regions = Paint(model, "dialog-confirm-older-version.png");
    EXPECT_EQ(ConfirmOlderQuestion(model), L"Install brenvik.core 4.1.0 in place of the installed 4.2.3?");
    const HitRegion* install = Find(regions, PressId::InstallOlder);
    const HitRegion* cancel = Find(regions, PressId::DialogSecond);
    ASSERT_NE(install, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(install->rect.left, 612);
    EXPECT_EQ(cancel->rect.left, 492);
    EXPECT_EQ(install->rect.right - install->rect.left, 110);
    // Install has its own id on this card, so a press on it cannot be taken for the list card's
    // primary button.
    EXPECT_EQ(Find(regions, PressId::DialogPrimary), nullptr);
}

}  // namespace
}  // namespace nv::screens
