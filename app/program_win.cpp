#include "app/program_win.h"
#include "app/install_flow_win.h"
#include "ui/older_versions_dialog.h"
#include "app/door_flow_win.h"
#include "app/linux_flow_win.h"
#include "app/sign_in_win.h"

#include <shellapi.h>

#include <string>
#include <vector>

#include "elevated/elevated_copy.h"
#include "admin/release_file.h"
#include "app/core_jobs_win.h"
#include "app/core_sign_in_flow_win.h"
#include "app/live_cores_win.h"
#include "app/sign_out_win.h"
#include "app/tray_win.h"
#include "foundation/installer_version.h"
#include "app/keep_win.h"
#include "app/load.h"
#include "app/modes_win.h"
#include "app/registration_flow_win.h"
#include "app/removal_win.h"
#include "app/view_report_win.h"
#include "config/api_config.h"
#include "foundation/file_handles.h"
#include "foundation/locations.h"
#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"
#include "products/archive.h"
#include "products/copy_locks.h"
#include "products/keep.h"
#include "products/pending_install.h"
#include "products/removal.h"
#include "products/self_update.h"
#include "products/uninstall_entry.h"
#include "products/web_pages.h"
#include "ui/products_screen.h"
#include "ui/removal_screen.h"

namespace nv {

namespace {

std::vector<std::wstring> CommandLineWords() {
    std::vector<std::wstring> words;
    int count = 0;
    if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
        words.assign(argv, argv + count);
        LocalFree(argv);
    }
    return words;
}

// The finishing copy: waits for the removing process to end, removes the kept installer's folder
// and then its installed-apps entry. It acts only as the finishing copy in this account's temporary
// folder and only on this account's kept program; any other start is refused and touches nothing.
// Its own file cannot go while it runs: elevated it is marked for deletion at the next restart
// (never under a test root); a standard user cannot do that, so the next start of any copy deletes
// it (RemoveFinishingCopyLeftovers).
int FinishRemovalMode(std::uint32_t processId, const std::wstring& givenKept) {
    const Locations locations = ResolveLocations(false);
    const std::wstring keptExe = GetKeptPaths(locations).exe;
    const std::wstring folder = FinishingCopyFolder();
    const std::wstring copy = folder.empty() ? std::wstring() : folder + L"\\" + FinishingCopyName(processId);
    const bool noWindow = !ReadTestHook(L"NV_INSTALLER_NO_WINDOW").empty();
    if (const std::string refusal = CheckFinishingCopy(OwnProgramPath(), copy, givenKept, keptExe);
        !refusal.empty()) {
        if (IsExistingFolder(locations.installer)) {
            AppendLogLine(locations.installer + L"\\installer.log", "removal: " + refusal);
        }
        if (!noWindow) {
            MessageBoxW(nullptr, Utf8ToWide(refusal).c_str(), L"Norvale Installer", MB_OK | MB_ICONWARNING);
        }
        return 1;
    }
    if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId); process != nullptr) {
        WaitForSingleObject(process, 60000);
        CloseHandle(process);
    }
    const bool removed = FinishRemoval(locations, keptExe, UninstallKeyPath());
    RemoveFinishingCopyLeftovers(folder);
    if (ReadTestHook(L"NV_INSTALLER_ROOT").empty() && IsElevated()) {
        MarkForDeletionAtRestart(copy);
    }
    // Told only when the kept program's folder could not be removed.
    if (!removed && !noWindow) {
        MessageBoxW(nullptr, Utf8ToWide(FinisherFailedText(WideToUtf8(ParentFolder(keptExe)))).c_str(),
                    L"Norvale Installer", MB_OK | MB_ICONWARNING);
    }
    return removed ? 0 : 1;
}

int RunWindowMode(App& app, const MainWindowBinding& window, const CommandLine& line, int show) {
    PrepareWindowMode(app, line);
    // Only the one window of this account's installer puts right what an earlier run left, and
    // before any task of its own (and before a hand-over to the kept copy, which may need it): a
    // second copy started beside a running task would take that task's work in progress for what a
    // killed run left.
    if (TakeSingleWindowLock(app.locations)) {
        PutRightWhatAnEarlierRunLeft(app.locations);
        app.state = LoadState(InstallerFile(app, L"\\state.json"));
    }
    // Another copy took over: the kept copy, or this program's window already open.
    if (!app.noKeep && DecideKeep(app)) {
        return 0;
    }
    app.window = window.create ? window.create(app) : nullptr;
    if (app.window == nullptr) {
        return 1;
    }
    SetWindowTextW(app.window, (L"Norvale Installer " + Utf8ToWide(kInstallerVersion)).c_str());
    const int showState = app.trayMode && app.trayRequested ? SW_HIDE : show;
    const int code = window.runLoop ? window.runLoop(app.window, showState) : 0;
    RemoveTrayIcon(app);
    JoinAllWorkers(app);
    if (app.finisherNeeded) {
        // The kept copy removed everything else; its own folder goes once this process has ended.
        // The window is gone: the user learns of a failure from a message box, and the log only
        // while its folder is still there (the removal may have deleted it with the data).
        std::string error;
        if (!StartFinishingCopy(*app.ownProgram, app.keptPaths.exe, &error)) {
            if (IsExistingFolder(app.locations.installer)) {
                AppLog(app, "removal: the finisher was not started: " + error);
            }
            if (ReadTestHook(L"NV_INSTALLER_NO_WINDOW").empty()) {
                MessageBoxW(
                    nullptr,
                    Utf8ToWide(FinisherNotStartedText(WideToUtf8(ParentFolder(app.keptPaths.exe)), error))
                        .c_str(),
                    L"Norvale Installer", MB_OK | MB_ICONWARNING);
            }
        }
    }
    return code;
}

}  // namespace

