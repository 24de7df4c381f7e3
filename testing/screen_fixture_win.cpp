#include <windows.h>

#include "testing/screen_fixture.h"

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

}  // namespace nv::test
