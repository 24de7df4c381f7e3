// Renders a screen fixture: a screens model filled by a test, painted as one whole frame the way
// the window paints it (PaintPage: the screen's painter, its dialog and the page frame), kept as a
// PNG in the screens folder so that a person can look at every screen without starting the
// program. The frame's regions and field rectangles stay in CurrentWidgetFrame() for the test.
// Windows build only.
#pragma once

#include <string>

#include "ui/canvas.h"
#include "ui/screen_model.h"

namespace nv::test {

// Paints the model into `page` (made 1000 x 640 times the scale, with the scale set while it
// paints) and writes "<name>.png" into the screens folder; false when the picture could not be
// written. The hover and pressed ids of CurrentWidgetFrame() are used as they are.
bool RenderScreen(Canvas& page, const ScreenModel& model, const std::string& name, double scale = 1.0);

}  // namespace nv::test
