/*
 * Registers this computer's core without holding up the window: the window thread copies what is
 * needed into a request, a worker runs the registration from it and posts the result, and the
 * window thread applies that result. RegisterCoreNow and FinishRegistration share two flags in
 * App, one saying a registration is wanted and one that a worker runs. A locked core leaves the
 * first set, so a later call can try again. InstallRegistrationFlow has to run before other flows
 * can call registerCoreNow.
 */
#include "app/registration_flow_win.h"

#include "elevated/core_statements.h"
#include "elevated/elevated_copy.h"
#include "admin/jobs.h"
#include "app/core_jobs_win.h"
#include "app/sign_in_win.h"
#include "corelink/door_keeper.h"
#include "foundation/log.h"
#include "foundation/state.h"
#include "foundation/workstation_id.h"

namespace nv {

namespace {

constexpr wchar_t kDefaultCoreService[] = L"NorvaleCore";

// What the registration worker copies from the application.
struct RegistrationRequest {
    // Points into App, so App must outlive the worker.
    PostedResults* results = nullptr;
    HWND window = nullptr;
    Auth auth;
    std::shared_ptr<const HeldToken> accessToken;  // the worker's one copy, wiped when the last goes
    std::string account;
    std::string name;
    std::wstring service;
    Locations locations;
    RenewalFunction renew;
    std::function<Result(const Locations&, const Job&)> elevate;
    std::shared_ptr<HandedStatement> handed;
    bool alreadyRegistered = false;
};

// Takes the first core record. If it has no service name the search ends there, and the default
// name is used just as when no record exists.
std::wstring CoreServiceName(const App& app) {
    for (const InstalledProduct& product : app.state.products) {
        if (product.code == kCoreCode) {
            if (!product.serviceName.empty())
                return Utf8ToWide(product.serviceName);
            break;
        }
    }
    return kDefaultCoreService;
}

void RegistrationWorker(const RegistrationRequest& request) {
    const StatementSigner signer = KeepingTheDoor(
        StepStatementSigner(request.elevate, request.locations, request.service, request.account),
        KeeperFor(request.locations));
    RegistrationResult result =
        RegisterAfterCoreJob(request.auth, request.accessToken->text, request.name, request.renew,
                             request.handed, request.alreadyRegistered, signer);
    PostResult(*request.results, request.window, AppMessage::Registration, std::move(result));
}

}  // namespace

StatementSigner StepStatementSigner(const std::function<Result(const Locations&, const Job&)>& elevate,
                                    const Locations& locations, const std::wstring& service,
                                    const std::string& eMail) {
    // Captures copies, because the signer can be called after the caller's arguments are gone. An
    // empty elevate function tests false and selects RunElevatedJob.
    return [elevate, locations, service, eMail](const std::string& nonce) {
        const Job job = MakeStatementJob(service, kCoreCode, eMail, nonce);
        const Result result = elevate ? elevate(locations, job) : RunElevatedJob(locations, job);
        return ReadStepStatement(result, nonce);
    };
}

void RegisterCoreNow(App& app) {
    if (!app.registrationWanted || app.registrationRunning)
        return;
    const std::wstring log = InstallerFile(app, L"\\installer.log");
    if (app.accessToken.empty()) {
        // Without a token the wish is dropped, not postponed: signing in later needs the flag set
        // again.
        app.registrationWanted = false;
        AppendLogLine(log, "registration: not signed in here, not asked");
        return;
    }
    app.registrationWorker.Join();
    app.registrationRunning = true;
    RegistrationRequest request;
    request.results = &app.results;
    request.window = app.window;
    request.auth = app.auth;
    request.accessToken = std::make_shared<const HeldToken>(app.accessToken);
    request.account = app.account;
    request.name = app.registrationName;
    request.service = CoreServiceName(app);
    request.locations = app.locations;
    request.renew = WorkerRefresh(app);
    request.elevate = app.coreLink.elevate;
    // Leaves null behind, so a second attempt, such as the one after an activation, cannot reuse
    // this statement.
    request.handed = std::exchange(app.handedStatement, nullptr);
    const std::optional<std::string> id = ReadWorkstationId(app.locations.WorkstationIdFile());
    // The empty check matters: an empty id would equal the empty record of a computer never
    // registered and pass as already registered.
    request.alreadyRegistered = id && !id->empty() && *id == app.state.registeredWorkstation;
    app.registrationWorker.Start([request = std::move(request)] { RegistrationWorker(request); });
}

void FinishRegistration(App& app, const RegistrationResult& result) {
    // Posting the result is the worker's last step, so this wait on the window thread is short.
    app.registrationWorker.Join();
    app.registrationRunning = false;
    AppLog(app, "registration: " + std::to_string(static_cast<int>(result.kind)) +
                    (result.code.empty() ? std::string() : " " + result.code) + ": " + result.message);
    // A locked core keeps the registration wanted: the activation registers it.
    if (result.locked)
        return;
    app.registrationWanted = false;
    switch (result.kind) {
        case RegistrationKind::Registered:
        case RegistrationKind::AlreadyRegistered:
        case RegistrationKind::Replaced:
            // Writes the state file only for a new id: a repeat answer of "test-workstation" over
            // the same recorded value leaves the file untouched.
            if (!result.workstationId.empty() && result.workstationId != app.state.registeredWorkstation) {
                app.state.registeredWorkstation = result.workstationId;
                SaveState(InstallerFile(app, L"\\state.json"), app.state);
            }
            app.screens.statusText = Utf8ToWide(RegistrationText(result));
            // Set before the status read starts, so that its completion finds the flag and goes on
            // to the sign-in decision.
            app.decideAfterStatus = true;
            StartCoreStatus(app, true);
            break;
        // A failure keeps the recorded workstation and starts no status read.
        default:
            app.screens.statusText = Utf8ToWide("The core was not registered: " + result.message);
            break;
    }
}

void InstallRegistrationFlow(App& app) {
    app.flows.registerCoreNow = [&app] { RegisterCoreNow(app); };
}

}  // namespace nv
