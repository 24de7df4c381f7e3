/*
 * Runs the sign-in form, the load of the product list and the keeping of the session between them.
 * Work that may wait on the server runs on a worker that gets copies of what it needs and posts
 * its result to the window's queue; the functions taking App start such a worker or take in its
 * result. PressSignIn leads to FinishSignIn, which saves the session and calls StartLoad, and
 * FinishLoad then shows either the products or the form again. Signing in and loading share one
 * worker slot, so each joins it before starting. The tokens in App are mirrored in session.bin,
 * and the address in account.json and state.json.
 */
#include "app/sign_in_win.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <utility>

#include "account/refresh.h"
#include "app/app_sign_ins_win.h"
#include "app/core_jobs_win.h"
#include "app/core_sign_in_flow_win.h"
#include "app/install_flow_win.h"
#include "app/self_update_flow_win.h"
#include "app/tray_win.h"
#include "admin/release_file.h"
#include "foundation/installer_version.h"
#include "account/session_file.h"
#include "app/rows.h"
#include "foundation/floors.h"
#include "foundation/json.h"
#include "foundation/locations.h"
#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"
#include "products/copy_locks.h"
#include "products/pending_install.h"
#include "products/service_control.h"
#include "ui/press_ids.h"
#include "ui/sign_in_screen.h"
#include "ui/text_fields_win.h"

