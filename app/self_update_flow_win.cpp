#include "app/self_update_flow_win.h"

#include <windows.h>

#include <utility>

#include "admin/release_file.h"
#include "admin/signed_start.h"
#include "app/sign_in_win.h"
#include "foundation/locations.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "products/self_update.h"

namespace nv {

namespace {

// The staged program runs only from a held file whose SHA-256 is the signed release's, whether or
// not this copy is elevated: it lies in a folder the user's other programs can write to.
StartResult StartVerifiedCopy(const std::wstring& path, const std::wstring& arguments, const Product& entry) {
    StartResult result;
    HeldExe held;
    result.message = VerifyInstallerCopy(path, entry, held);
    if (!result.message.empty())
        return result;
    return StartHeldProgram(held, path, arguments, StartOptions{});
}

}  // namespace

void OfferSelfUpdate(App& app) {
    app.updateOfferWaiting = false;
    if (app.updateOffered)
        return;
    for (const Product& product : app.catalog.products) {
        if (product.code != kInstallerCode || !IsInstallerUpdateOffer(product, app.floorLocations))
            continue;
        if (app.busy.load() || app.screens.dialog != screens::Dialog::None ||
            app.screens.screen != Screen::Products) {
            // The open dialog keeps its own question and pending action, and a running task (one
            // the dialog's button may just have started) its window: the offer waits until the
            // dialog is closed and the task has ended.
            app.updateOfferWaiting = true;
            return;
        }
        app.updateOffered = true;
        app.offeredInstaller = product;
        app.screens.dialog = screens::Dialog::UpdateInstaller;
        app.screens.dialogText = Utf8ToWide(product.version);
        app.pendingAction = [&app] { StartSelfUpdate(app); };
        return;
    }
}

void OfferWaitingSelfUpdate(App& app) {
    if (app.updateOfferWaiting && !app.busy.load() && app.screens.dialog == screens::Dialog::None &&
        app.screens.screen == Screen::Products)
        OfferSelfUpdate(app);
}

void StartSelfUpdate(App& app) {
    // A self-update replaces only the kept installer: the staged copy of one started elsewhere would
    // refuse it, after this window had closed.
    if (const std::wstring own = OwnProgramPath(); !IsSamePath(own, app.keptPaths.exe)) {
        const std::string text = NotTheKeptInstallerText(WideToUtf8(own), WideToUtf8(app.keptPaths.exe));
        AppLog(app, "installer update not started: " + text);
        app.screens.statusText = Utf8ToWide(text);
        return;
    }
    const Locations locations = app.locations;
    const FloorLocations floors = app.floorLocations;
    const Product offered = app.offeredInstaller;
    std::wstring* staged = &app.stagedInstaller;
    RunInBackground(app, [locations, floors, offered, staged](const ProgressFunction& progress) {
        return SelfUpdateWorker(locations, floors, offered, progress, staged);
    });
}

Result SelfUpdateWorker(const Locations& locations, const FloorLocations& floors, const Product& offered,
                        const ProgressSink& progress, std::wstring* staged) {
    EngineOptions options;
    options.floorLocations = floors;
    // The same keys decide the download and the start of the staged copy.
    options.releaseKeys = &TrustedReleaseKeys();
    std::wstring path;
    Result result = StageInstallerUpdate(locations, offered, progress, options, path);
    if (result.ok && staged != nullptr)
        *staged = path;
    AppendLogLine(locations.installer + L"\\installer.log",
                  std::string(result.ok ? "installer update ready: " : "installer update failed: ") +
                      offered.version + ": " + result.message);
    return result;
}

bool HandOverToStagedInstaller(App& app, const Result& result) {
    if (!result.ok || app.stagedInstaller.empty())
        return false;
    const std::wstring own = OwnProgramPath();
    const std::wstring staged = std::exchange(app.stagedInstaller, std::wstring());
    const StartResult start = StartVerifiedCopy(
        staged, InstallerUpdateCommandLine(GetCurrentProcessId(), own, app.offeredInstaller),
        app.offeredInstaller);
    if (start.started) {
        RunFlow(app.windowOps.closeMainWindow);
        return true;
    }
    if (!start.message.empty())
        AppLog(app, "installer update not started: " + start.message);
    RefreshRows(app);
    app.screens.statusText =
        start.message.empty() ? std::wstring(L"The new installer could not be started. Nothing was changed.")
                              : Utf8ToWide(start.message) + L" Nothing was changed.";
    return true;
}

}  // namespace nv
