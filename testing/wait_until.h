// Polls a condition every 100 ms until it holds or the time is up, for tests that watch another
// process's files or windows.
#pragma once

#include <windows.h>

namespace nv::test {

// True as soon as the condition holds; false when it still does not after `milliseconds`.
template <class F>
bool WaitUntil(F condition, DWORD milliseconds) {
    for (DWORD waited = 0; waited < milliseconds; waited += 100) {
        if (condition())
            return true;
        Sleep(100);
    }
    return condition();
}

}  // namespace nv::test
