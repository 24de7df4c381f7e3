// Activating this computer's core through the program's window, end to end: the core's service
// installed and running (the stand-in service program registered with the service manager), the
// test core serving the core's channel, and the program started on a manifest naming the core.
// The status read finds the core locked; "Activate..." opens the dialog, the password typed into
// it unlocks the core.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "foundation/json.h"
#include "foundation/state.h"
#include "foundation/text.h"
#include "products/service_control.h"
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

TEST(ActivationRunTest, TheLockedCoreIsActivatedThroughTheWindow) {
    NV_REQUIRE_TEST_SERVICE();
    // The core's service, as a service product install leaves it: registered and running.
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
    ASSERT_EQ(RealServiceControl().Start(service, 20000), "");

    // The core on its own channel name, in the Global namespace, owned by the Administrators.
    TestCore core(L"--channel=ba-core --lock=2 --password=a-good-password-16 --lifetime-ms=240000");
    ASSERT_TRUE(core.Started());

    TempFolder root;
    ASSERT_TRUE(root.MakeFolder(kInstallerFolder));
    InstallerState state;
    InstalledProduct record;
    record.code = "brenvik.core";
    record.name = "Brenvik Core";
    record.version = "3.1.0";
    record.channel = "production";
    record.type = "service";
    record.folder = WideToUtf8(serviceFolder.Path());
    record.serviceName = WideToUtf8(service);
    state.products.push_back(record);
    ASSERT_TRUE(SaveState(root.Join(std::wstring(kInstallerFolder) + L"\\state.json"), state));
    ASSERT_TRUE(root.WriteFile(
        std::wstring(kInstallerFolder) + L"\\manifest.json",
        R"({"products":[{"code":"brenvik.core","name":"Brenvik Core","type":"service","version":"3.1.0",)"
        R"("serviceName":")" +
            WideToUtf8(service) +
            R"(","exe":"core.exe","url":"https://dl.example/core.zip",)"
            R"("sha256":")" +
            std::string(64, 'a') + R"(","signature":"s","platform":"win-x64"}]})"));

    ProgramStart start;
    start.program = test::BuiltProgram(L"app\\NorvaleInstaller.exe");
    start.root = root.Path();
    ProgramWindow program(start);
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
    program.Key(VK_ESCAPE);
    EXPECT_EQ(program.WaitForExit(30000), 0u);

    const std::string log = root.ReadFile(std::wstring(kInstallerFolder) + L"\\installer.log").value_or("");
    EXPECT_NE(log.find("core keys: locked"), std::string::npos);
    EXPECT_NE(log.find("activation: 1"), std::string::npos);
    EXPECT_NE(log.find("activation: 0"), std::string::npos);
    EXPECT_EQ(log.find("a-good-password"), std::string::npos);
}

}  // namespace
}  // namespace nv
