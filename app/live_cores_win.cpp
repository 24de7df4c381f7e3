#include "app/live_cores_win.h"

#include <windows.h>

#include <memory>
#include <utility>

#include "app/sign_in_win.h"
#include "foundation/log.h"

namespace nv {

namespace {

struct LiveCoresRecord : SignedInWorker {
    std::string account;
};

}  // namespace

void InstallLiveCoresFlows(App& app) {
    app.flows.startLiveCores = [&app] { StartLiveCores(app); };
}

void StartLiveCores(App& app) {
    if (app.accessToken.empty()) {
        app.liveCores = CoreList();
        app.liveCores.kind = CoreListKind::SignInNeeded;
        return;
    }
    if (app.liveCoresRunning) {
        return;
    }
    auto record = std::make_shared<LiveCoresRecord>(
        LiveCoresRecord{BeginSignedInWorker(app, app.liveCoresWorker, app.liveCoresRunning), app.account});
    if (app.liveCores.kind != CoreListKind::Live) {
        app.liveCores.kind = CoreListKind::Asking;
    }
    app.liveCoresWorker.Start([record] {
        LiveCoresPosted posted{FetchCoreList(record->auth, record->accessToken, record->renew),
                               record->account};
        PostResult(*record->queue, record->window, AppMessage::LiveCores, std::move(posted));
    });
}

void FinishLiveCores(App& app, LiveCoresPosted& posted) {
    app.liveCoresWorker.Join();
    app.liveCoresRunning = false;
    if (app.accessToken.empty()) {
        return;  // an answer for the account signed out meanwhile
    }
    if (posted.account != app.account) {
        // Signed out and in as another account meanwhile: that account's requests found this fetch
        // under way, so they are served by a fetch of their own.
        StartLiveCores(app);
        return;
    }
    app.liveCores = std::move(posted.list);
    std::string line = "live cores: " + std::to_string(static_cast<std::int32_t>(app.liveCores.kind)) + " " +
                       std::to_string(app.liveCores.entries.size()) + " core(s)";
    if (!app.liveCores.reason.empty()) {
        line += " " + app.liveCores.reason;
    }
    AppLog(app, line);
    RunFlow(app.flows.buildServerList);
}

}  // namespace nv
