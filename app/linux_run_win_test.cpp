// Linux jobs from the program's window, end to end: the program on a manifest that names the core
// for Windows and for Linux servers, the Linux servers dialog opened from the core's row, the form
// filled in, the unknown server's host key confirmed in the window and the passwords typed there,
// against the ssh double (a real sshd on this computer): once as the account that logs in to this
// computer itself, and once, for a whole job from install to uninstall, as the account whose
// sessions land in the double's server world.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "admin/release_file.h"
#include "foundation/json.h"
#include "foundation/sha256.h"
#include "foundation/state.h"
#include "foundation/text.h"
#include "linux/known_hosts.h"
#include "testing/api_double.h"
#include "testing/api_world.h"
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
std::string CoreEntry(const char* platform, const std::string& url = "https://dl.example/core.zip",
                      const std::string& sha256 = std::string(64, 'a')) {
    Product core;
    core.code = "brenvik.core";
    core.version = "3.1.0";
    core.platform = platform;
    core.sha256 = sha256;
    const std::string signature = SignedProduct(core).signature;
    return std::string(
               R"({"code":"brenvik.core","name":"Brenvik Core","type":"service","version":"3.1.0",)") +
           R"("serviceName":"NorvaleCoreTest","exe":"core.exe","url":")" + url + R"(","sha256":")" + sha256 +
           R"(","signature":")" + signature + R"(","platform":")" + platform + R"("})";
}

// The program with the tests' key stores (this computer's ssh key is sealed with a device key Wine
// cannot keep) on a manifest of these product entries (none: the account's list), copied beside its signed
// release file: as administrator, as under Wine, the program hands the password only to an askpass copy of
// itself whose signed entry it knows.
bool PrepareProgram(TempFolder& root, const std::string& entries, ProgramStart& start) {
    if (!root.MakeFolder(kInstallerFolder) || !root.MakeFolder(L"bin") ||
        (!entries.empty() && !root.WriteFile(std::wstring(kInstallerFolder) + L"\\manifest.json",
                                             R"({"products":[)" + entries + "]}"))) {
        return false;
    }
    const std::wstring exe = root.Join(L"bin\\NorvaleInstaller.exe");
    if (!CopyFileW(test::BuiltProgram(L"testing\\nv-installer-soft-keys.exe").c_str(), exe.c_str(), FALSE)) {
        return false;
    }
    Product own;
    own.code = "installer";
    own.version = "1.0.17";
    own.platform = "win-x64";
    own.sha256 = Sha256HexOfFile(exe).value_or("");
    if (!WriteReleaseFile(exe, SignedProduct(own))) {
        return false;
    }
    start.program = exe;
    start.root = root.Path();
    start.keyFile = root.Join(L"keys");
    return true;
}

bool Dialog(const Json& v, int view) {
    return ViewNumber(v, "dialog") == 6 && ViewNumber(v, "linuxView") == view;
}

// Opens the Linux servers dialog from the first row (no server yet, so its install form shows at once)
// and fills the form for the test sshd, with a picture of it.
bool FillInstallForm(ProgramWindow& program, std::int32_t port, const std::string& user,
                     const std::wstring& password, const char* picture) {
    const bool filled = program.Press(PressId::ProductRowBase) && program.Press(PressId::LinuxServer) &&
                        program.WaitFor([](const Json& v) { return Dialog(v, 1) && test::ViewRegion(v, 17); },
                                        "the install form") &&
                        program.Type(PressId::ServerHostField, L"127.0.0.1") &&
                        program.Type(PressId::ServerPortField, std::to_wstring(port)) &&
                        program.Type(PressId::ServerUserField, Utf8ToWide(user)) &&
                        program.Type(PressId::ServerPasswordField, password);
    EXPECT_TRUE(filled && program.Screenshot(picture));
    return filled;
}

// The ssh double's server has no systemd, so an install stops at the server's check; a removal
// of a core that was never installed succeeds. Together they take the road through every question
// the window answers: the host key, the login password typed in the form, this computer's key
// put on the server and logging in, and sudo's password asked through the window.
TEST(LinuxRunTest, AServerAddedAndItsCoreRemovedThroughTheWindow) {
    NV_REQUIRE_SSH_DOUBLE(ssh_double);
    TempFolder root;
    ProgramStart start;
    ASSERT_TRUE(PrepareProgram(root, CoreEntry("win-x64") + "," + CoreEntry("linux-x64"), start));
    ProgramWindow program(start);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitFor(
        [](const Json& v) { return ViewNumber(v, "screen") == 1 && !v.Find("rows")->items.empty(); },
        "the products of the manifest"));
    // No server yet: the install form at once, its Install on (the list names a Linux core).
    ASSERT_TRUE(FillInstallForm(program, ssh_double.port, ssh_double.user, Utf8ToWide(ssh_double.password),
                                "e2e_linux_form"));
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

