// The core sign-in dialog: follows the signing of a core in or out of the account, first while the
// server is asked, then while the core is waited for (the seconds and a bar), and last with the
// result. The application drives the phases and the seconds; the card keeps no state.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "ui/canvas.h"
#include "ui/screen_model.h"

namespace nv::screens {

struct CoreSignInButton {
    std::int32_t id = 0;  // 17 or 18
    std::wstring text;
    bool primary = false;
    double x = 0;
    double width = 0;
};

// What the card shows in the model's phase.
struct CoreSignInCard {
    std::wstring title;
    std::wstring text;
    bool waiting = false;  // phase 1: the text in semibold, the note under it
    std::wstring note;
    bool bar = false;         // phases 0 and 1
    double barFraction = -1;  // phase 1: the seconds waited of the limit; -1 in phase 0 (it swings)
    bool titleIsError = false;
    CoreSignInButton buttons[2];
    int buttonCount = 0;
};

CoreSignInCard CoreSignInCardFor(const ScreenModel& model);

// Paints Dialog::CoreSignIn over the dimmed page (the dialog host calls it). Windows build only.
void PaintCoreSignInDialog(Canvas& canvas, const ScreenModel& model);

}  // namespace nv::screens
