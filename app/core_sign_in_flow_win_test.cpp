// The account's flows driven through the application against the API double: the core sign-in
// with its dialog's phases and the results kept per core (and shown in the core's row), the quiet
// sign-ins and the decision after a status read, the app sign-ins, the live cores, the sign-out
// that takes the running ones along, and the core's uninstall that takes it off the account.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "account/app_sign_in.h"
#include "app/app_sign_ins_win.h"
#include "app/core_sign_in_flow_win.h"
#include "app/live_cores_win.h"
#include "app/row_actions_win.h"
#include "app/sign_in_win.h"
#include "app/sign_out_win.h"
#include "products/service_control.h"
#include "foundation/encoding.h"
#include "foundation/state.h"
#include "testing/api_world.h"
#include "testing/software_key_store.h"
#include "testing/temp_folder.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

using test::ApiDouble;
using test::ApiWorld;

class CoreSignInFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        NV_REQUIRE_API_DOUBLE();
        CreateDirectoryW(folder.Join(L"Installer").c_str(), nullptr);
        CreateDirectoryW(folder.Join(L"Data").c_str(), nullptr);
        ASSERT_TRUE(folder.WriteFile(L"Data\\workstation.id", "ws-core\n"));
        app->locations.installer = folder.Join(L"Installer");
        app->locations.programData = folder.Join(L"Data");
        app->locations.local = folder.Join(L"Local");
        app->auth.baseUrl = world.BaseUrl();
        InstallDeviceKey(app->auth);
        app->auth.hostWorkstationId = [] { return std::optional<std::string>("ws-here"); };
        ASSERT_TRUE(world.Configure(R"({"password":"pw"})"));
        AuthAnswer answer = app->auth.SignIn("user@norvale.example", "pw");
        ASSERT_EQ(answer.state, AuthState::Tokens) << answer.message;
        app->accessToken = answer.accessToken;
        app->refreshToken = answer.refreshToken;
        app->account = "user@norvale.example";
        InstalledProduct core;
        core.code = "brenvik.core";
        core.type = "service";
        app->state.products.push_back(core);
        app->state.registeredWorkstation = "ws-core";
        app->screens.screen = Screen::Products;
        InstallCoreSignInFlows(*app);
        InstallSignOutFlows(*app);
        InstallLiveCoresFlows(*app);
        app->flows.buildServerList = [this] { ++serverListsBuilt; };
    }
    void TearDown() override { JoinAllWorkers(*app); }

    // Hands every queued result to the message callback until `done` holds (at most ~20 s).
    bool PumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 2000; ++i) {
            for (std::uint32_t message :
                 {AppMessage::CoreSignInWait, AppMessage::CoreSignIn, AppMessage::SignOut,
                  AppMessage::QuietSignIn, AppMessage::AppSignIns, AppMessage::LiveCores,
                  AppMessage::TaskResult, AppMessage::Progress}) {
                HandleAppMessage(*app, message, 0, 0);
            }
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string Log() { return folder.ReadFile(L"Installer\\installer.log").value_or(""); }

    // How often a line starting with `start` is in the log.
    int LogCount(const std::string& start) {
        int n = 0;
        const std::string log = Log();
        for (std::size_t at = log.find(start); at != std::string::npos; at = log.find(start, at + 1)) {
            ++n;
        }
        return n;
    }
    void Install(const std::string& code) {
        InstalledProduct product;
        product.code = code;
        product.type = "archive";
        app->state.products.push_back(product);
    }

    int serverListsBuilt = 0;
    testing::ScopedSoftwareKeyStores stores;
    ApiWorld world;
    TempFolder folder;
    std::unique_ptr<App> app = std::make_unique<App>();
};

