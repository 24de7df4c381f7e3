/*
 * Builds the lists and texts of the removal screen from an inventory taken afresh, then runs the
 * removal on the busy worker and shows how it ended. BuildRemovalText fills app.removalInventory
 * and the screen model. StartRemoval calls it once more, goes no further while a product runs, and
 * hands the worker a record with its own locations and options. The worker reports back by posted
 * messages: step numbers as it goes, then the outcome, which FinishRemoval turns into the done or
 * failed state. From StartRemoval to FinishRemoval app.busy is set, and the screen can be neither
 * opened nor started again.
 */
#include "app/removal_win.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "account/refresh.h"
#include "admin/jobs.h"
#include "app/install_flow_win.h"
#include "app/sign_in_win.h"
#include "app/sign_out_win.h"
#include "foundation/installer_version.h"
#include "app/keep_win.h"
#include "app/tray_win.h"
#include "corelink/registration.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/workstation_id.h"
#include "products/removal.h"

namespace nv {

namespace {

// Shared with the worker's lambda, so it lives on after StartRemoval returns. Locations and
// options are held by value, but queue points at app.results, so the App must outlive the worker.
struct RemovalRecord {
    HWND window = nullptr;
    PostedResults* queue = nullptr;
    Locations locations;
    RemovalOptions options;
};

std::wstring JoinWide(const std::vector<std::wstring>& names) {
    return JoinAsSentence(names);
}

// The firewall words depend on the product being the core alone; the account sentence also needs a
// sign-in, because without one UnregisterBeforeRemoval has no account to ask.
std::string ServiceDetail(const RemovalProduct& p, bool signedIn) {
    const bool core = p.code == kCoreCode;
    std::string detail = "The service is stopped and removed, with its program in Program Files";
    if (core) {
        detail += " and the firewall rules an earlier installer made";
    }
    detail += ". Windows asks for administrator rights once.";
    if (core && signedIn) {
        detail += " It is also removed from your Norvale account.";
    }
    return detail;
}

// The user's data always gets a row, even when there is nothing to delete. The rows for the core
// and the keys appear when the inventory has something to say about them.
void BuildDataItems(App& app, const RemovalInventory& inventory) {
    ScreenModel& m = app.screens;
    const Locations& at = app.locations;
    m.removalDataItems.clear();

    std::vector<std::wstring> names;
    bool local = false;
    for (const std::wstring& item : inventory.userData) {
        // The local folder is set apart because it is written with its whole path; the other items
        // are shortened to a name and share one "in <roaming>". An unset folder is not compared at
        // all.
        if (!at.local.empty() && IsSamePath(item, at.local)) {
            local = true;
        } else if (!at.installer.empty() && IsSamePath(item, at.installer)) {
            names.push_back(L"Installer (settings, sign-in)");
        } else {
            names.push_back(LastPathPart(item));
        }
    }
    // With the installer folder and the local folder present, the text becomes "Installer
    // (settings, sign-in) in <roaming>, and <local>". With the local folder alone it is just that
    // path, and with neither it stays empty and selects the "Nothing of yours" text.
    std::wstring text = names.empty() ? std::wstring() : JoinWide(names) + L" in " + at.roaming;
    if (local) {
        text += (text.empty() ? L"" : L", and ") + at.local;
    }
    m.removalDataItems.push_back(
        {L"Your data", text.empty() ? std::wstring(L"Nothing of yours is here.") : text + L" - deleted.",
         false});

    // The order of the cases matters: data that will be deleted comes first, then a core service
    // that still needs it, then data that stays because of the account. If none applies, there is
    // no row for the core.
    if (!inventory.coreData.empty()) {
        m.removalDataItems.push_back(
            {L"The core's data",
             L"BrenvikCore (its strategies, trading accounts, market data, runs, settings) "
             L"and its log in " +
                 at.programData + L" - deleted, with the service's step.",
             false});
    } else if (!inventory.coreServices.empty()) {
        m.removalDataItems.push_back(
            {L"The core's data",
             L"Stays: the core service " + JoinWide(inventory.coreServices) +
                 L" is installed on this computer, maybe by another Windows user, and "
                 L"uses it.",
             false});
    } else if (inventory.coreDataStays) {
        m.removalDataItems.push_back(
            {L"The core's data", L"Stays: this account did not install the core on this computer.", false});
    }
    if (!inventory.keys.empty()) {
        m.removalDataItems.push_back({L"This computer's keys",
                                      L"This Windows user's device keys (" +
                                          std::to_wstring(inventory.keys.size()) +
                                          L") - deleted: what they sealed can never be opened again.",
                                      false});
    }
}

// The display name of an installed product: its name in the loaded product lists, else empty
// (the inventory then falls back to the record's own name).
DisplayNameFunction CatalogNames(const App& app) {
    std::vector<std::pair<std::string, std::string>> names;
    // Products without a name are skipped, so a nameless entry in the first catalog lets the other
    // channel's name be found. When both catalogs name a code, app.catalog wins, as the lookup
    // stops at the first match.
    for (const Catalog* catalog : {&app.catalog, &app.otherChannelCatalog}) {
        for (const Product& p : catalog->products) {
            if (!p.name.empty()) {
                names.emplace_back(p.code, p.name);
            }
        }
    }
    // The function owns its list of names and keeps no reference to the App, since FillOptions
    // also puts it into the options that the worker uses.
    return [names = std::move(names)](const InstalledProduct& record) {
        for (const auto& [code, name] : names) {
            if (code == record.code) {
                return name;
            }
        }
        return std::string();
    };
}

// Runs on the window thread before the worker starts and gathers what the engine will need, so
// that the functions written here work on copies and not on the App's fields.
RemovalOptions FillOptions(App& app) {
    RemovalOptions o;
    o.deleteData = app.screens.removalDeleteData;
    const Locations locations = app.locations;
    auto runJob = app.productSystem.runElevatedJob;
    o.removeService = [locations, runJob](const RemovalProduct& p, bool deleteData) {
        const Job job = MakeRemoveJob(p.serviceName, p.code, p.folder, true, deleteData);
        // Calling an empty std::function would throw, so a missing administrator step becomes an
        // ordinary failure with its own text.
        return runJob ? runJob(locations, job) : Result::Failure(kNoAdministratorStepText);
    };
    o.deleteCoreData = [locations, runJob] {
        Job job = Json::MakeObject();
        job.Set("op", Json::FromText("delete-core-data"));
        return runJob ? runJob(locations, job) : Result::Failure(kNoAdministratorStepText);
    };
    const std::wstring logPath = InstallerFile(app, L"\\installer.log");
    // Read before the removal begins, so the id stays usable even if its file is deleted on the
    // way. An unreadable id becomes empty, which UnregisterBeforeRemoval answers without asking
    // the account.
    const std::string workstationId =
        ReadWorkstationId(locations.WorkstationIdFile()).value_or(std::string());
    const CoreUnregistration unregister = AccountUnregistration(app);
    o.unregisterCore = [unregister, workstationId, logPath] {
        return UnregisterBeforeRemoval(unregister, workstationId, logPath);
    };
    o.setRunValue = SetRunValue;
    o.uninstallKey = UninstallKeyPath();
    o.deviceKeyNames = DeviceKeyNamesToDelete();
    o.programPath = app.ownExePath;
    o.displayName = CatalogNames(app);
    // The progress function runs away from the window thread, so it captures the queue's address
    // and the window handle and touches no screen field.
    PostedResults* queue = &app.results;
    HWND window = app.window;
    o.progress = [queue, window](std::uint64_t done) {
        PostNumbers(*queue, window, AppMessage::RemovalSteps, done, 0);
    };
    o.log = [logPath](const std::string& line) { AppendLogLine(logPath, line); };
    return o;
}

}  // namespace

std::wstring JoinAsSentence(const std::vector<std::wstring>& texts) {
    std::wstring joined;
    // With three texts, i = 1 gives ", " because 2 is not 3, and i = 2 gives " and " because 3 is
    // the size. No texts give an empty string, and a single one comes back unchanged.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) {
            joined += i + 1 == texts.size() ? L" and " : L", ";
        }
        joined += texts[i];
    }
    return joined;
}

