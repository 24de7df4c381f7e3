// Registering this computer's core through the program's window, end to end: the core's service
// installed but stopped (the stand-in service program registered with the service manager), the
// test core serving the core's channel, and the program signed in to a world of the API double.
// "Start" on the core's row runs the start job in the elevated copy, which also has the core sign
// a statement for the account's registration nonce; the window registers the core with it, records
// it and signs it in. Then the core is taken off the account again.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app_win.h"
#include "foundation/installer_version.h"
#include "app/sign_in_win.h"
#include "corelink/registration.h"
#include "foundation/json.h"
#include "foundation/state.h"
#include "foundation/text.h"
#include "testing/api_world.h"
#include "testing/program_copy.h"
#include "testing/software_key_store.h"
#include "testing/test_core.h"
#include "testing/test_service.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

using test::ProgramCopy;
using test::ProgramWindow;
using test::ViewNumber;
using test::ViewText;

TEST(RegistrationRunTest, StartingTheCoreFromItsRowRegistersItAndItIsTakenOffAgain) {
    NV_REQUIRE_TEST_SERVICE();
    NV_REQUIRE_API_DOUBLE();
    testing::ScopedSoftwareKeyStores stores;
    test::ApiWorld world;
    ASSERT_TRUE(world.Configure(R"({"email":"ann@norvale.example","password":"pw-e2e-registration"})"));

    // The core's service as an install leaves it, stopped; the core itself on the core's channel,
    // in the Global namespace, owned by the Administrators, as the service's would be.
    const std::wstring service = test::UniqueServiceName();
    const test::CoreServiceFolder serviceFolder(service);
    test::ServiceCleanup cleanup(service);
    ASSERT_EQ(test::RegisterCoreService(service, serviceFolder.Path()), "");
    TestCore core(L"--channel=ba-core --lifetime-ms=280000");
    ASSERT_TRUE(core.Started());

    ProgramCopy computer;
    const TempFolder& root = computer.root;
    ASSERT_TRUE(root.MakeFolder(L"ProgramData\\Norvale"));
    ASSERT_TRUE(root.WriteFile(L"ProgramData\\Norvale\\workstation.id", "test-workstation\n"));
    ASSERT_TRUE(root.MakeFolder(L"ProgramFiles\\Norvale\\brenvik.core"));
    ASSERT_TRUE(root.WriteFile(L"ProgramFiles\\Norvale\\brenvik.core\\brenvik-core.exe", "MZ"));
    InstallerState state;
    state.products.push_back(test::CoreRecord(service));
    ASSERT_TRUE(computer.SaveState(state));

    // The program as a release leaves it: its signed entry beside it, so that the elevated copy it
    // starts for the core's start job passes the signed start.
    ASSERT_TRUE(computer.CopySoftKeysProgram(L"Program\\nv-installer-soft-keys.exe", kInstallerVersion));
    ProgramWindow program(computer.Start(world.BaseUrl()));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(test::SubmitSignIn(program, L"ann@norvale.example", L"pw-e2e-registration"));
    auto view = program.WaitFor(
        [](const Json& v) {
            return ViewNumber(v, "screen") == 1 && test::ViewRowIndex(v, "Brenvik Core") >= 0 &&
                   !test::ViewFlag(v, "working");
        },
        "the products with the core");
    ASSERT_TRUE(view);

    // Start: one administrator step starts the service and brings the core's statement back.
    ASSERT_TRUE(program.Press(PressId::ProductRowBase + test::ViewRowIndex(*view, "Brenvik Core")));
    ASSERT_TRUE(program.Press(PressId::Start));
    // The registration's text is soon followed by the sign-in's: the status read after the
    // registration finds nobody signed in on the core and signs it in.
    view = program.WaitFor(
        [](const Json& v) {
            return !test::ViewFlag(v, "working") &&
                   ViewText(v, "statusText") ==
                       "The core on this computer is signed in to your Norvale account.";
        },
        "the core registered and signed in", 120000);
    ASSERT_TRUE(view) << computer.Log();
    EXPECT_TRUE(program.Screenshot("e2e_core_registered"));
    EXPECT_NE(computer.Log().find("registration: 0: Core is registered to your account."), std::string::npos)
        << computer.Log();
    EXPECT_EQ(computer.LoadState().registeredWorkstation, "test-workstation");
    // The statement carried the core's offline door and its pairing secret to the administrator
    // step. Its job goes to the Windows account's own installer folder, which is where the elevated
    // copy keeps the pairing too; this test's root is not that folder, so the file is not found
    // here, and the log says so.
    EXPECT_NE(
        computer.Log().find("offline door: the administrator step's file of core test-workstation could "
                            "not be read back"),
        std::string::npos)
        << computer.Log();
    EXPECT_FALSE(root.Exists(L"Local\\Norvale\\offline"));
    EXPECT_EQ(world.Count("nonce"), 1);
    EXPECT_EQ(world.Count("registered"), 1);
    EXPECT_EQ(world.Count("core sign-in only if nobody test-workstation"), 1) << computer.Log();
    // One statement was asked of the core, during the start: no second administrator step.
    int statementsAsked = 0;
    for (const std::string& line : core.Transcript()) {
        statementsAsked += line.starts_with("<- ") && line.find("nonce") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(statementsAsked, 1);
    program.Key(VK_ESCAPE);
    EXPECT_EQ(program.WaitForExit(30000), 0u);

    // The core is on the account now: another sign-in of the same account takes it off again.
    Auth auth = DefaultAuth();
    auth.baseUrl = world.BaseUrl();
    InstallDeviceKey(auth);
    auth.hostWorkstationId = [] { return std::optional<std::string>("ws_testhost"); };
    const AuthAnswer tokens = auth.SignIn("ann@norvale.example", "pw-e2e-registration");
    ASSERT_EQ(tokens.state, AuthState::Tokens) << tokens.message;
    const UnregistrationResult removed =
        UnregisterCore(auth, tokens.accessToken, "test-workstation", nullptr);
    EXPECT_EQ(removed.kind, UnregistrationKind::Removed) << removed.message;
    EXPECT_EQ(UnregistrationText(removed), "Core is removed from your Norvale account.");
    EXPECT_EQ(world.Count("revoked"), 1);
}

}  // namespace
}  // namespace nv