void PutRightWhatAnEarlierRunLeft(const Locations& locations, ServiceControl* control) {
    PutBackKeptProgram(locations);
    PutRightArchiveProducts(locations);
    RemoveFinishingCopyLeftovers(FinishingCopyFolder());
    ReconcilePendingInstalls(locations, control);
}

void PrepareWindowMode(App& app, const CommandLine& line) {
    InstallDeviceKey(app.auth);
    app.trayRequested = line.tray;
    app.removalRequested = line.remove;
    app.locations = ResolveLocations(true);
    SetLogTarget(InstallerFile(app, L"\\installer.log"), false);
    if (!app.locations.installer.empty()) {
        // An older installer's file that nothing reads any more.
        const std::wstring coreNet = InstallerFile(app, L"\\core-net.json");
        if (IsRegularFile(coreNet)) {
            SafeDeleteFile(coreNet);
        }
    }
    app.state = LoadState(InstallerFile(app, L"\\state.json"));
    const std::wstring idPath = app.locations.WorkstationIdFile();
    app.auth.hostWorkstationId = [idPath] { return ReadOrMakeWorkstationId(idPath); };
    app.ownExePath = OwnProgramPath();
    if (!app.ownProgram->Held()) {
        LogLine("start: " + app.ownProgram->NotHeldText());
    }
    // This copy's own signed entry, which later signed starts of installer copies hand on.
    if (Product own; !app.ownExePath.empty() && ReadReleaseFile(app.ownExePath, kInstallerVersion, own)) {
        SetOwnSignedEntry(own);
    }
    app.keptPaths = GetKeptPaths(app.locations);
    // Read through the test-hook gate like every other test variable: an elevated copy honours it
    // only while the administrators' test-hook mutex exists.
    app.noKeep = !ReadTestHook(L"NV_INSTALLER_NO_KEEP").empty();
    app.taskbarCreatedMessage = RegisterWindowMessageW(L"TaskbarCreated");
    // The end-to-end tests point the program at their API double on this host (never elsewhere).
    const std::string api = WideToUtf8(ReadTestHook(L"NV_INSTALLER_API"));
    app.auth.baseUrl = ChooseApiBaseUrl(BuildApiBaseUrl(), api);
    if (!api.empty()) {
        LogLine(app.auth.baseUrl == api ? "start: test API address " + api
                                        : std::string("start: the test API address was refused"));
    }
    app.viewReport = ReadTestHook(L"NV_INSTALLER_VIEW_REPORT");
    app.floorLocations = GetFloorLocations();
    app.productSystem.runElevatedJob = RunElevatedJob;
    app.productSystem.openWebPage = [](const std::wstring& address) {
        const OpenPageResult opened = OpenWebPage(address);
        return PageOpenOutcome{opened.code, opened.text};
    };
    app.productSystem.makeCoreJobRunner = [&app] { return CoreJobRunner(app); };
    InstallSignInFlows(app);
    screens::InstallProductsScreen();
    screens::InstallRemovalScreen();
    InstallCoreFlows(app);
    InstallCoreSignInFlows(app);
    InstallSignOutFlows(app);
    InstallLiveCoresFlows(app);
    InstallProductFlows(app);
    InstallDoorFlows(app);
    InstallTrayFlows(app);
    InstallRegistrationFlow(app);
    InstallKeepFlow(app);
    InstallRemovalFlows(app);
    InstallLinuxFlows(app);
}

int RunProgram(App& app, const MainWindowBinding& window, int show, const JobHooks& jobHooks) {
    return RunProgramWithWords(app, window, show, CommandLineWords(), jobHooks);
}

int RunProgramWithWords(App& app, const MainWindowBinding& window, int show,
                        const std::vector<std::wstring>& words, const JobHooks& jobHooks) {
    // Only the start that ssh makes of its askpass helper reads the askpass variable.
    if (IsAskpassStart(words) && HasEnvironmentVariable(L"NV_INSTALLER_ASKPASS")) {
        const std::wstring value = ReadEnvironmentVariable(L"NV_INSTALLER_ASKPASS");
        if (value.empty() || value.size() > 31) {
            return 2;
        }
        return RunAskpass(value, GetStdHandle(STD_OUTPUT_HANDLE));
    }
    const CommandLine line = ParseCommandLine(words);
    switch (line.mode) {
        case StartMode::Job:
            // The older-version question is painted by the older-versions dialogs' painter.
            screens::InstallOlderVersionsDialogs();
            return ExecuteJobFile(line.path, jobHooks);
        case StartMode::UpdateFrom:
            return RunInstallerUpdate(line.processId, line.path, ParseSignedArguments(words));
        case StartMode::FinishRemoval:
            return FinishRemovalMode(line.processId, line.path);
        case StartMode::Updated:
            // Only this account's kept program, started by its staged copy, cleans up after it.
            if (!RunUpdatedCleanUp(line.processId, line.path)) {
                return 1;
            }
            if (!ReadTestHook(L"NV_INSTALLER_NO_WINDOW").empty()) {
                return 0;
            }
            break;
        case StartMode::Window:
            break;
    }
    return RunWindowMode(app, window, line, show);
}

}  // namespace nv
