/*
 * Paints the activation card for real over the administrator-step page and checks both the picture
 * and the frame's data. The fixture builds a model, paints it and hands back the hit regions,
 * while the field rectangles are read from the current widget frame. One test compares the main
 * states with golden pictures, the other follows the layout as an error grows and the card turns
 * busy.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "testing/canvas_fixture.h"
#include "testing/png_image.h"
#include "testing/screen_fixture.h"
#include "ui/activation_dialog.h"
#include "ui/dialog_host_win.h"
#include "ui/hit_regions.h"
#include "ui/press_ids.h"

namespace nv::screens {
namespace {

class ActivationDialogTest : public CanvasTest {
protected:
    // Paints the dialog over the administrator-step page and gives the frame's regions.
    std::vector<HitRegion> Paint(const ScreenModel& model, const std::string& picture = "") {
        Make(canvas, 1000, 640);
        // The widget frame is shared state: without a fresh one, regions and field rectangles of
        // an earlier paint could still be there and satisfy a check.
        CurrentWidgetFrame() = WidgetFrame{};
        PaintAdminStep(canvas, model, test::ProgramIcon());
        if (!picture.empty()) {
            EXPECT_TRUE(WritePngFile(ScreensFolder() + "activation-" + picture + ".png", canvas.width,
                                     canvas.height, canvas.pixels));
        }
        return CurrentWidgetFrame().regions.Regions();
    }
    static const HitRegion* Find(const std::vector<HitRegion>& regions, std::int32_t id) {
        return test::FindRegion(regions, id);
    }
    // Reads the latest paint's frame, so it must be called after Paint and before the next one.
    static std::vector<std::int32_t> Fields() {
        std::vector<std::int32_t> ids;
        for (const auto& [id, rect] : CurrentWidgetFrame().fieldRects) {
            ids.push_back(id);
        }
        return ids;
    }
    // A model with the card open and animation off; the tests then set only the server, error or
    // busy state they are about.
    static ScreenModel Model(ActivationMode mode) {
        ScreenModel model;
        model.screen = Screen::AdminStep;
        model.animate = false;
        model.dialog = Dialog::ActivationPassword;
        model.activationMode = mode;
        return model;
    }
    Canvas canvas;
};

TEST_F(ActivationDialogTest, MainStatesOfEachMode) {
    struct Case {
        const char* picture;
        ActivationMode mode;
        std::wstring server, error;
        bool busy;
        std::vector<std::int32_t> fields;
    } cases[] = {
        {"choose", ActivationMode::Choose, L"", L"", false, {27, 28}},
        {"activate", ActivationMode::Activate, L"", L"", false, {27}},
        {"activate-error",
         ActivationMode::Activate,
         L"",
         L"The activation password is not right.",
         false,
         {27}},
        {"change", ActivationMode::Change, L"", L"", false, {27, 28, 29}},
        {"change-busy", ActivationMode::Change, L"", L"", true, {27, 28, 29}},
        {"move-to-chip", ActivationMode::MoveToChip, L"", L"", false, {27}},
        {"choose-server",
         ActivationMode::Choose,
         L"srv1.example.net",
         L"The two passwords are not the same.",
         false,
         {27, 28}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        ScreenModel model = Model(c.mode);
        model.activationServer = c.server;
        model.dialogError = c.error;
        model.dialogBusy = c.busy;
        // A fixed time keeps the golden pictures repeatable, since the busy bar's length is
        // computed from it even with animation off.
        model.time = 1.2;
        const auto regions = Paint(model, c.picture);
        test::ExpectGolden(canvas, std::string("activation-") + c.picture);
        EXPECT_EQ(Fields(), c.fields);
        const HitRegion* primary = Find(regions, PressId::DialogPrimary);
        const HitRegion* cancel = Find(regions, PressId::DialogSecond);
        // Busy: the primary button is drawn disabled (no region) and there is no Cancel.
        ASSERT_EQ(primary != nullptr, !c.busy);
        // These are ASSERTs because the block below uses both pointers after testing only the
        // primary one.
        ASSERT_EQ(cancel != nullptr, !c.busy);
        if (primary != nullptr) {
            EXPECT_EQ(primary->rect.right, 707);
            EXPECT_GE(primary->rect.right - primary->rect.left, 110);
            EXPECT_EQ(cancel->rect.right - cancel->rect.left, 90);
            // Cancel is 90 wide and starts 100 to the left of the primary button, which leaves a
            // gap of 10.
            EXPECT_EQ(cancel->rect.left, primary->rect.left - 100);
        }
        // Every field's EDIT lies inside the content's width, the fields 74 units apart.
        std::int32_t lastTop = -1;
        for (const auto& [id, rect] : CurrentWidgetFrame().fieldRects) {
            EXPECT_GT(rect.left, 293) << id;
            EXPECT_LE(rect.right, 707) << id;
            if (lastTop >= 0) {
                EXPECT_EQ(rect.top - lastTop, 74) << id;
            }
            lastTop = rect.top;
        }
    }
}

TEST_F(ActivationDialogTest, AnErrorPushesTheButtonsDownAndTheCardStaysCentred) {
    ScreenModel model = Model(ActivationMode::Activate);
    const auto plain = Paint(model);
    const HitRegion* before = Find(plain, PressId::DialogPrimary);
    ASSERT_NE(before, nullptr);
    // Copied as a number, as is the field's top, because the next Paint replaces the widget frame
    // that holds the field rectangles.
    const std::int32_t plainTop = before->rect.top;
    const std::int32_t plainField = CurrentWidgetFrame().fieldRects.at(27).top;

    model.dialogError = L"The core did not answer the attach within 10 seconds. ";
    // Four repeats make the message wrap over several lines, so the card grows clearly more than
    // rounding could explain.
    for (int i = 0; i < 4; ++i) {
        model.dialogError +=
            L"This program and the core are different builds. Update both in the installer. ";
    }
    const auto grown = Paint(model, "activate-long-error");
    const HitRegion* after = Find(grown, PressId::DialogPrimary);
    ASSERT_NE(after, nullptr);
    // The buttons move by only half of the added height, because the card is centred again: 100
    // units more put its top 50 higher and its buttons 50 lower.
    const std::int32_t growth = after->rect.top - plainTop;
    EXPECT_GT(growth, 40);
    // The card grows to both sides alike: the field moves up as far as the buttons move down.
    EXPECT_NEAR(plainField - CurrentWidgetFrame().fieldRects.at(27).top, growth, 1);

    // Busy: a click where Cancel was lands on the page's catch-all region.
    model.dialogBusy = true;
    // The error text is still set, so the layout is the grown one and the positions taken from it
    // remain valid.
    const auto busy = Paint(model);
    EXPECT_EQ(Find(busy, PressId::DialogSecond), nullptr);
    // Cancel spanned from 100 to 10 units left of the primary button, so 50 to the left is inside
    // its old place.
    EXPECT_EQ(HitTest(after->rect.left - 50, after->rect.top + 10), PressId::DialogPage);
}

}  // namespace
}  // namespace nv::screens
