/*
 * Carries out what a user asks of one product row. InstallRowActions puts the handlers into
 * app.flows; a flow given an index looks the row up when it is called, while uninstall and repair
 * go by product code. Work on services, and every uninstall, is packed into a lambda for
 * RunInBackground, which refuses it while another task runs. Archive products are started and
 * asked to close directly on the calling thread. Answers reach the user through the screen model:
 * its status text, or the dialog fields that Start and OpenProductPage share.
 */
#include "app/row_actions_win.h"

#include <windows.h>

#include <functional>
#include <utility>

#include "app/product_actions.h"
#include "elevated/checked_start.h"
#include "app/sign_in_win.h"
#include "foundation/log.h"
#include "foundation/running_programs.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"
#include "foundation/version.h"
#include "foundation/workstation_id.h"
#include "products/archive.h"
#include "products/copy_locks.h"
#include "products/service_product.h"

namespace nv {

namespace {

using screens::Dialog;

bool IsServiceRow(const Row& row) {
    return row.installedRecord.type == "service";
}

// The pointer goes straight into app.rows and holds only until the rows are rebuilt, so use it at
// once. With three rows, indexes 0 to 2 give a row; -1 and 3 give null.
const Row* RowAt(const App& app, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= app.rows.size()) {
        return nullptr;
    }
    return &app.rows[static_cast<std::size_t>(index)];
}

// A row flow that acts on an installed row only: an index out of range or a row that is not
// installed does nothing.
std::function<void(int)> OnInstalledRow(App& app, void (*action)(App& app, const Row& row)) {
    // The index is looked up on each call, so the rows may change after the flow is installed. The
    // app is held by reference and must outlive the flow.
    return [&app, action](int index) {
        if (const Row* row = RowAt(app, index); row != nullptr && row->installed) {
            action(app, *row);
        }
    };
}

// The start of an installed archive product: as administrator only after the checks of its
// recorded files, else through the shell.
ProductStartOutcome StartWithChecks(const Locations& locations, const InstalledProduct& record,
                                    const std::wstring& arguments) {
    const ProductStartResult started = StartInstalledProduct(locations, record, arguments);
    return ProductStartOutcome{started.code, started.message, started.repairOffered};
}

}  // namespace

void InstallRowActions(App& app) {
    app.flows.uninstall = [&app](const std::string& code, bool service) {
        // The list may have changed while the question was open: only a product still installed
        // is removed.
        for (const Row& row : app.rows) {
            if (row.productId == code && row.installed) {
                Uninstall(app, code, service);
                return;
            }
        }
    };
    app.flows.start = OnInstalledRow(app, Start);
    app.flows.close = OnInstalledRow(app, Close);
    app.flows.repair = [&app](const std::string& code) { Repair(app, code); };
    app.flows.openProductPage = [&app](const std::wstring& address) { OpenProductPage(app, address); };
    app.flows.chooseInElevatedCopy = OnInstalledRow(app, ChooseInElevatedCopy);
    app.flows.moveInElevatedCopy = OnInstalledRow(app, MoveInElevatedCopy);
}

void Uninstall(App& app, const std::string& code, bool service) {
    // Everything the task needs is gathered here and moved into the lambda, which captures neither
    // the app nor a row, so the rows can be rebuilt while the worker runs.
    ProductWork work = WorkOf(app);
    // Both conditions are needed: a core installed as an archive is removed without an
    // unregistration.
    const bool unregisterCore = service && code == kCoreCode;
    CoreUnregistration unregister = unregisterCore ? AccountUnregistration(app) : CoreUnregistration();
    RunInBackground(app, [work = std::move(work), code, service, unregisterCore,
                          unregister = std::move(unregister)](const ProgressFunction&) {
        return UninstallWorker(work, code, service, unregisterCore, unregister);
    });
}

