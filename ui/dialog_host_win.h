// The dialog host and the administrator-step page. The products screen and the administrator-step
// page call PaintDialog after their own page whenever a dialog is open.
#pragma once

#include <windows.h>

#include "ui/canvas.h"
#include "ui/screen_model.h"

namespace nv::screens {

// Dims the page, makes it one catch-all region (67) and paints the open dialog over it.
void PaintDialog(Canvas& canvas, const ScreenModel& model);

// The page of the elevated copy's window: backdrop, brand, close button, the note line, and the
// dialog it hosts.
void PaintAdminStep(Canvas& canvas, const ScreenModel& model, HICON icon);

// A dialog's card: the panel with its border and the glow around it.
void PaintDialogCard(Canvas& canvas, const ScreenModel& model, double left, double top, double width,
                     double height);

// The dialogs with painters of their own (Linux servers, core name, data door, older versions,
// the older-version question, core sign-in) install them here; until then such a dialog shows the
// dimming and the catch-all region alone. The activation dialog's painter is there from the start.
using DialogPainter = void (*)(Canvas& canvas, const ScreenModel& model);
void SetDialogPainter(Dialog dialog, DialogPainter painter);

}  // namespace nv::screens
