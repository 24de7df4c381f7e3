/*
 * Runs the older-versions dialog from opening to choice. Opening it stores the product and server
 * in App, resets the dialog's fields and starts a worker; the worker posts its answer to the
 * window, and the finishing step turns it into releases and rows. A press then selects a row or
 * acts on it, either installing here or filling a Linux server's form. `olderReleases` and
 * `versionRows` must keep the same order, because one selected index is used for both.
 * `olderRunning` allows one fetch at a time and is cleared only after the worker is joined.
 */
#include "app/older_versions_win.h"

#include <utility>

#include "app/install_flow_win.h"
#include "foundation/installer_version.h"
#include "app/product_actions.h"
#include "foundation/floors.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/release.h"
#include "foundation/text.h"
#include "products/catalog.h"
#include "ui/press_ids.h"

namespace nv {

namespace {

using screens::Dialog;

// Holds copies of what the fetch needs, so the worker does not read App fields that the window's
// thread may change meanwhile.
struct OlderVersionsRequest {
    Auth auth;
    std::string accessToken;
    std::string code;
    std::string channel;
    std::string platform;
};

}  // namespace

void StartOlderVersions(App& app, const std::string& code, const Product& product,
                        const std::string& installedVersion, bool forLinux, std::int32_t serverIndex) {
    if (app.olderRunning) {
        return;
    }
    app.olderWorker.Join();
    // Kept in App because the answer and the presses arrive later, when these arguments are gone.
    app.olderCode = code;
    app.olderChoice = product;
    app.olderInstalledVersion = installedVersion;
    app.olderForLinux = forLinux;
    app.olderServerIndex = serverIndex;
    app.olderReleases.clear();

    ScreenModel& m = app.screens;
    m.dialog = Dialog::OlderVersions;
    m.dialogSubject = Utf8ToWide(product.name.empty() ? code : product.name);
    m.versionServer.clear();
    // Callers with no server pass -1; an index outside the rows leaves the server title empty.
    if (forLinux && serverIndex >= 0 && static_cast<std::size_t>(serverIndex) < m.linuxRows.size()) {
        m.versionServer = m.linuxRows[static_cast<std::size_t>(serverIndex)].title;
    }
    m.olderInstalled = Utf8ToWide(installedVersion);
    m.versionFloor = Utf8ToWide(EffectiveFloor(product, app.floorLocations));
    m.versionRows.clear();
    m.versionSelected = -1;
    m.versionsLoading = false;
    m.dialogError.clear();
    m.focusField = 0;
    // Without a token the dialog stays open with this text. No worker starts and `olderRunning`
    // stays false, so the dialog can be opened again after signing in.
    if (app.accessToken.empty()) {
        m.dialogError =
            L"Older versions come from the Norvale server: sign in to see them. A list from manifest.json "
            L"has "
            L"none.";
        return;
    }
    m.versionsLoading = true;
    app.olderRunning = true;
    OlderVersionsRequest request{app.auth, app.accessToken, code, app.state.channel,
                                 OlderVersionsPlatform(product, forLinux)};
    // The worker keeps bare pointers and handles to these, so App has to outlive it.
    PostedResults* queue = &app.results;
    HWND window = app.window;
    app.olderWorker.Start([queue, window, request = std::move(request)] {
        ListResult list =
            request.auth.ListVersions(request.accessToken, request.code, request.channel, request.platform);
        PostResult(*queue, window, AppMessage::OlderVersions, std::move(list));
    });
}

void StartOlderVersionsForRow(App& app, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= app.rows.size()) {
        return;
    }
    const Row& row = app.rows[static_cast<std::size_t>(index)];
    Product product = row.product;
    // An unlisted row takes its code and name from what was recorded at install, so the dialog
    // still has a title and a code to ask for.
    if (!row.listed) {
        product.code = row.productId;
        product.name = row.installedRecord.name;
    }
    StartOlderVersions(app, row.productId, product, row.installed ? row.installedRecord.version : "", false,
                       -1);
}