std::string UnregisterBeforeRemoval(const std::function<UnregistrationResult(const std::string&)>& unregister,
                                    const std::string& workstationId, const std::wstring& logPath) {
    UnregistrationResult result;
    // The sign-in is checked first, so a user with neither a sign-in nor an id is told about the
    // sign-in.
    if (!unregister) {
        result.kind = UnregistrationKind::NotSignedIn;
        result.message = kUnregisterNotSignedInText;
    } else if (workstationId.empty()) {
        result.kind = UnregistrationKind::NoWorkstationId;
        result.message = kUnregisterNoIdText;
    } else {
        result = unregister(workstationId);
    }
    // The log holds the kind as its number, so reordering UnregistrationKind changes what the log
    // lines say; the tests expect 3, 2 and 0 for not signed in, no id and removed.
    std::string line = "unregister: " + std::to_string(static_cast<std::int32_t>(result.kind));
    if (!result.code.empty()) {
        line += " " + result.code;
    }
    AppendLogLine(logPath, line);
    return UnregistrationText(result);
}

void BuildRemovalText(App& app) {
    ScreenModel& m = app.screens;
    // The state is read from disk, not from app.state, so the lists follow what is recorded at
    // this moment.
    const InstallerState state = LoadState(InstallerFile(app, L"\\state.json"));
    app.removalInventory =
        TakeRemovalInventory(app.locations, state, DeviceKeyNamesToDelete(), {}, CatalogNames(app), nullptr);
    const RemovalInventory& inventory = app.removalInventory;
    const bool signedIn = !app.accessToken.empty();

    m.removalScroll = 0;
    m.removalItems.clear();
    for (const RemovalProduct& p : inventory.products) {
        std::string detail = p.isService ? ServiceDetail(p, signedIn)
                                         : "The program, its desktop icon and its Start menu entry.";
        if (p.running) {
            detail += " It is running: close it first.";
        }
        m.removalItems.push_back({Utf8ToWide(RemovalProductTitle(p)), Utf8ToWide(detail), p.running});
    }

    // The kept copy's version is shown when it is known; otherwise the row carries the version of
    // the running program.
    const std::string version = inventory.keptExists && !inventory.keptVersion.empty()
                                    ? inventory.keptVersion
                                    : std::string(kInstallerVersion);
    std::wstring detail =
        inventory.keptExists
            ? L"This program, its shortcuts, its start with Windows and its entry in Installed "
              L"apps - last, once everything else is gone."
            : L"Its shortcuts, its start with Windows and its entry in Installed apps (no copy of "
              L"it is kept on this computer).";
    // A copy started from elsewhere is not the kept one, so the user is told that this file
    // remains.
    if (!app.ownExePath.empty() && !IsSamePath(app.ownExePath, inventory.keptExe)) {
        detail += L" This copy, " + app.ownExePath + L", is yours to delete.";
    }
    m.removalItems.push_back({L"Norvale Installer " + Utf8ToWide(version), detail, false});
    if (inventory.linuxServers > 0) {
        m.removalItems.push_back({L"Cores on Linux servers",
                                  L"Not touched (" + std::to_wstring(inventory.linuxServers) +
                                      L"): remove them first with \"Linux server...\" if you want.",
                                  false});
    }

    BuildDataItems(app, inventory);
    std::wstring keep =
        L"Your strategies, market data, runs, settings and account.json stay in " + app.locations.roaming;
    // The note describes the choice to keep data, while BuildDataItems describes deletion. Both
    // are built on every call, whatever removalDeleteData says.
    if (!inventory.coreData.empty()) {
        keep += L", the core's data in " + app.locations.programData + L"\\BrenvikCore";
    }
    m.removalDataNote = keep + L", and this computer's keys stay too. Installing again finds them.";
    // The error field doubles as the note about running products, so a rebuild also clears an
    // older error.
    m.removalError = inventory.running.empty()
                         ? std::wstring()
                         : Utf8ToWide(RunningProductsText(inventory.running, std::string()));
}

