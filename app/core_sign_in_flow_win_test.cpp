// The core sign-in and the sign-out driven through the application against the API double: the
// dialog's phases, the results kept per core, and a sign-out that takes a waiting sign-in along.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/core_sign_in_flow_win.h"
#include "app/sign_in_win.h"
#include "app/sign_out_win.h"
#include "foundation/state.h"
#include "testing/api_world.h"
#include "testing/software_key_store.h"
#include "testing/temp_folder.h"
#include "testing/test_service.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

using test::ApiDouble;
using test::ApiWorld;

class CoreSignInFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ApiDouble::Available()) {
            if (test::RunningInCi()) {
                GTEST_FAIL() << "the API double is not running";
            }
            GTEST_SKIP() << "the API double is not running";
        }
        CreateDirectoryW(folder.Join(L"Installer").c_str(), nullptr);
        CreateDirectoryW(folder.Join(L"Data").c_str(), nullptr);
        ASSERT_TRUE(folder.WriteFile(L"Data\\workstation.id", "ws-core\n"));
        app->locations.installer = folder.Join(L"Installer");
        app->locations.programData = folder.Join(L"Data");
        app->locations.local = folder.Join(L"Local");
        app->auth.baseUrl = world.BaseUrl();
        InstallDeviceKey(app->auth);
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
    }
    void TearDown() override { JoinAllWorkers(*app); }

    // Hands every queued result to the message callback until `done` holds (at most ~20 s).
    bool PumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 2000; ++i) {
            for (std::uint32_t message :
                 {AppMessage::CoreSignInWait, AppMessage::CoreSignIn, AppMessage::SignOut}) {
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

}  // namespace
}  // namespace nv
