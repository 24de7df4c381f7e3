// Keeping the installer and the single running window: at start the program decides whether it is
// the kept copy, hands over to the kept copy (or to the kept copy's open window) when it is not,
// and otherwise repairs the kept copy's files; the keep screen's Keep button makes this copy the
// kept one.
#pragma once

#include <windows.h>

#include <string>

#include "app/app_win.h"

namespace nv {

// The keep decision (App::keepState 0..3) and what follows it, before the main window exists.
// True when this process has handed over to another copy and ends with exit code 0.
bool DecideKeep(App& app);

// The main window of another running process of this program file; null when none.
HWND FindOtherCopyWindow(const std::wstring& program);

// The search state of FindOtherCopyWindow, and its EnumWindows callback (lParam points at it).
struct OtherCopySearch {
    HWND found = nullptr;
    DWORD ownProcess = 0;
    std::wstring program;
};
BOOL CALLBACK MatchOtherCopyWindow(HWND window, LPARAM search);

// The keep screen's Keep button.
void KeepThisInstaller(App& app);

// Installs the keep flow's starter and the keep screen's painter.
void InstallKeepFlow(App& app);

// The notices of a keep that did not end in the kept copy.
inline constexpr char kElevatedHandOverNotice[] =
    "Running as administrator, this copy goes on itself: the kept installer's release signature could not "
    "be checked.";
inline constexpr char kKeptElevatedNotice[] =
    "Kept. This copy goes on: running as administrator, it starts the kept copy only once its release "
    "signature is known.";
inline constexpr char kKeptNotStartedNotice[] = "Kept, but the kept copy could not be started from there.";

}  // namespace nv
