// A Linux job from the program's window, end to end: the program on a manifest that names the core
// for Windows and for Linux servers, the Linux servers dialog opened from the core's row, the form
// filled in, the unknown server's host key confirmed in the window and the password typed there,
// against the ssh double (a real sshd on this computer).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "admin/release_file.h"
#include "foundation/json.h"
#include "foundation/sha256.h"
#include "foundation/state.h"
#include "foundation/text.h"
#include "linux/known_hosts.h"
#include "testing/release_signer.h"
#include "testing/ssh_double.h"
#include "testing/temp_folder.h"
#include "testing/window_driver.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

using test::ProgramStart;
using test::ProgramWindow;
using test::ViewNumber;
using test::ViewText;

constexpr wchar_t kInstallerFolder[] = L"Roaming\\Norvale\\Installer";

// The entry carries a signature of the tests' release key: the job refuses a core release that is
// not signed before it connects anywhere.
std::string CoreEntry(const char* platform) {
    Product core;
    core.code = "brenvik.core";
    core.version = "3.1.0";
    core.platform = platform;
    core.sha256 = std::string(64, 'a');
    const std::string signature = SignedProduct(core).signature;
    return std::string(
               R"({"code":"brenvik.core","name":"Brenvik Core","type":"service","version":"3.1.0",)") +
           R"("serviceName":"NorvaleCoreTest","exe":"core.exe","url":"https://dl.example/core.zip","sha256":")" +
           std::string(64, 'a') + R"(","signature":")" + signature + R"(","platform":")" + platform + R"("})";
}

bool Dialog(const Json& v, int view) {
    return ViewNumber(v, "dialog") == 6 && ViewNumber(v, "linuxView") == view;
}

