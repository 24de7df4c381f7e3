/*
 * Compares frames composed by a still layer with the same page painted whole at the same time,
 * allowing a small difference where the backdrop shows through. Each page is a function of canvas
 * and time, so one function both builds the layer and paints the reference. Further tests leave
 * the moving parts stale on purpose, then have them painted again, and check which builds leave a
 * layer ready.
 */
#include "ui/still_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "testing/canvas_fixture.h"
#include "ui/hit_regions.h"

namespace nv {
namespace {

class StillLayerTest : public CanvasTest {
protected:
    // The widget frame outlives a test, so it is emptied on both sides: nothing noted by an
    // earlier test gets in, and nothing noted here stays behind.
    void SetUp() override {
        CanvasTest::SetUp();
        ClearGlowMasks();
        CurrentWidgetFrame() = WidgetFrame{};
    }
    void TearDown() override {
        CurrentWidgetFrame() = WidgetFrame{};
        CanvasTest::TearDown();
    }
};

using Page = std::function<void(Canvas&, double time)>;

// A frame composed over the still layer shows what the whole page painted at that time shows:
// exactly where nothing or something opaque lies over the backdrop, within rounding where the
// backdrop shows through the content.
TEST_F(StillLayerTest, AComposedFrameShowsWhatTheWholePageShows) {
    // Tolerance is 2 where content is translucent, because black and white paintings are each
    // rounded before composing. A channel of 51 at 0.86 keeps about k = 44 and w = 80; over b =
    // 100 that composes to 44 + 36 x 100 / 255, about 58.
    struct Case {
        const char* name;
        Page page;
        int tolerance;
    };
    const Case cases[] = {
        {"the backdrop alone", [](Canvas& c, double t) { c.DrawBackdrop(400, 256, t, false); }, 0},
        {"an opaque card",
         [](Canvas& c, double t) {
             c.DrawBackdrop(400, 256, t, false);
             // Radius 0 leaves no rounded corner to blend, so this case can demand equality.
             c.FillSolidRoundedRect(100, 60, 200, 120, 0, 0xff0a1733, 1);
         },
         0},
        {"a translucent card and its content",
         [](Canvas& c, double t) {
             c.DrawBackdrop(400, 256, t, false);
             c.FillSolidRoundedRect(100, 40, 200, 160, 16, 0xff0a1733, 0.86);
             c.FillRoundedRect(120, 80, 160, 30, 6, 1, 0xff1d4ed8, 0xff38bdf8, 0.9, ShapeGradient);
             c.FillCircle(150, 150, 12, 0xffffffff, 0.6);
             c.DrawLine(110, 190, 290, 60, 1.5, 0xff00d4ff, 0.7);
         },
         2},
        {"a dialog over a dimmed page",
         [](Canvas& c, double t) {
             c.DrawBackdrop(400, 256, t, false);
             c.FillSolidRoundedRect(20, 20, 120, 80, 12, 0xff0a1733, 0.86);
             c.DimForDialog({0, 0, c.width, c.height});
             c.FillSolidRoundedRect(150, 60, 180, 120, 12, 0xff071226, 0.95);
         },
         2},
    };
    for (const Case& c : cases) {
        Canvas shown;
        Canvas whole;
        Make(shown, 400, 256);
        Make(whole, 400, 256);
        StillLayer layer;
        // Built at time 1.0 only: the later times pass only if PaintFrame draws the backdrop for
        // its own time.
        ASSERT_TRUE(layer.Build(400, 256, [&c](Canvas& canvas) { c.page(canvas, 1.0); })) << c.name;
        for (double t : {1.0, 3.3, 7.9}) {
            layer.PaintFrame(shown, t);
            whole.ResetClip();
            c.page(whole, t);
            EXPECT_LE(LargestDifference(shown, whole), c.tolerance) << c.name << " at " << t;
        }
    }
}

// What moves over the backdrop is noted, for the window to paint again whole; the rest of the
// layer holds still while its parts move.
TEST_F(StillLayerTest, TheMovingPartsOverTheBackdropAreKeptForTheFrame) {
    const Page page = [](Canvas& c, double t) {
        c.DrawBackdrop(400, 256, t, false);
        c.FillSolidRoundedRect(100, 60, 200, 120, 16, 0xff0a1733, 0.86);
        c.DrawCardGlow(100, 60, 200, 120, 16, 12, t, false);
        c.DrawAccentLine(100, 59, 200, 0.08, 3.2, 1, t, false);
    };
    StillLayer layer;
    ASSERT_TRUE(layer.Build(400, 256, [&page](Canvas& c) { page(c, 1.0); }));
    ASSERT_FALSE(layer.Moving().empty());
    Canvas shown;
    Canvas whole;
    Make(shown, 400, 256);
    Make(whole, 400, 256);
    // Without a part painter the glow and line stay as built at 1.0, so the frame differs from the
    // page at 2.6, but only inside Moving().
    layer.PaintFrame(shown, 2.6);
    page(whole, 2.6);
    EXPECT_GT(LargestDifference(shown, whole), 2) << "the glow and the line moved";
    EXPECT_LE(LargestDifference(shown, whole, layer.Moving()), 2);
    int parts = 0;
    layer.PaintFrame(shown, 2.6, [&page, &parts](Canvas& c, const DeviceRect& part) {
        ++parts;
        // Clipping to the part keeps the repaint off the composed content around it. Blending the
        // 0.86 card twice would hide about 0.98 of the backdrop.
        c.clip = part;
        page(c, 2.6);
    });
    EXPECT_EQ(parts, static_cast<int>(layer.Moving().size()));
    EXPECT_LE(LargestDifference(shown, whole), 2) << "over this frame's backdrop, not over the content";
}

TEST_F(StillLayerTest, APageWithoutBackdropOrSurfaceKeepsNoLayer) {
    StillLayer layer;
    EXPECT_FALSE(layer.Build(400, 256, [](Canvas& c) { c.FillAll(0xff050b1c); }));
    EXPECT_FALSE(layer.Ready(400, 256));
    ASSERT_TRUE(layer.Build(400, 256, [](Canvas& c) { c.DrawBackdrop(400, 256, 0, false); }));
    EXPECT_TRUE(layer.Ready(400, 256));
    EXPECT_FALSE(layer.Ready(401, 256)) << "a resized window paints its page again";
    // A square of 1 << 20 pixels a side is about 10^12 pixels, too large for a surface. The layer
    // was ready before this call, so the next check shows that a failed build drops the old
    // content too.
    EXPECT_FALSE(layer.Build(1 << 20, 1 << 20, [](Canvas& c) { c.DrawBackdrop(400, 256, 0, false); }));
    EXPECT_FALSE(layer.Ready(400, 256));
}

}  // namespace
}  // namespace nv
