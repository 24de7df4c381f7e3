// Activating this computer's core through the program's window, end to end: the core's service
// installed and running (the stand-in service program registered with the service manager), the
// test core serving the core's channel, and the program started on a manifest naming the core.
// The status read finds the core locked; "Activate..." opens the dialog, the password typed into
// it unlocks the core.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "corelink/core_attach.h"
#include "foundation/json.h"
#include "foundation/state.h"
#include "foundation/text.h"
#include "products/service_control.h"
#include "testing/program_copy.h"
#include "testing/test_core.h"
#include "testing/test_service.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

using test::ProgramCopy;
using test::ProgramWindow;
using test::ViewNumber;
using test::ViewText;

TEST(ActivationRunTest, TheLockedCoreIsActivatedThroughTheWindow) {
    NV_REQUIRE_TEST_SERVICE();
    // The core's service, as a service product install leaves it: registered and running.
    const std::wstring service = test::UniqueServiceName();
    const test::CoreServiceFolder serviceFolder(service);
    test::ServiceCleanup cleanup(service);
    ASSERT_EQ(test::RegisterCoreService(service, serviceFolder.Path()), "");
    ASSERT_EQ(RealServiceControl().Start(service, 20000), "");

    // The core on its own channel name, in the Global namespace, owned by the Administrators.
    TestCore core(L"--channel=ba-core --lock=2 --password=a-good-password-16 --lifetime-ms=240000");
    ASSERT_TRUE(core.Started());
    // What the core itself says of its lock, asked on its channel as any installer would.
    const auto askTheCore = [&core] {
        ChannelOptions options = CoreJobOptions(120000);
        options.channel = core.Channel();
        return AttachOnce("", options, RealCoreJobEnvironment());
    };
    const CoreAdmission before = askTheCore();
    ASSERT_EQ(before.code, kAdmissionLetIn) << before.message;
    ASSERT_EQ(before.lock, 2);

    ProgramCopy computer;
    InstallerState state;
    state.products.push_back(test::CoreRecord(service));
    state.products.back().folder = WideToUtf8(serviceFolder.Path());
    ASSERT_TRUE(computer.SaveState(state));
    ASSERT_TRUE(computer.WriteManifest(
        R"({"products":[{"code":"brenvik.core","name":"Brenvik Core","type":"service","version":"3.1.0",)"
        R"("serviceName":")" +
        WideToUtf8(service) +
        R"(","exe":"core.exe","url":"https://dl.example/core.zip",)"
        R"("sha256":")" +
        std::string(64, 'a') + R"(","signature":"s","platform":"win-x64"}]})"));

    ProgramWindow program(computer.Start());
    ASSERT_TRUE(program.Started());
    // The list, then the status read: the locked core's row, once selected, offers "Activate...".
    ASSERT_TRUE(program.WaitFor(
        [](const Json& v) {
            return ViewNumber(v, "screen") == 1 && test::ViewRegion(v, PressId::ProductRowBase).has_value();
        },
        "the core's row"));
    ASSERT_TRUE(program.Press(PressId::ProductRowBase));
    ASSERT_TRUE(program.WaitFor(
        [](const Json& v) {
            return ViewNumber(v, "screen") == 1 && test::ViewRegion(v, PressId::Activate).has_value();
        },
        "the core's row offering Activate..."));
    ASSERT_TRUE(program.Press(PressId::Activate));
    ASSERT_TRUE(program.WaitFor(
        [](const Json& v) {
            return ViewNumber(v, "dialog") == 5 && test::ViewField(v, PressId::SecretField1).has_value();
        },
        "the activation dialog"));
    EXPECT_TRUE(program.Screenshot("e2e_activation_dialog"));

    // A wrong password: the core's refusal in the dialog, which stays.
    ASSERT_TRUE(program.Type(PressId::SecretField1, L"not-the-password"));
    program.Key(VK_RETURN);
    ASSERT_TRUE(core.WaitForLine("<- unlock", 20000));
    // The right one: the dialog closes and the status line says so.
    ASSERT_TRUE(program.WaitFor(
        [](const Json& v) {
            return ViewNumber(v, "dialog") == 5 && !ViewText(v, "dialogError").empty() &&
                   test::ViewRegion(v, PressId::DialogSecond).has_value();
        },
        "the core's refusal in the dialog"));
    EXPECT_TRUE(program.Screenshot("e2e_activation_refused"));
    ASSERT_TRUE(program.Type(PressId::SecretField1, L"a-good-password-16"));
    ASSERT_TRUE(program.Press(PressId::DialogPrimary));
    ASSERT_TRUE(program.WaitFor(
        [](const Json& v) {
            return ViewNumber(v, "dialog") == 0 && ViewText(v, "statusText") == "The core is activated.";
        },
        "the activated core"));
    EXPECT_TRUE(program.Screenshot("e2e_activation_done"));
    // The core, asked again, is unlocked and lets an installer in.
    const CoreAdmission after = askTheCore();
    EXPECT_EQ(after.code, kAdmissionLetIn) << after.message;
    EXPECT_EQ(after.lock, kLockOpen);
    program.Key(VK_ESCAPE);
    EXPECT_EQ(program.WaitForExit(30000), 0u);

    const std::string log = computer.Log();
    EXPECT_NE(log.find("core keys: locked"), std::string::npos);
    EXPECT_NE(log.find("activation: 1"), std::string::npos);
    EXPECT_NE(log.find("activation: 0"), std::string::npos);
    EXPECT_EQ(log.find("a-good-password"), std::string::npos);
}

}  // namespace
}  // namespace nv
