/*
 * Keeps one real EDIT control per text field id and fits it to what the last frame drew.
 * SyncFieldEdits runs after a paint: it takes the rectangles from the widget frame and the texts
 * and focus from the screen model, making controls as needed through GetFieldEdit. Keys go the
 * other way: the subclass procedure turns Tab into a new model focus and Enter or Esc into a
 * press. Secret texts are read straight from the controls and scrubbed there.
 */
#include <windows.h>
#include <commctrl.h>

#include "ui/text_fields_win.h"

#include <map>
#include <vector>

#include "ui/hit_regions.h"
#include "ui/main_window_win.h"
#include "ui/press_ids.h"
#include "ui/window_rules.h"

namespace nv {

namespace {

std::map<std::int32_t, HWND>& Edits() {
    static std::map<std::int32_t, HWND> edits;
    return edits;
}

// An EDIT reports a changed text to its parent before SetWindowTextW returns, so a flag held
// around the call is enough to mark the program's own changes.
bool g_syncing = false;

constexpr wchar_t kPasswordCharacter = L'\u25CF';

bool HasPasswordLook(std::int32_t id) {
    return IsSecretInputField(id);
}

LRESULT CALLBACK EditSubclassProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                  DWORD_PTR data) {
    const auto id = static_cast<std::int32_t>(data);
    // The character codes of Enter, Esc and Tab equal their key codes (13, 27, 9), so one test
    // catches both messages. Only the key-down acts; the character that follows is just swallowed.
    if ((message == WM_KEYDOWN || message == WM_CHAR) &&
        (wParam == VK_RETURN || wParam == VK_ESCAPE || wParam == VK_TAB)) {
        ScreenModel* model = CurrentScreenModel();
        const bool repeat = message == WM_KEYDOWN && IsIgnoredKeyRepeat(static_cast<std::uint32_t>(wParam),
                                                                        static_cast<std::int64_t>(lParam));
        if (message == WM_KEYDOWN && model != nullptr && !repeat) {
            if (wParam == VK_TAB) {
                if (const auto next = NextTabField(id, DrawnTabStops()); next.has_value()) {
                    // Only the model changes here. The keyboard focus itself moves in
                    // SyncFieldEdits, after the repaint.
                    model->focusField = *next;
                    RepaintMainWindow();
                }
            } else {
                const std::int32_t press =
                    KeyPress(static_cast<std::uint32_t>(wParam), model->screen, model->dialog);
                if (press != PressId::None) {
                    FirePress(press);
                }
            }
        }
        // Neither a beep nor a tab character in the control.
        return 0;
    }
    return DefSubclassProc(edit, message, wParam, lParam);
}

void SetTextSyncing(HWND edit, const wchar_t* text) {
    SetWindowTextW(edit, text);
}

}  // namespace

std::vector<std::int32_t> DrawnTabStops() {
    std::vector<std::int32_t> drawn;
    const WidgetFrame& frame = CurrentWidgetFrame();
    for (const auto& [fieldId, rect] : frame.fieldRects) {
        drawn.push_back(fieldId);
    }
    for (const HitRegion& region : frame.regions.Regions()) {
        if (IsTabToggleId(region.id)) {
            drawn.push_back(region.id);
        }
    }
    return drawn;
}

bool SyncingFieldEdits() {
    return g_syncing;
}

// Only the handles are dropped: the controls are children of the window and are destroyed with it.
void ForgetFieldEdits() {
    Edits().clear();
}

// Reaches the controls already made; a later one takes the window's field font in GetFieldEdit.
void SetFieldEditsFont(HFONT font) {
    for (const auto& [id, edit] : Edits()) {
        SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
}

std::wstring ReadEditText(HWND edit) {
    const int length = GetWindowTextLengthW(edit);
    // One unit more than the length, for the terminator GetWindowTextW writes. The text is then
    // cut to what was really copied, since the reported length may be too large: "22" needs 3
    // units and ends as 2.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(edit, text.data(), length + 1)));
    return text;
}

HWND GetFieldEdit(std::int32_t id) {
    auto& edits = Edits();
    if (auto found = edits.find(id); found != edits.end()) {
        return found->second;
    }
    HWND window = CurrentMainWindow();
    if (window == nullptr) {
        return nullptr;
    }
    // Made without WS_VISIBLE and at a token size: SyncFieldEdits places it before showing it. A
    // failed creation is not stored, so the next call tries again.
    DWORD style = WS_CHILD | ES_AUTOHSCROLL;
    if (HasPasswordLook(id)) {
        style |= ES_PASSWORD;
    }
    HWND edit = CreateWindowExW(0, L"EDIT", L"", style, 0, 0, 10, 10, window,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                                nullptr);
    if (edit == nullptr) {
        return nullptr;
    }
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(MainWindowFieldFont()), TRUE);
    SendMessageW(edit, EM_SETPASSWORDCHAR, HasPasswordLook(id) ? kPasswordCharacter : 0, 0);
    if (IsSecretInputField(id)) {
        // The limit matches the buffer ReadSecretField fills, so a typed secret is never cut when
        // read.
        SendMessageW(edit, EM_SETLIMITTEXT, kSecretFieldLimit, 0);
    }
    // The id is passed as the data too, which is how EditSubclassProc knows its field.
    SetWindowSubclass(edit, EditSubclassProc, static_cast<UINT_PTR>(id), static_cast<DWORD_PTR>(id));
    edits[id] = edit;
    return edit;
}

