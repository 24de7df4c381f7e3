// Renders a screen fixture: a screens model filled by a test, painted as one whole frame the way
// the window paints it (PaintPage: the screen's painter, its dialog and the page frame), kept as a
// PNG in the screens folder so that a person can look at every screen without starting the
// program. The frame's regions and field rectangles stay in CurrentWidgetFrame() for the test.
// Windows build only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/canvas_fixture.h"
#include "ui/canvas.h"
#include "ui/hit_regions.h"
#include "ui/screen_model.h"

namespace nv::test {

// Paints the model into `page` (made 1000 x 640 times the scale, with the scale set while it
// paints, and the program's icon on the cards that show it) and writes "<name>.png" into the screens folder;
// false when the picture could not be written. The hover and pressed ids of CurrentWidgetFrame() are used as
// they are. The frame records its layout (WidgetFrame::laidOut), and every fault LayoutFaults finds in it
// fails the test.
bool RenderScreen(Canvas& page, const ScreenModel& model, const std::string& name, double scale = 1.0);

// Fails the test for each fault LayoutFaults finds in the layout the current frame recorded.
void ExpectSoundLayout(const std::string& picture);

// The program's own icon as the window shows it, loaded once from this test program (which carries
// it as the program does); null when it is missing.
HICON ProgramIcon();

// Compares the page with its golden image ui/testdata/<name>.png, allowing what anti-aliasing and
// hinting change: at most 300 pixels off by more than 24 in a channel. NV_UPDATE_GOLDEN=1 rewrites it.
void ExpectGolden(const Canvas& page, const std::string& name);

// The first region with this id; null when there is none.
const HitRegion* FindRegion(const std::vector<HitRegion>& regions, std::int32_t id);

// Where a region of the model's page lies, in logical units: its centre in the frame RenderScreen
// paints (kept as the picture). With no region of that id the test fails and the point is {0, 0}.
POINT RegionCentre(const ScreenModel& model, std::int32_t id, const std::string& picture);

// A test of a screen or dialog: the canvas settings of CanvasTest, the painters `install` puts in
// place, and a fresh widget frame before and after each test. `page` takes what RenderScreen paints.
class ScreenTest : public CanvasTest {
protected:
    explicit ScreenTest(void (*install)()) : install_(install) {}
    void SetUp() override {
        CanvasTest::SetUp();
        install_();
        CurrentWidgetFrame() = WidgetFrame{};
    }
    void TearDown() override {
        CurrentWidgetFrame() = WidgetFrame{};
        CanvasTest::TearDown();
    }

    // A model of `screen` that paints the same picture at every run: no animation, a fixed time
    // and version.
    static ScreenModel StillModel(Screen screen) {
        ScreenModel model;
        model.screen = screen;
        model.animate = false;
        model.time = 1.0;
        model.version = L"1.0.17";
        return model;
    }

    // Paints the model as the picture "<picture>.png" from a fresh widget frame and keeps the regions
    // it registered for Find.
    void PaintKeepingRegions(const ScreenModel& model, const std::string& picture) {
        CurrentWidgetFrame() = WidgetFrame{};
        ASSERT_TRUE(RenderScreen(page, model, picture));
        regions_ = CurrentWidgetFrame().regions.Regions();
    }
    const HitRegion* Find(std::int32_t id) const { return FindRegion(regions_, id); }

    Canvas page;
    std::vector<HitRegion> regions_;

private:
    void (*install_)();
};

}  // namespace nv::test
