// The keep screen: shown when the installer runs from somewhere other than its kept copy, it offers
// to keep the installer on this computer (or to replace an older kept copy) with the Start-menu
// entry, a Desktop shortcut and the start with Windows, or to run it once.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui/canvas.h"
#include "ui/screen_model.h"

namespace nv::screens {

// The whole page.
void PaintKeep(Canvas& canvas, const ScreenModel& model, HICON icon);

// The card's content, 392 units wide, with its top-left at (x, y); returns its height. In a
// measure pass it draws nothing and registers nothing, and returns the same height.
double PaintKeepCard(Canvas& canvas, const ScreenModel& model, double x, double y, HICON icon);

// One choice row at (x, y), advancing y by 50: its title, the line under it, and at the right the
// toggle `id` (or, for the fixed row, an "always" pill without a region).
void PaintKeepOption(Canvas& canvas, double x, double& y, double w, std::wstring_view title,
                     std::wstring_view line, std::int32_t id, bool on, bool always);

// The texts that change with an older kept copy.
std::wstring KeepTitle(const ScreenModel& model);
std::wstring KeepBody(const ScreenModel& model);

// Installs PaintKeep as the keep screen's painter of the main window.
void InstallKeepScreen();

}  // namespace nv::screens