TEST_F(CoreSignInFlowTest, ACoreThatConnectsOnTheSecondTryIsSignedInThroughTheDialog) {
    ASSERT_TRUE(world.Configure(R"({"coreSignIns":{"ws-core":{"offlineCalls":1}}})"));
    ASSERT_EQ(ReadRegisteredCoreId(*app), "ws-core");
    Press(*app, PressId::SignCoreIn);  // no row selected: the press handler ignores it
    RunFlow(app->flows.signCoreIn, 0);
    ScreenModel& m = app->screens;
    EXPECT_EQ(m.dialog, screens::Dialog::CoreSignIn);
    EXPECT_EQ(m.coreSignInPhase, 0);
    EXPECT_EQ(m.coreSignInSubject, L"The core on this computer");
    RunFlow(app->flows.signCoreIn, 0);  // a second request while one runs is not made

    bool sawWaiting = false;
    ASSERT_TRUE(PumpUntil([&] {
        sawWaiting = sawWaiting || m.coreSignInPhase == 1;
        return !app->coreSignInRunning;
    }));
    EXPECT_TRUE(sawWaiting);
    EXPECT_EQ(m.coreSignInPhase, 3);
    EXPECT_TRUE(m.coreSignInOk);
    EXPECT_EQ(m.coreSignInText, L"The core on this computer is signed in to your Norvale account.");
    EXPECT_EQ(m.statusText, m.coreSignInText);
    ASSERT_EQ(app->coreSignIns.count("ws-core"), 1u);
    EXPECT_EQ(DescribeSignedInState(app->coreSignIns["ws-core"]), "Signed in as you");
    EXPECT_EQ(world.Count("core sign-in ws-core"), 2);
    EXPECT_NE(Log().find("core sign-in: asked for ws-core"), std::string::npos);
    EXPECT_NE(Log().find("core sign-in: 0 after "), std::string::npos);
    Press(*app, PressId::DialogPrimary);  // OK
    EXPECT_EQ(m.dialog, screens::Dialog::None);
}

TEST_F(CoreSignInFlowTest, StopWaitingOffersToTryAgain) {
    ASSERT_TRUE(world.Configure(R"({"coreSignIns":{"ws-core":{"offlineCalls":1000}}})"));
    RunFlow(app->flows.signCoreIn, 0);
    ScreenModel& m = app->screens;
    ASSERT_TRUE(PumpUntil([&] { return m.coreSignInPhase == 1; }));
    Press(*app, PressId::DialogSecond);  // "Stop waiting"
    ASSERT_TRUE(PumpUntil([&] { return !app->coreSignInRunning; }));
    EXPECT_EQ(m.coreSignInPhase, 2);
    EXPECT_EQ(m.coreSignInText, L"Stopped waiting. Start the core, then press Sign in.");
    EXPECT_NE(Log().find("core sign-in: 14 after "), std::string::npos);
    EXPECT_EQ(app->coreSignIns.count("ws-core"), 0u);
}

TEST_F(CoreSignInFlowTest, SignOutStopsAWaitingCoreSignInAndDropsItsResult) {
    ASSERT_TRUE(world.Configure(R"({"coreSignIns":{"ws-core":{"offlineCalls":1000}}})"));
    ASSERT_TRUE(folder.MakeFolder(L"Local\\apps"));
    ASSERT_TRUE(folder.WriteFile(L"Local\\apps\\pellaro.signin", "NVSEAL"));
    RunFlow(app->flows.signCoreIn, 0);
    ScreenModel& m = app->screens;
    ASSERT_TRUE(PumpUntil([&] { return m.coreSignInPhase == 1; }));

    // The tray menu's "Sign out of this computer" reaches the sign-out while the dialog waits.
    RunFlow(app->flows.pressSignOut);
    EXPECT_EQ(m.statusText, L"Signing out of this computer...");
    EXPECT_EQ(m.dialog, screens::Dialog::None);
    // The sign-out ends within seconds, not after the sign-in's minute of waiting.
    ASSERT_TRUE(PumpUntil([&] { return !app->busy.load(); }));
    const int signInsAtSignOut = world.Count("core sign-in ws-core");
    EXPECT_EQ(m.screen, Screen::SignIn);
    EXPECT_EQ(m.statusText, L"Signed out of this computer.");
    EXPECT_EQ(m.focusField, PressId::PasswordField);
    EXPECT_TRUE(app->accessToken.empty());
    EXPECT_EQ(world.Count("core sign-out ws-core"), 1);
    EXPECT_FALSE(folder.Exists(L"Local\\apps\\pellaro.signin"));
    EXPECT_FALSE(app->coreSignInWorker.HasThread());

    // Nothing of the stopped sign-in comes back: no further request, no result shown or kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    PumpUntil([] { return true; });
    EXPECT_EQ(world.Count("core sign-in ws-core"), signInsAtSignOut);
    EXPECT_EQ(m.statusText, L"Signed out of this computer.");
    EXPECT_TRUE(app->coreSignIns.empty());
    EXPECT_EQ(Log().find("core sign-in: 14"), std::string::npos);
    EXPECT_NE(Log().find("sign-out: the core 2"), std::string::npos);
}