namespace nv {

namespace {

// What one sign-in attempt needs, owned by the worker alone. The ticket tells the two steps apart:
// empty, the secret is the password and goes with the e-mail; filled, the secret is the code and
// the e-mail stays empty.
struct SignInJob {
    Auth auth;
    std::string email;
    SecretText secret;
    std::string ticket;
};

// The typed password: from its EDIT control when the window has one, else from the model; every
// copy on the way is wiped.
SecretText TakePassword(App& app) {
    SecretText secret;
    if (app.window != nullptr) {
        secret = ReadSecretText(PressId::PasswordField);
    }
    // The model's copy counts only when the control gave nothing, for instance because there is no
    // window.
    if (secret.ByteCount() == 0 && !app.screens.password.empty()) {
        secret = SecretText::FromWide(app.screens.password.data(), app.screens.password.size());
    }
    // Wiped even when the control supplied the password, so that no older copy stays in the model.
    WipeWideString(app.screens.password);
    // The control is emptied too: after a refused password the field is empty, as after any press.
    RunFlow(app.windowOps.scrubSecretFields);
    return secret;
}

void SignInWorker(PostedResults* queue, HWND window, std::unique_ptr<SignInJob> job) {
    // The view points into the job's secret, so it must not be used after the Wipe below. A secret
    // without bytes becomes an empty text, since a view should not be built on a null pointer.
    const std::string_view secret(job->secret.Bytes() ? job->secret.Bytes() : "", job->secret.ByteCount());
    AuthAnswer answer = job->ticket.empty() ? job->auth.SignIn(job->email, secret)
                                            : job->auth.SignInWithCode(job->ticket, secret);
    // Wiped before the answer is posted: once the window reacts to the answer, this copy of the
    // secret is already gone.
    job->secret.Wipe();
    PostResult(*queue, window, AppMessage::SignIn, std::move(answer));
}

// Builds the load's access to files and server. Every function holds its own copy of the paths and
// of auth, because they run on the worker after this call has returned and must not reach into
// App.
LoadSources RealSources(const Auth& auth, const std::wstring& manifest, const std::wstring& session) {
    LoadSources sources;
    sources.readManifest = [manifest]() -> std::optional<std::string> {
        std::string bytes;
        if (!ReadWholeFile(manifest, bytes)) {
            return std::nullopt;
        }
        return bytes;
    };
    sources.readSession = [session] { return ReadSessionFile(session); };
    sources.refresh = [auth](std::string_view token) { return auth.Refresh(token); };
    sources.refreshShared = [auth](std::string_view token) { return RefreshShared(auth, token); };
    sources.getWithToken = [auth](std::string_view token, std::string_view path) {
        return auth.GetWithToken(token, path);
    };
    sources.listProducts = [auth](std::string_view token, std::string_view channel,
                                  std::string_view platform) {
        return auth.ListProducts(token, channel, platform);
    };
    return sources;
}

}  // namespace

// Gives nothing both when LOCALAPPDATA is unset and when the file can't be read; the readers of
// the setting decide what its absence means.
std::optional<std::string> ReadAnimationSetting() {
    const std::wstring local = ReadEnvironmentVariable(L"LOCALAPPDATA");
    if (local.empty()) {
        return std::nullopt;
    }
    std::string bytes;
    if (!ReadWholeFile(local + L"\\Norvale\\animations.txt", bytes)) {
        return std::nullopt;
    }
    return bytes;
}

bool AnimationsWanted() {
    return AnimationsOn(ReadAnimationSetting());
}

// The flows keep a reference to app, so app must outlive them.
void InstallSignInFlows(App& app) {
    screens::InstallSignInScreen();
    app.flows.pressSignIn = [&app] { PressSignIn(app); };
    app.flows.startOverSignIn = [&app] { StartSignInOver(app); };
    app.flows.startLoad = [&app](const std::wstring& text) { StartLoad(app, text); };
}

// Starts one sign-in attempt from whichever form is showing. Message mode doubles as the guard
// against a second press: it is set here before the worker starts and left when the answer
// arrives. An empty field ends the press with a text, and the form keeps its mode.
void PressSignIn(App& app) {
    ScreenModel& m = app.screens;
    if (m.signInMode == SignInMode::Message) {
        return;
    }
    const bool code = m.signInMode == SignInMode::Code;
    auto job = std::make_unique<SignInJob>();
    if (code) {
        job->ticket = app.signInTicket;
        // The code stays in the model, unlike the password, so that after a refusal the person can
        // correct it; FinishSignIn clears it once it is used up.
        job->secret = SecretText::FromWide(m.signInCode.data(), m.signInCode.size());
        if (job->secret.ByteCount() == 0) {
            m.errorText = L"Enter the sign-in code.";
            return;
        }
    } else {
        job->email = WideToUtf8(m.email);
        job->secret = TakePassword(app);
        // TakePassword has already emptied the field by now, so a press without an e-mail also
        // means typing the password again.
        if (job->email.empty() || job->secret.ByteCount() == 0) {
            job->secret.Wipe();
            m.errorText = L"Enter your e-mail and password.";
            return;
        }
    }
    m.errorText.clear();
    m.signInMode = SignInMode::Message;
    m.messageTitle = L"Authorization...";
    m.messageText = code ? L"Checking your code." : L"Checking your e-mail and password.";
    app.busyWorker.Join();
    app.busy.exchange(true);
    // Noted at the password step because the code step carries no e-mail, and SaveSession later
    // writes this address beside the tokens.
    if (!code) {
        app.account = job->email;
    }
    job->auth = app.auth;
    // The worker gets the queue's address and the window handle instead of app; the queue must
    // therefore stay in place until the worker is joined.
    PostedResults* queue = &app.results;
    HWND window = app.window;
    app.busyWorker.Start(
        [queue, window, job = std::move(job)]() mutable { SignInWorker(queue, window, std::move(job)); });
}

void StartSignInOver(App& app) {
    ScreenModel& m = app.screens;
    if (m.signInMode != SignInMode::Code) {
        return;
    }
    // Without the ticket the next press is a password attempt again, and a failure leads back to
    // the password form instead of the code form.
    app.signInTicket.clear();
    m.signInCode.clear();
    m.errorText.clear();
    m.signInMode = SignInMode::Password;
    m.focusField = m.email.empty() ? PressId::EmailField : PressId::PasswordField;
}

// Takes in the worker's answer. Posting it is the worker's last step, so the join is short; it
// also frees the slot for the StartLoad below.
void FinishSignIn(App& app, AuthAnswer& answer) {
    ScreenModel& m = app.screens;
    app.busyWorker.Join();
    app.busy.exchange(false);
    switch (answer.state) {
        case AuthState::Tokens:
            app.accessToken = std::move(answer.accessToken);
            app.refreshToken = std::move(answer.refreshToken);
            m.signInCode.clear();
            app.signInTicket.clear();
            // Comes after the tokens are in app, since SaveSession reads them there, and before
            // the load, so that the session is on disk even if the program ends while the list is
            // on its way.
            SaveSession(app);
            // Both marks wait for FinishLoad, which starts the follow-up sign-ins once the product
            // list is known.
            app.appSignInsAfterLoad = true;
            app.justSignedIn = true;
            m.messageTitle = L"Loading configuration...";
            StartLoad(app, L"Loading configuration...");
            break;
        case AuthState::CodeNeeded:
            app.signInTicket = std::move(answer.pending);
            m.signInMode = SignInMode::Code;
            // Shown in the error line although nothing failed: here the answer's message is the
            // prompt for the code.
            m.errorText = Utf8ToWide(answer.message);
            m.signInCode.clear();
            m.focusField = PressId::CodeField;
            break;
        case AuthState::Failed:
            // The ticket is kept so a mistyped code may be typed again; "Start over" drops it.
            m.signInMode = app.signInTicket.empty() ? SignInMode::Password : SignInMode::Code;
            m.errorText = Utf8ToWide(answer.message);
            m.focusField = app.signInTicket.empty() ? PressId::PasswordField : PressId::CodeField;
            break;
    }
    WipeBytes(answer.accessToken.data(), answer.accessToken.size());
    WipeBytes(answer.refreshToken.data(), answer.refreshToken.size());
}

// Writes the tokens and address held in app, so callers set both first. The returned value speaks
// of the state.json update alone.
bool SaveSession(App& app) {
    WriteSessionFile(InstallerFile(app, L"\\session.bin"), SavedSession{app.account, app.refreshToken});
    Json account = Json::MakeObject();
    account.Set("email", Json::FromText(app.account));
    // One folder above the installer's own, where the sign-in test reads it as
    // Roaming\Norvale\account.json with two-space indentation.
    WriteFileAtomically(ParentFolder(app.locations.installer) + L"\\account.json", account.Dump(2));
    const std::string email = app.account;
    return UpdateState(
        InstallerFile(app, L"\\state.json"),
        [&email](InstallerState& state) {
            state.email = email;
            return true;
        },
        &app.state);
}

// Undoes SaveSession. The two session files are deleted, but state.json only loses its e-mail,
// because it also holds choices such as the channel. Emptying the refresh token also makes
// KeepRenewedTokens drop a renewal that arrives late.
void ClearLocalSession(App& app) {
    app.accessToken.clear();
    app.refreshToken.clear();
    ForgetSharedRefresh();
    app.account.clear();
    app.liveCores = CoreList();
    SafeDeleteFile(InstallerFile(app, L"\\session.bin"));
    SafeDeleteFile(ParentFolder(app.locations.installer) + L"\\account.json");
    UpdateState(
        InstallerFile(app, L"\\state.json"),
        [](InstallerState& state) {
            state.email.clear();
            return true;
        },
        &app.state);
}

// Gives a worker its way to renew the access token. The refresh token is copied now, on the
// caller's side, and travels back with the new tokens, so that KeepRenewedTokens can tell which
// session they belong to. The worker posts them and leaves app alone.
std::function<std::string(const std::string&)> WorkerRefresh(App& app) {
    const std::string refreshToken = app.refreshToken;
    PostedResults* queue = &app.results;
    HWND window = app.window;
    TokenKeeper keeper = [queue, window, refreshToken](const Tokens& tokens) {
        PostResult(*queue, window, AppMessage::RenewedTokens,
                   RenewedTokens{refreshToken, tokens.accessToken, tokens.refreshToken});
    };
    return RefreshOnce(app.auth, refreshToken, std::move(keeper));
}

// Prepares a worker that acts for the signed-in account. With a counter, each start takes the next
// number: a count of 4 becomes 5 and the worker carries 5, so a result still carrying 4 is refused
// by EndSignedInWorker. Without a counter the number is 0.
SignedInWorker BeginSignedInWorker(App& app, WorkerSlot& slot, bool& running, std::uint64_t* requests) {
    slot.Join();
    running = true;
    SignedInWorker worker;
    worker.window = app.window;
    worker.queue = &app.results;
    worker.token = requests != nullptr ? ++*requests : 0;
    worker.auth = app.auth;
    worker.accessToken = app.accessToken;
    worker.renew = WorkerRefresh(app);
    return worker;
}

bool EndSignedInWorker(WorkerSlot& slot, bool& running, std::uint64_t token, std::uint64_t requests) {
    // A late result must leave before the join: the slot may already hold a newer worker, and
    // joining would make the window wait for that one and then mark it as ended.
    if (token != requests || !running)
        return false;
    slot.Join();
    running = false;
    return true;
}

// Takes over tokens only if they came from the refresh token still held. If two workers started
// with the same token and both renewed it, the first message replaces it and the second no longer
// matches. Accepted tokens are saved at once, so the next start finds the current ones.
void KeepRenewedTokens(App& app, const RenewedTokens& renewed) {
    // A worker started before a sign-out or another sign-in renewed tokens nobody holds any more.
    if (app.refreshToken.empty() || renewed.startedWith != app.refreshToken) {
        return;
    }
    app.accessToken = renewed.accessToken;
    app.refreshToken = renewed.refreshToken;
    SaveSession(app);
}

// Loads the list for either screen. The text is for the sign-in form, which turns into a message;
// an empty one leaves that form as it is. The products screen keeps its rows and changes its
// status line.
void StartLoad(App& app, const std::wstring& text) {
    ScreenModel& m = app.screens;
    app.busyWorker.Join();
    app.busy.exchange(true);
    if (!text.empty() && m.screen == Screen::SignIn) {
        m.signInMode = SignInMode::Message;
        m.messageTitle = text;
        m.messageText = L"The list of products of your account is on its way.";
    } else if (m.screen == Screen::Products) {
        m.statusText = L"Loading the list...";
    }
    // Copies of the channel, tokens and account as they are now; changes made in app during the
    // load don't reach the worker.
    LoadJob job{app.state.channel, app.accessToken, app.refreshToken, app.account};
    LoadSources sources =
        RealSources(app.auth, InstallerFile(app, L"\\manifest.json"), InstallerFile(app, L"\\session.bin"));
    PostedResults* queue = &app.results;
    HWND window = app.window;
    app.busyWorker.Start([queue, window, job = std::move(job), sources = std::move(sources)] {
        PostResult(*queue, window, AppMessage::Load, RunLoad(job, sources));
    });
}

// Rebuilds the shown rows from the catalog, the state and what is known of this computer's core.
// It reads all of this from app, so callers set the tokens, catalogs and state first.
void RefreshRows(App& app) {
    RowContext context;
    context.widen = [](std::string_view text) { return Utf8ToWide(text); };
    context.otherChannel = &app.otherChannelCatalog;
    const FloorLocations floors = GetFloorLocations();
    context.floor = [floors](const Product& product) { return EffectiveFloor(product, floors); };
    // A service state function set in coreLink answers in place of the real service control.
    context.serviceState = [serviceState = app.coreLink.serviceState](const std::wstring& name) {
        return serviceState ? serviceState(name) : RealServiceControl().Query(name).state;
    };
    context.probe = ProbeComponent;
    context.failedInstall = app.failedInstallCode;
    context.core.signedInHere = !app.accessToken.empty();
    context.core.signInRunning = app.coreSignInRunning;
    context.core.letIn = app.coreLetIn;
    context.core.code = static_cast<std::int32_t>(app.coreStatus.code);
    context.core.lock = app.coreStatus.lock;
    context.core.keyProtection = static_cast<std::int32_t>(app.coreStatus.keyProtection);
    context.core.chipCouldTake = app.coreStatus.chipCouldTake;
    context.core.loggedIn = app.coreStatus.loggedIn;
    // The kept sign-in result of this computer's core, when it is the one registered to the account.
    const std::string registered = ReadRegisteredCoreId(app);
    context.core.registeredHere = !registered.empty();
    // The lookup also runs with an empty id; the check of registeredHere keeps a result from
    // showing when no core is registered.
    if (const auto kept = app.coreSignIns.find(registered);
        context.core.registeredHere && kept != app.coreSignIns.end()) {
        const CoreSignInResult& result = kept->second;
        context.core.hasSignInResult = true;
        context.core.signInTitle = Utf8ToWide(DescribeSignedInState(result));
        // Good and offline don't exclude each other: a result of kind CoreOffline whose signedInBy
        // is "you" sets both.
        context.core.signInGood = result.signedInBy == "you" || result.kind == CoreSignInKind::SignedIn;
        context.core.signInOffline = result.kind == CoreSignInKind::CoreOffline;
    }
    app.rows = BuildRows(app.catalog, app.state);
    SyncView(app.rows, app.shownRowIds, context, app.state, Utf8ToWide(app.account), ReadAnimationSetting(),
             app.screens);
    // A list read from manifest.json needs nobody signed in; then there is nothing to sign out of.
    app.screens.signedIn = !app.accessToken.empty();
}

// Takes in a finished load and chooses the screen. The order matters: the state is read first,
// then tokens and channel are settled, then the lists and floors, and the rows are built last
// because they draw on all of these.
void FinishLoad(App& app, LoadOutcome& outcome) {
    ScreenModel& m = app.screens;
    app.busyWorker.Join();
    app.busy.exchange(false);
    app.catalog = Catalog();
    app.loadSummary.clear();
    // Pending installs are settled only while this program holds the single-window lock, and
    // before state.json is read, so that whatever this leaves in the file is what the rows show.
    if (TakeSingleWindowLock(app.locations)) {
        ReconcilePendingInstalls(app.locations);
    }
    app.state = LoadState(InstallerFile(app, L"\\state.json"));
    if (app.state.email.empty()) {
        app.state.email = app.account;
    }
    // The kept session goes only when it was refused. After a mere failure to reach the server, or
    // a wrong clock, it stays for the next start.
    if (outcome.sessionRefused) {
        SafeDeleteFile(InstallerFile(app, L"\\session.bin"));
    }
    app.otherChannelCatalog = Catalog();
    if (outcome.signInNeeded) {
        // A load the tray asked for while the core's set-up was open: the set-up goes with the list.
        LeaveCoreSetUp(app);
        app.accessToken.clear();
        app.refreshToken.clear();
        m.screen = Screen::SignIn;
        m.signInMode = SignInMode::Password;
        m.animate = AnimationsWanted();
        if (m.email.empty()) {
            for (const std::string* email : {&outcome.email, &app.account, &app.state.email}) {
                if (!email->empty()) {
                    m.email = Utf8ToWide(*email);
                    break;
                }
            }
        }
        m.focusField = m.email.empty() ? PressId::EmailField : PressId::PasswordField;
        return;
    }
    // An outcome without an access token leaves the tokens in app untouched.
    if (!outcome.accessToken.empty()) {
        // Has to be read before the assignment below. It marks a session taken up from disk at
        // start; after a fresh sign-in whose tokens weren't renewed, both conditions are false and
        // nothing is written again.
        const bool wasSignedOut = app.accessToken.empty();
        app.accessToken = outcome.accessToken;
        app.refreshToken = outcome.refreshToken;
        if (!outcome.email.empty()) {
            app.account = outcome.email;
        }
        if (outcome.tokensRenewed || wasSignedOut) {
            SaveSession(app);
        }
    }
    if (!outcome.channel.empty() && outcome.channel != app.state.channel) {
        const std::string channel = outcome.channel;
        UpdateState(
            InstallerFile(app, L"\\state.json"),
            [&channel](InstallerState& state) {
                state.channel = channel;
                return true;
            },
            &app.state);
        // Set here too, so that the lists below are read for the channel that was loaded, whatever
        // became of the file update.
        app.state.channel = channel;
    }
    LoadedLists lists = ReadLoadedLists(outcome, app.state);
    // Taken before the Windows list moves on: a manifest names the Linux core in that list.
    std::optional<Product> linuxCore;
    if (const Product* core = FindLinuxCore(lists)) {
        linuxCore = *core;
    }
    app.catalog = std::move(lists.catalog);
    app.otherChannelCatalog = std::move(lists.otherChannel);
    app.loadSummary = lists.summary;
    for (const std::string& line : lists.leftOut) {
        AppLog(app, line);
    }
    const FloorLocations floors = GetFloorLocations();
    // Done before RefreshRows, whose rows ask for the floors, and for the Linux list as well as
    // the Windows one.
    RaiseFloorsFromList(app.catalog.products, BuiltInReleaseKeys(), floors.perUser);
    RaiseFloorsFromList(lists.linux.products, BuiltInReleaseKeys(), floors.perUser);
    if (!OwnSignedEntry()) {
        KeepOwnSignedEntry(app.catalog.products, app.ownExePath, kInstallerVersion);
    }
    app.linuxCoreKnown = linuxCore.has_value();
    if (linuxCore) {
        app.linuxCoreProduct = std::move(*linuxCore);
    }
    m.screen = Screen::Products;
    m.signInMode = SignInMode::Password;
    m.focusField = 0;
    RefreshRows(app);
    // Replaces the "Loading the list..." that StartLoad put there.
    m.statusText = Utf8ToWide(app.loadSummary);
    if (!app.accessToken.empty()) {
        StartAppSignIns(app, AppsToSignInAfterLoad(app));
    }
    // Dropped even when nobody is signed in, so the wish holds for this load and a later refresh
    // doesn't repeat it.
    app.appSignInsAfterLoad = false;
    if (app.justSignedIn && !app.accessToken.empty()) {
        // This computer's core is decided after the status read below; the servers' cores now.
        app.decideAfterStatus = true;
        app.quietSignInAllowed = true;
        StartQuietSignIn(app, LinuxServerCores(app.state));
    }
    // Cleared after its one use, so that refreshing the list doesn't start the quiet sign-ins
    // again.
    app.justSignedIn = false;
    OfferSelfUpdate(app);
    ShowUpdateBalloon(app);
    // The rows show the running core's state once it is read.
    StartCoreStatus(app, false);
}

}  // namespace nv
