#pragma once
// The older-version question of the elevated copy: before the apply engine puts an older release of
// a service product in place of a newer one, the copy doing the work asks the user in a window of
// its own. Only a press of "Install" lets the older version in; every other way out answers no.

#include <windows.h>

#include "elevated/apply.h"
#include "ui/screen_model.h"

namespace nv {

// "Norvale Installer - administrator step": the title of the elevated copy's windows.
inline constexpr wchar_t kAdminWindowTitle[] = L"Norvale Installer - administrator step";
// The window class of the elevated copy's windows.
inline constexpr wchar_t kAdminWindowClass[] = L"Norvale.Installer.Administrator";

// The question's page: the administrator-step screen with the older-version question open,
// naming the product by its code.
ScreenModel OlderQuestionModel(const OlderQuestion& question);

// Shows the question and blocks until its window is gone; true only when the user pressed
// "Install". A window that cannot be made answers no.
bool AskOlderInThisCopy(HINSTANCE instance, const OlderQuestion& question);

}  // namespace nv
