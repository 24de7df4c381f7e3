// The view report of the end-to-end tests: when the test hook NV_INSTALLER_VIEW_REPORT names a
// file, a timer of the main window keeps that file saying what the window shows (DescribeView),
// and answers a request for a picture of the window ("<file>.picture-wanted" made by the test)
// with "<file>.bmp".
#pragma once

#include <windows.h>

#include "app/app_win.h"

namespace nv {

inline constexpr UINT_PTR kViewReportTimer = 3;

// Starts the timer when the application has a report file.
void StartViewReport(App& app);

// The timer's tick: writes the report when it differs from the one last written, and the picture
// when one is asked for.
void WriteViewReport(App& app);

}  // namespace nv
