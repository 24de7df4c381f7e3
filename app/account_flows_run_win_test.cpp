// The account's flows through the program's window, end to end against a world of the API double:
// a sign-in signs the installed desktop apps in (their sealed files) and asks the cores quietly
// (a Linux server's, then this computer's, which is not running); the core's row shows the kept
// answer and signs the core in through its dialog; "Linux server..." asks for the live cores; and
// "Sign out" signs this computer's core out and deletes the apps' files.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "foundation/json.h"
#include "foundation/state.h"
#include "foundation/text.h"
#include "testing/api_world.h"
#include "testing/program_copy.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

using test::ApiWorld;
using test::ProgramCopy;
using test::ProgramWindow;
using test::ViewNumber;
using test::ViewRow;
using test::ViewRowIndex;
using test::ViewText;

bool CoreKey(const Json& view, const std::string& key, bool offersSignIn) {
    const Json* row = ViewRow(view, "Brenvik Core");
    return row != nullptr && ViewText(*row, "key") == key &&
           test::ViewFlag(*row, "canSignCoreIn") == offersSignIn;
}

class AccountFlowsRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        NV_REQUIRE_API_DOUBLE();
        ASSERT_TRUE(world.Configure(
            R"({"email":"ann@norvale.example","password":"pw-e2e",)"
            R"("products":{"production":[{"code":"brenvik.desk","name":"Brenvik Desk","type":"archive",)"
            R"("version":"2.0.0","url":"https://dl.example/p.zip","sha256":")" +
            std::string(64, 'a') +
            R"(","signature":"s","platform":"win-x64"}]},)"
            R"("coreSignIns":{"ws-e2e":{"offlineCalls":1}},)"
            R"("cores":[{"workstationId":"ws-srv","hostName":"srv.example","platform":"linux-x64","connected":true}]})"));
        ASSERT_TRUE(root.MakeFolder(L"ProgramData\\Norvale"));
        ASSERT_TRUE(root.WriteFile(L"ProgramData\\Norvale\\workstation.id", "ws-e2e\n"));
        state.products.push_back(
            test::CoreRecord(L"NorvaleCoreNotHere" + std::to_wstring(GetCurrentProcessId())));
        for (const char* app : {"pellaro", "brenvik.arena"}) {
            InstalledProduct product;
            product.code = app;
            product.version = "1.0.0";
            product.type = "archive";
            state.products.push_back(product);
        }
        state.registeredWorkstation = "ws-e2e";
        LinuxServerEntry server;
        server.host = "srv.example";
        server.user = "ann";
        server.workstationId = "ws-srv";
        state.linuxServers.push_back(server);
        computer.UseSoftKeysProgram();
    }

    bool Logged(const char* line) const { return computer.Log().find(line) != std::string::npos; }

    // Saves the state, starts the program and signs in through its window.
    std::unique_ptr<ProgramWindow> StartSignedIn() {
        EXPECT_TRUE(computer.SaveState(state));
        auto program = std::make_unique<ProgramWindow>(computer.Start(world.BaseUrl()));
        EXPECT_TRUE(program->Started());
        EXPECT_TRUE(test::SubmitSignIn(*program, L"ann@norvale.example", L"pw-e2e"));
        return program;
    }

    // Presses "Sign out" and waits for the sign-in form that follows it.
    static bool SignOutThroughTheWindow(ProgramWindow& program) {
        return program.Press(PressId::SignOut) &&
               program
                   .WaitFor(
                       [](const Json& v) {
                           return ViewNumber(v, "screen") == 0 &&
                                  ViewText(v, "statusText") == "Signed out of this computer.";
                       },
                       "the sign-in form after the sign-out")
                   .has_value();
    }

    ApiWorld world;
    ProgramCopy computer;
    const TempFolder& root = computer.root;
    InstallerState state;
};

