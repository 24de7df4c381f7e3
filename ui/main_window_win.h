// The one window of a process: a borderless popup that paints the 1000 x 640 page from the screens
// model into a back canvas and copies it to the screen, and turns clicks and keys into press ids
// for the application. A frame paints and copies only what was invalidated: input and the
// application's messages invalidate the whole page, a tick of the animation only what moves. Where
// the backdrop moves everywhere, a tick draws the backdrop and composes the page's still layer over
// it (ui/still_layer.h) instead of painting the page again. One window exists at a time; each
// CreateMainWindow takes the process-wide window state over.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "ui/canvas.h"
#include "ui/screen_model.h"
#include "ui/still_layer.h"

namespace nv {

// What the application hands the window. Any member may be empty.
struct WindowCallbacks {
    std::function<void(std::int32_t press)> press;  // every press: a click or a key
    std::function<bool()> close;                    // a close request; true (or empty) lets it close
    // Every timer but the animation timer, and every message from WM_APP up. The window never
    // reads lParam itself: results travel in the application's own queue.
    std::function<void(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam)> message;
    std::function<void()> shown;  // once, after the window is first shown
};

// Makes the window (not shown) fitted to its monitor; null when it cannot be made.
HWND CreateMainWindow(HINSTANCE instance, ScreenModel* model, WindowCallbacks callbacks,
                      const std::wstring& className);

// Shows the window, calls `shown`, runs the message loop to its end, then empties the font cache.
// Returns the quit code.
int RunMessageLoop(HWND window, int show);

// Scrubs the secret fields and destroys the current window, if any. A window closed any other way
// (Alt+F4, the system menu) scrubs them too.
void CloseMainWindow();

// The page may have changed outside the window's own messages (a text field moved the focus):
// the window paints it whole.
void RepaintMainWindow();

// Hands a press to the application; id 4 then minimises; the window repaints.
void FirePress(std::int32_t id);

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The painter of one screen: the whole page for the model, the window icon for the screens that
// show it.
using ScreenPainter = void (*)(Canvas& canvas, const ScreenModel& model, HICON icon);
// Each screen's module installs its painter; until then a screen shows the backdrop alone.
void SetScreenPainter(Screen screen, ScreenPainter painter);

// One whole frame into a canvas, as WM_PAINT draws it: the frame's regions and field rectangles
// emptied, the focus look from the model, the screen's painter, and the page frame. The tests
// call it with a canvas of their own.
void PaintPage(Canvas& canvas, const ScreenModel& model, HICON icon);
// The same, drawing only inside a device rectangle of the canvas (what a frame repaints); the
// rest of the canvas keeps what it held.
void PaintPage(Canvas& canvas, const ScreenModel& model, HICON icon, const DeviceRect& area);

// A frame of a page whose backdrop moves everywhere while the rest of it stands still (an
// animation tick on the sign-in, keep or removal screen): the still layer (made from the model
// when it is not ready for the canvas's size) composed over the backdrop of the model's time,
// then the parts that move over the backdrop painted again whole. What it shows is what
// PaintPage shows, within rounding where the backdrop shows through.
void PaintTickOverStill(Canvas& canvas, const ScreenModel& model, HICON icon, StillLayer& still);

// The current window, its scale, its model and the font of its EDIT controls.
HWND CurrentMainWindow();
double WindowScale();
ScreenModel* CurrentScreenModel();
HFONT MainWindowFieldFont();

// Whether the animation timer runs: only while a tick may repaint something.
bool AnimationTimerRunning();

// Tests: the DPI the window fits itself to instead of its monitor's (0: the monitor's).
void OverrideWindowDpi(double dpi);

}  // namespace nv
