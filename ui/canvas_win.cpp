/*
 * Makes and frees the GDI form of the surface: a 32-bit DIB section selected into a memory DC, so
 * that GDI and the shape code write to the same words. Resize builds bitmap and DC in locals, and
 * only when both exist does it call Release and move them into the members. Release undoes this in
 * reverse, and the destructor runs it too.
 */
#include <windows.h>

#include "ui/canvas.h"

#include <algorithm>

#include "foundation/log.h"

namespace nv {

bool Canvas::Resize(std::int32_t newWidth, std::int32_t newHeight) {
    newWidth = std::max(newWidth, 1);
    newHeight = std::max(newHeight, 1);
    // The new surface is made in full before the old one goes, so that a failure leaves the
    // canvas as it was: the window then keeps painting into its previous surface.
    if (!CanvasSizeAllowed(newWidth, newHeight)) {
        LogWindowsError(CanvasFailureText(newWidth, newHeight), ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = newWidth;
    info.bmiHeader.biHeight = -newHeight;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP made = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (made == nullptr || bits == nullptr) {
        // The error is read before DeleteObject, which may change the thread's last error; a code
        // of 0 is logged as out of memory.
        const DWORD error = GetLastError();
        if (made != nullptr) {
            DeleteObject(made);
        }
        LogWindowsError(CanvasFailureText(newWidth, newHeight), error != 0 ? error : ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    HDC madeDc = CreateCompatibleDC(nullptr);
    if (madeDc == nullptr) {
        const DWORD error = GetLastError();
        // The members are still untouched here, so only the new bitmap has to go.
        DeleteObject(made);
        LogWindowsError(CanvasFailureText(newWidth, newHeight), error != 0 ? error : ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    Release();
    bitmap = made;
    dc = madeDc;
    previousBitmap = SelectObject(dc, bitmap);
    SetBkMode(dc, TRANSPARENT);
    pixels = static_cast<std::uint32_t*>(bits);
    width = newWidth;
    height = newHeight;
    ResetClip();
    return true;
}

void Canvas::Release() {
    if (dc != nullptr) {
        // GDI does not delete a bitmap that is still selected into a DC, so the earlier one goes
        // back first.
        SelectObject(dc, static_cast<HGDIOBJ>(previousBitmap));
        DeleteDC(dc);
    }
    if (bitmap != nullptr) {
        DeleteObject(bitmap);
    }
    dc = nullptr;
    bitmap = nullptr;
    previousBitmap = nullptr;
    pixels = nullptr;
}

}  // namespace nv
