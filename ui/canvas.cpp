/*
 * Keeps the parts of Canvas that need no GDI: the size check, the failure text, the opaque fill
 * and, without NV_WINDOWS, a surface in heap memory. Resize here calls Release only after the new
 * block exists, so a failed allocation costs nothing.
 */
#include "ui/canvas.h"

#include <algorithm>
#include <new>
#include <string>

#include "foundation/log.h"

namespace nv {

bool CanvasSizeAllowed(std::int32_t width, std::int32_t height) {
    // The product is taken in 64 bits because two 32-bit sides can overflow 32 bits; 16384 x 16384
    // is exactly the limit and passes.
    return width >= 1 && height >= 1 &&
           static_cast<std::int64_t>(width) * static_cast<std::int64_t>(height) <= kMaxCanvasPixels;
}

std::string CanvasFailureText(std::int32_t width, std::int32_t height) {
    return "window: a drawing surface of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels could not be made; the previous one stays in use";
}

void Canvas::FillAll(Colour colour) {
    if (pixels == nullptr) {
        return;
    }
    // The OR forces alpha to 255, so 0x00102030 is stored as 0xff102030.
    std::fill(pixels, pixels + static_cast<std::ptrdiff_t>(width) * height, colour | 0xff000000u);
}

#ifndef NV_WINDOWS
// The native build has no GDI: the surface is plain memory, which is all the shapes and the
// backdrop need.
bool Canvas::Resize(std::int32_t newWidth, std::int32_t newHeight) {
    newWidth = std::max(newWidth, 1);
    newHeight = std::max(newHeight, 1);
    std::uint32_t* made = nullptr;
    if (CanvasSizeAllowed(newWidth, newHeight)) {
        made = new (std::nothrow) std::uint32_t[static_cast<std::size_t>(newWidth) * newHeight];
    }
    if (made == nullptr) {
        LogLine(CanvasFailureText(newWidth, newHeight));
        return false;
    }
    Release();
    pixels = made;
    width = newWidth;
    height = newHeight;
    ResetClip();
    return true;
}

void Canvas::Release() {
    delete[] pixels;
    pixels = nullptr;
}
#endif

}  // namespace nv
