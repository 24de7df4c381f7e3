#include <windows.h>
#include <commctrl.h>

#include "ui/text_fields_win.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "ui/main_window_win.h"
#include "testing/message_pump.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

// The Linux form's four fields and the sign-in password, as their screens will draw them.
void FieldsScreen(Canvas& canvas, const ScreenModel& model, HICON) {
    canvas.DrawBackdrop(1000, 640, model.time, true);
    canvas.DrawTextField(PressId::PasswordField, 300, 100, 400, 40, L"", L"Password", true, 0, false);
    canvas.DrawTextField(PressId::ServerHostField, 300, 160, 400, 40, model.serverHost, L"Host", false, 0,
                         false);
    canvas.DrawTextField(PressId::ServerPortField, 300, 220, 400, 40, model.serverPort, L"Port", false, 0,
                         false);
    canvas.DrawTextField(PressId::ServerUserField, 300, 280, 400, 40, model.serverUser, L"User", false, 0,
                         false);
    canvas.DrawTextField(PressId::ServerPasswordField, 300, 340, 400, 40, L"", L"Password", true, 0, false);
    canvas.DrawToggle(PressId::LinuxKeepSudoRule, 300, 400, model.linuxKeepSudoRule);
}

class TextFieldsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetScreenPainter(Screen::SignIn, FieldsScreen);
        model.screen = Screen::SignIn;
        model.animate = false;
        model.serverPort = L"22";
        Open();
    }
    void Open() {
        WindowCallbacks callbacks;
        callbacks.press = [this](std::int32_t id) { presses.push_back(id); };
        window =
            CreateMainWindow(GetModuleHandleW(nullptr), &model, std::move(callbacks), L"Norvale.Test.Fields");
        ASSERT_NE(window, nullptr);
        ShowWindow(window, SW_SHOWNOACTIVATE);
        Repaint();
    }
    void TearDown() override {
        CloseMainWindow();
        PumpMessages(50);
        SetScreenPainter(Screen::SignIn, nullptr);
        OverrideWindowDpi(0);
    }
    void Repaint() {
        InvalidateRect(window, nullptr, FALSE);
        UpdateWindow(window);
        PumpMessages();
    }
    // Typing as the keyboard would: one character message per character.
    void Type(std::int32_t id, const std::wstring& text) {
        for (wchar_t c : text) {
            SendMessageW(GetFieldEdit(id), WM_CHAR, c, 0);
        }
        PumpMessages(50);
    }

    ScreenModel model;
    HWND window = nullptr;
    std::vector<std::int32_t> presses;
};

TEST_F(TextFieldsTest, EditsFollowTheFocusAndTheirText) {
    HWND host = GetFieldEdit(PressId::ServerHostField);
    HWND port = GetFieldEdit(PressId::ServerPortField);
    EXPECT_FALSE(IsWindowVisible(host));  // empty and not focused: the placeholder shows
    EXPECT_TRUE(IsWindowVisible(port));   // holds "22"
    EXPECT_EQ(ReadEditText(port), L"22");
    RECT rect{};
    GetWindowRect(port, &rect);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
    EXPECT_EQ(rect.left, static_cast<LONG>(std::lround(312 * WindowScale())));

    model.focusField = PressId::ServerHostField;
    Repaint();
    EXPECT_TRUE(IsWindowVisible(host));
    EXPECT_EQ(GetFocus(), host);
    Type(PressId::ServerHostField, L"core.example");
    EXPECT_EQ(model.serverHost, L"core.example");
    model.focusField = 0;
    Repaint();
    EXPECT_TRUE(IsWindowVisible(host));  // holds text, so it stays shown

    // A text the program sets shows after the next paint, and is not copied back as a change.
    model.serverUser = L"trader";
    Repaint();
    EXPECT_EQ(ReadEditText(GetFieldEdit(PressId::ServerUserField)), L"trader");
    EXPECT_EQ(model.serverUser, L"trader");
}

