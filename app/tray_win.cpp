/*
 * Keeps the program's icon in the notification area and turns picks from its menu into actions on
 * the application. ShowTrayAtFirstShow adds the icon and starts a timer, and HandleTaskbarCreated
 * adds it again once the shell has lost it. A menu is first built as a plain list of items, then
 * shown, and the chosen id goes to RunTrayCommand together with that same list, which maps the id
 * of a start entry back to its product. The menu's summary and the balloon share one search for
 * updates, and app.updateKey remembers the last set found in tray mode so that it is not announced
 * twice.
 */
#include "app/tray_win.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cwchar>

#include "app/install_flow_win.h"
#include "foundation/installer_version.h"
#include "app/row_actions_win.h"
#include "app/sign_in_win.h"
#include "app/sign_out_win.h"
#include "foundation/floors.h"
#include "foundation/text.h"
#include "foundation/version.h"
#include "products/keep.h"
#include "products/self_update.h"
#include "products/service_control.h"

namespace nv {

namespace {

using screens::Dialog;

// The window and uID together identify the icon to the shell, so adding, changing and removing
// must all start from this same pair.
NOTIFYICONDATAW IconData(const App& app) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = app.window;
    data.uID = kTrayIconId;
    return data;
}

// Copies at most `room - 1` characters and ends the text there.
template <std::size_t N>
void CopyCut(wchar_t (&field)[N], const std::wstring& text) {
    const std::size_t n = std::min(text.size(), N - 1);
    // Character by character: gcc's -O2 bounds check mistakes a long temporary text for its short
    // inline buffer when this is a wmemcpy.
    for (std::size_t i = 0; i < n; ++i)
        field[i] = text[i];
    field[n] = L'\0';
}

const wchar_t* StateWord(std::int32_t state) {
    switch (state) {
        case kServiceNotInstalled:
            return L"not installed";
        case kServiceStopped:
            return L"stopped";
        case kServiceStarting:
            return L"starting";
        case kServiceRunning:
            return L"running";
        case kServiceStopping:
            return L"stopping";
        default:
            return L"other";
    }
}

TrayMenuItem Separator() {
    TrayMenuItem item;
    item.separator = true;
    return item;
}

TrayMenuItem Item(std::uint32_t id, std::wstring text, bool grayed = false) {
    TrayMenuItem item;
    item.id = id;
    item.text = std::move(text);
    item.grayed = grayed;
    return item;
}

}  // namespace

