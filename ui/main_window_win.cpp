#include <windows.h>
#include <commctrl.h>
#include <windowsx.h>

#include "ui/main_window_win.h"

#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include "ui/dialog_host_win.h"
#include "ui/hit_regions.h"
#include "ui/press_ids.h"
#include "ui/program_icon_win.h"
#include "ui/still_layer.h"
#include "ui/text_fields_win.h"
#include "ui/window_rules.h"

namespace nv {

namespace {

constexpr UINT_PTR kAnimationTimer = 1;

// Taken when the program is loaded, before its entry point: the model's time counts from here.
const auto g_clockStart = std::chrono::steady_clock::now();

struct WindowState {
    HWND window = nullptr;
    Canvas back;
    ScreenModel* model = nullptr;
    WindowCallbacks callbacks;
    HICON icon = nullptr;
    HBRUSH fieldBrush = nullptr;
    HFONT fieldFont = nullptr;
    double scale = 1;
    bool tracking = false;
    // Where the pointer was last seen over the page (client pixels); none once it left.
    std::optional<POINT> pointer;
    bool timerRunning = false;
    double dpiOverride = 0;
    WheelScroll wheel;
    // What stands still over a moving backdrop, and whether the page may have changed since it
    // was painted (then the next frame paints it whole and the layer is made again).
    StillLayer still;
    bool pageChanged = true;
};

WindowState& State() {
    static WindowState state;
    return state;
}

std::array<ScreenPainter, 5>& Painters() {
    static std::array<ScreenPainter, 5> painters = [] {
        std::array<ScreenPainter, 5> table{};
        table[static_cast<std::size_t>(Screen::AdminStep)] = screens::PaintAdminStep;
        return table;
    }();
    return painters;
}

void Repaint() {
    State().pageChanged = true;
    if (State().window != nullptr) {
        InvalidateRect(State().window, nullptr, FALSE);
    }
}

double WindowDpi(HWND window) {
    if (State().dpiOverride > 0) {
        return State().dpiOverride;
    }
    const UINT dpi = GetDpiForWindow(window);
    return dpi != 0 ? static_cast<double>(dpi) : 96.0;
}

std::optional<WorkArea> MonitorWorkArea(HWND window) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
    if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) {
        return std::nullopt;
    }
    return WorkArea{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
}

void Place(HWND window, const WindowFit& fit) {
    State().scale = fit.scale;
    SetWindowPos(window, nullptr, fit.x, fit.y, fit.width, fit.height, SWP_NOACTIVATE | SWP_NOZORDER);
}

// The EDIT controls' font at the window's scale; the font cache keeps it.
HFONT FieldFontAtScale(double scale) {
    ScaleScope atScale(scale);
    return FontSpec{14, 400, false}.GetFont(false);
}

void RefitWindow(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    Place(window, Refit(WindowDpi(window), MonitorWorkArea(window), rect.left, rect.top));
    // Typed text is drawn by the controls themselves: their font follows the new scale.
    State().fieldFont = FieldFontAtScale(State().scale);
    SetFieldEditsFont(State().fieldFont);
    Repaint();
}

// Wholly covered by one window in front of it (the usual case: a maximised window). Windows that
// let it show through (layered, transparent) do not count.
bool WindowCovered(HWND window) {
    RECT own{};
    GetWindowRect(window, &own);
    HWND front = WindowFromPoint(POINT{(own.left + own.right) / 2, (own.top + own.bottom) / 2});
    front = front != nullptr ? GetAncestor(front, GA_ROOT) : nullptr;
    if (front == nullptr || front == window ||
        (GetWindowLongW(front, GWL_EXSTYLE) & (WS_EX_LAYERED | WS_EX_TRANSPARENT)) != 0) {
        return false;
    }
    RECT cover{};
    GetWindowRect(front, &cover);
    return cover.left <= own.left && cover.top <= own.top && cover.right >= own.right &&
           cover.bottom >= own.bottom;
}

// The coverage is looked at only at a tick: a paint shows the window is seen.
TickFacts FactsAtTick(HWND window, bool lookAtCover) {
    const WindowState& state = State();
    const WidgetFrame& frame = CurrentWidgetFrame();
    TickFacts facts;
    facts.visible = IsWindowVisible(window) && !IsIconic(window);
    facts.covered = lookAtCover && facts.visible && WindowCovered(window);
    facts.animate = state.model != nullptr && state.model->animate;
    facts.busy = state.model != nullptr && state.model->busy;
    facts.anyMoving = frame.wholeMoves || !frame.moving.empty();
    return facts;
}

// The animation timer runs only while a tick may repaint something; a paint starts it again (the
// window is painted whenever it shows again or the model changes).
void KeepAnimationTimer(HWND window, bool needed) {
    WindowState& state = State();
    if (needed && !state.timerRunning) {
        state.timerRunning = SetTimer(window, kAnimationTimer, 33, nullptr) != 0;
    } else if (!needed && state.timerRunning) {
        KillTimer(window, kAnimationTimer);
        state.timerRunning = false;
    }
}

void AnimationTick(HWND window) {
    const TickRepaint repaint = RepaintAtTick(FactsAtTick(window, true));
    if (repaint != TickRepaint::Moving) {
        KeepAnimationTimer(window, repaint != TickRepaint::Stop);
        return;
    }
    const WidgetFrame& frame = CurrentWidgetFrame();
    if (frame.wholeMoves) {
        InvalidateRect(window, nullptr, FALSE);
    } else {
        for (const DeviceRect& part : frame.moving) {
            const RECT rect{part.left, part.top, part.right, part.bottom};
            InvalidateRect(window, &rect, FALSE);
        }
    }
}

// The rectangles of the window's update region (read before BeginPaint empties it); none when
// the region is made of many, so that its bounds are painted instead.
std::vector<DeviceRect> UpdateAreas(HWND window) {
    std::vector<DeviceRect> areas;
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    if (region != nullptr && GetUpdateRgn(window, region, FALSE) > NULLREGION) {
        const DWORD size = GetRegionData(region, 0, nullptr);
        std::vector<std::uint8_t> bytes(size);
        auto* data = reinterpret_cast<RGNDATA*>(bytes.data());
        if (size >= sizeof(RGNDATAHEADER) && GetRegionData(region, size, data) == size &&
            data->rdh.nCount <= 8) {
            const auto* rects = reinterpret_cast<const RECT*>(data->Buffer);
            for (DWORD i = 0; i < data->rdh.nCount; ++i) {
                areas.push_back({rects[i].left, rects[i].top, rects[i].right, rects[i].bottom});
            }
        }
    }
    if (region != nullptr) {
        DeleteObject(region);
    }
    return areas;
}

// Messages after which the page shows what it showed: the frame's own (a paint, the animation
// tick), the pointer's when it crosses no region (a hover change repaints), and the system's
// questions and notices about the window's place, activation and frame. Every other message may
// reach the application, which may change the model: the next frame paints the page whole.
bool LeavesPageAsItWas(UINT message, WPARAM wParam) {
    switch (message) {
        case WM_TIMER:
            return wParam == kAnimationTimer;
        case WM_PAINT:
        case WM_ERASEBKGND:
        case WM_SYNCPAINT:
        case WM_NCPAINT:
        case WM_NCHITTEST:
        case WM_SETCURSOR:
        case WM_MOUSEMOVE:
        case WM_NCMOUSEMOVE:
        case WM_NCMOUSELEAVE:
        case WM_CTLCOLOREDIT:
        case WM_GETICON:
        case WM_GETTEXT:
        case WM_GETTEXTLENGTH:
        case WM_GETMINMAXINFO:
        case WM_GETOBJECT:
        case WM_WINDOWPOSCHANGING:
        case WM_WINDOWPOSCHANGED:
        case WM_MOVING:
        case WM_MOVE:
        case WM_NCCALCSIZE:
        case WM_NCACTIVATE:
        case WM_ACTIVATE:
        case WM_ACTIVATEAPP:
        case WM_MOUSEACTIVATE:
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            return true;
        default:
            return false;
    }
}

void PaintWindow(HWND window) {
    WindowState& state = State();
    std::vector<DeviceRect> areas = UpdateAreas(window);
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(window, &paint);
    if (IsIconic(window)) {
        // Nothing of it shows: no frame until it is restored (which paints it again).
        EndPaint(window, &paint);
        KeepAnimationTimer(window, false);
        return;
    }
    RECT client{};
    GetClientRect(window, &client);
    const std::int32_t width = client.right - client.left;
    const std::int32_t height = client.bottom - client.top;
    if (width != state.back.width || height != state.back.height || !state.back.HasPixels()) {
        // On failure the previous surface stays in use (and is logged); with none, nothing is
        // painted until a resize works.
        state.back.Resize(width, height);
    }
    state.scale = width >= 1 ? width / 1000.0 : FitScale(WindowDpi(window), MonitorWorkArea(window));
    SetScale(state.scale);
    if (state.model != nullptr) {
        state.model->time =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - g_clockStart).count();
    }
    bool laidOut = false;  // the page was painted from the model, its regions made anew
    if (state.back.HasPixels() && state.model != nullptr && !state.pageChanged &&
        (state.still.Ready(width, height) || CurrentWidgetFrame().wholeMoves)) {
        // The backdrop moves everywhere and nothing else changed: the backdrop of this time, the
        // still content over it, and what moves over the backdrop painted again.
        PaintTickOverStill(state.back, *state.model, state.icon, state.still);
        BitBlt(dc, 0, 0, width, height, state.back.dc, 0, 0, SRCCOPY);
    } else if (state.back.HasPixels() && state.model != nullptr) {
        laidOut = true;
        state.still.Clear();
        state.pageChanged = false;
        // Only what was invalidated is painted and copied: a tick of the animation invalidates
        // only the moving parts; input and the application's messages the whole page.
        if (areas.empty()) {
            areas.push_back(
                {paint.rcPaint.left, paint.rcPaint.top, paint.rcPaint.right, paint.rcPaint.bottom});
        }
        for (const DeviceRect& area : areas) {
            PaintPage(state.back, *state.model, state.icon, area);
            BitBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, state.back.dc,
                   area.left, area.top, SRCCOPY);
        }
    }
    EndPaint(window, &paint);
    SyncFieldEdits();
    KeepAnimationTimer(window, RepaintAtTick(FactsAtTick(window, false)) != TickRepaint::Stop);
    // A page laid out anew (a click that made a card shrink) may have put another region under a
    // pointer that stood still: what it is over is asked of the regions just painted, so that no
    // hover note stays for a control the pointer left.
    if (laidOut && state.pointer) {
        WidgetFrame& frame = CurrentWidgetFrame();
        if (const std::int32_t id = HitTest(state.pointer->x, state.pointer->y); id != frame.hoverId) {
            frame.hoverId = id;
            // At once, so that the stale hover is never seen; the regions stay as they are now, so
            // this paint asks again and finds them alike.
            Repaint();
            UpdateWindow(window);
        }
    }
}

}  // namespace