Result UninstallWorker(const ProductWork& work, const std::string& code, bool service, bool unregisterCore,
                       const CoreUnregistration& unregister) {
    // Declared first so that it lives until the return: the state is read, the product removed and
    // the record updated while it exists. If it cannot be taken, nothing has been read or removed
    // yet.
    ProductTaskLock lock;
    if (!lock.Take(work.locations, code)) {
        return Result::Failure(kProductBusyText);
    }
    InstallerState state = LoadState(StatePathOf(work));
    Result result;
    if (unregisterCore) {
        UnregistrationResult taken;
        // The workstation id is an argument, so it is read before the removal in the lambda can
        // run; a missing id is passed on as an empty string. `taken` is used only for the log line
        // below.
        result = RunThenUnregister([&] { return UninstallWithEngine(work, service, code, state); },
                                   ReadWorkstationId(work.locations.WorkstationIdFile()).value_or(""),
                                   unregister, &taken);
        if (result.ok) {
            std::string line = "unregister: " + std::to_string(static_cast<std::int32_t>(taken.kind));
            if (!taken.code.empty()) {
                line += " " + taken.code;
            }
            AppendLogLine(LogPathOf(work), line + ": " + UnregistrationText(taken));
        }
    } else {
        result = UninstallWithEngine(work, service, code, state);
    }
    // A failed removal keeps the record, so the product still counts as installed and can be
    // uninstalled again. The change goes to the state that UpdateState hands in, not to the local
    // `state` loaded before the removal.
    if (result.ok) {
        // Only this product's record leaves the file.
        UpdateState(StatePathOf(work), [&code](InstallerState& file) {
            file.RemoveProduct(code);
            file.ClearPending(code);
            return true;
        });
    }
    AppendLogLine(LogPathOf(work),
                  (result.ok ? "uninstall ok: " : "uninstall failed: ") + code + ": " + result.message);
    return result;
}

Result UninstallWithEngine(const ProductWork& work, bool service, const std::string& code,
                           InstallerState& state) {
    if (service) {
        return RemoveServiceProduct(work.locations, code, state, ServiceOptions(work));
    }
    Product product;
    product.code = code;
    return UninstallArchiveProduct(work.locations, product, state);
}

void Start(App& app, const Row& row) {
    ScreenModel& m = app.screens;
    if (IsServiceRow(row)) {
        if (app.busy.load()) {
            return;
        }
        const std::wstring service = Utf8ToWide(row.installedRecord.serviceName);
        const bool core = row.productId == kCoreCode;
        ProductWork work = WorkOf(app);
        work.coreJobRunner =
            app.productSystem.makeCoreJobRunner ? app.productSystem.makeCoreJobRunner() : JobRunner();
        const std::string code = row.productId;
        if (RunInBackground(app, [work = std::move(work), service, code](const ProgressFunction&) {
                return RunCoreJob(work, MakeServiceJob("start", service, code, work.account));
            })) {
            // Set only when the task was accepted, so a refused start leaves the flag as it was.
            // Starting a service other than the core sets it to false.
            app.coreTaskPending = core;
        }
        return;
    }
    const ProductStartOutcome outcome =
        app.productSystem.startInstalledProduct
            ? app.productSystem.startInstalledProduct(app.locations, row.installedRecord, L"")
            : StartWithChecks(app.locations, row.installedRecord, L"");
    if (outcome.code == 0) {
        m.statusText = L"Started.";
        return;
    }
    // Outside strict mode the user gets one plain sentence and the outcome's message is dropped;
    // in strict mode that message goes to the log and the dialog.
    if (!IsStrictMode()) {
        m.statusText = L"It could not be started.";
        return;
    }
    AppLog(app, "start refused: " + row.productId + ": " + outcome.message);
    app.notStartedCode = row.productId;
    m.dialog = Dialog::NotStarted;
    std::string name = row.installedRecord.name;
    if (name.empty()) {
        name = row.listed ? row.product.name : row.productId;
    }
    m.dialogSubject = Utf8ToWide(name);
    m.dialogText = Utf8ToWide(outcome.message);
    // The dialog fields are shared, so a link or error left by an earlier dialog would stay in the
    // model if it were not cleared.
    m.dialogLink.clear();
    m.dialogError.clear();
    m.dialogRepair = outcome.repair;
    m.focusField = 0;
}

