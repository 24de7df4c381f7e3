// What stands still on a page whose backdrop moves everywhere (the sign-in, keep and removal
// cards, a dialog over them): everything drawn over the backdrop, kept between frames so that a
// frame draws only the backdrop of its time and composes the kept content over it.
//
// Every drawing step over the backdrop blends toward its colour by an alpha that does not depend
// on what lies under it, so a content pixel is affine in the backdrop pixel b under it: painted
// once over black (k) and once over white (w), it is k + (w - k) x b / 255 in each channel. What
// moves over the backdrop (a card's glow, an accent line) is in the frame's moving parts; the
// window paints those again whole after composing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ui/backdrop.h"
#include "ui/canvas.h"

namespace nv {

class StillLayer {
public:
    // Paints the page (`paint` draws all of it into the canvas, its backdrop first) over a black
    // and over a white stand-in of the backdrop, at the current scale, into surfaces of this size;
    // keeps the page's backdrop call and the frame's moving parts. False (and nothing kept) when
    // the page has no backdrop or a surface cannot be made.
    bool Build(std::int32_t width, std::int32_t height, const std::function<void(Canvas&)>& paint);
    bool Ready(std::int32_t width, std::int32_t height) const {
        return backdrop_.has_value() && overBlack_.HasPixels() && overBlack_.width == width &&
               overBlack_.height == height;
    }
    void Clear();

    // The page at `time` into a canvas of the layer's size: the backdrop of that time, the kept
    // content composed over it; then each moving part given back its backdrop and handed to
    // `paintPart`, which paints the page again inside it (the backdrop, already there, is not
    // drawn again).
    using PartPainter = std::function<void(Canvas& canvas, const DeviceRect& part)>;
    void PaintFrame(Canvas& canvas, double time, const PartPainter& paintPart = {});
    // Composes the kept content over what the canvas holds (its backdrop).
    void ComposeOnto(Canvas& canvas) const;

    // What moves over the backdrop, in device pixels, as the page's frame noted it.
    const std::vector<DeviceRect>& Moving() const { return moving_; }

private:
    // A stretch of one row where the content covers the backdrop at least in part.
    struct Run {
        std::int32_t row;
        std::int32_t left;
        std::int32_t right;
    };
    Canvas overBlack_;
    Canvas overWhite_;
    std::vector<Run> runs_;
    std::vector<DeviceRect> moving_;
    std::vector<std::uint32_t> underMoving_;  // the backdrop of a frame under its moving parts
    std::optional<BackdropCall> backdrop_;
};

}  // namespace nv