void OpenRemovalScreen(App& app) {
    if (app.busy.load()) {
        return;
    }
    // The flag is clear, but the last worker's thread may still need joining.
    app.busyWorker.Join();
    ScreenModel& m = app.screens;
    // Opening the screen while it already shows must not record Removal as the place to return to,
    // or leaving would lead back here.
    if (m.screen != Screen::Removal) {
        app.screenBeforeRemoval = static_cast<int>(m.screen);
    }
    RunFlow(app.windowOps.scrubSecretFields);
    LeaveCoreSetUp(app);
    m.dialog = screens::Dialog::None;
    m.screen = Screen::Removal;
    // removalState is 0 for review, 1 while running, 2 when done and 3 after a failure.
    m.removalState = 0;
    m.removalDeleteData = false;
    m.removalNotes.clear();
    m.animate = AnimationsWanted();
    m.focusField = 0;
    BuildRemovalText(app);
    RunFlow(app.flows.showMainWindow);
}

void LeaveRemovalScreen(App& app) {
    ScreenModel& m = app.screens;
    if (app.removalFromCommandLine) {
        CloseForGood(app);
        return;
    }
    m.screen = static_cast<Screen>(app.screenBeforeRemoval);
    m.removalError.clear();
    // A removal that stopped partway may have changed state.json, so it is read again before the
    // rows are refreshed.
    app.state = LoadState(InstallerFile(app, L"\\state.json"));
    RefreshRows(app);
    if (m.screen == Screen::Products) {
        m.animate = AnimationsWanted();
    }
}