TEST_F(CoreSignInFlowTest, ACoreSignOutWithoutAnAnswerSignsOutAndSaysTheCoreMayStillBeSignedIn) {
    ASSERT_TRUE(world.Configure(R"({"coreSignIns":{"ws-core":{"signOut":{"status":503}}}})"));
    Press(*app, PressId::SignOut);
    ASSERT_TRUE(PumpUntil([&] { return !app->busy.load(); }));
    const ScreenModel& m = app->screens;
    EXPECT_TRUE(app->accessToken.empty());
    EXPECT_EQ(m.screen, Screen::SignIn);
    EXPECT_EQ(m.statusText.rfind(L"Signed out of the installer. ", 0), 0u) << WideToUtf8(m.statusText);
    EXPECT_GT(m.statusText.size(), std::wstring(L"Signed out of the installer. ").size());
    // The sign-in screen shows only its error line, so the warning is put there too.
    EXPECT_EQ(m.errorText, m.statusText);
    EXPECT_EQ(world.Count("core sign-out ws-core"), 1);
}

TEST_F(CoreSignInFlowTest, ACoreThatRefusesTheSignOutKeepsTheAccountSignedIn) {
    ASSERT_TRUE(world.Configure(
        R"({"coreSignIns":{"ws-core":{"signOut":{"outcome":"refused","reason":"signed_in_by_other"}}}})"));
    const std::string token = app->accessToken;
    Press(*app, PressId::SignOut);
    ASSERT_TRUE(PumpUntil([&] { return !app->busy.load(); }));
    EXPECT_EQ(app->accessToken, token);
    EXPECT_EQ(app->screens.screen, Screen::Products);
    EXPECT_EQ(app->screens.statusText, L"The core did not sign out.");
    EXPECT_NE(Log().find("sign-out: the core 3 signed_in_by_other"), std::string::npos);
    EXPECT_EQ(Log().find("sign-out: the apps' sign-ins"), std::string::npos);
}

TEST_F(CoreSignInFlowTest, TheDecisionFollowsWhatTheCoreSaysOfItsAccount) {
    struct Case {
        std::uint32_t code;
        std::int32_t lock;
        bool loggedIn;
        const char* eMail;
        SignInDecision decision;
    };
    const Case cases[] = {
        {kAdmissionLetIn, 0, false, "", SignInDecision::Nobody},
        {kAdmissionLetIn, 0, true, "USER@Norvale.example", SignInDecision::Account},
        {kAdmissionLetIn, 0, true, "other@norvale.example", SignInDecision::SomeoneElse},
        {kAdmissionLetIn, 2, false, "", SignInDecision::Locked},
        {kAdmissionRefused, 0, false, "", SignInDecision::SomeoneElse},
        {kAdmissionNotRunning, 0, false, "", SignInDecision::NotRunning},
        {kAdmissionChannelFailure, 0, false, "", SignInDecision::ChannelFailed},
    };
    for (const Case& c : cases) {
        CoreAdmission status;
        status.code = c.code;
        status.lock = c.lock;
        status.loggedIn = c.loggedIn;
        status.eMail = c.eMail;
        EXPECT_EQ(DecideFromStatus(status, "user@norvale.example"), c.decision) << c.code << " " << c.eMail;
    }
}

