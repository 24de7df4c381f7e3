/*
 * Lays out and paints a single-card page: the content callback runs once to learn its height,
 * which fixes the card's height and top, and again to paint over the finished card.
 */
#include <cmath>

#include "ui/card_page.h"
#include "ui/pixels.h"
#include "ui/press_ids.h"
#include "ui/widgets.h"

namespace nv::screens {

void PaintCardPage(Canvas& canvas, const ScreenModel& model, double left, double width,
                   const CardContent& content) {
    canvas.DrawBackdrop(1000, 640, model.time, !model.animate);
    double h = 0;
    {
        // The scope ends with this block, before the card is painted, since drawing calls do
        // nothing while measuring.
        MeasureScope measure;
        h = content(0, 0);
    }
    const double height = h + 30 + 32;
    // Content 498 high gives a card of 560 and a top of 40; floor keeps the top on a whole unit.
    const double top = std::floor((640 - height) / 2);
    canvas.FillSolidRoundedRect(left, top, width, height, 16, palette::PageCard, 0.86);
    canvas.DrawCardGlow(left, top, width, height, 16, 44, model.time, !model.animate);
    canvas.DrawAccentLine(left, top - 1, width, 0.08, 3.2, 1, model.time, !model.animate);
    content(left + 34, top + 30);
    canvas.DrawButton(PressId::Close, 948, 12, 40, 40, L"", ButtonGhost, true, 13.5);
    canvas.DrawCloseGlyph(968, 32, 11);
    canvas.DrawLabel(L"Installer " + model.version, 0, 607, 1000, 17, palette::MutedText, 12.5, 400,
                     TextCentre | TextVCentre, 1);
}

}  // namespace nv::screens
