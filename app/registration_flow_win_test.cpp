// Registering this computer's core from the window: the core's row is started (or a core task
// ends), the registration worker registers the core with the API double, using the statement that
// nv-test-core.exe signed during the start or one it signs for an administrator-step
// "core-statement" job, records it, and the status read that follows decides the sign-in; then the
// core is taken off the account again. The elevated copy's side of each job runs in this process,
// against the test core's own channel.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "elevated/core_statements.h"
#include "app/activation_flow_win.h"
#include "app/core_jobs_win.h"
#include "app/install_flow_win.h"
#include "app/registration_flow_win.h"
#include "app/sign_in_win.h"
#include "corelink/registration_statement.h"
#include "foundation/safe_file.h"
#include "products/service_control.h"
#include "testing/api_world.h"
#include "testing/freed_blocks.h"
#include "testing/service_fakes.h"
#include "testing/software_key_store.h"
#include "testing/temp_folder.h"
#include "testing/test_core.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

using test::ApiDouble;
using test::ApiWorld;

constexpr char kEmail[] = "ann@norvale.example";
const std::wstring kActivationPassword = L"a-good-password-16";

// A signed-in application whose state holds this computer's core as an installed service (without
// a service name unless a test gives one), the core's channel served by a test core, and the
// elevated copy's answer to each job made here: the service is running, and the core is asked for
// its statement the way the elevated copy asks it.
class RegistrationFlowTest : public ::testing::Test {
protected:
    explicit RegistrationFlowTest(std::wstring arguments = L"") : core(arguments) {}

    void SetUp() override {
        NV_REQUIRE_API_DOUBLE();
        ASSERT_TRUE(core.Started());
        const std::string password =
            "pw-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
        ASSERT_TRUE(world.Configure(std::string(R"({"email":")") + kEmail + R"(","password":")" + password +
                                    R"("})"));
        app->locations.installer = folder.Path();
        app->auth.baseUrl = world.BaseUrl();
        InstallDeviceKey(app->auth);
        app->auth.hostWorkstationId = [] { return std::optional<std::string>("ws_testhost"); };
        const AuthAnswer tokens = app->auth.SignIn(kEmail, password);
        ASSERT_EQ(tokens.state, AuthState::Tokens) << tokens.message;
        app->accessToken = tokens.accessToken;
        app->refreshToken = tokens.refreshToken;
        app->account = kEmail;

        InstalledProduct installed;
        installed.code = kCoreCode;
        installed.name = "Brenvik Core";
        installed.version = "3.1.0";
        installed.type = "service";
        app->state.products.push_back(installed);
        SaveCoreState();
        app->screens.screen = Screen::Products;
        app->coreLink.channel = core.Channel();
        app->coreLink.serviceState = [](const std::wstring&) { return kServiceRunning; };
        app->coreLink.elevate = [this](const Locations&, const Job& job) { return AnswerAsElevated(job); };
        app->productSystem.makeCoreJobRunner = [this] { return CoreJobRunner(*app); };
        app->windowOps.readSecretField = [](std::int32_t id) {
            return id == PressId::SecretField1
                       ? SecretText::FromWide(kActivationPassword.data(), kActivationPassword.size())
                       : SecretText();
        };
        app->flows.decideCoreSignIn = [this] { ++decisions; };
        InstallProductFlows(*app);
        InstallCoreFlows(*app);
        InstallRegistrationFlow(*app);
    }
    void TearDown() override { JoinAllWorkers(*app); }

    void SaveCoreState() {
        ASSERT_TRUE(SaveState(folder.Join(L"state.json"), app->state));
        RefreshRows(*app);
    }

    // The elevated copy: every job succeeds (the service runs), and the core's statement is asked
    // for over the test core's channel, with the checks of the core service's owners.
    Result AnswerAsElevated(const Job& job) {
        jobs.push_back(job);
        if (!elevationRefusal.empty()) {
            return Result::Failure(elevationRefusal);
        }
        const auto signer = [this, service = job.GetString("name")](const std::string& eMail,
                                                                    const std::string& nonce) {
            StatementOptions options;
            options.channelName = core.Channel();
            options.serviceName = Utf8ToWide(service);
            return AskCoreForStatement(eMail, nonce, options);
        };
        Result done;
        done.ok = true;
        if (job.GetString("op") == "core-statement") {
            return AnswerStatementJob(job, done, signer, DoorStep());
        }
        test::FakeServiceControl services;
        services.services[Utf8ToWide(job.GetString("name"))].state = kServiceRunning;
        return AddStatementAfterCoreJob(job, done, services, signer, DoorStep());
    }

