// The sign-in screen: one card in the middle of the animated backdrop, holding the e-mail and
// password form, the sign-in code form, or a short message while a request runs.
#pragma once

#include "ui/canvas.h"
#include "ui/screen_model.h"

namespace nv::screens {

// The whole page.
void PaintSignIn(Canvas& canvas, const ScreenModel& model, HICON icon);

// The card's content, 372 units wide, with its top-left at (x, y); returns its height. In a
// measure pass it draws nothing and registers nothing, and returns the same height.
double PaintSignInCard(Canvas& canvas, const ScreenModel& model, double x, double y, HICON icon);

// Installs PaintSignIn as the sign-in screen's painter of the main window.
void InstallSignInScreen();

}  // namespace nv::screens
