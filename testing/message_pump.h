// Runs a window's messages for a while, as the message loop would, for tests that drive a real
// window with posted input. Windows build only.
#pragma once

namespace nv {

void PumpMessages(int milliseconds = 150);

}  // namespace nv
