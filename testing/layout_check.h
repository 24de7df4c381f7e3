// Checks what a frame laid out (WidgetFrame::laidOut): no control overlaps another, leaves the
// 1000 x 640 page or lies under a cover such as a hover note, and every text fits its box or ends
// in an ellipsis. Windows build only (texts are measured with the window's fonts).
#pragma once

#include <string>
#include <vector>

#include "ui/hit_regions.h"

namespace nv::test {

// One line per fault, naming the things at fault; empty when the layout is sound. Texts are measured
// at the current scale, so call it at the scale the frame was painted.
std::vector<std::string> LayoutFaults(const std::vector<LaidOut>& laidOut);

}  // namespace nv::test