void ShowMainWindow(App& app) {
    if (app.window == nullptr)
        return;
    // SW_SHOW would leave a minimized window minimized, hence SW_RESTORE for that case.
    ShowWindow(app.window, IsIconic(app.window) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(app.window);
    InvalidateRect(app.window, nullptr, FALSE);
}

void AddTrayIcon(App& app) {
    NOTIFYICONDATAW data = IconData(app);
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = AppMessage::TrayIcon;
    data.hIcon =
        static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    CopyCut(data.szTip, L"Norvale");
    // The flag follows the shell's answer: after a failed add, RemoveTrayIcon and the balloon both
    // leave the icon alone.
    app.trayIconShown = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    // The icon was loaded without LR_SHARED, so it belongs to this function and would leak on each
    // add.
    if (data.hIcon != nullptr)
        DestroyIcon(data.hIcon);
}

void RemoveTrayIcon(App& app) {
    if (!app.trayIconShown)
        return;
    NOTIFYICONDATAW data = IconData(app);
    Shell_NotifyIconW(NIM_DELETE, &data);
    app.trayIconShown = false;
}

// Tries the loaded catalog, the installed record, the other channel's catalog and finally the code
// itself. In the loaded catalog the last entry with the code decides; if its name is empty, the
// search moves on to the next source instead of trying earlier entries.
std::wstring DisplayNameOfCode(const App& app, const std::string& code) {
    const auto& listed = app.catalog.products;
    const auto last =
        std::find_if(listed.rbegin(), listed.rend(), [&](const Product& p) { return p.code == code; });
    if (last != listed.rend() && !last->name.empty())
        return Utf8ToWide(last->name);
    for (const InstalledProduct& installed : app.state.products) {
        if (installed.code == code) {
            if (!installed.name.empty())
                return Utf8ToWide(installed.name);
            break;
        }
    }
    for (const Product& other : app.otherChannelCatalog.products) {
        if (other.code == code && !other.name.empty())
            return Utf8ToWide(other.name);
    }
    return Utf8ToWide(code);
}

std::vector<std::wstring> ListAvailableUpdates(const App& app, std::string& key) {
    std::vector<std::wstring> names;
    key.clear();
    for (const Row& row : app.rows) {
        if (!row.installed || !row.listed)
            continue;
        // An update this installer could not install is none.
        if (!row.product.minInstallerVersion.empty() &&
            CompareVersions(row.product.minInstallerVersion, kInstallerVersion) > 0) {
            continue;
        }
        if (CompareVersions(row.installedRecord.version, row.product.version) < 0) {
            names.push_back(Utf8ToWide(row.product.name));
            key += row.productId + ":" + row.product.version + ";";
        }
    }
    // The installer's own update is looked for in the catalog, not in the rows, and is judged by
    // IsInstallerUpdateOffer instead of the comparison above.
    for (const Product& product : app.catalog.products) {
        if (product.code == kInstallerCode && IsInstallerUpdateOffer(product, app.floorLocations)) {
            names.push_back(L"the installer");
            key += "installer:" + product.version + ";";
        }
    }
    return names;
}

std::wstring JoinWithCommas(const std::vector<std::wstring>& texts) {
    std::wstring joined;
    for (const std::wstring& text : texts) {
        if (!joined.empty())
            joined += L", ";
        joined += text;
    }
    return joined;
}

std::wstring UpdateSummary(const App& app) {
    std::string key;
    const std::vector<std::wstring> updates = ListAvailableUpdates(app, key);
    if (!updates.empty())
        return L"Updates: " + JoinWithCommas(updates);
    // Without updates, empty rows are what tells a list not yet loaded from one with nothing
    // newer.
    return app.rows.empty() ? L"No product list yet" : L"Everything is up to date";
}

// Returns true only when the shell accepted the balloon. Outside tray mode it leaves updateKey
// untouched, and an empty set does not reset it either.
bool ShowUpdateBalloon(App& app) {
    if (!app.trayMode)
        return false;
    std::string key;
    const std::vector<std::wstring> updates = ListAvailableUpdates(app, key);
    if (updates.empty() || key == app.updateKey)
        return false;
    app.updateKey = key;
    // Seen in the open window: the same set raises no balloon later either.
    if (app.window == nullptr || IsWindowVisible(app.window) || !app.trayIconShown)
        return false;
    NOTIFYICONDATAW data = IconData(app);
    data.uFlags = NIF_INFO;
    CopyCut(data.szInfoTitle, L"Norvale");
    // CopyCut shortens a long list to fit: szInfo holds 256 characters, so at most 255 of the text
    // are shown.
    CopyCut(data.szInfo, L"Updates are available: " + JoinWithCommas(updates) + L".");
    data.dwInfoFlags = NIIF_INFO;
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

std::vector<TrayMenuItem> BuildTrayMenu(const App& app, bool startsWithWindows) {
    std::vector<TrayMenuItem> menu;
    TrayMenuItem open = Item(TrayCommand::Open, L"Open Norvale");
    open.isDefault = true;
    menu.push_back(open);
    menu.push_back(Separator());
    menu.push_back(Item(TrayCommand::None, UpdateSummary(app), true));
    // Start entries are collected apart so that they follow all service lines, whatever the order
    // of the installed products. A product that is neither a service nor has an exe gets no line.
    std::vector<TrayMenuItem> starts;
    for (const InstalledProduct& installed : app.state.products) {
        if (installed.code == kInstallerCode)
            continue;
        const std::wstring name = DisplayNameOfCode(app, installed.code);
        if (installed.type == "service") {
            const std::int32_t state = ServiceStateOf(app, Utf8ToWide(installed.serviceName));
            menu.push_back(Item(TrayCommand::None, name + L": " + StateWord(state), true));
        } else if (!installed.exe.empty()) {
            // The id is StartBase plus the position among the start entries: the first gets
            // StartBase, the second StartBase + 1. It holds for this one menu only, so the item
            // also carries the product's code.
            TrayMenuItem start =
                Item(TrayCommand::StartBase + static_cast<std::uint32_t>(starts.size()), L"Start " + name);
            start.code = installed.code;
            starts.push_back(std::move(start));
        }
    }
    menu.insert(menu.end(), starts.begin(), starts.end());
    menu.push_back(Separator());
    menu.push_back(Item(TrayCommand::CheckForUpdates, L"Check for updates"));
    TrayMenuItem run = Item(TrayCommand::StartWithWindows, L"Start with Windows");
    run.checked = startsWithWindows;
    menu.push_back(run);
    menu.push_back(Item(TrayCommand::SignOut, L"Sign out of this computer", app.account.empty()));
    menu.push_back(Item(TrayCommand::Remove, L"Remove from this computer...", app.busy.load()));
    menu.push_back(Separator());
    menu.push_back(Item(TrayCommand::Exit, L"Exit"));
    return menu;
}

void ShowTrayMenu(App& app) {
    const std::vector<TrayMenuItem> items = BuildTrayMenu(app, HasRunValue());
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr)
        return;
    for (const TrayMenuItem& item : items) {
        if (item.separator) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        const UINT flags = MF_STRING | (item.grayed ? MF_GRAYED : 0u) | (item.checked ? MF_CHECKED : 0u);
        AppendMenuW(menu, flags, item.id, item.text.c_str());
        if (item.isDefault)
            SetMenuDefaultItem(menu, item.id, FALSE);
    }
    POINT cursor{};
    GetCursorPos(&cursor);
    // The owner window has to be in the foreground before the menu opens, or a click elsewhere may
    // not close it.
    SetForegroundWindow(app.window);
    // TPM_RETURNCMD hands back the chosen id instead of sending WM_COMMAND; a dismissed menu gives
    // 0. Messages are still dispatched while the menu is open, so the application's state may have
    // changed by the time this returns.
    const auto chosen = static_cast<std::uint32_t>(TrackPopupMenu(
        menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, app.window, nullptr));
    // Without this the menu does not close when the user clicks elsewhere.
    PostMessageW(app.window, WM_NULL, 0, 0);
    DestroyMenu(menu);
    RunTrayCommand(app, chosen, items);
}

// `menu` must be the list that was shown, since start ids have a meaning only within it.
void RunTrayCommand(App& app, std::uint32_t id, const std::vector<TrayMenuItem>& menu) {
    ScreenModel& m = app.screens;
    switch (id) {
        case TrayCommand::None:
            return;
        case TrayCommand::Open:
            ShowMainWindow(app);
            return;
        case TrayCommand::CheckForUpdates:
            // This entry is not grayed during other work, so the check has to be made here.
            if (app.busy.load())
                return;
            if (m.screen == Screen::Products) {
                // The next load's balloon shows the same updates again.
                app.updateKey.clear();
                RunFlow(app.flows.startLoad, std::wstring());
            } else {
                ShowMainWindow(app);
            }
            return;
        case TrayCommand::StartWithWindows:
            // A toggle that reads the Run value afresh instead of relying on the check mark: an
            // existing value is replaced by an empty text, otherwise the kept copy's exe is
            // entered.
            SetRunValue(HasRunValue() ? std::wstring() : RunValueData(app.keptPaths.exe));
            return;
        case TrayCommand::SignOut:
            ShowMainWindow(app);
            PressSignOut(app);
            return;
        case TrayCommand::Remove:
            ShowMainWindow(app);
            RunFlow(app.flows.openRemovalScreen);
            return;
        case TrayCommand::Exit:
            // Running work is not cut off: the window opens with a question and the program stays.
            if (m.busy) {
                ShowMainWindow(app);
                m.dialog = Dialog::LeaveWhileBusy;
                return;
            }
            CloseForGood(app);
            return;
        default:
            break;
    }
    if (id < TrayCommand::StartBase)
        return;
    const auto item = std::find_if(menu.begin(), menu.end(),
                                   [id](const TrayMenuItem& i) { return i.id == id && !i.code.empty(); });
    if (item == menu.end())
        return;
    // Looked up again because the product may have gone from the state while the menu was open.
    const InstalledProduct* installed = app.state.FindProduct(item->code);
    if (installed == nullptr)
        return;
    // The row is made from the installed record, so a start entry does not depend on a product
    // list having been loaded into app.rows.
    Row row;
    row.productId = item->code;
    row.installedRecord = *installed;
    row.installed = true;
    Start(app, row);
    // The failure is told in a dialog of the main window, which may be hidden at this point.
    if (m.dialog == Dialog::NotStarted)
        ShowMainWindow(app);
}

void ShowTrayAtFirstShow(App& app) {
    if (!app.trayMode || app.window == nullptr)
        return;
    AddTrayIcon(app);
    SetTimer(app.window, kTrayRefreshTimer, kTrayRefreshMs, nullptr);
}

// trayIconShown is not consulted, as it may still be true from before the restart.
void HandleTaskbarCreated(App& app) {
    // The shell restarted and forgot every icon; after a removal there is none to bring back.
    if (app.trayMode && !app.removalDone)
        AddTrayIcon(app);
}

// The lambdas hold `app` by reference and are stored inside it, so the object must stay at its
// address while they can be called.
void InstallTrayFlows(App& app) {
    app.flows.showMainWindow = [&app] { ShowMainWindow(app); };
    app.flows.showTrayMenu = [&app] { ShowTrayMenu(app); };
}

}  // namespace nv
