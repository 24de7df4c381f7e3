// The two dialogs of going back to an older release: the list of releases that may still be
// installed (in the main window) and the last question before one replaces the installed version
// (in the administrator step's own window, so that the process that puts it in place asks).
#pragma once

#include "ui/canvas.h"
#include "ui/screen_model.h"

namespace nv::screens {

void PaintOlderVersionsDialog(Canvas& canvas, const ScreenModel& model);
void PaintConfirmOlderDialog(Canvas& canvas, const ScreenModel& model);

// The text of the older-versions card (title excluded) and its primary button's label.
std::wstring OlderVersionsText(const ScreenModel& model);
std::wstring OlderVersionsPrimaryLabel(const ScreenModel& model);
// The question of the confirmation card.
std::wstring ConfirmOlderQuestion(const ScreenModel& model);

// Installs both painters into the dialog host.
void InstallOlderVersionsDialogs();

}  // namespace nv::screens