// The state the list shows for the one server.
std::string ServerState(const Json& v) {
    const Json* servers = v.Find("linuxServers");
    return servers != nullptr && servers->items.size() == 1 ? ViewText(servers->items[0], "state") : "";
}

// The bytes of a file on the Linux side (Wine shows the Linux root as drive Z:).
std::string ReadLinuxFile(const std::string& path) {
    std::ifstream in(std::filesystem::path(L"Z:" + Utf8ToWide(path)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A whole job against the ssh double's server world, where systemd and the core are stand-ins and
// the test core package really installs, by a program signed in to an account of the API double:
// the core is installed from the form (its package fetched from the API double on this computer
// and copied over, since that server has no way out), its activation password first declined, then
// chosen through Activate... (the activated core is registered to the account and signed in), its
// state read into the list, its data door set through the door dialog, and the core removed with
// its data and taken off the account. Every question comes to the window: the host key, the
// activation password, and sudo's password for the jobs where this computer's key logs in, until
// the sudo rule chosen in the data door's form lets the removal reach root without it.
TEST(LinuxRunTest, AWholeJobFromInstallToRemovalThroughTheWindow) {
    NV_REQUIRE_SSH_WORLD(ssh_double);
    if (!test::ApiDouble::Available()) {
        GTEST_SKIP() << "the API double is not running";
    }
    // What an earlier attempt may have left on the server goes first.
    ASSERT_TRUE(ssh_double.ResetWorld());
    const std::string package = ReadLinuxFile(ssh_double.worldPackage);
    ASSERT_FALSE(package.empty()) << ssh_double.worldPackage;
    test::ScriptedAnswer served;
    served.method = "GET";
    served.path = test::ApiDouble::UniquePrefix() + "/brenvik.core-3.1.0-linux-x64.tar.gz";
    served.body = package;
    ASSERT_TRUE(test::ApiDouble::Script(served));
    const std::string url = WideToUtf8(test::ApiDouble::Url(test::ApiPort::Pinned, served.path));
    // The account the program signs in to: the core is registered to it once activated, signed in,
    // and taken off it again by the removal.
    test::ApiWorld account;
    ASSERT_TRUE(account.Configure(
        R"({"email":"ann@norvale.example","password":"pw-e2e-linux","products":{"production":{"products":[)" +
        CoreEntry("win-x64") + "," + CoreEntry("linux-x64", url, Sha256Hex(package).value_or("")) + "]}}}"));

    TempFolder root;
    ProgramStart start;
    ASSERT_TRUE(PrepareProgram(root, "", start));
    start.api = Utf8ToWide(account.BaseUrl());
    ProgramWindow program(start);
    ASSERT_TRUE(program.Started());
    const auto log = [&root] {
        return root.ReadFile(std::wstring(kInstallerFolder) + L"\\installer.log").value_or("");
    };
    const std::wstring statePath = root.Join(std::wstring(kInstallerFolder) + L"\\state.json");
    const std::wstring world = Utf8ToWide(ssh_double.worldPassword);
    // sudo's password, asked when this computer's key logs in, typed in the window.
    const auto answerSudo = [&](const char* picture) {
        const auto asked = program.WaitFor([](const Json& v) { return Dialog(v, 5) || Dialog(v, 4); },
                                           "sudo's password question", 300000);
        if (!asked || !Dialog(*asked, 5)) {
            ADD_FAILURE() << "no sudo password question: "
                          << (asked ? ViewText(*asked, "linuxResultText") : log());
            return false;
        }
        EXPECT_TRUE(program.Screenshot(picture));
        return program.Type(PressId::ServerPasswordField, world) && program.Press(PressId::DialogPrimary);
    };
    // The activation password question (or, failing the test, the job's result instead).
    const auto activationAsked = [&] {
        auto asked =
            program.WaitFor([](const Json& v) { return ViewNumber(v, "dialog") == 5 || Dialog(v, 4); },
                            "the activation password question", 300000);
        if (asked && ViewNumber(*asked, "dialog") != 5) {
            ADD_FAILURE() << "no activation question: " << ViewText(*asked, "linuxResultText") << "\n"
                          << log();
            asked.reset();
        }
        return asked;
    };
    // The result of the job that runs now, after sudo's password when a picture is named for it.
    const auto result = [&](const char* what, const char* sudoPicture) -> std::optional<Json> {
        if (sudoPicture != nullptr && !answerSudo(sudoPicture)) {
            return std::nullopt;
        }
        return program.WaitFor([](const Json& v) { return Dialog(v, 4); }, what, 300000);
    };
    // From the closed dialog to the list, the server selected, and the form of one of its actions.
    // The list as it shows now, from the closed dialog.
    const auto openList = [&] {
        return program.Press(PressId::LinuxServer)
                   ? program.WaitFor(
                         [](const Json& v) { return Dialog(v, 0) && ViewNumber(v, "linuxRows") == 1; },
                         "the server list")
                   : std::nullopt;
    };
    // From the list, the server selected, to the form of one of its actions.
    const auto openForm = [&](std::int32_t action, const char* what) {
        return program.Press(PressId::LinuxRowBase) && program.Press(action) &&
               program.WaitFor([](const Json& v) { return Dialog(v, 1) && !test::ViewField(v, 37); }, what);
    };
    const auto closeResult = [&] {
        return program.Press(PressId::DialogPrimary) &&
               program.WaitFor([](const Json& v) { return ViewNumber(v, "dialog") == 0; },
                               "the dialog closed");
    };

    ASSERT_TRUE(program.WaitFor(
        [](const Json& v) { return ViewNumber(v, "screen") == 0 && ViewNumber(v, "signInMode") == 0; },
        "the sign-in form"));
    ASSERT_TRUE(program.Type(PressId::EmailField, L"ann@norvale.example"));
    ASSERT_TRUE(program.Type(PressId::PasswordField, L"pw-e2e-linux"));
    ASSERT_TRUE(program.Press(PressId::SignIn));
    ASSERT_TRUE(program.WaitFor(
        [](const Json& v) {
            return ViewNumber(v, "screen") == 1 && !v.Find("rows")->items.empty() &&
                   !test::ViewFlag(v, "working");
        },
        "the products of the account"));
    ASSERT_TRUE(
        FillInstallForm(program, ssh_double.port, ssh_double.worldUser, world, "e2e_linux_job_install_form"));
    ASSERT_TRUE(program.Press(PressId::DialogPrimary));
    ASSERT_TRUE(program.WaitFor([](const Json& v) { return Dialog(v, 2); }, "the host-key question"));
    ASSERT_TRUE(program.Press(PressId::DialogPrimary));

    // Install: the server's check, the package from this computer, the install; the new core asks
    // for its activation password, which is declined here.
    auto asked = activationAsked();
    ASSERT_TRUE(asked);
    EXPECT_TRUE(test::ViewField(*asked, PressId::SecretField2)) << "a new password is chosen: typed twice";
    EXPECT_TRUE(program.Screenshot("e2e_linux_job_activation_asked"));
    ASSERT_TRUE(program.Press(PressId::DialogSecond));
    auto installed = result("the install's result", nullptr);
    ASSERT_TRUE(installed) << log();
    EXPECT_EQ(ViewText(*installed, "linuxResultText"),
              "The core 3.1.0 is installed on 127.0.0.1. The activation password was not chosen: the core "
              "stays locked until it is (Activate... in the list). This computer's ssh key is on the server "
              "now: the password is not asked next time.")
        << log();
    EXPECT_TRUE(program.Screenshot("e2e_linux_job_installed"));
    EXPECT_NE(log().find("scp to " + ssh_double.worldUser + "@127.0.0.1:"), std::string::npos)
        << "the package went over from this computer";
    InstallerState state = LoadState(statePath);
    ASSERT_EQ(state.linuxServers.size(), 1u);
    EXPECT_EQ(state.linuxServers[0].version, "3.1.0");
    EXPECT_EQ(state.linuxServers[0].status, "choose");
    EXPECT_EQ(state.linuxServers[0].workstationId, "") << "no id until the installer registered the core";
    ASSERT_TRUE(closeResult());

    // Activate: this computer's key logs in, sudo asks its password, the core asks for a new
    // activation password, typed twice in the window.
    auto list = openList();
    ASSERT_TRUE(list);
    EXPECT_EQ(ServerState(*list), "Core 3.1.0 · locked");
    ASSERT_TRUE(openForm(PressId::LinuxActivate, "the activate form"));
    EXPECT_TRUE(program.Screenshot("e2e_linux_job_activate_form"));
    ASSERT_TRUE(program.Press(PressId::DialogPrimary));
    ASSERT_TRUE(answerSudo("e2e_linux_job_sudo_password"));
    ASSERT_TRUE(activationAsked());
    ASSERT_TRUE(program.Type(PressId::SecretField1, L"correct horse battery staple"));
    ASSERT_TRUE(program.Type(PressId::SecretField2, L"correct horse battery staple"));
    EXPECT_TRUE(program.Screenshot("e2e_linux_job_activation_chosen"));
    ASSERT_TRUE(program.Press(PressId::DialogPrimary));
    auto activated = result("the activation's result", nullptr);
    ASSERT_TRUE(activated) << log();
    EXPECT_EQ(
        ViewText(*activated, "linuxResultText"),
        "The core on 127.0.0.1 is activated. Core is registered to your account. The core on 127.0.0.1 is "
        "signed in to your Norvale account.")
        << log();
    EXPECT_EQ(account.Count("registered"), 1);
    EXPECT_EQ(account.Count("core sign-in ws-4711_ab"), 1);
    EXPECT_EQ(LoadState(statePath).linuxServers[0].workstationId, "ws-4711_ab");
    EXPECT_TRUE(program.Screenshot("e2e_linux_job_activated"));
    ASSERT_TRUE(closeResult());

    // The core's state as the list shows it.
    list = openList();
    ASSERT_TRUE(list);
    EXPECT_EQ(ServerState(*list), "Core 3.1.0 · activated");
    EXPECT_TRUE(program.Screenshot("e2e_linux_job_list"));
    EXPECT_EQ(LoadState(statePath).linuxServers[0].status, "activated");
    ASSERT_TRUE(program.Press(PressId::DialogSecond));
    ASSERT_TRUE(
        program.WaitFor([](const Json& v) { return ViewNumber(v, "dialog") == 0; }, "the list closed"));

    // The data door: its dialog opened from the form, another port typed there, and the job sets it.
    // The sudo rule is chosen in its form: sudo's password is asked once more, then the rule is set.
    ASSERT_TRUE(openList());
    ASSERT_TRUE(openForm(PressId::LinuxDataDoor, "the data door form"));
    ASSERT_TRUE(program.Press(PressId::LinuxKeepSudoRule));
    ASSERT_TRUE(program.WaitFor([](const Json& v) { return test::ViewFlag(v, "linuxKeepSudoRule"); },
                                "the sudo rule chosen"));
    ASSERT_TRUE(program.Press(PressId::ChangeDoor));
    ASSERT_TRUE(
        program.WaitFor([](const Json& v) { return ViewNumber(v, "dialog") == 12; }, "the door dialog"));
    ASSERT_TRUE(program.Type(PressId::DoorPortField, L"5901"));
    EXPECT_TRUE(program.Screenshot("e2e_linux_job_door_dialog"));
    ASSERT_TRUE(program.Press(PressId::DialogPrimary));
    ASSERT_TRUE(program.WaitFor([](const Json& v) { return Dialog(v, 1); }, "the data door form again"));
    ASSERT_TRUE(program.Press(PressId::DialogPrimary));
    auto door = result("the data door's result", "e2e_linux_job_door_sudo_password");
    ASSERT_TRUE(door) << log();
    EXPECT_EQ(
        ViewText(*door, "linuxResultText"),
        "The core on 127.0.0.1: The data door is set. A sudo rule for the Norvale script is on the server "
        "now: no password is asked next time.")
        << log();
    EXPECT_TRUE(program.Screenshot("e2e_linux_job_door_set"));
    state = LoadState(statePath);
    EXPECT_EQ(state.linuxServers[0].doorPort, 5901);
    EXPECT_TRUE(state.linuxServers[0].sudoRule);
    ASSERT_TRUE(closeResult());

    // Removal with the core's data, which leaves the server world as it was: root through the sudo
    // rule without a question, and the core, its data, this computer's key and the rule go.
    ASSERT_TRUE(openList());
    ASSERT_TRUE(openForm(PressId::LinuxRemove, "the remove form"));
    ASSERT_TRUE(program.Press(PressId::LinuxDeleteData));
    EXPECT_TRUE(program.Screenshot("e2e_linux_job_remove_form"));
    ASSERT_TRUE(program.Press(PressId::DialogPrimary));
    auto removed = result("the removal's result", nullptr);
    ASSERT_TRUE(removed) << log();
    EXPECT_EQ(
        ViewText(*removed, "linuxResultText"),
        "The core was removed from 127.0.0.1, with its keys, sign-ins and data. Core is removed from your "
        "Norvale account. This computer's ssh key was taken off the server. The sudo rule for the Norvale "
        "script was taken off the server.")
        << log();
    EXPECT_TRUE(program.Screenshot("e2e_linux_job_removed"));
    state = LoadState(statePath);
    ASSERT_EQ(state.linuxServers.size(), 1u);
    EXPECT_EQ(state.linuxServers[0].status, "notinstalled");
    EXPECT_FALSE(state.linuxServers[0].sudoRule);
    EXPECT_TRUE(state.linuxServers[0].sshKeys.empty());
    EXPECT_EQ(state.linuxServers[0].workstationId, "");
    EXPECT_EQ(account.Count("revoked"), 1);
    EXPECT_EQ(log().find(ssh_double.worldPassword), std::string::npos)
        << "the password never reaches the log";
    ASSERT_TRUE(closeResult());
}

}  // namespace
}  // namespace nv
