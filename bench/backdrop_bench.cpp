// Cost of the window's animated backdrop per frame: the whole page at 1000 x 640 (scale 1) and
// 2000 x 1280 (scale 2), frame after frame at the 33 ms animation timer, so that the quarter-layer
// rebuilds (four a second) are counted as they happen. Also the same with a dialog's card glow and
// accent line on top. Prints milliseconds per frame (mean and worst) and the share of one core the
// animation takes at 30 frames a second.
//
// Usage: backdrop_bench [seconds of animation, default 20]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ui/backdrop.h"
#include "ui/canvas.h"
#include "ui/pixels.h"

namespace {

struct Figures {
    double meanMs = 0;
    double worstMs = 0;
};

Figures Run(double scale, double seconds, bool withCard) {
    nv::ScaleScope scaled(scale);
    nv::Canvas canvas;
    if (!canvas.Resize(static_cast<int>(1000 * scale), static_cast<int>(640 * scale))) {
        std::fprintf(stderr, "no canvas\n");
        std::exit(1);
    }
    const double frame = 0.033;
    const int frames = static_cast<int>(seconds / frame);
    // One frame first, so that the mask cache and the layers exist as they would in a window.
    canvas.DrawBackdrop(1000, 640, 0, false);
    Figures figures;
    double total = 0;
    for (int i = 1; i <= frames; ++i) {
        const double t = i * frame;
        const auto start = std::chrono::steady_clock::now();
        canvas.DrawBackdrop(1000, 640, t, false);
        if (withCard) {
            canvas.DimForDialog({0, 0, canvas.width, canvas.height});
            canvas.DrawCardGlow(260, 150, 480, 300, 12, 44, t, false);
            canvas.FillSolidRoundedRect(260, 150, 480, 300, 12, 0xff0a1733, 1);
            canvas.DrawAccentLine(260, 150, 480, 0.08, 3.2, 1, t, false);
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        total += ms;
        figures.worstMs = std::max(figures.worstMs, ms);
    }
    figures.meanMs = total / frames;
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    std::printf("%-34s %10s %10s %14s\n", "frame", "mean ms", "worst ms", "core at 33 ms");
    for (bool withCard : {false, true}) {
        for (double scale : {1.0, 2.0}) {
            const Figures f = Run(scale, seconds, withCard);
            char name[64];
            std::snprintf(name, sizeof(name), "%s %dx%d", withCard ? "backdrop + dialog card" : "backdrop",
                          static_cast<int>(1000 * scale), static_cast<int>(640 * scale));
            std::printf("%-34s %10.2f %10.2f %13.1f%%\n", name, f.meanMs, f.worstMs, 100.0 * f.meanMs / 33.0);
        }
    }
    return 0;
}
