#include <algorithm>
#include <cmath>

#include "ui/removal_screen.h"

namespace nv::screens {

namespace {

bool Covers(const NoteSpan& span, double top, double bottom) {
    return span.top < bottom && top < span.bottom;
}

}  // namespace

double HoverNoteBoxTop(double rangeTop, double rangeBottom, double boxHeight,
                       std::span<const NoteSpan> controls) {
    const double below = rangeBottom + 4;
    const double above = rangeTop - 4 - boxHeight;
    const auto usable = [&](double top) {
        if (top < 6 || top + boxHeight > 634 || Covers({rangeTop, rangeBottom}, top, top + boxHeight)) {
            return false;
        }
        return std::none_of(controls.begin(), controls.end(),
                            [&](const NoteSpan& span) { return Covers(span, top, top + boxHeight); });
    };
    // Next to the item first, below before above; else the free place nearest to it, just past a
    // control.
    if (usable(below)) {
        return below;
    }
    if (usable(above)) {
        return above;
    }
    double best = 0;
    double bestDistance = -1;
    for (const NoteSpan& span : controls) {
        for (const double top : {span.bottom + 4, span.top - 4 - boxHeight}) {
            if (!usable(top)) {
                continue;
            }
            const double distance = top >= rangeBottom ? top - rangeBottom : rangeTop - (top + boxHeight);
            if (bestDistance < 0 || distance < bestDistance) {
                best = top;
                bestDistance = distance;
            }
        }
    }
    if (bestDistance >= 0) {
        return best;
    }
    // No free place: below the item, or above it when the box would end below y 634.
    return below + boxHeight > 634 ? std::max(6.0, above) : below;
}

}  // namespace nv::screens