void SetScreenPainter(Screen screen, ScreenPainter painter) {
    Painters()[static_cast<std::size_t>(PaintedScreen(screen))] = painter;
}

void PaintTickOverStill(Canvas& canvas, const ScreenModel& model, HICON icon, StillLayer& still) {
    if (!still.Ready(canvas.width, canvas.height) &&
        !still.Build(canvas.width, canvas.height, [&](Canvas& page) { PaintPage(page, model, icon); })) {
        PaintPage(canvas, model, icon);
        return;
    }
    still.PaintFrame(canvas, model.time,
                     [&](Canvas& page, const DeviceRect& part) { PaintPage(page, model, icon, part); });
}

void PaintPage(Canvas& canvas, const ScreenModel& model, HICON icon) {
    PaintPage(canvas, model, icon, DeviceRect{0, 0, canvas.width, canvas.height});
}

void PaintPage(Canvas& canvas, const ScreenModel& model, HICON icon, const DeviceRect& area) {
    WidgetFrame& frame = CurrentWidgetFrame();
    frame.BeginPaint();
    frame.focusId = model.focusField;
    canvas.clip = {std::max(0, area.left), std::max(0, area.top), std::min(canvas.width, area.right),
                   std::min(canvas.height, area.bottom)};
    const Screen screen = PaintedScreen(model.screen);
    if (ScreenPainter painter = Painters()[static_cast<std::size_t>(screen)]; painter != nullptr) {
        painter(canvas, model, screen == Screen::Products ? nullptr : icon);
    } else {
        canvas.DrawBackdrop(1000, 640, model.time, !model.animate);
    }
    // A measure pass always ends before the frame does.
    SetMeasuring(false);
    if (screen != Screen::Products) {
        canvas.FillRoundedRect(0.5, 0.5, 999, 639, 0, 1, 0xff0b4a6e, 0xff0b4a6e, 1, ShapeStroke);
    }
    canvas.ResetClip();
}

