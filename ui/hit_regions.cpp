/*
 * Collects the pressable and the moving rectangles of a frame while it is painted, and answers
 * which id lies under a point. Painters reach the one shared frame through CurrentWidgetFrame, and
 * measuring passes leave no trace in it.
 */
#include "ui/hit_regions.h"

#include <algorithm>

namespace nv {

void HitRegionList::Add(std::int32_t id, DeviceRect rect) {
    if (id == 0) {
        return;
    }
    // A viewport without width means no clipping. Otherwise only the visible part stays pressable,
    // and a region scrolled fully out is dropped.
    if (viewport_.right > viewport_.left) {
        rect.left = std::max(rect.left, viewport_.left);
        rect.top = std::max(rect.top, viewport_.top);
        rect.right = std::min(rect.right, viewport_.right);
        rect.bottom = std::min(rect.bottom, viewport_.bottom);
        if (rect.Empty()) {
            return;
        }
    }
    regions_.push_back({id, rect});
}

std::int32_t HitRegionList::HitTest(std::int32_t x, std::int32_t y) const {
    // Searched from the newest, so what was painted last wins; 0 means nothing was hit, which is
    // why Add refuses that id.
    for (auto it = regions_.rbegin(); it != regions_.rend(); ++it) {
        if (it->rect.Contains(x, y)) {
            return it->id;
        }
    }
    return 0;
}

void WidgetFrame::AddMoving(const DeviceRect& rect) {
    if (IsMeasuring() || rect.Empty()) {
        return;
    }
    DeviceRect joined = rect;
    for (auto it = moving.begin(); it != moving.end();) {
        // Touching edges do not count as overlap. {0,0,10,10} and {5,5,20,20} become {0,0,20,20},
        // while {10,0,20,10} would stay apart from the first.
        if (it->left < joined.right && joined.left < it->right && it->top < joined.bottom &&
            joined.top < it->bottom) {
            joined = {std::min(it->left, joined.left), std::min(it->top, joined.top),
                      std::max(it->right, joined.right), std::max(it->bottom, joined.bottom)};
            it = moving.erase(it);
        } else {
            ++it;
        }
    }
    moving.push_back(joined);
}

void WidgetFrame::AddWholeMoving() {
    if (!IsMeasuring()) {
        wholeMoves = true;
    }
}

WidgetFrame& CurrentWidgetFrame() {
    static WidgetFrame frame;
    return frame;
}

void AddHitRegion(std::int32_t id, double x, double y, double w, double h) {
    if (IsMeasuring() || id == 0) {
        return;
    }
    CurrentWidgetFrame().regions.Add(id, ToDeviceRect(x, y, w, h));
}

std::int32_t HitTest(std::int32_t x, std::int32_t y) {
    return CurrentWidgetFrame().regions.HitTest(x, y);
}

}  // namespace nv
