// The installer's update of itself as a person meets it: the product list offers a newer signed
// installer, Update stages it (served by the API double), the window closes and the staged copy
// takes the program's place. The served program always differs from the running one, so that the
// program in place afterwards tells whether the update happened:
// - a build of the offered version (the program with its version text changed to 1.0.18) finishes
//   the update: it starts itself as the new program, which deletes the old one and, started
//   again, calls itself 1.0.18;
// - a program of another version (the one with the tests' key stores, 1.0.17) takes the offered
//   entry for none and, as administrator (every Wine process is), asks to be started from the
//   Start menu, keeping the old program beside it as ".old".
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/encoding.h"
#include "foundation/json.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "foundation/locations.h"
#include "products/keep.h"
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

// The program's bytes with every version text "1.0.17" (narrow and wide) made "1.0.18": the
// same program of the next version. Empty when the text is not there.
std::string NextVersionOf(std::string bytes) {
    // Each text with its terminating zero, so that no longer text is touched.
    const std::string narrowFrom("1.0.17", 7);
    const std::string narrowTo("1.0.18", 7);
    const auto wide = [](const std::string& text) {
        std::string units;
        for (char c : text) {
            units += c;
            units += '\0';
        }
        return units;
    };
    int replaced = 0;
    for (const auto& [from, to] :
         {std::pair{narrowFrom, narrowTo}, std::pair{wide(narrowFrom), wide(narrowTo)}}) {
        for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
            bytes.replace(at, from.size(), to);
            ++replaced;
        }
    }
    return replaced > 0 ? bytes : std::string();
}

// The kept installer's place below a test root.
const std::wstring kKept = L"Roaming\\Norvale\\Products\\installer\\Norvale.Installer.exe";

std::optional<std::string> ReadBytes(const std::wstring& path) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes))
        return std::nullopt;
    return bytes;
}

TEST(SelfUpdateRunTest, TheOfferedInstallerTakesTheProgramsPlace) {
    ASSERT_TRUE(HasTrustedTestHookMutex()) << "the test harness holds the mutex during the tests";
    NV_REQUIRE_API_DOUBLE();
    const std::optional<std::string> running = ReadBytes(InstallerProgram());
    const std::optional<std::string> softKeys = ReadBytes(test::SoftKeysProgram());
    ASSERT_TRUE(running && softKeys);
    const std::string nextVersion = NextVersionOf(*running);
    ASSERT_FALSE(nextVersion.empty()) << "the program holds no version text 1.0.17";
    struct Case {
        const char* name;
        std::string served;
        bool finished;  // the served program is of the offered version and finishes the update
    };
    for (const Case& c :
         {Case{"the offered version", nextVersion, true}, Case{"another version", *softKeys, false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.served, *running);
        test::ProgramCopy computer;
        const TempFolder& root = computer.root;
        const TestReleaseKey key = MakeTestReleaseKey();
        ScopedVariable keyHook(L"NV_INSTALLER_RELEASE_KEY", Utf8ToWide(EncodeBase64(key.publicKey)));
        std::optional<ScopedVariable> noWindow;
        noWindow.emplace(L"NV_INSTALLER_NO_WINDOW", L"1");

        // The program runs as the kept installer: the one file a self-update replaces.
        ASSERT_TRUE(root.MakeFolder(L"Roaming\\Norvale\\Products\\installer"));
        const std::wstring program = root.Join(kKept);
        ASSERT_EQ(program, GetKeptPaths(LocationsUnderRoot(root.Path())).exe);
        ASSERT_TRUE(CopyFileW(InstallerProgram().c_str(), program.c_str(), FALSE));

        const std::string prefix = ApiDouble::UniquePrefix();
        test::ScriptedAnswer answer;
        answer.path = prefix + "/installer-1.0.18.exe";
        answer.body = c.served;
        ASSERT_TRUE(ApiDouble::Script(answer));
        Product offered;
        offered.code = "installer";
        offered.version = "1.0.18";
        offered.platform = "win-x64";
        offered.sha256 = Sha256Hex(c.served).value();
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
        release.Set("size", Json::FromNumber(static_cast<double>(c.served.size())));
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
        std::string log;
        if (c.finished) {
            // The new program finishes the update: the old one is deleted once the staged copy ended.
            test::WaitUntil(
                [&] {
                    return root.ReadFile(kKept) == c.served && root.Exists(kKept + L".release") &&
                           !root.Exists(kKept + L".old");
                },
                60000);
            log = computer.Log();
            EXPECT_FALSE(root.Exists(kKept + L".old")) << log;
            const std::optional<std::string> record = root.ReadFile(kKept + L".release");
            ASSERT_TRUE(record) << log;
            const std::optional<Json> entry = Json::Parse(*record);
            ASSERT_TRUE(entry);
            EXPECT_EQ(entry->GetString("version"), "1.0.18");
            EXPECT_EQ(entry->GetString("sha256"), offered.sha256);
        } else {
            const std::string notStarted = std::string("self-update (exit 2): ") + StartAgainText();
            test::WaitUntil([&] { return (log = computer.Log()).find(notStarted) != std::string::npos; },
                            60000);
            EXPECT_NE(log.find(notStarted), std::string::npos) << log;
            // The old program is kept beside the new one as the way back.
            EXPECT_EQ(root.ReadFile(kKept + L".old"), running);
        }
        EXPECT_NE(log.find("installer update ready: 1.0.18: The new version is ready."), std::string::npos)
            << log;
        // The program in place is the served one, whatever its hash before.
        const std::optional<std::string> inPlace = root.ReadFile(kKept);
        ASSERT_TRUE(inPlace);
        EXPECT_EQ(Sha256Hex(*inPlace).value(), offered.sha256);
        EXPECT_FALSE(root.Exists(kKept + L".new"));
        if (c.finished) {
            // Started again, it is the new version.
            noWindow.reset();
            test::ProgramWindow again(start);
            ASSERT_TRUE(again.Started());
            ASSERT_NE(again.Window(), nullptr);
            EXPECT_EQ(again.Title(), L"Norvale Installer 1.0.18");
            again.Key(VK_ESCAPE);
            EXPECT_EQ(again.WaitForExit(30000), 0u);
        }
        ApiDouble::Reset(prefix);
    }
}

}  // namespace
}  // namespace nv