void SyncFieldEdits() {
    ScreenModel* model = CurrentScreenModel();
    HWND window = CurrentMainWindow();
    if (model == nullptr || window == nullptr) {
        return;
    }
    g_syncing = true;
    const auto& rects = CurrentWidgetFrame().fieldRects;
    for (const auto& [id, edit] : Edits()) {
        // A control whose field is not in this frame would otherwise stay on top of the new page.
        // It is hidden, not destroyed, and keeps its text.
        if (rects.find(id) == rects.end() && IsWindowVisible(edit)) {
            ShowWindow(edit, SW_HIDE);
        }
    }
    for (const auto& [id, rect] : rects) {
        HWND edit = GetFieldEdit(id);
        if (edit == nullptr) {
            continue;
        }
        if (const std::wstring* text = FieldText(*model, id); text != nullptr) {
            // Set only when different: setting the text sends the caret back to the start, which
            // would disturb typing at every paint.
            if (ReadEditText(edit) != *text) {
                SetTextSyncing(edit, text->c_str());
            }
        }
        if (id == PressId::PasswordField) {
            SendMessageW(edit, EM_SETPASSWORDCHAR, model->showPassword ? 0 : kPasswordCharacter, 0);
            InvalidateRect(edit, nullptr, TRUE);
        }
        if (IsSecretFieldId(id)) {
            SendMessageW(edit, EM_SETREADONLY, model->dialogBusy ? TRUE : FALSE, 0);
        }
        RECT current{};
        GetWindowRect(edit, &current);
        // The window rectangle is in screen coordinates; it is mapped as two points into the
        // client area, where the field rectangles lie, before comparing.
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&current), 2);
        if (current.left != rect.left || current.top != rect.top || current.right != rect.right ||
            current.bottom != rect.bottom) {
            SetWindowPos(edit, HWND_TOP, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                         SWP_NOACTIVATE);
        }
        // A port field holding "22" stays shown without the focus, while an empty, unfocused host
        // field is hidden so that its painted placeholder can be seen.
        const bool focused = model->focusField == id;
        if (focused || GetWindowTextLengthW(edit) > 0) {
            if (!IsWindowVisible(edit)) {
                ShowWindow(edit, SW_SHOWNOACTIVATE);
            }
        } else if (IsWindowVisible(edit)) {
            ShowWindow(edit, SW_HIDE);
        }
        // Comes after the showing above, and only when the focus is elsewhere, so a repaint does
        // not set it again.
        if (focused && IsWindowVisible(edit) && GetFocus() != edit) {
            SetFocus(edit);
        }
    }
    if (IsTabToggleId(model->focusField) && GetFocus() != window) {
        SetFocus(window);
    }
    g_syncing = false;
}

std::int32_t ReadSecretField(std::int32_t id, wchar_t* buffer) {
    if (buffer == nullptr) {
        return 0;
    }
    // Terminated first, so each early return below leaves an empty string.
    buffer[0] = L'\0';
    if (!IsSecretInputField(id)) {
        return 0;
    }
    // Looks the control up without GetFieldEdit, so that reading never creates one.
    const auto found = Edits().find(id);
    if (found == Edits().end()) {
        return 0;
    }
    const int copied = GetWindowTextW(found->second, buffer, kSecretFieldLimit + 1);
    return copied > 0 ? copied : 0;
}

SecretText ReadSecretText(std::int32_t id) {
    wchar_t buffer[kSecretFieldLimit + 1];
    const std::int32_t count = ReadSecretField(id, buffer);
    SecretText secret = SecretText::FromWide(buffer, static_cast<std::size_t>(count));
    // The whole array is wiped, whatever the count, once the secret has been made from it.
    WipeBytes(buffer, sizeof(buffer));
    return secret;
}

void ScrubSecretFields() {
    // The earlier value is put back at the end, so a scrub during a sync does not end the sync's
    // marking.
    const bool wasSyncing = g_syncing;
    g_syncing = true;
    for (const auto& [id, edit] : Edits()) {
        if (!IsSecretInputField(id)) {
            continue;
        }
        const int length = GetWindowTextLengthW(edit);
        if (length > 0) {
            // Written over first, so the control's own buffer no longer holds the secret.
            const std::wstring stars(static_cast<std::size_t>(std::min(length, kSecretFieldLimit)), L'*');
            SetWindowTextW(edit, stars.c_str());
            SetWindowTextW(edit, L"");
        }
        // Otherwise an undo could bring back earlier text.
        SendMessageW(edit, EM_EMPTYUNDOBUFFER, 0, 0);
        // If the dialog is still busy, the next SyncFieldEdits makes its secret fields read-only
        // again.
        SendMessageW(edit, EM_SETREADONLY, FALSE, 0);
    }
    g_syncing = wasSyncing;
}

}  // namespace nv
