/*
 * Paints a screen model onto an in-memory canvas, checks the layout of the result and saves it as
 * a PNG. Painting leaves its records in CurrentWidgetFrame(): the layout check reads laidOut and
 * RegionCentre reads the hit regions, so both depend on a paint just before them.
 */
#include <windows.h>

#include "testing/screen_fixture.h"

#include <gtest/gtest.h>

#include "testing/layout_check.h"
#include "testing/png_image.h"
#include "ui/main_window_win.h"
#include "ui/pixels.h"
#include "ui/program_icon_win.h"

namespace nv::test {

bool RenderScreen(Canvas& page, const ScreenModel& model, const std::string& name, double scale) {
    ScaleScope at(scale);
    // The casts cut fractions off: scale 1.5 gives 1500 x 960 pixels.
    if (!page.Resize(static_cast<std::int32_t>(1000 * scale), static_cast<std::int32_t>(640 * scale))) {
        return false;
    }
    page.FillAll(0xff000000u);
    // Every picture a test paints is checked for controls that cover or leave each other and the
    // window, and for texts that are cut.
    CurrentWidgetFrame().recordLayout = true;
    PaintPage(page, model, ProgramIcon());
    // Faults are added as test failures without ending the call, so the PNG is still written to
    // look at.
    ExpectSoundLayout(name);
    return WritePngFile(ScreensFolder() + name + ".png", page.width, page.height, page.pixels);
}

HICON ProgramIcon() {
    static const HICON icon = LoadProgramIcon(GetModuleHandleW(nullptr));
    return icon;
}

void ExpectGolden(const Canvas& page, const std::string& name) {
    const std::string path = std::string(NV_SOURCE_DIR) + "\\ui\\testdata\\" + name + ".png";
    EXPECT_EQ(CompareWithGolden(path, page.width, page.height, page.pixels, 24, 300), "") << name;
}

void ExpectSoundLayout(const std::string& picture) {
    for (const std::string& fault : LayoutFaults(CurrentWidgetFrame().laidOut)) {
        ADD_FAILURE() << picture << ": " << fault;
    }
}

// The first match wins. The pointer leads into the caller's vector and is good only while that
// vector stays unchanged.
const HitRegion* FindRegion(const std::vector<HitRegion>& regions, std::int32_t id) {
    for (const HitRegion& region : regions) {
        if (region.id == id) {
            return &region;
        }
    }
    return nullptr;
}

POINT RegionCentre(const ScreenModel& model, std::int32_t id, const std::string& picture) {
    Canvas page;
    EXPECT_TRUE(RenderScreen(page, model, picture));
    if (const HitRegion* region = FindRegion(CurrentWidgetFrame().regions.Regions(), id); region != nullptr) {
        return {(region->rect.left + region->rect.right) / 2, (region->rect.top + region->rect.bottom) / 2};
    }
    // The test goes on after this failure, with the point (0, 0).
    ADD_FAILURE() << "no region " << id;
    return {};
}

}  // namespace nv::test
