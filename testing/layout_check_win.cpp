/*
 * Turns the list of laid-out items into fault lines: each item but a layer is judged alone first,
 * a text by measuring it and the others by the page's edges, and a control or cover is then held
 * against the items after it. The list's order matters, since a layer hides what came before it.
 */
#include "testing/layout_check.h"

#include <string>

#include "foundation/text.h"
#include "ui/text.h"

namespace nv::test {

namespace {

// Edges that meet, or overlap by less than this (rounding of the layout), do not count.
constexpr double kSlack = 0.5;

// A control set inside another (the show-password button inside its field, in the room the field
// keeps for it) is nested, not overlapping.
bool Inside(const LaidOut& a, const LaidOut& b) {
    return a.x + kSlack >= b.x && a.y + kSlack >= b.y && a.x + a.w <= b.x + b.w + kSlack &&
           a.y + a.h <= b.y + b.h + kSlack;
}

// With a 100 wide at x 0, a b starting at 99.6 merely meets it (99.6 + 0.5 is not below 100),
// while one at 99.4 overlaps it if their heights do too.
bool Overlap(const LaidOut& a, const LaidOut& b) {
    return a.x + kSlack < b.x + b.w && b.x + kSlack < a.x + a.w && a.y + kSlack < b.y + b.h &&
           b.y + kSlack < a.y + a.h;
}

std::string Describe(const LaidOut& item) {
    // Indexed by the item's kind, so the order here must follow the values of that enum.
    const char* kinds[] = {"control", "text", "cover", "layer"};
    std::string text = std::string(kinds[item.kind]) + " " + std::to_string(item.id) + " at (" +
                       std::to_string(item.x) + ", " + std::to_string(item.y) + ", " +
                       std::to_string(item.w) + " x " + std::to_string(item.h) + ")";
    if (!item.text.empty()) {
        text += " \"" + WideToUtf8(item.text) + "\"";
    }
    return text;
}

}  // namespace

std::vector<std::string> LayoutFaults(const std::vector<LaidOut>& laidOut) {
    std::vector<std::string> faults;
    for (std::size_t i = 0; i < laidOut.size(); ++i) {
        const LaidOut& a = laidOut[i];
        if (a.kind == LaidOut::Layer) {
            continue;
        }
        if (a.kind == LaidOut::Text) {
            const FontSpec font{a.size, a.weight, a.mono};
            // A wrapped text can only grow too high and a single line too wide; one that may end
            // in an ellipsis is not measured at all.
            if ((a.flags & TextWrap) != 0) {
                const double needed = WrappedTextHeight(a.text, font, a.w);
                if (needed > a.h + 1) {
                    faults.push_back(Describe(a) + " needs " + std::to_string(needed) + " high");
                }
            } else if ((a.flags & TextEllipsis) == 0) {
                const double needed = LogicalTextWidth(a.text, font);
                if (needed > a.w + 1) {
                    faults.push_back(Describe(a) + " needs " + std::to_string(needed) + " wide");
                }
            }
            // Texts stop here, so neither the page's edges nor overlaps are checked for them.
            continue;
        }
        if (a.x < -kSlack || a.y < -kSlack || a.x + a.w > 1000 + kSlack || a.y + a.h > 640 + kSlack) {
            faults.push_back(Describe(a) + " leaves the window");
        }
        for (std::size_t j = i + 1; j < laidOut.size(); ++j) {
            const LaidOut& b = laidOut[j];
            if (b.kind == LaidOut::Layer) {
                break;  // what lies under a dialog is hidden by it
            }
            if (b.kind == LaidOut::Text || (a.kind == LaidOut::Cover && b.kind == LaidOut::Cover)) {
                continue;
            }
            // Only two controls may nest: a control wholly inside a cover is still a fault.
            const bool nested =
                a.kind == LaidOut::Control && b.kind == LaidOut::Control && (Inside(a, b) || Inside(b, a));
            if (Overlap(a, b) && !nested) {
                faults.push_back(Describe(a) + " overlaps " + Describe(b));
            }
        }
    }
    return faults;
}

}  // namespace nv::test
