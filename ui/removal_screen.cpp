#include <algorithm>

#include "ui/removal_screen.h"

namespace nv::screens {

double HoverNoteBoxTop(double rangeTop, double rangeBottom, double boxHeight) {
    const double below = rangeBottom + 4;
    return below + boxHeight > 634 ? std::max(6.0, rangeTop - 4 - boxHeight) : below;
}

}  // namespace nv::screens
