/*
 * Paints the keep screen and checks it against golden images, through the regions recorded in the
 * process-wide widget frame, and by counting pixels. The fixture's Paint starts from a fresh
 * frame; Ids and RectOf then read what that paint registered, so they must follow a Paint in the
 * same test. CardHeight runs the card's code in a measure pass instead, and the last test ties the
 * two together by predicting from the heights how far a button moves.
 */
#include "ui/keep_screen.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "testing/canvas_fixture.h"
#include "testing/screen_fixture.h"
#include "ui/hit_regions.h"
#include "ui/press_ids.h"
#include "ui/widgets.h"

namespace nv::screens {
namespace {

ScreenModel Base() {
    ScreenModel model;
    model.screen = Screen::Keep;
    // Animation off and a fixed time keep the picture the same from run to run, which the golden
    // comparison needs.
    model.animate = false;
    model.time = 2.5;
    model.version = L"1.0.17";
    return model;
}

class KeepScreenTest : public test::ScreenTest {
protected:
    KeepScreenTest() : ScreenTest(InstallKeepScreen) {}
    void Paint(const ScreenModel& model, const std::string& name) {
        // BeginPaint leaves the hover, pressed and focus ids and the viewport in place, so the
        // whole frame is replaced to keep one case's state out of the next.
        CurrentWidgetFrame() = WidgetFrame{};
        EXPECT_TRUE(test::RenderScreen(page, model, "keep-" + name));
    }
    static std::vector<std::int32_t> Ids() {
        std::vector<std::int32_t> ids;
        for (const HitRegion& region : CurrentWidgetFrame().regions.Regions()) {
            ids.push_back(region.id);
        }
        // Sorting takes the paint order out of the comparison. A control registered twice still
        // shows, as the region list keeps repeated ids.
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    static DeviceRect RectOf(std::int32_t id) {
        const HitRegion* region = test::FindRegion(CurrentWidgetFrame().regions.Regions(), id);
        // A missing region gives an all-zero rectangle, so a test fails on its numbers instead of
        // following a null pointer.
        return region != nullptr ? region->rect : DeviceRect{};
    }
    double CardHeight(const ScreenModel& model) {
        // The measure flag has to hold while the card runs; the card does not touch its icon then,
        // so null will do.
        MeasureScope measure;
        return PaintKeepCard(page, model, 0, 0, nullptr);
    }
};

TEST_F(KeepScreenTest, MainStatesOfferTheSameChoicesAndButtons) {
    struct Case {
        std::string name;
        bool older;
        std::wstring keptVersion, error;
        bool desktop, autostart;
    };
    const Case cases[] = {
        {"fresh", false, L"", L"", true, true},
        {"older", true, L"1.0.16", L"", true, false},
        {"older-unknown-version", true, L"", L"", false, false},
        {"failed", false, L"",
         L"The installer could not be put in place (is another copy of it running?). Nothing was changed.",
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenModel model = Base();
        model.keptCopyOlder = c.older;
        model.keptCopyVersion = c.keptVersion;
        model.errorText = c.error;
        model.keepDesktopShortcut = c.desktop;
        model.keepStartWithWindows = c.autostart;
        Paint(model, c.name);
        test::ExpectGolden(page, "keep-" + c.name);
        // The Start-menu row is fixed: it has no region of its own.
        EXPECT_EQ(Ids(), (std::vector<std::int32_t>{PressId::Close, PressId::Keep, PressId::RunOnce,
                                                    PressId::KeepShortcut, PressId::KeepAutostart}));
        // The toggles sit at the card's right edge, one row apart, above the two buttons.
        const DeviceRect desktop = RectOf(PressId::KeepShortcut);
        const DeviceRect autostart = RectOf(PressId::KeepAutostart);
        const DeviceRect keep = RectOf(PressId::Keep);
        const DeviceRect runOnce = RectOf(PressId::RunOnce);
        // 304 is (1000 - 392) / 2, the left edge of content 392 wide centred on a page 1000 wide.
        // Device pixels equal logical units here, so the layout's numbers can be compared
        // directly.
        EXPECT_EQ(desktop.right, 304 + 392);
        EXPECT_EQ(autostart.top - desktop.top, 50);
        EXPECT_EQ(keep.top - autostart.top, 50 - 10 + 12);  // the rest of its row, then a gap
        EXPECT_EQ(runOnce.top - keep.top, 54);
        EXPECT_EQ(keep.right - keep.left, 392);
    }
}

TEST_F(KeepScreenTest, AnOlderKeptCopyChangesTitleTextAndButtonTogether) {
    ScreenModel model = Base();
    EXPECT_EQ(KeepTitle(model), L"Keep on this computer");
    EXPECT_EQ(
        KeepBody(model),
        L"Keep the installer where your Norvale programs are, so that it is always at hand to update them "
        L"and to start them. Nothing else on this computer is changed.");
    model.keptCopyOlder = true;
    model.keptCopyVersion = L"1.0.16";
    EXPECT_EQ(KeepTitle(model), L"Update the kept copy");
    EXPECT_EQ(
        KeepBody(model),
        L"An older installer (1.0.16) is kept on this computer. This one is 1.0.17: replace it, and keep "
        L"your choices below.");
    // An unknown older version is left out, brackets and all.
    model.keptCopyVersion.clear();
    EXPECT_EQ(KeepBody(model),
              L"An older installer is kept on this computer. This one is 1.0.17: replace it, and keep your "
              L"choices below.");
}

// The "always" pill ends where the toggles and the separators end, at the content's right edge.
TEST_F(KeepScreenTest, TheAlwaysPillStaysInsideTheContent) {
    Paint(Base(), "fresh");
    const std::int32_t right = RectOf(PressId::KeepShortcut).right;
    ASSERT_EQ(right, 304 + 392);
    // Counting the pill's pixels keeps the second check from passing merely because no pixel had
    // the colour.
    std::int32_t pillPixels = 0;
    std::int32_t outside = 0;
    for (std::int32_t y = 0; y < page.height; ++y) {
        for (std::int32_t x = 0; x < page.width; ++x) {
            if (Rgb(page, x, y) == (palette::PillNeutral & 0x00ffffffu)) {
                ++pillPixels;
                // The region's right edge is exclusive, so column 696 is already outside.
                outside += x >= right ? 1 : 0;
            }
        }
    }
    EXPECT_GT(pillPixels, 100);
    EXPECT_EQ(outside, 0);
}

TEST_F(KeepScreenTest, AnErrorGrowsTheCardWhichStaysCentred) {
    ScreenModel model = Base();
    const double plain = CardHeight(model);
    model.errorText =
        L"The installer could not be put in place (is another copy of it running?). Nothing was changed.";
    const double withError = CardHeight(model);
    // The error adds its wrapped height and a gap of 12, so this asks for more than 15 of text
    // height.
    EXPECT_GT(withError, plain + 12 + 15);

    // Measuring draws nothing and registers nothing.
    Make(page, 1000, 640);
    CurrentWidgetFrame() = WidgetFrame{};
    const auto before = Snapshot(page);
    EXPECT_EQ(CardHeight(model), withError);
    EXPECT_TRUE(CurrentWidgetFrame().regions.Regions().empty());
    EXPECT_TRUE(ChangedArea(page, before).Empty());

    // The buttons move down by half the growth: the card stays in the middle of the page.
    Paint(Base(), "fresh");
    const std::int32_t plainKeep = RectOf(PressId::Keep).top;
    Paint(model, "failed");
    const std::int32_t errorKeep = RectOf(PressId::Keep).top;
    // 62 is what the card adds around its content. With heights 500 and 550 the tops are floor(78
    // / 2) = 39 and floor(28 / 2) = 14: the card starts 25 higher, the button lies 50 lower inside
    // it, and so it ends 25 lower on the page.
    const double top = std::floor((640 - (plain + 62)) / 2);
    const double errorTop = std::floor((640 - (withError + 62)) / 2);
    EXPECT_EQ(errorKeep - plainKeep, static_cast<std::int32_t>((errorTop - top) + (withError - plain)));
}

}  // namespace
}  // namespace nv::screens