TEST_F(CoreSignInFlowTest, ACoreNobodyIsSignedInOnIsSignedInByItselfAfterTheStatusRead) {
    app->coreStatus.code = kAdmissionLetIn;
    app->coreStatus.lock = 0;
    RunFlow(app->flows.decideCoreSignIn);
    EXPECT_EQ(app->screens.dialog, screens::Dialog::None);  // no dialog unless it must wait
    ASSERT_TRUE(PumpUntil([&] { return !app->coreSignInRunning; }));
    EXPECT_EQ(world.Count("core sign-in only if nobody ws-core"), 1);
    EXPECT_NE(Log().find("core sign-in: the core's account 0"), std::string::npos);
    ASSERT_EQ(app->coreSignIns.count("ws-core"), 1u);

    // Someone else on the core: said on the status line, nothing asked. (The status read after the
    // sign-in found no running service here, so the status is set again.)
    app->coreStatus.code = kAdmissionLetIn;
    app->coreStatus.loggedIn = true;
    app->coreStatus.eMail = "other@norvale.example";
    RunFlow(app->flows.decideCoreSignIn);
    EXPECT_EQ(app->screens.statusText,
              L"Someone else is signed in on the core, so the installer did not sign it in.");
    EXPECT_EQ(world.Count("core sign-in ws-core"), 1);
}

TEST_F(CoreSignInFlowTest, ACoreOutOfReachAfterASignInIsAskedQuietlyOnceAndItsRowOffersTheSignIn) {
    ASSERT_TRUE(world.Configure(R"({"coreSignIns":{"ws-core":{"offlineCalls":1}}})"));
    app->coreLink.serviceState = [](const std::wstring&) { return kServiceStopped; };
    app->quietSignInAllowed = true;  // set by the first list load after a sign-in
    RunFlow(app->flows.decideCoreSignIn);
    EXPECT_FALSE(app->quietSignInAllowed);
    ASSERT_TRUE(PumpUntil([&] { return !app->quietRunning; }));
    EXPECT_NE(Log().find("core sign-in: the core's account 4"), std::string::npos);
    EXPECT_NE(Log().find("core sign-in: asking quietly for 1 core(s)"), std::string::npos);
    EXPECT_NE(Log().find("core sign-in (quiet): ws-core: 7 core_offline"), std::string::npos);

    // The core's row shows the kept answer and offers to sign the core in.
    ASSERT_EQ(app->screens.rows.size(), 1u);
    const RowView& row = app->screens.rows[0];
    EXPECT_EQ(row.keyText, L"Nobody is signed in");
    EXPECT_EQ(row.keyKind, 2);
    EXPECT_TRUE(row.canSignCoreIn);

    // The allowance is used up: the next decision asks nothing.
    RunFlow(app->flows.decideCoreSignIn);
    PumpUntil([] { return true; });
    EXPECT_EQ(world.Count("core sign-in ws-core"), 1);

    // Signed in through the row: the row says so and offers nothing more.
    app->screens.selectedRow = 0;
    Press(*app, PressId::SignCoreIn);
    ASSERT_TRUE(PumpUntil([&] { return !app->coreSignInRunning; }));
    EXPECT_EQ(app->screens.rows[0].keyText, L"Signed in as you");
    EXPECT_EQ(app->screens.rows[0].keyKind, 1);
    EXPECT_FALSE(app->screens.rows[0].canSignCoreIn);

    // A core that is not the one registered to the account shows nothing of it.
    app->state.registeredWorkstation = "ws-other";
    RefreshRows(*app);
    EXPECT_TRUE(app->screens.rows[0].keyText.empty());
}

TEST_F(CoreSignInFlowTest, QuietListsAskedMeanwhileRunAsOneBatchInTheOrderAsked) {
    ASSERT_TRUE(world.Configure(
        R"({"coreSignIns":{"ws-b":{"outcome":"already_signed_in","signedInBy":"another_person"}}})"));
    StartQuietSignIn(*app, {{"ws-a", "alpha.example"}, {"", "nameless.example"}, {"ws-b", "beta.example"}});
    StartQuietSignIn(*app, {{"ws-c", "gamma.example"}});
    StartQuietSignIn(*app, {{"ws-d", ""}});
    EXPECT_EQ(app->quietQueue.size(), 2u);
    ASSERT_TRUE(PumpUntil([&] { return !app->quietRunning && app->quietQueue.empty(); }));
    EXPECT_NE(Log().find("core sign-in: asking quietly for 3 core(s)"), std::string::npos);
    EXPECT_NE(Log().find("core sign-in: asking quietly for 2 core(s)"), std::string::npos);
    EXPECT_LT(Log().find("core sign-in (quiet): ws-c on gamma.example: 0"),
              Log().find("core sign-in (quiet): ws-d: 0"));
    EXPECT_NE(Log().find("core sign-in (quiet): ws-b on beta.example: 1 by another_person"),
              std::string::npos);
    EXPECT_EQ(world.Count("core sign-in only if nobody ws-a"), 1);
    EXPECT_EQ(LogCount("core sign-in (quiet): "), 4);  // the core without an id is not asked
    EXPECT_EQ(DescribeSignedInState(app->coreSignIns["ws-b"]), "Signed in by another person");
    EXPECT_EQ(app->coreSignIns.size(), 4u);
    EXPECT_EQ(serverListsBuilt, 2);
    EXPECT_EQ(app->screens.statusText,
              L"The core on gamma.example is signed in to your Norvale account. "
              L"The core on this computer is signed in to your Norvale account.");
}

