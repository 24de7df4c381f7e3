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

#include "admin/release_file.h"
#include "app/app_win.h"
#include "app/installer_version.h"
#include "app/sign_in_win.h"
#include "corelink/registration.h"
#include "foundation/json.h"
#include "foundation/sha256.h"
#include "foundation/state.h"
#include "foundation/text.h"
#include "products/service_control.h"
#include "testing/api_double.h"
#include "testing/api_world.h"
#include "testing/release_signer.h"
#include "testing/software_key_store.h"
#include "testing/temp_folder.h"
#include "testing/test_core.h"
#include "testing/test_service.h"
#include "testing/window_driver.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

using test::ProgramStart;
using test::ProgramWindow;
using test::ViewNumber;
using test::ViewText;

constexpr wchar_t kInstallerFolder[] = L"Roaming\\Norvale\\Installer";

// The index of the core's view row ("Brenvik Core"), or -1.
int CoreRowIndex(const Json& view) {
    if (const Json* rows = view.Find("rows"); rows != nullptr) {
        for (std::size_t i = 0; i < rows->items.size(); ++i) {
            if (ViewText(rows->items[i], "name") == "Brenvik Core") {
                return static_cast<int>(i);
            }
        }
    }
    return -1;
}

TEST(RegistrationRunTest, StartingTheCoreFromItsRowRegistersItAndItIsTakenOffAgain) {
    NV_REQUIRE_TEST_SERVICE();
    if (!test::ApiDouble::Available()) {
        if (test::RunningInCi()) {
            GTEST_FAIL() << "the API double is not running";
        }
        GTEST_SKIP() << "the API double is not running";
    }
    testing::ScopedSoftwareKeyStores stores;
    test::ApiWorld world;
    ASSERT_TRUE(world.Configure(R"({"email":"ann@norvale.example","password":"pw-e2e-registration"})"));

    // The core's service as an install leaves it, stopped; the core itself on the core's channel,
    // in the Global namespace, owned by the Administrators, as the service's would be.
    TempFolder serviceFolder;
    const std::wstring service = test::UniqueServiceName();
    test::ServiceCleanup cleanup(service);
    ASSERT_TRUE(
        CopyFileW(test::TestServiceProgram().c_str(), serviceFolder.Join(L"core.exe").c_str(), FALSE));
    ServiceDefinition definition;
    definition.name = service;
    definition.displayName = L"Norvale Core " + service;
    definition.commandLine = L"\"" + serviceFolder.Join(L"core.exe") + L"\"";
    ASSERT_EQ(RealServiceControl().Register(definition), "");
    TestCore core(L"--channel=ba-core --lifetime-ms=280000");
    ASSERT_TRUE(core.Started());

    TempFolder root;
    ASSERT_TRUE(root.MakeFolder(kInstallerFolder));
    ASSERT_TRUE(root.MakeFolder(L"ProgramData\\Norvale"));
    ASSERT_TRUE(root.WriteFile(L"ProgramData\\Norvale\\workstation.id", "test-workstation\n"));
    ASSERT_TRUE(root.MakeFolder(L"ProgramFiles\\Norvale\\brenvik.core"));
    ASSERT_TRUE(root.WriteFile(L"ProgramFiles\\Norvale\\brenvik.core\\brenvik-core.exe", "MZ"));
    InstallerState state;
    InstalledProduct record;
    record.code = "brenvik.core";
    record.name = "Brenvik Core";
    record.version = "3.1.0";
    record.channel = "production";
    record.type = "service";
    record.serviceName = WideToUtf8(service);
    state.products.push_back(record);
    const std::wstring statePath = root.Join(std::wstring(kInstallerFolder) + L"\\state.json");
    ASSERT_TRUE(SaveState(statePath, state));
    const auto log = [&] {
        return root.ReadFile(std::wstring(kInstallerFolder) + L"\\installer.log").value_or("");
    };

    // The program as a release leaves it: its signed entry beside it, so that the elevated copy it
    // starts for the core's start job passes the signed start.
    ASSERT_TRUE(root.MakeFolder(L"Program"));
    const std::wstring programCopy = root.Join(L"Program\\nv-installer-soft-keys.exe");
    ASSERT_TRUE(CopyFileW(test::BuiltProgram(L"testing\\nv-installer-soft-keys.exe").c_str(),
                          programCopy.c_str(), FALSE));
    Product entry;
    entry.code = "installer";
    entry.version = kInstallerVersion;
    entry.platform = "win-x64";
    entry.sha256 = Sha256HexOfFile(programCopy).value_or("");
    ASSERT_TRUE(WriteReleaseFile(programCopy, SignedProduct(entry)));

    ProgramStart start;
    start.program = programCopy;
    start.root = root.Path();
    start.api = Utf8ToWide(world.BaseUrl());
    start.keyFile = root.Join(L"keys");
    ProgramWindow program(start);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitFor(
        [](const Json& v) { return ViewNumber(v, "screen") == 0 && ViewNumber(v, "signInMode") == 0; },
        "the sign-in form"));
    ASSERT_TRUE(program.Type(PressId::EmailField, L"ann@norvale.example"));
    ASSERT_TRUE(program.Type(PressId::PasswordField, L"pw-e2e-registration"));
    ASSERT_TRUE(program.Press(PressId::SignIn));
    auto view = program.WaitFor(
        [](const Json& v) {
            return ViewNumber(v, "screen") == 1 && CoreRowIndex(v) >= 0 && !test::ViewFlag(v, "working");
        },
        "the products with the core");
    ASSERT_TRUE(view);

    // Start: one administrator step starts the service and brings the core's statement back.
    ASSERT_TRUE(program.Press(PressId::ProductRowBase + CoreRowIndex(*view)));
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
    ASSERT_TRUE(view) << log();
    EXPECT_TRUE(program.Screenshot("e2e_core_registered"));
    EXPECT_NE(log().find("registration: 0: Core is registered to your account."), std::string::npos) << log();
    EXPECT_EQ(LoadState(statePath).registeredWorkstation, "test-workstation");
    EXPECT_EQ(world.Count("nonce"), 1);
    EXPECT_EQ(world.Count("registered"), 1);
    EXPECT_EQ(world.Count("core sign-in only if nobody test-workstation"), 1) << log();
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