// A service is stopped by a job in an elevated copy, an archive product through its windows.
// Nothing here waits for the program to end, so the status text reports the request only.
void Close(App& app, const Row& row) {
    ScreenModel& m = app.screens;
    if (IsServiceRow(row)) {
        if (app.busy.load()) {
            return;
        }
        const std::wstring service = Utf8ToWide(row.installedRecord.serviceName);
        // The code lets the elevated copy pair a service this build does not know with its folder.
        const std::string code = row.installedRecord.code;
        ProductWork work = WorkOf(app);
        RunInBackground(app, [work = std::move(work), service, code](const ProgressFunction&) {
            return RunElevated(work, MakeServiceJob("stop", service, code, ""));
        });
        return;
    }
    // A record without an absolute folder of its own would name programs of every product: no
    // window is asked then.
    CloseWindowsRecord record;
    if (const auto prefix = CloseWindowsPrefix(Utf8ToWide(row.installedRecord.folder))) {
        record.prefix = *prefix;
        // EnumWindows makes its callbacks before it returns, so a pointer to this local record can
        // be passed as the LPARAM.
        EnumWindows(CloseWindowsOfFolder, reinterpret_cast<LPARAM>(&record));
    }
    m.statusText = record.closed > 0 ? L"Asked it to close." : L"It is not running.";
}

// Repair installs the listed version over the installed one. A product that is installed but no
// longer listed therefore ends at the message below, just like an unknown code.
void Repair(App& app, const std::string& code) {
    for (const Row& row : app.rows) {
        if (row.productId != code) {
            continue;
        }
        if (!row.listed) {
            break;
        }
        // True when the list offers less than what is installed: a listed 1.0 against an installed
        // 1.2 compares below zero. A row that is not installed gives false.
        const bool older =
            row.installed && CompareVersions(row.product.version, row.installedRecord.version) < 0;
        Install(app, row.product, older);
        return;
    }
    app.screens.statusText =
        Utf8ToWide("Repair needs " + code + " in the product list, which does not offer it now.");
}

void OpenProductPage(App& app, const std::wstring& address) {
    ScreenModel& m = app.screens;
    PageOpenOutcome outcome;
    if (app.productSystem.openWebPage) {
        outcome = app.productSystem.openWebPage(address);
    } else {
        outcome.text = "The page could not be opened here: copy its address into your browser.";
    }
    // Code 1 keeps the address in a dialog, code 2 is a refusal that goes to the status line and
    // the log, and any other code only closes the open dialog.
    if (outcome.code == 1) {
        m.dialog = Dialog::OpenPage;
        m.dialogLink = address;
        m.dialogText = Utf8ToWide(outcome.text);
        m.dialogError.clear();
        m.dialogRepair = false;
        m.focusField = 0;
        return;
    }
    m.dialog = Dialog::None;
    if (outcome.code == 2) {
        m.statusText = Utf8ToWide(outcome.text);
        AppLog(app, "link refused: " + WideToUtf8(address) + ": " + outcome.text);
    }
}

namespace {

// The two key operations of the core: the elevated copy asks in its own window.
void RunKeyOperation(App& app, const Row& row, const char* op, const char* report, const char* logPrefix) {
    if (app.busy.load()) {
        return;
    }
    const std::wstring service = Utf8ToWide(row.installedRecord.serviceName);
    const std::string code = row.productId;
    ProductWork work = WorkOf(app);
    // `op`, `report` and `logPrefix` are captured as bare pointers and read later on the worker,
    // so callers must pass string literals or other text that outlives the task.
    RunInBackground(app, [work = std::move(work), service, code, op, report,
                          logPrefix](const ProgressFunction& progress) {
        progress(report, 0, 0);
        Json job = Json::MakeObject();
        job.Set("op", Json::FromText(op));
        job.Set("name", Json::FromText(WideToUtf8(service)));
        job.Set("code", Json::FromText(code));
        job.Set("email", Json::FromText(work.account));
        Result result = RunElevated(work, job);
        // Written on success and failure alike; without an activation in the result the line ends
        // in a dash, as in "choose-activation: -".
        AppendLogLine(LogPathOf(work),
                      std::string(logPrefix) + (result.activation.empty() ? "-" : result.activation));
        return result;
    });
}

}  // namespace

void ChooseInElevatedCopy(App& app, const Row& row) {
    RunKeyOperation(app, row, "choose-activation", "Choosing the activation password (administrator)",
                    "choose-activation: ");
}

void MoveInElevatedCopy(App& app, const Row& row) {
    RunKeyOperation(app, row, "move-keys-to-chip", "Moving the keys to this computer's chip (administrator)",
                    "move-keys-to-chip: ");
}

}  // namespace nv