HWND CreateMainWindow(HINSTANCE instance, ScreenModel* model, WindowCallbacks callbacks,
                      const std::wstring& className) {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    WindowState& state = State();
    state.model = model;
    state.callbacks = std::move(callbacks);
    ForgetFieldEdits();
    state.tracking = false;
    state.wheel.Reset();
    if (state.icon == nullptr) {
        state.icon = LoadProgramIcon(instance);
    }
    if (state.fieldBrush == nullptr) {
        state.fieldBrush = CreateSolidBrush(RGB(3, 10, 26));
    }
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = state.icon;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = className.c_str();
    RegisterClassExW(&windowClass);  // a class already registered in the process is used again
    HWND window = CreateWindowExW(0, className.c_str(), L"Norvale Installer",
                                  WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 1000, 640, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        return nullptr;
    }
    Place(window, FitAtCreation(WindowDpi(window), MonitorWorkArea(window)));
    state.fieldFont = FieldFontAtScale(state.scale);
    return window;
}

int RunMessageLoop(HWND window, int show) {
    ShowWindow(window, show);
    UpdateWindow(window);
    if (State().callbacks.shown) {
        State().callbacks.shown();
    }
    MSG message{};
    int code = 0;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (message.message == WM_QUIT) {
        code = static_cast<int>(message.wParam);
    }
    ClearFontCache();
    State().fieldFont = nullptr;
    return code;
}

