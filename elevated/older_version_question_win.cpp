#include "elevated/older_version_question_win.h"

#include "foundation/installer_version.h"
#include "foundation/text.h"
#include "ui/main_window_win.h"
#include "ui/press_ids.h"
#include "ui/text_fields_win.h"

namespace nv {

ScreenModel OlderQuestionModel(const OlderQuestion& question) {
    ScreenModel model;
    model.screen = Screen::AdminStep;
    model.dialog = screens::Dialog::ConfirmOlderVersion;
    model.animate = true;
    model.version = Utf8ToWide(kInstallerVersion);
    model.olderProduct = Utf8ToWide(question.code);
    model.olderVersion = Utf8ToWide(question.version);
    model.olderInstalled = Utf8ToWide(question.installedVersion);
    return model;
}

bool AskOlderInThisCopy(HINSTANCE instance, const OlderQuestion& question) {
    // The model outlives its window: the window keeps a pointer to it until it is destroyed.
    ScreenModel model = OlderQuestionModel(question);
    bool install = false;
    HWND window = nullptr;

    WindowCallbacks callbacks;
    callbacks.press = [&](std::int32_t id) {
        if (id == PressId::InstallOlder)
            install = true;
        if (id == PressId::InstallOlder || id == PressId::Close || id == PressId::DialogSecond) {
            ScrubSecretFields();
            if (window != nullptr && IsWindow(window))
                DestroyWindow(window);
        }
    };
    // A close request (the system menu, Alt+F4) closes the window and leaves the answer no.
    callbacks.close = [] { return true; };
    callbacks.shown = [&] {
        SetForegroundWindow(window);
        if (GetForegroundWindow() != window) {
            // Another window keeps the focus: the taskbar button flashes until the user comes.
            FLASHWINFO flash{sizeof(FLASHWINFO), window, FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0};
            FlashWindowEx(&flash);
        }
    };
    window = CreateMainWindow(instance, &model, std::move(callbacks), kAdminWindowClass);
    if (window == nullptr)
        return false;
    SetWindowTextW(window, kAdminWindowTitle);
    RunMessageLoop(window, SW_SHOWNORMAL);
    return install;
}

}  // namespace nv
