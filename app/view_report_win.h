// The view report of the end-to-end tests: when the test hook NV_INSTALLER_VIEW_REPORT names a
// file, a timer of the main window keeps that file saying what the window shows (DescribeView),
// and answers a request for a picture of the window ("<file>.picture-wanted" made by the test)
// with "<file>.bmp".
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/app_win.h"
#include "ui/hit_regions.h"
#include "ui/screen_model.h"

namespace nv {

inline constexpr UINT_PTR kViewReportTimer = 3;

// The report: the screen, the sign-in card, the dialog, the texts, the product rows, and every
// pressable region and text field of the last frame in client-area pixels. No secret goes in: the
// password and the sign-in code are left out.
// `presses` counts the presses the application has handled and `working` says whether a flow of the
// busy worker runs, so that a test can wait for the outcome of its own press; `trayIcon` whether
// the notification-area icon is shown.
std::string DescribeView(const ScreenModel& model, const std::vector<HitRegion>& regions,
                         const std::map<std::int32_t, DeviceRect>& fields, std::int64_t presses, bool working,
                         bool trayIcon = false);

// Starts the timer when the application has a report file.
void StartViewReport(App& app);

// The timer's tick: writes the report when it differs from the one last written, and the picture
// when one is asked for.
void WriteViewReport(App& app);

}  // namespace nv