TEST_F(AccountFlowsRunTest, SignInSignsAppsAndCoresInAndSignOutUndoesIt) {
    const auto has = [&](const char* line) { return Logged(line); };
    const auto log = [&] { return computer.Log(); };
    std::unique_ptr<ProgramWindow> started = StartSignedIn();
    ProgramWindow& program = *started;
    ASSERT_FALSE(HasFailure());
    // The server's core is signed in quietly; this computer's core is not running, so it is asked
    // quietly too, and its answer (not connected) is what its row shows, with the sign-in offered.
    auto view = program.WaitFor([](const Json& v) { return CoreKey(v, "Nobody is signed in", true); },
                                "the core's row with the quiet answer");
    ASSERT_TRUE(view);
    EXPECT_TRUE(root.Exists(L"Local\\Norvale\\apps\\pellaro.signin"));
    EXPECT_TRUE(root.Exists(L"Local\\Norvale\\apps\\brenvik.arena.signin"));
    EXPECT_EQ(world.Count("core sign-in only if nobody ws-srv"), 1);
    EXPECT_EQ(world.Count("core offline ws-e2e"), 1);

    // The core's row, selected, signs the core in through the dialog.
    ASSERT_TRUE(program.Press(PressId::ProductRowBase + ViewRowIndex(*view, "Brenvik Core")));
    ASSERT_TRUE(
        program.WaitFor([](const Json& v) { return test::ViewRegion(v, PressId::SignCoreIn).has_value(); },
                        "the core's sign-in button"));
    EXPECT_TRUE(program.Screenshot("e2e_core_row_nobody_signed_in"));
    ASSERT_TRUE(program.Press(PressId::SignCoreIn));
    ASSERT_TRUE(program.WaitFor(
        [](const Json& v) {
            return ViewNumber(v, "dialog") == 13 &&
                   ViewText(v, "statusText") ==
                       "The core on this computer is signed in to your Norvale account." &&
                   CoreKey(v, "Signed in as you", false);
        },
        "the core signed in"));
    EXPECT_TRUE(program.Screenshot("e2e_core_sign_in_done"));
    ASSERT_TRUE(program.Press(PressId::DialogPrimary));
    ASSERT_TRUE(
        program.WaitFor([](const Json& v) { return ViewNumber(v, "dialog") == 0; }, "the dialog left"));

    // "Linux server..." asks for the account's live cores.
    ASSERT_TRUE(program.Press(PressId::LinuxServer));
    for (int i = 0; i < 300 && !has("live cores: 2 1 core(s)"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(has("live cores: 2 1 core(s)"));
    if (auto shown = program.View(); shown && ViewNumber(*shown, "dialog") != 0) {
        program.Key(VK_ESCAPE);  // whatever the servers' dialog shows, it is left
        ASSERT_TRUE(program.WaitFor([](const Json& v) { return ViewNumber(v, "dialog") == 0; }, "no dialog"));
    }

    // Sign out: the core is signed out, the apps' files go, the sign-in form shows.
    ASSERT_TRUE(SignOutThroughTheWindow(program));
    EXPECT_TRUE(program.Screenshot("e2e_signed_out"));
    program.Key(VK_ESCAPE);
    EXPECT_EQ(program.WaitForExit(30000), 0u);

    EXPECT_FALSE(root.Exists(L"Local\\Norvale\\apps\\pellaro.signin"));
    EXPECT_FALSE(root.Exists(L"Local\\Norvale\\apps\\brenvik.arena.signin"));
    EXPECT_EQ(world.Count("core sign-out ws-e2e"), 1);
    EXPECT_EQ(world.Count("app sign-in pellaro"), 1);
    for (const char* line :
         {"app sign-in: asking for 2 app(s)", "app sign-in: pellaro: 0", "app sign-in: brenvik.arena: 0",
          "core sign-in: asking quietly for 1 core(s)", "core sign-in (quiet): ws-srv on srv.example: 0",
          "core sign-in: the core's account 4", "core sign-in (quiet): ws-e2e: 7", "core sign-in: 0 after ",
          "sign-out: the core 2", "sign-out: the apps' sign-ins ended at the API; their files deleted"}) {
        EXPECT_TRUE(has(line)) << line << "\n" << log();
    }
}

TEST_F(AccountFlowsRunTest, TheCoresUninstallFromItsRowTakesItOffTheAccount) {
    // The core's service as the build names it (absent here, which counts as removed) and its own
    // folder in Program Files, which the administrator step removes.
    state.products[0].serviceName = "NorvaleCore";
    ASSERT_TRUE(root.MakeFolder(L"ProgramFiles\\Norvale\\brenvik.core"));
    ASSERT_TRUE(root.WriteFile(L"ProgramFiles\\Norvale\\brenvik.core\\brenvik-core.exe", "MZ"));
    std::unique_ptr<ProgramWindow> started = StartSignedIn();
    ProgramWindow& program = *started;
    ASSERT_FALSE(HasFailure());
    auto view = program.WaitFor(
        [](const Json& v) {
            return ViewNumber(v, "screen") == 1 && ViewRow(v, "Brenvik Core") != nullptr &&
                   !test::ViewFlag(v, "working");
        },
        "the products with the core");
    ASSERT_TRUE(view);
    ASSERT_TRUE(program.Press(PressId::ProductRowBase + ViewRowIndex(*view, "Brenvik Core")));
    ASSERT_TRUE(program.Press(PressId::Uninstall));
    ASSERT_TRUE(program.WaitFor(
        [](const Json& v) {
            return ViewNumber(v, "dialog") == 2 &&
                   ViewText(v, "dialogText") == "It is also removed from your Norvale account.";
        },
        "the confirmation naming the account"));
    EXPECT_TRUE(program.Screenshot("e2e_core_uninstall_confirm"));
    ASSERT_TRUE(program.Press(PressId::DialogPrimary));
    view = program.WaitFor(
        [](const Json& v) {
            return ViewNumber(v, "dialog") == 0 && !test::ViewFlag(v, "working") &&
                   ViewRow(v, "Brenvik Core") == nullptr &&
                   ViewText(v, "statusText").find("The core was not on your Norvale account") !=
                       std::string::npos;
        },
        "the core removed and taken off the account", 120000);
    ASSERT_TRUE(view) << computer.Log();
    EXPECT_TRUE(program.Screenshot("e2e_core_uninstalled"));
    program.Key(VK_ESCAPE);
    EXPECT_EQ(program.WaitForExit(30000), 0u);

    EXPECT_EQ(world.Count("not registered"), 1);
    EXPECT_FALSE(root.Exists(L"ProgramFiles\\Norvale\\brenvik.core"));
    EXPECT_TRUE(Logged("unregister: 1: The core was not on your Norvale account: nothing to remove there."));
    EXPECT_LT(computer.Log().find("unregister: 1: "), computer.Log().find("uninstall ok: brenvik.core: "));
}

// The access token has run out when the user signs out: the core's sign-out renews the tokens,
// and the sign-in is then ended with the renewed refresh token, not the one the renewal used up.
TEST_F(AccountFlowsRunTest, ASignOutAfterARenewalEndsTheRenewedSignIn) {
    std::unique_ptr<ProgramWindow> started = StartSignedIn();
    ProgramWindow& program = *started;
    ASSERT_FALSE(HasFailure());
    // Once the quiet answers are in, nothing else renews while the sign-out runs.
    ASSERT_TRUE(program.WaitFor(
        [](const Json& v) {
            return CoreKey(v, "Nobody is signed in", true) && !test::ViewFlag(v, "working");
        },
        "the core's row with the quiet answer"));
    const int renewalsBefore = world.Count("refresh");
    ASSERT_TRUE(world.ExpireAccessTokens());
    ASSERT_TRUE(SignOutThroughTheWindow(program));
    program.Key(VK_ESCAPE);
    EXPECT_EQ(program.WaitForExit(30000), 0u);

    EXPECT_GT(world.Count("refresh"), renewalsBefore) << "the sign-out renewed nothing";
    EXPECT_EQ(world.Count("core sign-out ws-e2e"), 1);
    EXPECT_EQ(world.Count("sign-out"), 1);
    EXPECT_EQ(world.Count("sign-out with a used refresh token"), 0);
    const std::optional<Json> worldState = world.State();
    ASSERT_TRUE(worldState);
    for (const Json& session : worldState->Find("sessions")->items) {
        EXPECT_TRUE(session.Find("ended") != nullptr && session.Find("ended")->boolean) << worldState->Dump();
    }
}

}  // namespace
}  // namespace nv
