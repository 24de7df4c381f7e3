// The page of the screens that hold one card in the middle of the animated backdrop (sign-in,
// keep): the card is measured first, then painted centred with its glow and accent line, under the
// close box and above the version in the footer.
#pragma once

#include <functional>

#include "ui/canvas.h"
#include "ui/screen_model.h"

namespace nv::screens {

// The tallest content a card may hold: its card (62 units taller), centred, then starts 40 units
// below the page's top, which keeps the logo whole, and ends at y 600, clear of the footer's line.
inline constexpr double kMaxCardContent = 498;

// Draws the card's content with its top-left at (x, y) and returns its height; called once in a
// measure pass (nothing drawn, nothing registered) and once to paint.
using CardContent = std::function<double(double x, double y)>;

// The whole page with a card `width` units wide at `left`; the content starts 34 units in and 30
// units down, and the card ends 32 units below it.
void PaintCardPage(Canvas& canvas, const ScreenModel& model, double left, double width,
                   const CardContent& content);

}  // namespace nv::screens
