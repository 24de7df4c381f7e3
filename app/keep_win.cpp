/*
 * Decides at start which copy of the installer goes on, and later carries out the keep. DecideKeep
 * sets keepState from the program's own path and the kept version; the kept copy then signals an
 * already open window or repairs its files, while another copy hands over or stays and opens
 * itself. KeepThisInstaller relies on that state: only state 3 makes it ask an open copy to close
 * and retry. Starts, window searches, posts and pauses go through the hooks in App::keepSystem
 * where these are set, and otherwise to the real functions.
 */
#include "app/keep_win.h"

#include "foundation/installer_version.h"
#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"
#include "foundation/version.h"
#include "products/keep.h"
#include "products/uninstall_entry.h"
#include "ui/keep_screen.h"

namespace nv {

namespace {

constexpr char kStartLogArea[] = "start: the kept copy was not started: ";

// `ownCopy`: the kept program is the copy this program just made of itself, and starts only while it
// still is.
StartResult StartKept(const App& app, const std::wstring& arguments, bool ownCopy = false) {
    // The hook is not told about ownCopy; the real starter gets the program this process holds, or
    // null for a plain hand-over.
    return app.keepSystem.startKept ? app.keepSystem.startKept(app.keptPaths, kInstallerVersion, arguments)
                                    : StartKeptInstaller(app.keptPaths, kInstallerVersion, arguments,
                                                         ownCopy ? app.ownProgram : nullptr);
}

HWND FindOtherCopy(const App& app, const std::wstring& program) {
    return app.keepSystem.findOtherCopy ? app.keepSystem.findOtherCopy(program)
                                        : FindOtherCopyWindow(program);
}

void Post(const App& app, HWND window, std::uint32_t message) {
    if (app.keepSystem.post) {
        app.keepSystem.post(window, message);
    } else {
        PostMessageW(window, message, 0, 0);
    }
}

void Pause(const App& app, std::uint32_t milliseconds) {
    if (app.keepSystem.sleep) {
        app.keepSystem.sleep(milliseconds);
    } else {
        Sleep(milliseconds);
    }
}

// State 1: the kept copy is this version or newer and takes over.
bool HandOver(App& app) {
    // One argument at most is passed on, and removal wins: with both requests set the kept copy
    // gets --remove.
    const std::wstring arguments = app.removalRequested ? L"--remove" : app.trayRequested ? L"--tray" : L"";
    const StartResult start = StartKept(app, arguments);
    if (start.started) {
        return true;
    }
    AppLog(app, kStartLogArea + start.message);
    if (IsStrictMode()) {
        // As administrator only a kept copy whose release signature checks is started.
        app.noKeep = true;
        app.screens.statusText = Utf8ToWide(kElevatedHandOverNotice);
        return false;
    }
    // A kept copy that cannot be started (damaged, or refused by Windows) would leave the user with
    // nothing at all: this copy opens and offers to take its place.
    app.keepState = 2;
    app.screens.errorText = L"The kept installer (" + Utf8ToWide(ReadKeptVersion(app.keptPaths)) +
                            L") could not be started. Keep this one in its place, or run it once.";
    return false;
}

// State 0: this is the kept copy.
bool RunAsKeptCopy(App& app) {
    // An open window of this same program ends the start before any repair. With a tray request
    // alone nothing is posted, so that window is left as it is.
    if (HWND other = FindOtherCopy(app, app.ownExePath); other != nullptr) {
        if (app.removalRequested) {
            Post(app, other, AppMessage::ShowAndRemove);
        } else if (!app.trayRequested) {
            Post(app, other, AppMessage::ShowWindow);
        }
        return true;
    }
    // Any other text is overwritten, even a higher number, because the running program is itself
    // the kept file.
    if (ReadKeptVersion(app.keptPaths) != kInstallerVersion) {
        WriteKeptVersion(app.keptPaths, kInstallerVersion);
    }
    // An existing link is left untouched; an empty path means there is no link to make.
    if (!app.keptPaths.startMenuLink.empty() &&
        GetFileAttributesW(app.keptPaths.startMenuLink.c_str()) == INVALID_FILE_ATTRIBUTES) {
        MakeKeptShortcut(app.keptPaths);
    }
    WriteUninstallEntryForFolder(app.locations.products, app.keptPaths.exe, kInstallerVersion);
    app.trayMode = app.trayRequested || HasRunValue();
    return false;
}

}  // namespace

bool DecideKeep(App& app) {
    // The path is compared before the version is read: the kept copy would otherwise find its own
    // version equal, land in state 1 and start itself.
    if (IsSamePath(app.ownExePath, app.keptPaths.exe)) {
        app.keepState = 0;
        return RunAsKeptCopy(app);
    }
    const std::string kept = ReadKeptVersion(app.keptPaths);
    if (kept.empty()) {
        app.keepState = 2;
        return false;
    }
    // With 1.0.17 running, a kept 1.0.9 gives a negative result and state 3, while 1.0.17 and
    // 1.0.18 go on to state 1.
    if (CompareVersions(kept, kInstallerVersion) < 0) {
        app.keepState = 3;
        return false;
    }
    // Set before the call, because HandOver changes it to 2 when a start fails outside strict
    // mode.
    app.keepState = 1;
    return HandOver(app);
}

// TRUE goes on to the next window, FALSE stops at the first match. The class name is tested first,
// so a process is opened only for windows of that class.
BOOL CALLBACK MatchOtherCopyWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<OtherCopySearch*>(param);
    wchar_t className[128] = {};
    if (GetClassNameW(window, className, 128) == 0 ||
        std::wstring(className) != L"Norvale.Installer.Window") {
        return TRUE;
    }
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->ownProcess) {
        return TRUE;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner);
    if (process == nullptr) {
        return TRUE;  // a process of another user, for example
    }
    wchar_t image[520] = {};
    DWORD size = 520;
    // size goes in as the buffer's capacity and comes back as the length without the terminating
    // null.
    const BOOL named = QueryFullProcessImageNameW(process, 0, image, &size);
    CloseHandle(process);
    if (!named || !IsSamePath(std::wstring(image, size), search->program)) {
        return TRUE;
    }
    search->found = window;
    return FALSE;
}

