/*
 * Keeps handling the calling thread's window messages until the given time has run out.
 */
#include <windows.h>

#include "testing/message_pump.h"

#include <chrono>

namespace nv {

void PumpMessages(int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    MSG message{};
    while (std::chrono::steady_clock::now() < end) {
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // Gives up the processor between rounds, where a bare loop would spin.
        Sleep(5);
    }
}

}  // namespace nv
