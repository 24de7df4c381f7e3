// The removal screen: what removing Norvale from this computer takes away, the choice to delete
// the user's data for good, the removal's steps while it runs and its result. The only screen whose
// body scrolls: the window adds the wheel's offset to the model and the painter clamps it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ui/canvas.h"
#include "ui/screen_model.h"

namespace nv::screens {

// The whole page. Clamps the model's removalScroll to the body's scroll range and writes it back
// (the model handed to painters is the window's own, which is not const).
void PaintRemoval(Canvas& canvas, const ScreenModel& model, HICON icon);
// The card's body for the model's state at (x, y), `width` wide; returns its height. A measure pass
// draws nothing, registers nothing and sets no hover note.
double PaintRemovalBody(Canvas& canvas, const ScreenModel& model, double x, double y, double width,
                        HICON icon);
// The buttons block (with the error above it in the review state); 0 while running.
double PaintRemovalButtons(Canvas& canvas, const ScreenModel& model, double x, double y, double width);
// One list of items, rows 28 apart; an item with a detail gets the region firstId + its index.
double PaintRemovalList(Canvas& canvas, const std::vector<RemovalItem>& items, std::int32_t firstId, double x,
                        double y, double width);

// The vertical range (logical units) of a control a hover note must not hide.
struct NoteSpan {
    double top = 0;
    double bottom = 0;
};

// The top of a hover note's box of `boxHeight` for an item at (rangeTop, rangeBottom), inside y 6 to
// 634, hiding neither the item nor any of `controls`: below the item, else above it, else the free
// place nearest to it. With no free place: below the item, or above it when the box would end
// below y 634, and never above y 6.
double HoverNoteBoxTop(double rangeTop, double rangeBottom, double boxHeight,
                       std::span<const NoteSpan> controls = {});

// Installs PaintRemoval as the removal screen's painter of the main window.
void InstallRemovalScreen();

}  // namespace nv::screens
