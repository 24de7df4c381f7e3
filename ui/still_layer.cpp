/*
 * Keeps a page's unmoving content so that a frame only has to draw the backdrop, lay the content
 * over it and repaint the moving parts. Build paints the page once over black and once over white;
 * the difference tells, for each colour byte, how much of the backdrop shows through. PaintFrame
 * then replays the recorded backdrop call at the given time and blends the stored content in.
 * Until a Build succeeds, PaintFrame does nothing.
 */
#include "ui/still_layer.h"

#include <algorithm>

#include "ui/hit_regions.h"

namespace nv {

namespace {

constexpr std::uint32_t kBlack = 0xff000000u;
constexpr std::uint32_t kWhite = 0xffffffffu;

}  // namespace

// Returns false, with the layer emptied, when a surface cannot be made or when the page drew no
// backdrop, as there would then be nothing to replay under the content.
bool StillLayer::Build(std::int32_t width, std::int32_t height, const std::function<void(Canvas&)>& paint) {
    Clear();
    if (!overBlack_.Resize(width, height) || !overWhite_.Resize(width, height)) {
        Clear();
        return false;
    }
    // Without this, a call left from an earlier paint could be taken for this page's own.
    ForgetBackdropCall();
    // Pixels the page leaves alone show the backdrop through in both.
    overBlack_.FillAll(kBlack);
    overWhite_.FillAll(kWhite);
    {
        // The colour must equal the fill above: a pixel showing only backdrop has to end as
        // exactly this value to be recognised as empty below. The scope ends before the white pass
        // sets its own.
        BackdropStandIn standIn(kBlack);
        paint(overBlack_);
    }
    {
        BackdropStandIn standIn(kWhite);
        paint(overWhite_);
    }
    backdrop_ = LastBackdropCall();
    if (!backdrop_.has_value()) {
        Clear();
        return false;
    }
    moving_ = CurrentWidgetFrame().moving;
    // From here the white layer holds, byte by byte, how far the content moves from black toward
    // white: what a frame multiplies the backdrop by (0 for the opaque alpha byte).
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint32_t* black = overBlack_.Row(y);
        const std::uint32_t* white = overWhite_.Row(y);
        std::int32_t x = 0;
        // Collects stretches of pixels that differ from the bare pair, as half-open ranges:
        // content in columns 3 to 6 gives {y, 3, 7}. The check before adding matters only at the
        // row's end, where the skipping loop may have used up the row.
        while (x < width) {
            while (x < width && black[x] == kBlack && white[x] == kWhite) {
                ++x;
            }
            const std::int32_t left = x;
            while (x < width && !(black[x] == kBlack && white[x] == kWhite)) {
                ++x;
            }
            if (x > left) {
                runs_.push_back({y, left, x});
            }
        }
    }
    // Must come after the search, which still needs the white layer's original colours. A byte of
    // 128 over black and 255 over white leaves a reach of 127. Where rounding makes white the
    // darker one, 0 is stored instead of a wrapped value near 255.
    for (const Run& run : runs_) {
        auto* black = reinterpret_cast<std::uint8_t*>(overBlack_.Row(run.row) + run.left);
        auto* reach = reinterpret_cast<std::uint8_t*>(overWhite_.Row(run.row) + run.left);
        for (std::int32_t i = 0; i < (run.right - run.left) * 4; ++i) {
            reach[i] = reach[i] > black[i] ? static_cast<std::uint8_t>(reach[i] - black[i]) : 0;
        }
    }
    return true;
}

// The runs index into the two surfaces and must go with them; the empty backdrop_ is what marks
// the layer as not built.
void StillLayer::Clear() {
    overBlack_.Release();
    overWhite_.Release();
    runs_.clear();
    moving_.clear();
    backdrop_.reset();
}

void StillLayer::PaintFrame(Canvas& canvas, double time, const PartPainter& paintPart) {
    if (!backdrop_.has_value()) {
        return;
    }
    canvas.ResetClip();
    canvas.DrawBackdrop(backdrop_->pageWidth, backdrop_->pageHeight, time, backdrop_->animationsOff);
    // The moving parts are painted over this frame's backdrop, not over the composed content.
    auto parts = [&](auto&& copyRow) {
        // Position in a buffer that packs all parts row after row. Counting, saving and restoring
        // walk the same rectangles in the same order, so each row finds its own place again. A
        // part {-5, 0, 10, 2} is cut to ten columns and takes 20 pixels.
        std::size_t at = 0;
        for (const DeviceRect& part : moving_) {
            const DeviceRect r{std::max(0, part.left), std::max(0, part.top),
                               std::min(canvas.width, part.right), std::min(canvas.height, part.bottom)};
            // The column test keeps a part wholly beside the canvas from turning a negative width
            // into a huge count.
            for (std::int32_t y = r.top; y < r.bottom && r.left < r.right; ++y) {
                copyRow(canvas.Row(y) + r.left, at, static_cast<std::size_t>(r.right - r.left));
                at += static_cast<std::size_t>(r.right - r.left);
            }
        }
        return at;
    };
    // The first walk only counts, to size the buffer; the second saves the bare backdrop, which
    // has to happen before the content is composed over it.
    if (paintPart) {
        underMoving_.resize(parts([](std::uint32_t*, std::size_t, std::size_t) {}));
        parts([this](std::uint32_t* row, std::size_t at, std::size_t count) {
            std::copy(row, row + count, underMoving_.begin() + static_cast<std::ptrdiff_t>(at));
        });
    }
    ComposeOnto(canvas);
    if (!paintPart) {
        return;
    }
    // Overlapping parts do no harm: all copies were taken from the same bare backdrop.
    parts([this](std::uint32_t* row, std::size_t at, std::size_t count) {
        std::copy(underMoving_.begin() + static_cast<std::ptrdiff_t>(at),
                  underMoving_.begin() + static_cast<std::ptrdiff_t>(at + count), row);
    });
    BackdropStandIn drawn(std::nullopt);
    for (const DeviceRect& part : moving_) {
        paintPart(canvas, part);
    }
    // A part's painter may have left a narrower clip behind.
    canvas.ResetClip();
}

// A canvas of another size is left as it is, because one offset, computed from the canvas's width,
// is used for all three buffers.
void StillLayer::ComposeOnto(Canvas& canvas) const {
    if (!overBlack_.HasPixels() || canvas.width != overBlack_.width || canvas.height != overBlack_.height) {
        return;
    }
    // Byte by byte, the alpha byte included (black 255, reach 0): over a backdrop byte b the
    // content is black + reach x b / 255, rounded.
    for (const Run& run : runs_) {
        const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(run.row) * canvas.width + run.left;
        const auto* black = reinterpret_cast<const std::uint8_t*>(overBlack_.pixels + first);
        const auto* reach = reinterpret_cast<const std::uint8_t*>(overWhite_.pixels + first);
        auto* out = reinterpret_cast<std::uint8_t*>(canvas.pixels + first);
        const std::int32_t bytes = (run.right - run.left) * 4;
        for (std::int32_t i = 0; i < bytes; ++i) {
            // With black 128, reach 127 and a backdrop byte of 200, (25400 + 127) / 255 gives 100
            // and the result is 228. The sum cannot pass 255, since black plus reach is never more
            // than the brighter of the two painted bytes.
            const std::uint32_t moved = (static_cast<std::uint32_t>(reach[i]) * out[i] + 127) / 255;
            out[i] = static_cast<std::uint8_t>(black[i] + moved);
        }
    }
}

}  // namespace nv
