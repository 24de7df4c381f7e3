// The window's decisions that need no window: how it fits its monitor, which press a key or a
// click stands for, where it can be dragged, and how the mouse wheel scrolls. The window
// procedure (ui/main_window_win.cpp) only feeds them the messages' values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/screen_model.h"

namespace nv {

// A monitor's work area in screen pixels.
struct WorkArea {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// The scale and the window's place and size.
struct WindowFit {
    double scale = 1;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 1000;
    std::int32_t height = 640;
};

// The largest scale up to the monitor's DPI at which the 1000 x 640 page fits the work area, at
// least 0.5. A work-area dimension that is not positive is left out; with no work area known the
// scale is dpi / 96.
double FitScale(double dpi, const std::optional<WorkArea>& work);

// At creation: centred in the work area and clamped into it.
WindowFit FitAtCreation(double dpi, const std::optional<WorkArea>& work);

// After a work-area, display or DPI change: the window keeps its top-left corner as far as it fits.
WindowFit Refit(double dpi, const std::optional<WorkArea>& work, std::int32_t windowLeft,
                std::int32_t windowTop);

// Virtual-key codes the window answers.
inline constexpr std::uint32_t kKeyEscape = 0x1B;
inline constexpr std::uint32_t kKeyEnter = 0x0D;
inline constexpr std::uint32_t kKeySpace = 0x20;

// The press a key stands for on a screen with a dialog (or none) open; 0 for none.
std::int32_t KeyPress(std::uint32_t key, Screen screen, screens::Dialog dialog);

// Whether a key-down is the keyboard's own repeat of a held key (bit 30 of its lParam: the key
// was down already) for a key that must act once per stroke: Enter and Esc. A long Esc would
// otherwise close a dialog and then the window.
bool IsIgnoredKeyRepeat(std::uint32_t key, std::int64_t lParam);

// What a tick of the animation timer does.
enum class TickRepaint {
    Stop,    // nothing, and the timer stops: the window is painted again when it shows again or
             // the model changes, which starts it again
    Skip,    // nothing this time: the window cannot be seen, but may be uncovered without a paint
    Moving,  // repaints what the last frame drew moving (WidgetFrame::moving)
};

// The window's state at a tick.
struct TickFacts {
    bool visible = true;    // shown, not minimised
    bool covered = false;   // shown but wholly covered by other windows
    bool animate = false;   // ScreenModel.animate
    bool busy = false;      // ScreenModel.busy
    bool anyMoving = true;  // the last frame drew something that moves
};
TickRepaint RepaintAtTick(const TickFacts& facts);

// The press of a click: the region under the button-up, when it is the one under the button-down
// and not a text field; else 0.
std::int32_t ClickPress(std::int32_t downId, std::int32_t upId);

// Whether a point of the client area drags the window (the caption) rather than being client area.
bool DragsWindow(Screen screen, bool dialogOpen, std::int32_t clientY, double scale, bool onRegion);

// The model text a bound field edits, or none for every other id. The password of the sign-in
// (field 6) is not bound: like the other secret fields it is read from its control into a wiped
// secret and never enters the model.
std::wstring* FieldText(ScreenModel& model, std::int32_t id);

// Fields the user reads only from their controls, never through the model: the activation and
// ssh passwords, and the account password of the sign-in.
bool IsSecretInputField(std::int32_t id);

// The field that Tab moves to: the first drawn field after `current` in the Tab order (5, 6, 7, 8,
// the keep screen's toggles 22 and 23, 27, 28, 29, 34 to 42, the Linux form's toggles 49 and 51,
// the removal screen's data row 53), wrapping to the first drawn one; none when nothing of the
// order is drawn.
std::optional<std::int32_t> NextTabField(std::int32_t current, const std::vector<std::int32_t>& drawn);

// The press of a key given to the window itself (no text field has the keyboard): Space presses
// the focused toggle when the frame drew it; 0 otherwise.
std::int32_t FocusedKeyPress(std::uint32_t key, std::int32_t focus, const std::vector<std::int32_t>& drawn);

// The removal list's scroll by the mouse wheel. Touchpads send fractions of a notch (a delta below
// 120): they are kept until they add up to whole notches, each of which scrolls 48 units.
class WheelScroll {
public:
    // The change of the scroll offset (logical units) for one wheel message's signed delta.
    double Add(std::int32_t delta);
    void Reset() { pending_ = 0; }

private:
    std::int32_t pending_ = 0;
};

}  // namespace nv
