// What the window shows, as a JSON text: the end-to-end tests read it (NV_INSTALLER_VIEW_REPORT)
// instead of guessing from pixels, and press where the painted regions lie. It holds the screen,
// the sign-in card, the dialog, the texts, the product rows, and every pressable region and text
// field of the last frame in client-area pixels. No secret goes in: the password and the sign-in
// code are left out.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ui/hit_regions.h"
#include "ui/screen_model.h"

namespace nv {

// `presses` counts the presses the application has handled and `working` says whether a flow of the
// busy worker runs, so that a test can wait for the outcome of its own press.
std::string DescribeView(const ScreenModel& model, const std::vector<HitRegion>& regions,
                         const std::map<std::int32_t, DeviceRect>& fields, std::int64_t presses,
                         bool working);

}  // namespace nv