void StartRemoval(App& app) {
    if (app.busy.load()) {
        return;
    }
    // A product may have been started since the screen was opened, so the decision rests on a new
    // inventory.
    BuildRemovalText(app);
    if (!app.removalInventory.running.empty()) {
        return;  // the note names them
    }
    ScreenModel& m = app.screens;
    m.removalSteps.clear();
    for (const std::string& line : DescribeRemovalPlan(app.removalInventory, m.removalDeleteData)) {
        m.removalSteps.push_back({Utf8ToWide(line), ProgressStep::Waiting});
    }
    m.removalState = 1;
    m.removalError.clear();
    m.removalNotes.clear();
    // The kept copy's own window would hold its files: it is asked to close.
    if (!IsSamePath(app.ownExePath, app.keptPaths.exe)) {
        if (HWND other = FindOtherCopyWindow(app.keptPaths.exe); other != nullptr) {
            // Posted, not sent, so the window thread does not wait for the other copy to answer.
            PostMessageW(other, AppMessage::CloseForGood, 0, 0);
        }
    }
    auto record = std::make_shared<RemovalRecord>();
    record->window = app.window;
    record->queue = &app.results;
    record->locations = app.locations;
    record->options = FillOptions(app);
    // Set before the worker starts and cleared in FinishRemoval, after the join.
    app.busy.exchange(true);
    app.busyWorker.Start([record] {
        RemovalOutcome outcome = RunRemoval(record->locations, record->options);
        PostResult(*record->queue, record->window, AppMessage::RemovalResult, std::move(outcome));
    });
}

void FinishRemoval(App& app, const RemovalOutcome& outcome) {
    // The result is the last thing the worker posts, so this join has little to wait for.
    app.busyWorker.Join();
    app.busy.exchange(false);
    ScreenModel& m = app.screens;
    m.removalNotes.clear();
    for (const std::string& line : outcome.lines) {
        m.removalNotes.push_back(Utf8ToWide(line));
    }
    if (outcome.ok) {
        for (ProgressStep& step : m.removalSteps) {
            step.status = ProgressStep::Done;
        }
        m.removalState = 2;
        app.removalDone = true;
        // The kept program cannot delete its own file while it runs, so that part may be left for
        // after the exit.
        app.finisherNeeded = outcome.keptGoesAtExit;
        RemoveTrayIcon(app);  // nothing is left for it to offer
    } else {
        // The steps keep the status they had, and removalDone is not set.
        m.removalState = 3;
        m.removalError = Utf8ToWide(outcome.message);
    }
}

void InstallRemovalFlows(App& app) {
    // These functions hold the App by reference and are stored inside it, so the App must stay at
    // its address.
    app.flows.openRemovalScreen = [&app] { OpenRemovalScreen(app); };
    app.flows.leaveRemovalScreen = [&app] { LeaveRemovalScreen(app); };
    app.flows.startRemoval = [&app] { StartRemoval(app); };
    app.flows.buildRemovalText = [&app] { BuildRemovalText(app); };
}

}  // namespace nv
