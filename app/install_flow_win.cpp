/*
 * Turns a request to install a product into a checked plan and then into work on a background
 * thread. Install decides on the window thread: it may stop at a missing component or a refused
 * plan, or park the install behind the core's set-up dialog; otherwise RunInstall copies what the
 * task needs into a ProductWork and starts RunInstallWorker. The worker goes through the plan's
 * steps in order and installs the asked-for product last. The two sides share state.json and
 * installer.log on disk, while the worker gets its settings from its own copy and not from App.
 */
#include "app/install_flow_win.h"

#include <windows.h>

#include <utility>

#include "foundation/installer_version.h"
#include "app/door_flow_win.h"
#include "app/older_versions_win.h"
#include "app/row_actions_win.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/version.h"
#include "products/archive.h"
#include "products/copy_locks.h"
#include "products/prerequisites.h"
#include "products/service_control.h"
#include "ui/older_versions_dialog.h"
#include "ui/press_ids.h"

namespace nv {

namespace {

using screens::Dialog;

Result Failure(std::string message) {
    return Result::Failure(std::move(message));
}

bool IsServiceProduct(const Product& product) {
    return product.type == ProductType::Service;
}

std::string ThisComputersName(const App& app) {
    if (app.productSystem.computerName) {
        return app.productSystem.computerName();
    }
    return ComputerName();
}

// Fills the dialog and parks the install in pendingAction, where it stays until the dialog is
// confirmed or LeaveCoreSetUp drops it. The product and the plan are captured by value because the
// caller's objects are gone by then; app is captured by reference and must outlive the action.
void OpenCoreSetUp(App& app, const Product& product, const DependencyPlan& plan, bool allowOlder) {
    ScreenModel& m = app.screens;
    m.dialog = Dialog::CoreName;
    app.offeredCoreName = ThisComputersName(app);
    m.coreName = Utf8ToWide(app.offeredCoreName);
    // A door chosen in an earlier set-up must not carry over into this one.
    app.doorChoice = DoorSetting{};
    // The default door (port 5801, any computer, nothing announced) always passes the door check.
    app.doorChoiceValid = true;
    m.doorSummary = L"Data door: port 5801, any computer";
    m.dialogError.clear();
    m.focusField = PressId::CoreNameField;
    // The task is the core's when it starts, whatever a task that ran meanwhile left in the mark.
    app.pendingAction = [&app, product, plan, allowOlder] {
        // When the busy slot is taken, RunInstall returns false and the mark is left alone, since
        // no task of the core began.
        if (RunInstall(app, product, plan, allowOlder)) {
            app.coreTaskPending = true;
        }
    };
}

}  // namespace

// The data-door dialog counts only when it was opened to make a choice and goes back to the core's
// name. Opened for another purpose it is not part of the set-up, and LeaveCoreSetUp must not close
// it.
bool CoreSetUpOpen(const App& app) {
    const Dialog dialog = app.screens.dialog;
    return dialog == Dialog::CoreName ||
           (dialog == Dialog::DataDoor && app.doorReadPurpose == kDoorForChoice &&
            app.doorReturnDialog == Dialog::CoreName);
}

void LeaveCoreSetUp(App& app) {
    // Without this check, a caller that merely changes screens would wipe the mark and the door
    // choice of a core install that is already under way, and close an unrelated dialog.
    if (!CoreSetUpOpen(app)) {
        return;
    }
    // The core's install is not going ahead: the next task is not the core's, and its data-door
    // choice and the install that waited for the dialog are forgotten with it.
    app.coreTaskPending = false;
    app.doorChoice = DoorSetting{};
    app.doorChoiceValid = false;
    app.doorReturnDialog = Dialog::None;
    app.pendingAction = nullptr;
    ScreenModel& m = app.screens;
    m.dialog = Dialog::None;
    m.dialogError.clear();
    m.focusField = 0;
}

std::int32_t ServiceStateOf(const App& app, const std::wstring& service) {
    if (app.productSystem.serviceState) {
        return app.productSystem.serviceState(service);
    }
    return RealServiceControl().Query(service).state;
}

// Copies app.coreJobRunner as it is at this moment, so a task that needs a fresh runner must put
// it into app first, as RunInstall does.
ProductWork WorkOf(const App& app) {
    ProductWork work;
    work.locations = app.locations;
    work.floorLocations = app.floorLocations;
    work.account = app.account;
    work.coreJobRunner = app.coreJobRunner;
    work.runElevatedJob = app.productSystem.runElevatedJob;
    work.probe = app.productSystem.probe;
    return work;
}

std::wstring LogPathOf(const ProductWork& work) {
    return work.locations.installer + L"\\installer.log";
}

std::wstring StatePathOf(const ProductWork& work) {
    return work.locations.installer + L"\\state.json";
}

void InstallProductFlows(App& app) {
    screens::InstallOlderVersionsDialogs();
    InstallRowActions(app);
    app.flows.install = [&app](int row) {
        // A row outside the list, or one that is not listed, is ignored without a message.
        if (row >= 0 && static_cast<std::size_t>(row) < app.rows.size() && app.rows[row].listed) {
            Install(app, app.rows[row].product, false);
        }
    };
    app.flows.olderVersions = [&app](int row) { StartOlderVersionsForRow(app, row); };
    app.flows.pressOlderVersions = [&app](std::int32_t id) { PressOlderVersions(app, id); };
}

// The checks run in a fixed order: components, plan, core set-up, start. The first one that stops
// the install returns before a task is started, so nothing has been installed by then.
void Install(App& app, const Product& product, bool allowOlder) {
    if (app.busy.load()) {
        return;
    }
    ScreenModel& m = app.screens;
    const ComponentProbe probe =
        app.productSystem.probe ? app.productSystem.probe : ComponentProbe(ProbeComponent);
    const std::vector<MissingComponent> missing = MissingComponents(product, probe);
    if (!missing.empty()) {
        // One component is shown at a time. With two missing, the dialog names the first, and the
        // second appears at the next press once the first is present.
        const std::string& id = missing.front().id;
        m.dialog = Dialog::MissingComponent;
        m.dialogSubject = Utf8ToWide(product.name.empty() ? product.code : product.name);
        m.dialogText = Utf8ToWide(ComponentDisplayName(id));
        m.dialogLink = Utf8ToWide(ComponentDownloadPage(id));
        m.dialogError.clear();
        m.focusField = 0;
        return;
    }
    // Read from disk at each call, so the plan rests on what finished tasks have recorded.
    const InstallerState state = LoadState(InstallerFile(app, L"\\state.json"));
    // An empty version tells the planner that the product is not installed.
    const auto installedVersionOf = [&state](const std::string& code) {
        const InstalledProduct* record = state.FindProduct(code);
        return record != nullptr ? record->version : std::string();
    };
    // False only for an installed service product whose service does not run: the planner then
    // starts it first.
    const auto serviceIsRunning = [&state, &app](const std::string& code) {
        const InstalledProduct* record = state.FindProduct(code);
        if (record == nullptr || record->type != "service" || record->serviceName.empty()) {
            return true;
        }
        return ServiceStateOf(app, Utf8ToWide(record->serviceName)) == kServiceRunning;
    };
    const DependencyPlan plan =
        MakeDependencyPlan(app.catalog, product, installedVersionOf, serviceIsRunning, kInstallerVersion);
    // A refused plan leaves its sentence in the status line and the log, and the mark for the
    // core's task stays as it was.
    if (!plan.error.empty()) {
        m.statusText = Utf8ToWide(plan.error);
        AppLog(app, "install refused: " + product.code + ": " + plan.error);
        return;
    }
    // True when the product is the core itself or when a step of the plan brings it: a product
    // that needs a core that is not installed yet has the core among its steps.
    bool core = product.code == kCoreCode;
    for (const PlanStep& step : plan.steps) {
        core = core || step.product.code == kCoreCode;
    }
    // Assigned in both cases, so an install without the core also clears a mark left by an earlier
    // one.
    app.coreTaskPending = core;
    // A core that already has a record is updated or repaired without asking for its name and door
    // again.
    if (core && state.FindProduct(kCoreCode) == nullptr) {
        OpenCoreSetUp(app, product, plan, allowOlder);
        return;
    }
    RunInstall(app, product, plan, allowOlder);
}

bool RunInstall(App& app, const Product& product, const DependencyPlan& plan, bool allowOlder) {
    // Checked before the runner is replaced, so a refused start leaves app.coreJobRunner
    // untouched.
    if (app.busy.load()) {
        return false;
    }
    // Must come before WorkOf, which copies the runner into the task. An empty runner sends the
    // jobs to the administrator step.
    app.coreJobRunner =
        app.productSystem.makeCoreJobRunner ? app.productSystem.makeCoreJobRunner() : JobRunner();
    ProductWork work = WorkOf(app);
    const bool started = RunInBackground(
        app, [work = std::move(work), product, plan, allowOlder](const ProgressFunction& progress) {
            return RunInstallWorker(work, product, plan, allowOlder, progress);
        });
    if (started) {
        // The asked-for product's code, even while the task is still busy with a product it needs.
        app.installingCode = product.code;
    }
    return started;
}

// Stops at the first step that fails and names both products in the message. Steps already
// finished stay installed; nothing is rolled back.
Result RunInstallWorker(const ProductWork& work, const Product& product, const DependencyPlan& plan,
                        bool allowOlder, const ProgressFunction& progress) {
    for (const PlanStep& step : plan.steps) {
        const std::string& stepName = step.product.name.empty() ? step.product.code : step.product.name;
        if (step.install) {
            progress(DescribePlanStep(step), 0, 0);
            // Permission to go back to an older version covers the asked-for product, not the
            // products it needs, hence the fixed false.
            const Result r = InstallWithEngine(work, step.product, progress, false);
            if (!r.ok) {
                return Failure(product.name + " needs " + stepName + ": " + r.message);
            }
            // A service can be installed successfully and still not run, and the message text is
            // what tells the two apart here. "Norvale nv.feed 1.0: Installed, but it did not
            // start" matches and ends the task, although nv.feed keeps its record. The wording
            // searched for must stay in step with the message.
            if (IsServiceProduct(step.product) && r.message.find(": Installed, but") != std::string::npos) {
                return Failure(product.name + " needs " + stepName + " running: " + r.message);
            }
            continue;
        }
        // Loaded again for each start, because earlier steps of this same task may have changed
        // the file.
        const InstallerState state = LoadState(StatePathOf(work));
        const InstalledProduct* record = state.FindProduct(step.product.code);
        progress("Starting " + stepName, 0, 0);
        // The record may have gone since the plan was made: then there is no service to start.
        const Result r = record != nullptr && !record->serviceName.empty()
                             ? RunCoreJob(work, MakeServiceJob("start", Utf8ToWide(record->serviceName),
                                                               step.product.code, work.account))
                             : Failure("It is not installed.");
        AppendLogLine(LogPathOf(work),
                      (r.ok ? "start ok: " : "start failed: ") + step.product.code + ": " + r.message);
        if (!r.ok) {
            return Failure(product.name + " needs " + stepName +
                           ", which could not be started: " + r.message);
        }
    }
    return InstallWithEngine(work, product, progress, allowOlder);
}

Result InstallWithEngine(const ProductWork& work, const Product& product, const ProgressFunction& progress,
                         bool allowOlder) {
    // Held until the task is done with the product, the wait for the administrator step included.
    ProductTaskLock lock;
    // Taken before the state is read. A busy product returns here, with neither a log line nor a
    // change to state.json.
    if (!lock.Take(work.locations, product.code)) {
        return Failure(kProductBusyText);
    }
    InstallerState state = LoadState(StatePathOf(work));
    const bool service = IsServiceProduct(product);
    EngineOptions options = service ? ServiceOptions(work) : EngineOptions();
    // The options' own probe stays in place when the task carries none.
    if (work.probe) {
        options.probe = work.probe;
    }
    options.floorLocations = work.floorLocations;
    options.allowOlder = allowOlder;
    Result result = service ? InstallServiceProduct(work.locations, product, state, progress, options)
                            : InstallArchiveProduct(work.locations, product, state, progress, options);
    if (result.ok) {
        // Only this product's record goes into the file: other writers may have changed theirs
        // while the download ran.
        const InstalledProduct* record = state.FindProduct(product.code);
        // Empty after a successful run means that the state holds no record of the product, and
        // the update below then removes it from the file as well.
        std::optional<InstalledProduct> kept;
        if (record != nullptr) {
            kept = *record;
        }
        UpdateState(StatePathOf(work), [&kept, &product](InstallerState& file) {
            if (kept) {
                file.UpsertProduct(*kept);
            } else {
                file.RemoveProduct(product.code);
            }
            file.ClearPending(product.code);
            return true;
        });
    }
    // A failed service install keeps its pending mark: the answer may have come from a wait that
    // ended while the administrator step went on. The task's end compares it with the computer.
    // When no administrator step ran at all, the mark goes now: nothing of this install can be on
    // the computer, and whatever is there is not this account's by the mark.
    if (!result.ok && result.notRun) {
        // The updater answers false when there is no mark to drop, since it has changed nothing.
        UpdateState(StatePathOf(work), [&product](InstallerState& file) {
            if (file.FindPending(product.code) == nullptr) {
                return false;
            }
            file.DropPending(product.code);
            return true;
        });
    }
    // Written for success and failure alike, as in "install ok: nv.b 1.0: " followed by the
    // message.
    AppendLogLine(LogPathOf(work), (result.ok ? "install ok: " : "install failed: ") + product.code + " " +
                                       product.version + ": " + result.message);
    return result;
}

// The callbacks hold copies of the path and the work, so they do not depend on the caller's
// objects.
EngineOptions ServiceOptions(const ProductWork& work) {
    EngineOptions options;
    if (work.probe) {
        options.probe = work.probe;
    }
    options.floorLocations = work.floorLocations;
    // Writes the mark straight into state.json and not into the state the task holds in memory.
    // InstallWithEngine clears it after a success and drops it when no administrator step ran.
    options.markPending = [path = StatePathOf(work)](const InstalledProduct& record) {
        UpdateState(path, [&record](InstallerState& file) {
            file.SetPending(record);
            return true;
        });
    };
    options.installService = [work](ServiceApply apply) { return ApplyServiceAsAdmin(work, apply); };
    options.removeService = [work](const std::wstring& service, const std::string& code,
                                   const std::wstring& folder) {
        return RemoveServiceAsAdmin(work, service, code, folder);
    };
    return options;
}

Result ApplyServiceAsAdmin(const ProductWork& work, const ServiceApply& apply) {
    return RunCoreJob(work, MakeApplyJob(apply, work.account));
}

// Goes straight to RunElevated, so a removal does not use the core job runner even when the task
// carries one.
Result RemoveServiceAsAdmin(const ProductWork& work, const std::wstring& service, const std::string& code,
                            const std::wstring& folder) {
    return RunElevated(work, MakeRemoveJob(service, code, folder, false, false));
}

// Despite the name, the runner takes jobs for other products too: a start of nv.feed goes through
// it when one is set.
Result RunCoreJob(const ProductWork& work, const Job& job) {
    return work.coreJobRunner ? work.coreJobRunner(job) : RunElevated(work, job);
}

Result RunElevated(const ProductWork& work, const Job& job) {
    if (!work.runElevatedJob) {
        // An ordinary failure, so it reaches the log and the status line like any other failed
        // step.
        return Failure(kNoAdministratorStepText);
    }
    return work.runElevatedJob(work.locations, job);
}

}  // namespace nv