    // Waits for the worker's result of this message and hands it to the message callback.
    void Deliver(std::uint32_t message) {
        for (int i = 0; i < 3000; ++i) {
            if (auto entry = app->results.Take(message)) {
                app->results.Push(std::move(*entry));
                HandleAppMessage(*app, message, 0, 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "no result for message " << message;
    }

    // A core task that ended well, as the busy worker posts it.
    void FinishCoreTask() {
        app->coreTaskPending = true;
        Result done;
        done.ok = true;
        done.message = "Brenvik Core is installed.";
        app->results.Push(AppMessage::TaskResult, done);
        HandleAppMessage(*app, AppMessage::TaskResult, 0, 0);
    }

    std::string Log() {
        std::string text;
        ReadWholeFile(folder.Join(L"installer.log"), text);
        return text;
    }
    std::string Status() const { return WideToUtf8(app->screens.statusText); }

    testing::ScopedSoftwareKeyStores stores;
    ApiWorld world;
    TestCore core;
    TempFolder folder;
    std::vector<Job> jobs;  // what reached the elevated copy, in order
    std::string elevationRefusal;
    int decisions = 0;
    std::unique_ptr<App> app = std::make_unique<App>();
};

TEST_F(RegistrationFlowTest, StartingTheCoreRegistersItWithOnePermissionAndItIsTakenOffAgain) {
    app->state.products[0].serviceName = "NvCoreUnderTest";
    SaveCoreState();
    app->registrationName = "Desk";
    app->screens.selectedRow = 0;
    Press(*app, PressId::Start);
    ASSERT_TRUE(app->busy.load());
    Deliver(AppMessage::TaskResult);
    EXPECT_TRUE(app->registrationRunning);
    EXPECT_EQ(app->handedStatement, nullptr);  // taken by the registration

    Deliver(AppMessage::Registration);
    EXPECT_FALSE(app->registrationRunning);
    EXPECT_FALSE(app->registrationWanted);
    EXPECT_EQ(Status(), "Desk is registered to your account.");
    // The start job carried the account's nonce and brought the statement back: no second job.
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].GetString("op"), "start");
    EXPECT_EQ(jobs[0].GetString("name"), "NvCoreUnderTest");
    EXPECT_FALSE(jobs[0].GetString("nonce").empty());
    EXPECT_EQ(jobs[0].GetString("nonce").rfind("nvi-offline-", 0), std::string::npos);
    EXPECT_EQ(world.Count("nonce"), 1);
    EXPECT_EQ(world.Count("registered"), 1);
    EXPECT_EQ(app->state.registeredWorkstation, "test-workstation");
    EXPECT_EQ(LoadState(folder.Join(L"state.json")).registeredWorkstation, "test-workstation");
    EXPECT_NE(Log().find("registration: 0: Desk is registered to your account."), std::string::npos);

    // The status read that follows decides the core's sign-in.
    EXPECT_TRUE(app->decideAfterStatus);
    Deliver(AppMessage::CoreStatus);
    EXPECT_EQ(decisions, 1);

    const UnregistrationResult removed =
        UnregisterCore(app->auth, app->accessToken, app->state.registeredWorkstation, nullptr);
    EXPECT_EQ(removed.kind, UnregistrationKind::Removed) << removed.message;
    EXPECT_EQ(UnregistrationText(removed), "Desk is removed from your Norvale account.");
    EXPECT_EQ(world.Count("revoked"), 1);
}

// The start job's nonce and the registration worker each take one copy of the access token and
// wipe it when they let it go.
TEST_F(RegistrationFlowTest, TheWorkersLeaveNoCopyOfTheAccessTokenInFreedMemory) {
    ASSERT_GT(app->accessToken.size(), 15u);  // held on the heap, where a copy could linger
    app->registrationName = "Desk";
    app->screens.selectedRow = 0;
    {
        test::FreedBlockWatch watch({app->accessToken});
        Press(*app, PressId::Start);
        Deliver(AppMessage::TaskResult);
        Deliver(AppMessage::Registration);
        EXPECT_EQ(watch.BlocksHoldingANeedle(), 0);
    }
    EXPECT_EQ(Status(), "Desk is registered to your account.");
}

TEST_F(RegistrationFlowTest, ACoreRegisteredHereAlreadyAsksNeitherTheApiNorTheCore) {
    TempFolder programData;
    ASSERT_TRUE(programData.WriteFile(L"workstation.id", "test-workstation\r\n"));
    app->locations.programData = programData.Path();
    app->state.registeredWorkstation = "test-workstation";
    SaveCoreState();
    // Two blank lines that a rewrite of the state file would drop.
    std::string stateBefore;
    ASSERT_TRUE(ReadWholeFile(folder.Join(L"state.json"), stateBefore));
    stateBefore += "\n\n";
    ASSERT_TRUE(folder.WriteFile(L"state.json", stateBefore));
    const std::size_t requestsBefore = world.Requests().size();

    FinishCoreTask();
    Deliver(AppMessage::Registration);
    EXPECT_EQ(Status(), "This core was registered to your account already: nothing changed.");
    EXPECT_TRUE(jobs.empty());
    EXPECT_EQ(world.Requests().size(), requestsBefore);
    std::string stateAfter;
    ASSERT_TRUE(ReadWholeFile(folder.Join(L"state.json"), stateAfter));
    EXPECT_EQ(stateAfter, stateBefore);
    EXPECT_NE(Log().find("registration: 1: This core was registered"), std::string::npos);
    Deliver(AppMessage::CoreStatus);
    EXPECT_EQ(decisions, 1);
}

TEST_F(RegistrationFlowTest, AFailureIsShownAndNothingIsKept) {
    struct Case {
        const char* what;
        std::string refusal;  // the elevated copy's answer, when it refuses
        bool endSignIn;       // the sign-in's tokens no longer renew
        const char* status;
    };
    const Case cases[] = {
        {"permission refused", "Cancelled: administrator permission was not given.", false,
         "The core was not registered: Cancelled: administrator permission was not given."},
        {"sign-in ended", "", true, "The core was not registered: Sign in again to register this core."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        jobs.clear();
        elevationRefusal = c.refusal;
        if (c.endSignIn) {
            ASSERT_TRUE(world.ExpireAccessTokens());
            app->refreshToken = "not-a-refresh-token";
        }
        app->registrationWanted = true;
        RegisterCoreNow(*app);
        Deliver(AppMessage::Registration);
        EXPECT_EQ(Status(), c.status);
        EXPECT_FALSE(app->registrationWanted);
        EXPECT_FALSE(app->decideAfterStatus);
        EXPECT_FALSE(app->coreStatusRunning);
        EXPECT_EQ(world.Count("registered"), 0);
        EXPECT_EQ(LoadState(folder.Join(L"state.json")).registeredWorkstation, "");
    }
}

TEST_F(RegistrationFlowTest, NotSignedInNothingIsAsked) {
    app->accessToken.clear();
    app->registrationWanted = true;
    RegisterCoreNow(*app);
    EXPECT_FALSE(app->registrationWorker.HasThread());
    EXPECT_FALSE(app->registrationRunning);
    EXPECT_FALSE(app->registrationWanted);
    const std::string log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    EXPECT_NE(log.find("registration: not signed in here, not asked"), std::string::npos);
}

class LockedCoreRegistrationTest : public RegistrationFlowTest {
protected:
    LockedCoreRegistrationTest()
        : RegistrationFlowTest(L"--lock=2 --password=" + std::wstring(kActivationPassword)) {}
};

TEST_F(LockedCoreRegistrationTest, TheRegistrationWaitsForTheActivationAndAsksTheCoreThen) {
    FinishCoreTask();
    Deliver(AppMessage::Registration);
    EXPECT_NE(Log().find("registration: 4: The core is locked: it is registered once it is activated."),
              std::string::npos);
    EXPECT_TRUE(app->registrationWanted);
    EXPECT_EQ(Status(), "Brenvik Core is installed.");
    EXPECT_FALSE(app->decideAfterStatus);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].GetString("op"), "core-statement");
    EXPECT_EQ(jobs[0].GetString("name"), "NorvaleCore");  // the record names no service

    // The status read finds the core waiting for its password and opens the activation dialog.
    Deliver(AppMessage::CoreStatus);
    ASSERT_EQ(app->screens.dialog, screens::Dialog::ActivationPassword);
    PressPrimary(*app);
    Deliver(AppMessage::Activation);
    EXPECT_EQ(app->screens.dialog, screens::Dialog::None);

    // The activation registers the core through a second administrator-step statement.
    ASSERT_TRUE(app->registrationRunning);
    Deliver(AppMessage::Registration);
    EXPECT_EQ(Status(), "Core is registered to your account.");  // the name the API gave it
    EXPECT_FALSE(app->registrationWanted);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1].GetString("op"), "core-statement");
    EXPECT_EQ(world.Count("registered"), 1);
    EXPECT_EQ(LoadState(folder.Join(L"state.json")).registeredWorkstation, "test-workstation");
}

}  // namespace
}  // namespace nv
