/*
 * Turns monitor, keyboard, mouse and timer values into decisions for the window, with WheelScroll
 * alone keeping state between calls. Placement runs in a fixed order: FitScale gives the scale,
 * the scale gives the pixel size, and the size is then positioned against the work area. Input
 * comes out as press ids, with None where nothing is to happen. KeyPress answers Enter and Esc
 * from the screen and dialog, while FocusedKeyPress answers Space from the focused toggle.
 */
#include "ui/window_rules.h"

#include <algorithm>
#include <cmath>

#include "ui/press_ids.h"

namespace nv {

namespace {

std::int32_t PageWidth(double scale) {
    return static_cast<std::int32_t>(1000 * scale);
}
std::int32_t PageHeight(double scale) {
    return static_cast<std::int32_t>(640 * scale);
}

// The work area, or the window's own rectangle at the origin when the monitor is unknown.
WorkArea AreaOr(const std::optional<WorkArea>& work, const WindowFit& fit) {
    // Reads the fit's size, so callers set width and height first. With the fallback there is no
    // spare room, so both placements end at 0, 0, and Refit then ignores the old corner.
    return work.has_value() ? *work : WorkArea{0, 0, fit.width, fit.height};
}

}  // namespace

double FitScale(double dpi, const std::optional<WorkArea>& work) {
    double scale = dpi / 96;
    if (work.has_value()) {
        const std::int32_t w = work->right - work->left;
        const std::int32_t h = work->bottom - work->top;
        if (w > 0) {
            // The tighter dimension wins: at 192 dpi on 1920 x 1040 the scale goes from 2 to 1.92
            // here, then to 1.625 by height.
            scale = std::min(scale, w / 1000.0);
        }
        if (h > 0) {
            scale = std::min(scale, h / 640.0);
        }
        // Comes after both limits, so the floor beats the fit: a 400 x 300 area gives 0.4, raised
        // to 0.5, and the 500-pixel window is wider than the area.
        scale = std::max(0.5, scale);
    }
    return scale;
}

WindowFit FitAtCreation(double dpi, const std::optional<WorkArea>& work) {
    WindowFit fit;
    fit.scale = FitScale(dpi, work);
    fit.width = PageWidth(fit.scale);
    fit.height = PageHeight(fit.scale);
    const WorkArea area = AreaOr(work, fit);
    // The outer max makes the left edge win when the window is too wide: with area 400 and width
    // 500, min(-100, -50) is -100, which becomes 0.
    fit.x = std::max(area.left,
                     std::min(area.right - fit.width, area.left + (area.right - area.left - fit.width) / 2));
    fit.y = std::max(
        area.top, std::min(area.bottom - fit.height, area.top + (area.bottom - area.top - fit.height) / 2));
    return fit;
}

WindowFit Refit(double dpi, const std::optional<WorkArea>& work, std::int32_t windowLeft,
                std::int32_t windowTop) {
    WindowFit fit;
    fit.scale = FitScale(dpi, work);
    fit.width = PageWidth(fit.scale);
    fit.height = PageHeight(fit.scale);
    const WorkArea area = AreaOr(work, fit);
    fit.x = std::max(area.left, std::min(windowLeft, area.right - fit.width));
    fit.y = std::max(area.top, std::min(windowTop, area.bottom - fit.height));
    return fit;
}

std::int32_t KeyPress(std::uint32_t key, Screen screen, screens::Dialog dialog) {
    const bool dialogOpen = dialog != screens::Dialog::None;
    if (key == kKeyEscape) {
        return dialogOpen ? PressId::DialogSecond : PressId::Close;
    }
    if (key != kKeyEnter) {
        return PressId::None;
    }
    // Must precede the general dialog test, which would answer Enter with DialogPrimary.
    if (dialog == screens::Dialog::ConfirmOlderVersion) {
        // Going back to an older version is never the default.
        return PressId::DialogSecond;
    }
    if (dialogOpen) {
        return PressId::DialogPrimary;
    }
    switch (PaintedScreen(screen)) {
        case Screen::Keep:
            return PressId::Keep;
        case Screen::SignIn:
            return PressId::SignIn;
        default:
            return PressId::None;
    }
}

bool IsIgnoredKeyRepeat(std::uint32_t key, std::int64_t lParam) {
    constexpr std::int64_t kWasDown = std::int64_t{1} << 30;
    return (key == kKeyEnter || key == kKeyEscape) && (lParam & kWasDown) != 0;
}

TickRepaint RepaintAtTick(const TickFacts& facts) {
    // Tested before covered, so a covered window with nothing moving stops the timer instead of
    // skipping tick after tick.
    if (!facts.visible || !(facts.animate || facts.busy) || !facts.anyMoving) {
        return TickRepaint::Stop;
    }
    return facts.covered ? TickRepaint::Skip : TickRepaint::Moving;
}

std::int32_t ClickPress(std::int32_t downId, std::int32_t upId) {
    // The None test is needed because a click begun and ended outside every region has equal ids
    // too.
    if (upId == PressId::None || upId != downId || IsTextFieldId(upId)) {
        return PressId::None;
    }
    return upId;
}

bool DragsWindow(Screen screen, bool dialogOpen, std::int32_t clientY, double scale, bool onRegion) {
    // The band's height scales with the page: at 1.5 it is 57 pixels, so y 56 can drag and y 57
    // cannot.
    if (PaintedScreen(screen) == Screen::Products && clientY >= static_cast<std::int32_t>(38 * scale)) {
        return false;
    }
    return !onRegion && !dialogOpen;
}

std::wstring* FieldText(ScreenModel& model, std::int32_t id) {
    switch (id) {
        case PressId::EmailField:
            return &model.email;
        case PressId::CodeField:
            return &model.signInCode;
        case PressId::ServerHostField:
            return &model.serverHost;
        case PressId::ServerPortField:
            return &model.serverPort;
        case PressId::ServerUserField:
            return &model.serverUser;
        case PressId::CoreNameField:
            return &model.coreName;
        case PressId::LinuxCoreNameField:
            return &model.linuxCoreName;
        case PressId::DoorPortField:
            return &model.doorPort;
        case PressId::DoorAnnouncedField:
            return &model.doorAnnounced;
        default:
            return nullptr;
    }
}

bool IsSecretInputField(std::int32_t id) {
    return id == PressId::PasswordField || IsSecretFieldId(id);
}

std::optional<std::int32_t> NextTabField(std::int32_t current, const std::vector<std::int32_t>& drawn) {
    // Must stay ascending, because the loop compares id values with the current one, not positions
    // in this list.
    static constexpr std::int32_t kOrder[] = {5,  6,  7,  8,  22, 23, 27, 28, 29, 34, 35,
                                              36, 37, 38, 39, 40, 41, 42, 49, 51, 53};
    std::optional<std::int32_t> first;
    for (std::int32_t id : kOrder) {
        if (std::find(drawn.begin(), drawn.end(), id) == drawn.end()) {
            continue;
        }
        if (!first.has_value()) {
            first = id;
        }
        // The current field need not be drawn: from 8 with 5, 6, 7 and 27 drawn, the answer is 27.
        if (id > current) {
            return id;
        }
    }
    return first;
}

std::int32_t FocusedKeyPress(std::uint32_t key, std::int32_t focus, const std::vector<std::int32_t>& drawn) {
    if (key != kKeySpace || !IsTabToggleId(focus) ||
        std::find(drawn.begin(), drawn.end(), focus) == drawn.end()) {
        return PressId::None;
    }
    return focus;
}

double WheelScroll::Add(std::int32_t delta) {
    // Far-out deltas are cut so the sum cannot overflow; a real wheel sends multiples of 120.
    pending_ += std::clamp(delta, -120 * 1000, 120 * 1000);
    // Division truncates toward zero, so the remainder keeps its sign and stays within 119 either
    // way: -130 gives -1 notch, leaves -10 pending and returns 48.
    const std::int32_t notches = pending_ / 120;
    pending_ -= notches * 120;
    return -notches * 48.0;
}

}  // namespace nv
