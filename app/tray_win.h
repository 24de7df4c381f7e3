// The notification-area icon of tray mode: the kept copy started with Windows sits there with its
// window hidden, reloads the product list every 4 hours and says in a balloon when updates are
// available. Its menu opens the window, lists the installed products with their state, starts the
// desktop products and offers the few commands that make sense without the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/app_win.h"

namespace nv {

inline constexpr std::uint32_t kTrayIconId = 1;
inline constexpr std::uint64_t kTrayRefreshTimer = 2;
inline constexpr std::uint32_t kTrayRefreshMs = 14400000;  // 4 hours

// The menu's command ids; a product's "Start" item is kTrayStartBase + its index among them.
struct TrayCommand {
    static constexpr std::uint32_t None = 0;  // also the grayed lines
    static constexpr std::uint32_t Open = 1;
    static constexpr std::uint32_t CheckForUpdates = 2;
    static constexpr std::uint32_t StartWithWindows = 3;
    static constexpr std::uint32_t Exit = 4;
    static constexpr std::uint32_t SignOut = 5;
    static constexpr std::uint32_t Remove = 6;
    static constexpr std::uint32_t StartBase = 100;
};

struct TrayMenuItem {
    std::uint32_t id = TrayCommand::None;
    std::wstring text;  // empty for a separator
    bool separator = false;
    bool grayed = false;
    bool checked = false;
    bool isDefault = false;
    std::string code;  // the installed product a "Start" item starts
};

// Shows and raises the main window.
void ShowMainWindow(App& app);
// Adds the icon (NIM_ADD) and records in App::trayIconShown whether it is there.
void AddTrayIcon(App& app);
// Removes the icon when it was added.
void RemoveTrayIcon(App& app);

// The name to show for a product code: the list's, the installed record's, the other channel's,
// else the code.
std::wstring DisplayNameOfCode(const App& app, const std::string& code);
// The products with an update (names), and in `key` what identifies that set of updates.
std::vector<std::wstring> ListAvailableUpdates(const App& app, std::string& key);
std::wstring JoinWithCommas(const std::vector<std::wstring>& texts);
// The menu's grayed summary line.
std::wstring UpdateSummary(const App& app);

// After a list load in tray mode: a balloon when the set of updates changed and the window is
// hidden. True when a balloon was asked of the shell.
bool ShowUpdateBalloon(App& app);

// The menu, top to bottom; `startsWithWindows` says whether the start-with-Windows value exists.
std::vector<TrayMenuItem> BuildTrayMenu(const App& app, bool startsWithWindows);
// Opens the menu at the cursor and carries out the chosen command.
void ShowTrayMenu(App& app);
// Carries out one command of a menu built with BuildTrayMenu.
void RunTrayCommand(App& app, std::uint32_t id, const std::vector<TrayMenuItem>& menu);

// The tray's window-thread entries: the window's first show in tray mode (icon and refresh
// timer) and the shell's "TaskbarCreated" (the icon again).
void ShowTrayAtFirstShow(App& app);
void HandleTaskbarCreated(App& app);

// Puts ShowMainWindow and ShowTrayMenu into the application's flows.
void InstallTrayFlows(App& app);

}  // namespace nv
