// The core's set-up dialogs: the name of this computer's core before it is installed (with the
// data door's summary line and its "Change..." button), and the data door itself (port, this
// computer only or any computer, an announced address). The painters only show the model; the
// application fills the fields and runs the jobs.
#pragma once

#include "ui/canvas.h"
#include "ui/screen_model.h"

namespace nv::screens {

void PaintCoreNameDialog(Canvas& canvas, const ScreenModel& model);
void PaintDataDoorDialog(Canvas& canvas, const ScreenModel& model);

// The summary line with "Change..." (press id 58) in a band 32 high at (x, y), w wide; the Linux
// servers dialog's install and data-door forms use it too.
void PaintDataDoorLine(Canvas& canvas, const ScreenModel& model, double x, double y, double w);

// Hands both painters to the dialog host.
void InstallDoorDialogs();

}  // namespace nv::screens