// The ssh double's server has no systemd, so an install stops at the server's check; a removal
// of a core that was never installed succeeds. Together they take the road through every question
// the window answers: the host key, the login password typed in the form, this computer's key
// put on the server and logging in, and sudo's password asked through the window.
TEST(LinuxRunTest, AServerAddedAndItsCoreRemovedThroughTheWindow) {
    NV_REQUIRE_SSH_DOUBLE(ssh_double);
    TempFolder root;
    ASSERT_TRUE(root.MakeFolder(kInstallerFolder));
    ASSERT_TRUE(
        root.WriteFile(std::wstring(kInstallerFolder) + L"\\manifest.json",
                       R"({"products":[)" + CoreEntry("win-x64") + "," + CoreEntry("linux-x64") + "]}"));
    // The program with the tests' key stores (this computer's ssh key is sealed with a device key
    // Wine cannot keep), copied beside its signed release file: as administrator, as under Wine, the
    // program hands the password only to an askpass copy of itself whose signed entry it knows.
    ASSERT_TRUE(root.MakeFolder(L"bin"));
    const std::wstring exe = root.Join(L"bin\\NorvaleInstaller.exe");
    ASSERT_TRUE(
        CopyFileW(test::BuiltProgram(L"testing\\nv-installer-soft-keys.exe").c_str(), exe.c_str(), FALSE));
    Product own;
    own.code = "installer";
    own.version = "1.0.17";
    own.platform = "win-x64";
    own.sha256 = Sha256HexOfFile(exe).value_or("");
    ASSERT_TRUE(WriteReleaseFile(exe, SignedProduct(own)));
    ProgramStart start;
    start.program = exe;
    start.root = root.Path();
    start.keyFile = root.Join(L"keys");
    ProgramWindow program(start);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitFor(
        [](const Json& v) { return ViewNumber(v, "screen") == 1 && !v.Find("rows")->items.empty(); },
        "the products of the manifest"));
    ASSERT_TRUE(program.Press(PressId::ProductRowBase));
    ASSERT_TRUE(program.Press(PressId::LinuxServer));
    // No server yet: the install form at once, its Install on (the list names a Linux core).
    ASSERT_TRUE(program.WaitFor([](const Json& v) { return Dialog(v, 1) && test::ViewRegion(v, 17); },
                                "the install form"));
    ASSERT_TRUE(program.Type(PressId::ServerHostField, L"127.0.0.1"));
    ASSERT_TRUE(program.Type(PressId::ServerPortField, std::to_wstring(ssh_double.port)));
    ASSERT_TRUE(program.Type(PressId::ServerUserField, Utf8ToWide(ssh_double.user)));
    ASSERT_TRUE(program.Type(PressId::ServerPasswordField, Utf8ToWide(ssh_double.password)));
    EXPECT_TRUE(program.Screenshot("e2e_linux_form"));
    ASSERT_TRUE(program.Press(PressId::DialogPrimary));

    // The unknown server's key: its fingerprint in the window, confirmed there.
    auto question = program.WaitFor([](const Json& v) { return Dialog(v, 2); }, "the host-key question");
    ASSERT_TRUE(question);
    EXPECT_EQ(ViewText(*question, "hostKeyText"),
              FingerprintOfKeyBlob({ssh_double.hostKeyType, ssh_double.hostKey}));
    EXPECT_TRUE(program.Screenshot("e2e_linux_host_key"));
    ASSERT_TRUE(program.Press(PressId::DialogPrimary));

    auto failed = program.WaitFor([](const Json& v) { return Dialog(v, 4); }, "the install's result", 300000);
    ASSERT_TRUE(failed);
    // The server's check refuses it: for want of systemd, or first for a processor without what the
    // core needs, depending on the machine the tests run on.
    const std::string refusal = ViewText(*failed, "linuxResultText");
    EXPECT_TRUE(refusal == "This server does not run systemd, which keeps the core running as a service." ||
                refusal.starts_with("This server's processor lacks "))
        << refusal;
    EXPECT_TRUE(program.Screenshot("e2e_linux_install_refused"));
    const std::wstring statePath = root.Join(std::wstring(kInstallerFolder) + L"\\state.json");
    InstallerState state = LoadState(statePath);
    ASSERT_EQ(state.linuxServers.size(), 1u);
    EXPECT_EQ(state.linuxServers[0].user, ssh_double.user);
    EXPECT_EQ(state.linuxServers[0].hostKey, ssh_double.hostKey);
    ASSERT_EQ(state.linuxServers[0].sshKeys.size(), 1u) << "the check session put this computer's key there";
    EXPECT_NE(root.ReadFile(std::wstring(kInstallerFolder) + L"\\known_hosts")
                  .value_or("")
                  .find(ssh_double.hostKey),
              std::string::npos);

    // Back to the form, which closes (it was not opened from the list); the list has the server.
    ASSERT_TRUE(program.Press(PressId::DialogSecond));
    ASSERT_TRUE(program.WaitFor([](const Json& v) { return Dialog(v, 1); }, "the form again"));
    ASSERT_TRUE(program.Press(PressId::DialogSecond));
    ASSERT_TRUE(
        program.WaitFor([](const Json& v) { return ViewNumber(v, "dialog") == 0; }, "the dialog closed"));
    ASSERT_TRUE(program.Press(PressId::LinuxServer));
    ASSERT_TRUE(program.WaitFor([](const Json& v) { return Dialog(v, 0) && ViewNumber(v, "linuxRows") == 1; },
                                "the server list"));
    EXPECT_TRUE(program.Screenshot("e2e_linux_list"));
    ASSERT_TRUE(program.Press(PressId::LinuxRowBase));
    ASSERT_TRUE(program.Press(PressId::LinuxRemove));
    // This computer's key logs in: the remove form has no password field.
    ASSERT_TRUE(program.WaitFor([](const Json& v) { return Dialog(v, 1) && !test::ViewField(v, 37); },
                                "the remove form, the key logging in"));
    EXPECT_TRUE(program.Screenshot("e2e_linux_remove_form"));
    ASSERT_TRUE(program.Press(PressId::DialogPrimary));

    // sudo asks for the password: the window asks it.
    ASSERT_TRUE(
        program.WaitFor([](const Json& v) { return Dialog(v, 5); }, "the sudo password question", 300000));
    EXPECT_TRUE(program.Screenshot("e2e_linux_sudo_password"));
    ASSERT_TRUE(program.Type(PressId::ServerPasswordField, Utf8ToWide(ssh_double.password)));
    ASSERT_TRUE(program.Press(PressId::DialogPrimary));
    auto removed =
        program.WaitFor([](const Json& v) { return Dialog(v, 4); }, "the removal's result", 300000);
    ASSERT_TRUE(removed);
    EXPECT_EQ(
        ViewText(*removed, "linuxResultText"),
        "Nothing of the core was installed on 127.0.0.1. This computer's ssh key was taken off the server.");
    EXPECT_TRUE(program.Screenshot("e2e_linux_removed"));
    state = LoadState(statePath);
    ASSERT_EQ(state.linuxServers.size(), 1u);
    EXPECT_TRUE(state.linuxServers[0].sshKeys.empty());
    EXPECT_EQ(state.linuxServers[0].status, "notinstalled");

    const std::string log = root.ReadFile(std::wstring(kInstallerFolder) + L"\\installer.log").value_or("");
    EXPECT_NE(log.find("linux: install on " + ssh_double.user + "@127.0.0.1:"), std::string::npos);
    EXPECT_NE(log.find("(this computer's key)"), std::string::npos);
    EXPECT_EQ(log.find(ssh_double.password), std::string::npos) << "the password never reaches the log";

    ASSERT_TRUE(program.Press(PressId::DialogPrimary));
    ASSERT_TRUE(
        program.WaitFor([](const Json& v) { return ViewNumber(v, "dialog") == 0; }, "the dialog closed"));
}

}  // namespace
}  // namespace nv