TEST_F(TextFieldsTest, TabMovesForwardAndWrapsAndEnterOrEscPress) {
    model.focusField = PressId::ServerUserField;
    Repaint();
    SendMessageW(GetFieldEdit(PressId::ServerUserField), WM_KEYDOWN, VK_TAB, 0);
    Repaint();
    EXPECT_EQ(model.focusField, PressId::ServerPasswordField);
    SendMessageW(GetFieldEdit(PressId::ServerPasswordField), WM_KEYDOWN, VK_TAB, 0);
    Repaint();
    // The toggle after the fields takes the keyboard itself: Space presses it, Tab goes on.
    EXPECT_EQ(model.focusField, PressId::LinuxKeepSudoRule);
    EXPECT_EQ(GetFocus(), window);
    SendMessageW(window, WM_KEYDOWN, VK_SPACE, 0);
    PumpMessages(50);
    EXPECT_EQ(presses, std::vector<std::int32_t>{PressId::LinuxKeepSudoRule});
    presses.clear();
    SendMessageW(window, WM_KEYDOWN, VK_TAB, 0);
    Repaint();
    EXPECT_EQ(model.focusField, PressId::PasswordField);  // wrapped to the first drawn field
    EXPECT_EQ(GetFocus(), GetFieldEdit(PressId::PasswordField));
    EXPECT_EQ(ReadEditText(GetFieldEdit(PressId::PasswordField)), L"");  // no tab character typed

    SendMessageW(GetFieldEdit(PressId::PasswordField), WM_KEYDOWN, VK_RETURN, 0);
    SendMessageW(GetFieldEdit(PressId::PasswordField), WM_KEYDOWN, VK_ESCAPE, 0);
    model.screen = Screen::Products;
    SendMessageW(GetFieldEdit(PressId::PasswordField), WM_KEYDOWN, VK_RETURN, 0);  // nothing there
    PumpMessages(50);
    EXPECT_EQ(presses, (std::vector<std::int32_t>{PressId::SignIn, PressId::Close}));
}

// Passwords never enter the screens model: they are read from their controls and scrubbed.
TEST_F(TextFieldsTest, SecretFieldsAreReadFromTheirControlsAndScrubbed) {
    for (std::int32_t id : {PressId::PasswordField, PressId::ServerPasswordField}) {
        model.focusField = id;
        Repaint();
        Type(id, L"s3cret pass");
        EXPECT_TRUE(model.password.empty());
        const SecretText secret = ReadSecretText(id);
        EXPECT_EQ(secret.WideCount(), 11u) << id;
        EXPECT_EQ(secret.View(), "s3cret pass");
        EXPECT_EQ(SendMessageW(GetFieldEdit(id), EM_GETPASSWORDCHAR, 0, 0), 0x25CF);
    }
    wchar_t buffer[257];
    EXPECT_EQ(ReadSecretField(PressId::ServerHostField, buffer), 0);  // not a secret field
    EXPECT_EQ(buffer[0], L'\0');
    EXPECT_EQ(ReadSecretField(PressId::SecretField1, buffer), 0);  // never drawn
    EXPECT_EQ(ReadSecretField(PressId::PasswordField, nullptr), 0);

    model.showPassword = true;
    Repaint();
    EXPECT_EQ(SendMessageW(GetFieldEdit(PressId::PasswordField), EM_GETPASSWORDCHAR, 0, 0), 0);
    EXPECT_EQ(ReadEditText(GetFieldEdit(PressId::PasswordField)), L"s3cret pass");

    model.dialogBusy = true;
    Repaint();
    HWND ssh = GetFieldEdit(PressId::ServerPasswordField);
    EXPECT_TRUE(GetWindowLongW(ssh, GWL_STYLE) & ES_READONLY);
    ScrubSecretFields();
    for (std::int32_t id : {PressId::PasswordField, PressId::ServerPasswordField}) {
        HWND edit = GetFieldEdit(id);
        EXPECT_EQ(GetWindowTextLengthW(edit), 0) << id;
        EXPECT_FALSE(SendMessageW(edit, EM_CANUNDO, 0, 0)) << id;
        EXPECT_FALSE(GetWindowLongW(edit, GWL_STYLE) & ES_READONLY) << id;
    }
    // A secret field takes no more than 256 characters.
    model.dialogBusy = false;
    Repaint();
    Type(PressId::ServerPasswordField, std::wstring(300, L'x'));
    EXPECT_EQ(ReadSecretField(PressId::ServerPasswordField, buffer), 256);
    SecureZeroMemory(buffer, sizeof(buffer));
}