void FinishOlderVersions(App& app, const ListResult& list) {
    // Joined and cleared before the dialog is looked at, so a late answer to a closed dialog is
    // dropped without blocking the next fetch.
    app.olderWorker.Join();
    app.olderRunning = false;
    ScreenModel& m = app.screens;
    if (m.dialog != Dialog::OlderVersions) {
        return;
    }
    m.versionsLoading = false;
    if (list.kind != ListKind::Ok) {
        m.dialogError = list.message.empty() ? L"The versions could not be read." : Utf8ToWide(list.message);
        return;
    }
    std::string reason;
    Catalog catalog;
    const std::optional<Json> document = Json::Parse(list.body, &reason);
    if (!document || !ParseManifest(*document, catalog, &reason)) {
        m.dialogError = Utf8ToWide("The versions could not be read: " + reason);
        return;
    }
    // Entries the parser passed over are only logged; the rest of the list is still used.
    for (const std::string& skipped : catalog.skipped) {
        AppLog(app, "older versions: " + skipped);
    }
    app.olderReleases =
        ListOlderReleases(catalog.products, app.olderCode, app.olderForLinux, app.olderInstalledVersion,
                          app.floorLocations, BuiltInReleaseKeys(), kInstallerVersion);
    std::string floor = EffectiveFloor(app.olderChoice, app.floorLocations);
    for (const Product& product : catalog.products) {
        // Raises the shown floor to the highest minimum the server gives for this product. From
        // 1.2, an entry with 1.5 raises it to 1.5, and a later one with 1.3 leaves it there.
        if (product.code == app.olderCode && !product.minVersion.empty() &&
            IsOlderVersion(floor, product.minVersion)) {
            floor = product.minVersion;
        }
    }
    m.versionFloor = Utf8ToWide(floor);
    m.versionRows.clear();
    // One row per release, in the same order, so that a row's index also finds its release.
    for (const Product& release : app.olderReleases) {
        m.versionRows.push_back(VersionRow{Utf8ToWide(release.version),
                                           Utf8ToWide(OlderReleaseNote(release, app.olderInstalledVersion))});
    }
    if (m.versionRows.empty()) {
        m.dialogError =
            L"No other version can be installed: the server lists none at or above the lowest version "
            L"Norvale "
            L"allows.";
        return;
    }
    m.versionSelected = 0;
}

void PressOlderVersions(App& app, std::int32_t id) {
    ScreenModel& m = app.screens;
    if (const auto index = VersionRowIndex(id)) {
        // A press on a row only selects it; an index beyond the rows is ignored.
        if (static_cast<std::size_t>(*index) < m.versionRows.size()) {
            m.versionSelected = *index;
        }
        return;
    }
    if (id == PressId::Close || id == PressId::DialogSecond) {
        LeaveOlderVersions(app);
        return;
    }
    // Nothing happens while the list loads or when no release is selected, which is also the state
    // after an error, as the selection starts at -1.
    if (id != PressId::DialogPrimary || m.versionsLoading || m.versionSelected < 0 ||
        static_cast<std::size_t>(m.versionSelected) >= app.olderReleases.size()) {
        return;
    }
    // A copy, because `olderReleases` is cleared when the dialog is opened again.
    const Product release = app.olderReleases[static_cast<std::size_t>(m.versionSelected)];
    AppendLogLine(
        InstallerFile(app, L"\\installer.log"),
        OlderChosenLogLine(app.olderCode, release.version, app.olderForLinux, app.olderInstalledVersion));
    // Has to come before the choice is handed on: it sets the Linux view to 0, and
    // ChooseOlderForServer then sets it to 1. The other way round the form would not stay open.
    LeaveOlderVersions(app);
    if (app.olderForLinux) {
        ChooseOlderForServer(app, release);
    } else if (!app.busy.load()) {
        // Reached only when no other job is running; the last argument marks the install as a
        // deliberate step back.
        Install(app, release, true);
    }
}

// A fetch still running is not stopped. Its answer is discarded by FinishOlderVersions unless this
// dialog is open by then.
void LeaveOlderVersions(App& app) {
    ScreenModel& m = app.screens;
    m.versionRows.clear();
    m.dialogError.clear();
    m.focusField = 0;
    if (app.olderForLinux) {
        m.dialog = Dialog::LinuxServers;
        m.linuxView = 0;
    } else {
        m.dialog = Dialog::None;
    }
}

void ChooseOlderForServer(App& app, const Product& release) {
    // The server form belongs to the Linux servers dialog; it installs the release kept here.
    ScreenModel& m = app.screens;
    // The flag and the product are set together, so the form has the release that belongs to the
    // text shown below.
    app.linuxOlderChosen = true;
    app.linuxOlderProduct = release;
    m.dialog = Dialog::LinuxServers;
    m.linuxView = 1;
    m.linuxFormKind = 0;
    m.linuxCoreVersion = Utf8ToWide(release.name + " " + release.version + " for " + release.platform) +
                         L" \u00b7 an older version, chosen on purpose";
}

}  // namespace nv