HWND FindOtherCopyWindow(const std::wstring& program) {
    OtherCopySearch search;
    search.ownProcess = GetCurrentProcessId();
    search.program = program;
    // EnumWindows calls back before it returns, so the search can live on the stack. Its result is
    // ignored because a match also makes it return FALSE.
    EnumWindows(MatchOtherCopyWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void KeepThisInstaller(App& app) {
    ScreenModel& m = app.screens;
    m.errorText.clear();
    const bool older = app.keepState == 3;
    if (older) {
        // The older kept copy may be open: it is asked to close so that its file can be replaced.
        if (HWND old = FindOtherCopy(app, app.keptPaths.exe); old != nullptr) {
            Post(app, old, AppMessage::CloseForGood);
        }
    }
    const KeepChoices choices{m.keepDesktopShortcut, m.keepStartWithWindows};
    Result result = KeepInstaller(app.locations, app.ownExePath, *app.ownProgram, kInstallerVersion, choices,
                                  SetRunValue);
    // The closing copy needs a moment to let go of its file.
    for (int calls = 1; !result.ok && older && calls < 20; ++calls) {
        // One call was made before the loop, so at most 19 pauses and 19 more calls follow: 19 x
        // 250 ms is 4.75 seconds of waiting.
        Pause(app, 250);
        result = KeepInstaller(app.locations, app.ownExePath, *app.ownProgram, kInstallerVersion, choices,
                               SetRunValue);
    }
    AppLog(app, (result.ok ? "keep ok: " : "keep failed: ") + result.message);
    if (!result.ok) {
        m.errorText = Utf8ToWide(result.message);
        return;
    }
    // An empty key path skips the entry, and the keep still counts as done.
    if (const std::wstring subkey = UninstallKeyPath(); !subkey.empty()) {
        WriteUninstallEntry(subkey, app.keptPaths.exe, kInstallerVersion,
                            EstimatedSizeKiB(FolderSize(app.locations.products)));
    }
    const StartResult start = StartKept(app, L"", true);
    if (start.started) {
        CloseForGood(app);
        return;
    }
    StartFirstFlow(app);
    if (!start.message.empty()) {
        AppLog(app, "keep: the kept copy was not started: " + start.message);
    }
    // Set after StartFirstFlow, so the notice replaces whatever text that call left here.
    m.statusText = Utf8ToWide(IsStrictMode() ? kKeptElevatedNotice : kKeptNotStartedNotice);
}

void InstallKeepFlow(App& app) {
    // The lambda refers to app and is stored inside it, so the object must stay at its address
    // while the flow can be started.
    app.flows.keepThisInstaller = [&app] { KeepThisInstaller(app); };
    screens::InstallKeepScreen();
}

}  // namespace nv