TEST_F(CoreSignInFlowTest, AppSignInsAskedDuringARunWaitAndOnlyThoseStillMissingAreAskedAfterIt) {
    Install("brenvik.arena");
    Install("pellaro");
    StartAppSignIns(*app, {});  // nothing to ask: no run, no line
    EXPECT_FALSE(app->appSignInsRunning);
    StartAppSignIns(*app, {"brenvik.arena"});
    // Asked meanwhile: queued once each; ostrenn.fleet is not installed, so it is not asked later.
    StartAppSignIns(*app, {"pellaro", "ostrenn.fleet"});
    StartAppSignIns(*app, {"pellaro"});
    EXPECT_EQ(app->appSignInQueue, (std::vector<std::string>{"pellaro", "ostrenn.fleet"}));
    ASSERT_TRUE(PumpUntil([&] { return !app->appSignInsRunning && app->appSignInQueue.empty(); }));
    EXPECT_EQ(LogCount("app sign-in: asking for 1 app(s)"), 2);
    EXPECT_NE(Log().find("app sign-in: brenvik.arena: 0: "), std::string::npos);
    EXPECT_NE(Log().find("app sign-in: pellaro: 0: "), std::string::npos);
    EXPECT_EQ(world.Count("app sign-in ostrenn.fleet"), 0);
    EXPECT_TRUE(HasAppSignIn(*app, "brenvik.arena"));
    EXPECT_TRUE(HasAppSignIn(*app, "pellaro"));
    EXPECT_EQ(app->screens.statusText, L"Pellaro is signed in on this computer.");

    // A list load asks only for apps without their file, unless a sign-in has just happened.
    EXPECT_TRUE(AppsToSignInAfterLoad(*app).empty());
    app->appSignInsAfterLoad = true;
    EXPECT_EQ(AppsToSignInAfterLoad(*app), (std::vector<std::string>{"brenvik.arena", "pellaro"}));
    // A task asks for apps it brought and for apps still without their file.
    Install("ostrenn.fleet");
    InstallerState before = app->state;
    before.products.pop_back();
    EXPECT_EQ(AppsToSignInAfterTask(*app, before), std::vector<std::string>{"ostrenn.fleet"});

    // Signed out: nothing is asked.
    app->accessToken.clear();
    StartAppSignIns(*app, {"ostrenn.fleet"});
    EXPECT_FALSE(app->appSignInsRunning);
    EXPECT_EQ(LogCount("app sign-in: asking for "), 2);
}

TEST_F(CoreSignInFlowTest, AnAppATaskInstalledIsSignedInWhenTheTaskEnds) {
    Install("brenvik.arena");  // installed before, with its file: not asked again
    ASSERT_TRUE(folder.MakeFolder(L"Local\\apps"));
    ASSERT_TRUE(folder.WriteFile(L"Local\\apps\\brenvik.arena.signin", "NVSEAL"));
    InstallerState after = app->state;
    InstalledProduct pellaro;
    pellaro.code = "pellaro";
    pellaro.type = "archive";
    after.products.push_back(pellaro);
    const std::wstring statePath = folder.Join(L"Installer\\state.json");
    ASSERT_TRUE(RunInBackground(*app, [&](const ProgressFunction&) {
        Result installed;
        installed.ok = SaveState(statePath, after);
        installed.message = "Installed.";
        return installed;
    }));
    ASSERT_TRUE(PumpUntil([&] { return !app->busy.load() && !app->appSignInsRunning; }));
    EXPECT_NE(Log().find("app sign-in: asking for 1 app(s)"), std::string::npos);
    EXPECT_TRUE(HasAppSignIn(*app, "pellaro"));
    EXPECT_EQ(world.Count("app sign-in pellaro"), 1);
    EXPECT_EQ(world.Count("app sign-in brenvik.arena"), 0);
}

