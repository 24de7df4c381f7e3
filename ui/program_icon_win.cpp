#include "ui/program_icon_win.h"

namespace nv {

HICON LoadProgramIcon(HINSTANCE instance) {
    HICON icon =
        static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 256, 256, LR_DEFAULTCOLOR));
    // The large image is stored compressed, which not every system's loader reads; the 64-pixel one
    // is a plain bitmap.
    if (icon == nullptr) {
        icon = static_cast<HICON>(
            LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 64, 64, LR_DEFAULTCOLOR));
    }
    return icon;
}

}  // namespace nv
