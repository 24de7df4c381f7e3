// The program's own icon (resource 1), as the window's class and the sign-in, keep and removal
// cards show it. Windows build only.
#pragma once

#include <windows.h>

namespace nv {

// Loads resource 1 of `instance` at 256 pixels, or at 64 when the large image cannot be read; null
// when the module carries no icon. The caller owns the icon (DestroyIcon).
HICON LoadProgramIcon(HINSTANCE instance);

}  // namespace nv