TEST_F(CoreSignInFlowTest, ARunOfTwoAppsShowsBothMessagesUnlessATaskOwnsTheStatusLine) {
    ASSERT_TRUE(world.Configure(R"({"appSignIns":{"pellaro":{"status":503}}})"));
    Install("brenvik.arena");
    Install("pellaro");
    StartAppSignIns(*app, {"brenvik.arena", "pellaro"});
    ASSERT_TRUE(PumpUntil([&] { return !app->appSignInsRunning; }));
    EXPECT_NE(Log().find("app sign-in: asking for 2 app(s)"), std::string::npos);
    const std::wstring status = app->screens.statusText;
    EXPECT_EQ(status.rfind(L"Brenvik Arena is signed in on this computer. ", 0), 0u) << WideToUtf8(status);
    EXPECT_GT(status.size(), std::wstring(L"Brenvik Arena is signed in on this computer. ").size());
    EXPECT_FALSE(HasAppSignIn(*app, "pellaro"));

    // A failed app is asked again the next time; while a task runs its texts keep the status line.
    app->busy.store(true);
    app->screens.statusText = L"Working on it";
    ASSERT_TRUE(world.Configure(R"({"appSignIns":{}})"));
    StartAppSignIns(*app, AppsToSignInAfterLoad(*app));
    ASSERT_TRUE(PumpUntil([&] { return !app->appSignInsRunning; }));
    EXPECT_TRUE(HasAppSignIn(*app, "pellaro"));
    EXPECT_EQ(app->screens.statusText, L"Working on it");
    app->busy.store(false);
}

TEST_F(CoreSignInFlowTest, SignOutTakesTheQuietAndAppSignInsAlongAndKeepsNothingOfThem) {
    Install("pellaro");
    ASSERT_TRUE(world.Configure(R"({"delay":{"/api/installer/apps/signin":1}})"));
    StartAppSignIns(*app, {"pellaro"});
    StartAppSignIns(*app, {"brenvik.arena"});
    StartQuietSignIn(*app, {{"ws-a", "alpha.example"}});
    StartQuietSignIn(*app, {{"ws-b", "beta.example"}});
    app->quietSignInAllowed = true;
    Press(*app, PressId::SignOut);
    EXPECT_TRUE(app->appSignInQueue.empty());
    EXPECT_TRUE(app->quietQueue.empty());
    EXPECT_FALSE(app->quietSignInAllowed);
    ASSERT_TRUE(PumpUntil([&] { return !app->busy.load(); }));
    PumpUntil([] { return true; });
    EXPECT_EQ(app->screens.statusText, L"Signed out of this computer.");
    // Their answers are logged, never kept or shown, and what was queued is never asked.
    EXPECT_NE(Log().find("app sign-in: pellaro: 0"), std::string::npos);
    EXPECT_NE(Log().find("core sign-in (quiet): ws-a on alpha.example: 0"), std::string::npos);
    EXPECT_TRUE(app->coreSignIns.empty());
    EXPECT_EQ(world.Count("core sign-in ws-b"), 0);
    EXPECT_EQ(world.Count("app sign-in brenvik.arena"), 0);
    // The sign-out deleted the file the taken-along run wrote before it.
    EXPECT_FALSE(HasAppSignIn(*app, "pellaro"));
    EXPECT_FALSE(app->appSignInsWorker.HasThread());
    EXPECT_FALSE(app->quietWorker.HasThread());
}