void CloseMainWindow() {
    ScrubSecretFields();
    if (State().window != nullptr) {
        DestroyWindow(State().window);
    }
}

void FirePress(std::int32_t id) {
    WindowState& state = State();
    if (state.callbacks.press) {
        state.callbacks.press(id);
    }
    if (id == PressId::Minimise && state.window != nullptr) {
        ShowWindow(state.window, SW_MINIMIZE);
    }
    Repaint();
}

void RepaintMainWindow() {
    Repaint();
}

HWND CurrentMainWindow() {
    return State().window;
}
double WindowScale() {
    return State().scale;
}
ScreenModel* CurrentScreenModel() {
    return State().model;
}
HFONT MainWindowFieldFont() {
    return State().fieldFont;
}
bool AnimationTimerRunning() {
    return State().timerRunning;
}
void OverrideWindowDpi(double dpi) {
    State().dpiOverride = dpi;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowState& state = State();
    WidgetFrame& frame = CurrentWidgetFrame();
    ScreenModel* model = state.model;
    const Screen screen = model != nullptr ? PaintedScreen(model->screen) : Screen::Products;
    const screens::Dialog dialog = model != nullptr ? model->dialog : screens::Dialog::None;
    if (!LeavesPageAsItWas(message, wParam)) {
        state.pageChanged = true;
    }
    switch (message) {
        case WM_CREATE:
            state.window = window;
            state.timerRunning = false;
            state.pointer.reset();
            KeepAnimationTimer(window, true);
            return 0;
        case WM_DESTROY:
            // However the window goes (Alt+F4, the system menu, the application), the secret
            // fields are wiped while their controls still exist.
            ScrubSecretFields();
            KeepAnimationTimer(window, false);
            if (state.window == window) {
                state.window = nullptr;
            }
            PostQuitMessage(0);
            return 0;
        case WM_PAINT:
            PaintWindow(window);
            return 0;
        case WM_CLOSE:
            if (!state.callbacks.close || state.callbacks.close()) {
                ScrubSecretFields();
                DestroyWindow(window);
            }
            return 0;
        case WM_SHOWWINDOW:
        case WM_SIZE:
            // Shown or restored: painted again, which starts the animation again.
            Repaint();
            break;
        case WM_SETTINGCHANGE:
            if (wParam == SPI_SETWORKAREA) {
                RefitWindow(window);
            }
            break;
        case WM_DISPLAYCHANGE:
        case WM_DPICHANGED:
            RefitWindow(window);
            return 0;
        case WM_NCHITTEST: {
            POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ScreenToClient(window, &point);
            const bool onRegion = HitTest(point.x, point.y) != PressId::None;
            return DragsWindow(screen, dialog != screens::Dialog::None, point.y, state.scale, onRegion)
                       ? HTCAPTION
                       : HTCLIENT;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_KEYDOWN: {
            if (IsIgnoredKeyRepeat(static_cast<std::uint32_t>(wParam), static_cast<std::int64_t>(lParam))) {
                return 0;
            }
            // Keys reach the window itself when no text field has the keyboard, as when Tab
            // brought the focus to a toggle.
            if (wParam == VK_TAB && model != nullptr) {
                if (const auto next = NextTabField(model->focusField, DrawnTabStops()); next.has_value()) {
                    model->focusField = *next;
                    Repaint();
                }
                return 0;
            }
            std::int32_t press = model != nullptr ? FocusedKeyPress(static_cast<std::uint32_t>(wParam),
                                                                    model->focusField, DrawnTabStops())
                                                  : PressId::None;
            if (press == PressId::None) {
                press = KeyPress(static_cast<std::uint32_t>(wParam), screen, dialog);
            }
            if (press != PressId::None) {
                FirePress(press);
            }
            return 0;
        }
        case WM_COMMAND: {
            const auto id = static_cast<std::int32_t>(LOWORD(wParam));
            const UINT notification = HIWORD(wParam);
            if (notification == EN_CHANGE && !SyncingFieldEdits() && model != nullptr) {
                if (std::wstring* text = FieldText(*model, id); text != nullptr) {
                    *text = ReadEditText(reinterpret_cast<HWND>(lParam));
                }
            } else if (notification == EN_SETFOCUS && model != nullptr) {
                model->focusField = id;
            }
            return 0;
        }
        case WM_TIMER:
            if (wParam == kAnimationTimer) {
                AnimationTick(window);
            } else if (state.callbacks.message) {
                state.callbacks.message(WM_TIMER, wParam, static_cast<std::int64_t>(lParam));
            }
            return 0;
        case WM_CTLCOLOREDIT: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, RGB(230, 240, 255));
            SetBkColor(dc, RGB(3, 10, 26));
            return reinterpret_cast<LRESULT>(state.fieldBrush);
        }
        case WM_MOUSEMOVE: {
            if (!state.tracking) {
                TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, window, 0};
                TrackMouseEvent(&track);
                state.tracking = true;
            }
            state.pointer = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            const std::int32_t id = HitTest(state.pointer->x, state.pointer->y);
            if (id != frame.hoverId) {
                frame.hoverId = id;
                Repaint();
            }
            SetCursor(LoadCursorW(nullptr, ShowsHandCursor(id) ? IDC_HAND : IDC_ARROW));
            return 0;
        }
        case WM_LBUTTONDOWN: {
            const std::int32_t id = HitTest(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            frame.pressedId = id;
            // The release comes here even outside the window, so a press never stays drawn.
            SetCapture(window);
            SetFocus(window);
            if (model != nullptr) {
                model->focusField = IsTextFieldId(id) ? id : 0;
            }
            Repaint();
            return 0;
        }
        case WM_LBUTTONUP: {
            const std::int32_t id = HitTest(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            const std::int32_t down = frame.pressedId;
            frame.pressedId = PressId::None;
            if (GetCapture() == window) {
                ReleaseCapture();
            }
            const std::int32_t press = ClickPress(down, id);
            if (press != PressId::None) {
                FirePress(press);
            } else {
                Repaint();
            }
            return 0;
        }
        case WM_CAPTURECHANGED:
            // The press was taken away (another window, a menu): its release presses nothing.
            if (reinterpret_cast<HWND>(lParam) != window && frame.pressedId != PressId::None) {
                frame.pressedId = PressId::None;
                Repaint();
            }
            return 0;
        case WM_MOUSEWHEEL:
            if (screen == Screen::Removal && model != nullptr) {
                model->removalScroll += state.wheel.Add(GET_WHEEL_DELTA_WPARAM(wParam));
                Repaint();
            }
            return 0;
        case WM_MOUSELEAVE:
            state.tracking = false;
            state.pointer.reset();
            frame.hoverId = PressId::None;
            Repaint();
            return 0;
        default:
            if (message >= WM_APP && state.callbacks.message) {
                state.callbacks.message(message, wParam, static_cast<std::int64_t>(lParam));
                Repaint();
                return 0;
            }
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace nv