// The text each secret field's control still held as the control was destroyed.
LRESULT CALLBACK NoteTextAtDestroy(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                   DWORD_PTR data) {
    if (message == WM_DESTROY) {
        *reinterpret_cast<int*>(data) = GetWindowTextLengthW(edit);
    }
    return DefSubclassProc(edit, message, wParam, lParam);
}

// However the window goes (Alt+F4, the system menu, destroyed outright), its secret fields are
// wiped before their controls are destroyed and their memory goes back to the system.
TEST_F(TextFieldsTest, EveryWayOfClosingScrubsTheSecretFields) {
    struct Way {
        const char* name;
        void (*close)(HWND window);
    };
    const Way ways[] = {
        {"Alt+F4", [](HWND w) { SendMessageW(w, WM_SYSKEYDOWN, VK_F4, LPARAM{1} << 29); }},
        {"the system menu's Close", [](HWND w) { SendMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); }},
        {"destroyed", [](HWND w) { DestroyWindow(w); }},
    };
    for (const Way& way : ways) {
        if (!IsWindow(window)) {
            Open();
        }
        int held[2] = {-1, -1};
        const std::int32_t ids[2] = {PressId::PasswordField, PressId::ServerPasswordField};
        for (int i = 0; i < 2; ++i) {
            model.focusField = ids[i];
            Repaint();
            Type(ids[i], L"s3cret pass");
            SetWindowSubclass(GetFieldEdit(ids[i]), NoteTextAtDestroy, 77,
                              reinterpret_cast<DWORD_PTR>(&held[i]));
        }
        way.close(window);
        PumpMessages();
        ASSERT_FALSE(IsWindow(window)) << way.name;
        EXPECT_EQ(held[0], 0) << way.name;
        EXPECT_EQ(held[1], 0) << way.name;
    }
}

// Typed text is drawn by the controls themselves: after a change of scale (another monitor, a
// DPI change) their font is made again at the new scale.
TEST_F(TextFieldsTest, TheFieldsFontFollowsEveryRefit) {
    model.focusField = PressId::ServerHostField;
    Repaint();
    HWND edit = GetFieldEdit(PressId::ServerHostField);
    // The test display allows scales up to 1.25.
    for (double dpi : {72.0, 96.0, 115.2}) {
        OverrideWindowDpi(dpi);
        RECT suggested{};
        SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
        PumpMessages(50);
        EXPECT_DOUBLE_EQ(WindowScale(), dpi / 96);
        ScaleScope atScale(dpi / 96);
        const HFONT expected = FontSpec{14, 400, false}.GetFont(false);
        EXPECT_EQ(MainWindowFieldFont(), expected) << dpi;
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(edit, WM_GETFONT, 0, 0)), expected) << dpi;
    }
}

// The keyboard repeats a held key: in a field too, Enter and Esc act once per stroke.
TEST_F(TextFieldsTest, AHeldEnterOrEscInAFieldPressesOnce) {
    model.focusField = PressId::PasswordField;
    Repaint();
    HWND edit = GetFieldEdit(PressId::PasswordField);
    for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
        SendMessageW(edit, WM_KEYDOWN, key, 1);
        for (int i = 0; i < 3; ++i) {
            SendMessageW(edit, WM_KEYDOWN, key, 1 | (LPARAM{1} << 30));
        }
    }
    PumpMessages(50);
    EXPECT_EQ(presses, (std::vector<std::int32_t>{PressId::SignIn, PressId::Close}));
}

}  // namespace
}  // namespace nv
