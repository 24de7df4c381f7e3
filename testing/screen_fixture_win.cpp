#include <windows.h>

#include "testing/screen_fixture.h"

#include <gtest/gtest.h>

#include "testing/png_image.h"
#include "ui/main_window_win.h"
#include "ui/pixels.h"

namespace nv::test {

bool RenderScreen(Canvas& page, const ScreenModel& model, const std::string& name, double scale) {
    ScaleScope at(scale);
    if (!page.Resize(static_cast<std::int32_t>(1000 * scale), static_cast<std::int32_t>(640 * scale))) {
        return false;
    }
    page.FillAll(0xff000000u);
    PaintPage(page, model, nullptr);
    return WritePngFile(ScreensFolder() + name + ".png", page.width, page.height, page.pixels);
}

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
    ADD_FAILURE() << "no region " << id;
    return {};
}

}  // namespace nv::test
