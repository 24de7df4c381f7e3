// The installer's update of itself as a person meets it: the product list offers a newer signed
// installer, Update stages it (served by the API double), the window closes and the staged copy
// takes the program's place, keeping the old one as ".old". The built program's own version is
// the one it was built with, so the staged copy takes the offered entry (of a newer version) for
// none and, as administrator (every Wine process is), asks to be started from the Start menu.
#include <windows.h>

#include <gtest/gtest.h>

#include "foundation/encoding.h"
#include "foundation/json.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "products/self_update.h"
#include "testing/api_double.h"
#include "testing/program_copy.h"
#include "testing/release_signer.h"
#include "testing/scoped_variable.h"
#include "testing/test_program.h"
#include "testing/wait_until.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

using test::ApiDouble;
using test::ApiPort;
using test::ScopedVariable;
using test::ViewNumber;

TEST(SelfUpdateRunTest, TheOfferedInstallerIsStagedAndTakesTheProgramsPlaceWithAWayBack) {
    ASSERT_TRUE(HasTrustedTestHookMutex()) << "the test harness holds the mutex during the tests";
    NV_REQUIRE_API_DOUBLE();
    test::ProgramCopy computer;
    const TempFolder& root = computer.root;
    const TestReleaseKey key = MakeTestReleaseKey();
    ScopedVariable keyHook(L"NV_INSTALLER_RELEASE_KEY", Utf8ToWide(EncodeBase64(key.publicKey)));
    ScopedVariable noWindow(L"NV_INSTALLER_NO_WINDOW", L"1");

    // The program runs from a copy of its own: that file is the one the update replaces.
    ASSERT_TRUE(root.MakeFolder(L"old"));
    const std::wstring program = root.Join(L"old\\NorvaleInstaller.exe");
    ASSERT_TRUE(CopyFileW(InstallerProgram().c_str(), program.c_str(), FALSE));
    const std::optional<std::string> bytes = root.ReadFile(L"old\\NorvaleInstaller.exe");
    ASSERT_TRUE(bytes);

    const std::string prefix = ApiDouble::UniquePrefix();
    test::ScriptedAnswer answer;
    answer.path = prefix + "/installer-1.0.18.exe";
    answer.body = *bytes;
    ASSERT_TRUE(ApiDouble::Script(answer));
    Product offered;
    offered.code = "installer";
    offered.version = "1.0.18";
    offered.platform = "win-x64";
    offered.sha256 = Sha256Hex(*bytes).value();
    offered = SignedProduct(offered, key);
    Json release = Json::MakeObject();
    release.Set("code", Json::FromText("installer"));
    release.Set("name", Json::FromText("Norvale Installer"));
    release.Set("type", Json::FromText("archive"));
    release.Set("version", Json::FromText(offered.version));
    release.Set("platform", Json::FromText(offered.platform));
    release.Set("url", Json::FromText(WideToUtf8(ApiDouble::Url(ApiPort::Pinned, answer.path))));
    release.Set("sha256", Json::FromText(offered.sha256));
    release.Set("signature", Json::FromText(offered.signature));
    release.Set("size", Json::FromNumber(static_cast<double>(bytes->size())));
    Json list = Json::MakeArray();
    list.Push(std::move(release));
    ASSERT_TRUE(computer.WriteManifest(list.Dump()));

    test::ProgramStart start = computer.Start();
    start.program = program;
    {
        test::ProgramWindow window(start);
        ASSERT_TRUE(window.Started());
        auto view = window.WaitFor(
            [](const Json& v) { return ViewNumber(v, "screen") == 1 && ViewNumber(v, "dialog") == 1; },
            "the offer of the newer installer");
        ASSERT_TRUE(view);
        EXPECT_EQ(test::ViewText(*view, "dialogText"), "1.0.18");
        EXPECT_TRUE(window.Screenshot("e2e_self_update_offer"));
        ASSERT_TRUE(window.Press(PressId::DialogPrimary));
        // Staged and handed over: the window closes by itself.
        EXPECT_EQ(window.WaitForExit(120000), 0u);
    }
    const std::string updated = std::string("self-update (exit 2): ") + StartAgainText();
    std::string log;
    test::WaitUntil([&] { return (log = computer.Log()).find(updated) != std::string::npos; }, 60000);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.find("installer update ready: 1.0.18: The new version is ready."), std::string::npos)
        << log;
    EXPECT_NE(log.find(updated), std::string::npos) << log;
    // The new program is in place, and the old one is kept beside it as the way back.
    EXPECT_EQ(root.ReadFile(L"old\\NorvaleInstaller.exe"), bytes);
    EXPECT_EQ(root.ReadFile(L"old\\NorvaleInstaller.exe.old"), bytes);
    EXPECT_FALSE(root.Exists(L"old\\NorvaleInstaller.exe.new"));
    ApiDouble::Reset(prefix);
}

}  // namespace
}  // namespace nv