TEST_F(CoreSignInFlowTest, LiveCoresAreFetchedOnceAtATimeAndDroppedAfterSignOut) {
    ASSERT_TRUE(world.Configure(
        R"({"cores":[{"workstationId":"ws-1","connected":true},{"workstationId":"ws-2"},{"workstationId":"ws-3"}]})"));
    StartLiveCores(*app);
    EXPECT_EQ(app->liveCores.kind, CoreListKind::Asking);
    StartLiveCores(*app);  // served by the fetch under way
    ASSERT_TRUE(PumpUntil([&] { return !app->liveCoresRunning; }));
    int lists = 0;
    for (const auto& request : world.Requests()) {
        lists += request.target.find("/api/installer/cores/list") != std::string::npos;
    }
    EXPECT_EQ(lists, 1);
    EXPECT_EQ(app->liveCores.kind, CoreListKind::Live);
    EXPECT_EQ(app->liveCores.entries.size(), 3u);
    EXPECT_NE(Log().find("live cores: 2 3 core(s)"), std::string::npos);
    EXPECT_EQ(serverListsBuilt, 1);

    // A live list stays shown while the next one is fetched; one that arrives after the sign-out is
    // dropped unlogged.
    StartLiveCores(*app);
    EXPECT_EQ(app->liveCores.kind, CoreListKind::Live);
    EXPECT_EQ(app->liveCores.entries.size(), 3u);
    ClearLocalSession(*app);
    EXPECT_EQ(app->liveCores.kind, CoreListKind::NotAsked);
    ASSERT_TRUE(PumpUntil([&] { return !app->liveCoresRunning; }));
    EXPECT_EQ(app->liveCores.kind, CoreListKind::NotAsked);
    EXPECT_EQ(LogCount("live cores: "), 1);

    // Signed out: SignInNeeded at once, nothing asked, nothing logged.
    StartLiveCores(*app);
    EXPECT_EQ(app->liveCores.kind, CoreListKind::SignInNeeded);
    EXPECT_FALSE(app->liveCoresRunning);
    EXPECT_EQ(LogCount("live cores: "), 1);
}

TEST_F(CoreSignInFlowTest, ALiveListAskedForTheAccountBeforeASignOutIsNotShownToTheNextOne) {
    ASSERT_TRUE(world.Configure(R"({"cores":[{"workstationId":"ws-1"}]})"));
    StartLiveCores(*app);
    // Signed out and in as another account while the fetch runs; that account's request finds the
    // fetch under way.
    const std::string token = app->accessToken;
    ClearLocalSession(*app);
    app->accessToken = token;
    app->account = "other@norvale.example";
    StartLiveCores(*app);
    ASSERT_TRUE(
        PumpUntil([&] { return !app->liveCoresRunning && app->liveCores.kind == CoreListKind::Live; }));
    EXPECT_EQ(LogCount("live cores: "), 1);
    int lists = 0;
    for (const auto& request : world.Requests()) {
        lists += request.target.find("/api/installer/cores/list") != std::string::npos;
    }
    EXPECT_EQ(lists, 2);
}

TEST_F(CoreSignInFlowTest, TheCoresUninstallTakesItOffTheAccountOnceItIsRemoved) {
    app->state.products[0].serviceName = "NorvaleCoreTest";
    ASSERT_TRUE(SaveState(folder.Join(L"Installer\\state.json"), app->state));
    std::vector<std::string> jobs;
    app->productSystem.runElevatedJob = [&jobs](const Locations&, const Job& job) {
        jobs.push_back(job.GetString("op"));
        Result removed;
        removed.ok = true;
        removed.message = "Removed.";
        return removed;
    };
    Uninstall(*app, "brenvik.core", true);
    ASSERT_TRUE(PumpUntil([&] { return !app->busy.load(); }));
    EXPECT_EQ(jobs, std::vector<std::string>{"remove"});
    EXPECT_EQ(world.Count("not registered"), 1);
    EXPECT_NE(Log().find("unregister: 1: "), std::string::npos);
    EXPECT_LT(Log().find("unregister: 1: "), Log().find("uninstall ok: brenvik.core: Removed. "));

    // Signed out the function is empty, and the uninstall says the core may still be on the account.
    app->accessToken.clear();
    EXPECT_FALSE(AccountUnregistration(*app));
}

}  // namespace
}  // namespace nv
