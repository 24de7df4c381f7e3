#pragma once
// Before an installed product is replaced or removed, the installer asks whether a program from its
// folder still runs; the product list's Close action asks such programs to close their windows.

#include <string>

#include <windows.h>

namespace nv {

// True when any process runs a program from inside the folder (an empty folder counts as in use).
bool IsAnythingRunningFrom(const std::wstring& folder);

// The record CloseWindowsOfFolder works on: the folder lower-cased with a trailing backslash, and
// how many windows were asked to close.
struct CloseWindowsRecord {
    std::wstring prefix;
    int closed = 0;
};

// The lower-cased prefix form of a folder used by both checks (A-Z only, trailing backslash added).
std::wstring FolderPrefix(const std::wstring& folder);

// EnumWindows callback: posts WM_CLOSE to each visible, unowned top-level window whose program lies
// in the record's folder. lParam points at a CloseWindowsRecord. Always goes on.
BOOL CALLBACK CloseWindowsOfFolder(HWND window, LPARAM record);

}  // namespace nv
