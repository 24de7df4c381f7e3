/*
 * Runs the signed start against real files and real processes in a temporary folder. The fixture
 * copies a small test program, signs an entry for it and reads its exit code, which shows that a
 * started program really ran. Refusals are compared as text, so a change of wording in the start
 * code has to be made here too. Some tests set the elevation override, a state shared by the whole
 * process, and must clear it before they end.
 */
#include "admin/signed_start.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "testing/release_signer.h"
#include "testing/temp_folder.h"
#include "testing/test_program.h"

namespace nv {
namespace {

// The closing sentence expected after a refusal. It starts with a space because it follows the
// reason directly.
constexpr char kFrame[] = " Running as administrator, the installer starts only a program Norvale signed.";

// A copy of the stand-in program in a folder of its own; with `exit`, it ends at once with that code
// (the ".exit" file beside it).
class StartFixture : public ::testing::Test {
protected:
    // The exit text goes to the full file name plus ".exit", so held.exe reads held.exe.exit. Its
    // first number is the exit code the tests expect: "7 0" ends with 7.
    std::wstring CopyProgram(const wchar_t* name, const char* exit = nullptr) {
        const std::wstring path = folder_.Join(name);
        EXPECT_TRUE(CopyFileW((TestToolsFolder() + L"\\nv-test-program.exe").c_str(), path.c_str(), FALSE));
        if (exit != nullptr) {
            EXPECT_TRUE(folder_.WriteFile(std::wstring(name) + L".exit", exit));
        }
        return path;
    }

    // The hash is taken from the file as it is now and set before signing, so the entry matches
    // only while the file stays unchanged. An unreadable file gives an empty hash.
    static Product Entry(const std::wstring& path, const char* code = "installer") {
        Product entry;
        entry.code = code;
        entry.version = "1.0.17";
        entry.platform = "win-x64";
        entry.sha256 = Sha256HexOfFile(path).value_or("");
        return SignedProduct(entry);
    }

    // Closes the handle, so call it once for each process. 99 remains when no code can be read,
    // and a program still running after the wait reports STILL_ACTIVE (259); neither equals a code
    // the tests expect.
    static DWORD ExitCodeOf(void* process) {
        DWORD code = 99;
        WaitForSingleObject(process, 20000);
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
        return code;
    }

    TempFolder folder_;
};

// Tries one file against a good entry and four bad ones, each bad in a single way, so that every
// refusal shows which check made it.
TEST_F(StartFixture, AnInstallerCopyIsHeldOnlyWhenItIsTheFileItsEntrySigned) {
    const std::wstring path = CopyProgram(L"copy.exe");
    const Product good = Entry(path);
    Product otherProduct = Entry(path, "norvale.desk");
    Product foreignKey = good;
    // Product, version and hash stay right; only the key is not among the trusted ones.
    foreignKey.signature = SignRelease(good, MakeTestReleaseKey());
    Product otherBytes = good;
    otherBytes.sha256 = std::string(64, '0');
    // Signed again after the hash was changed. With the old signature the entry would be refused
    // for its signature, and the hash comparison would not be reached.
    otherBytes = SignedProduct(otherBytes);
    const std::string name = WideToUtf8(path);
    struct {
        const char* what;
        std::optional<Product> entry;
        std::string refusalStart;  // empty: accepted
    } cases[] = {
        {"signed", good, ""},
        {"no entry", std::nullopt,
         "Not started: " + name +
             " has no signed entry this installer knows (its release signature cannot be checked)." + kFrame},
        {"another product's entry", otherProduct,
         "Not started: " + name + " is not the Norvale Installer (its signed entry is norvale.desk's)." +
             kFrame},
        {"another key", foreignKey, "Not started: " + name + " is not signed by Norvale: "},
        {"other bytes", otherBytes,
         "Not started: " + name + " is not the file Norvale signed (its SHA-256 differs)." + kFrame},
    };
    for (const auto& c : cases) {
        HeldExe held;
        const std::string refusal = VerifyInstallerCopy(path, c.entry, held);
        if (c.refusalStart.empty()) {
            EXPECT_EQ(refusal, "") << c.what;
            EXPECT_TRUE(held.Held());
            EXPECT_TRUE(IsSameFileOrFolder(held.path, path));
            // Held: no writer gets in, readers do.
            HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
            EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
            if (writer != INVALID_HANDLE_VALUE)
                CloseHandle(writer);
        } else {
            // Start and end are checked apart because the "another key" case leaves out the
            // middle, the reason that VerifyRelease gives.
            EXPECT_TRUE(refusal.starts_with(c.refusalStart)) << c.what << ": " << refusal;
            EXPECT_TRUE(refusal.ends_with(kFrame)) << refusal;
            EXPECT_FALSE(held.Held()) << c.what;
        }
    }
    // An absent entry is refused before the file is opened: a missing file says the same.
    HeldExe held;
    EXPECT_EQ(VerifyInstallerCopy(folder_.Join(L"missing.exe"), std::nullopt, held),
              "Not started: " + WideToUtf8(folder_.Join(L"missing.exe")) +
                  " has no signed entry this installer knows (its release signature cannot be checked)." +
                  kFrame);
}

// Takes the whole way with the real image lookup: hold, create suspended, compare, resume. Exit
// code 7 can only come from a program that was resumed.
TEST_F(StartFixture, AHeldProgramRunsSuspendedUntilItsImageIsTheHeldFile) {
    const std::wstring path = CopyProgram(L"held.exe", "7 0");
    HeldExe held;
    std::string sha256;
    ASSERT_EQ(HoldAndHash(path, held, sha256), "");
    StartOptions options;
    options.wantHandle = true;
    StartResult result = StartHeldProgram(held, path, L"--windows 1", options);
    ASSERT_TRUE(result.started) << result.message;
    EXPECT_EQ(result.message, "");
    EXPECT_NE(result.processId, 0u);
    EXPECT_FALSE(held.Held()) << "the held file is let go once the program runs";
    EXPECT_EQ(ExitCodeOf(result.process), 7u);
}

// Windows does start the right file here; only the answer about its image is false. The second
// case gives an empty answer, which has to stop the program as well.
TEST_F(StartFixture, AnImageThatIsNotTheHeldFileIsEndedBeforeItRuns) {
    // Without its ".exit" file the program shows a window and writes "<name>.ready" once it runs.
    const std::wstring path = CopyProgram(L"other.exe");
    struct {
        std::wstring image;
        std::string shown;
    } cases[] = {
        {L"C:\\Windows\\notepad.exe", "C:\\Windows\\notepad.exe"},
        {L"", "unnamed"},
    };
    for (const auto& c : cases) {
        HeldExe held;
        std::string sha256;
        ASSERT_EQ(HoldAndHash(path, held, sha256), "");
        void* seen = nullptr;
        HANDLE ended = nullptr;
        StartResult result =
            StartHeldProgramWith(held, path, L"--windows 1", StartOptions{}, [&](void* process) {
                seen = process;
                // The start closes its own process handle when it refuses, so the test needs a
                // second one to wait on afterwards. SYNCHRONIZE is all the access that waiting
                // takes.
                DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &ended, SYNCHRONIZE, FALSE,
                                0);
                return c.image;
            });
        EXPECT_FALSE(result.started);
        EXPECT_EQ(result.message, "Not started: " + WideToUtf8(path) +
                                      " was not the file that Windows started (" + c.shown +
                                      "): it was stopped before it ran." + kFrame);
        EXPECT_NE(seen, nullptr);
        // A refused start must hand out neither a handle nor an id, since the process they would
        // name has been ended.
        EXPECT_EQ(result.process, nullptr);
        EXPECT_EQ(result.processId, 0u);
        // Once the process has ended, nothing of it can run any more.
        ASSERT_NE(ended, nullptr);
        EXPECT_EQ(WaitForSingleObject(ended, 20000), WAIT_OBJECT_0) << "the stopped program ended";
        CloseHandle(ended);
    }
    EXPECT_FALSE(folder_.Exists(L"other.exe.ready")) << "the stopped program never ran a line of its own";
}

TEST_F(StartFixture, NotAsAdministratorACopyStartsPlainlyWithoutItsEntry) {
    const std::wstring path = CopyProgram(L"plain.exe", "3 0");
    SetElevationOverrideForTests(false);
    StartOptions options;
    options.wantHandle = true;
    StartResult result = StartInstallerCopy(path, L"", std::nullopt, options);
    // Cleared before the assertion, because a failed ASSERT leaves the test at once and the
    // override would reach later tests.
    SetElevationOverrideForTests(std::nullopt);
    ASSERT_TRUE(result.started) << result.message;
    EXPECT_EQ(ExitCodeOf(result.process), 3u);

    // Expects the strict route now that the override is cleared. The plain route would try the
    // missing file and answer "could not be started", without "Not started: " in front.
    result = StartInstallerCopy(folder_.Join(L"missing.exe"), L"--x", std::nullopt, StartOptions{});
    EXPECT_FALSE(result.started);
    EXPECT_TRUE(result.message.starts_with("Not started: ")) << "as administrator the entry is asked first";
}

TEST_F(StartFixture, AnOwnCopyStartsOnlyWhileItIsTheRunningProgramsCopy) {
    const std::wstring running = CopyProgram(L"running.exe");
    HeldProgram own;
    ASSERT_EQ(own.Hold(running), "");
    const std::wstring copy = folder_.Join(L"copy.exe");
    ASSERT_EQ(own.CopyTo(copy, false, "not copied"), "");
    // Lies beside the copy and not beside running.exe, so exit code 5 shows that the copy is what
    // ran.
    ASSERT_TRUE(folder_.WriteFile(L"copy.exe.exit", "5 0"));
    ASSERT_TRUE(folder_.WriteFile(L"planted.exe", "MZ a planted program"));
    const std::wstring planted = folder_.Join(L"planted.exe");
    // The order matters: true comes last, and the call after the loop relies on the override still
    // being set to it.
    for (const bool elevated : {false, true}) {
        SCOPED_TRACE(elevated ? "as administrator" : "as a standard user");
        SetElevationOverrideForTests(elevated);
        StartOptions options;
        options.wantHandle = true;
        StartResult result = StartOwnCopy(own, copy, L"", Entry(copy), options);
        ASSERT_TRUE(result.started) << result.message;
        EXPECT_EQ(ExitCodeOf(result.process), 5u);

        // The planted file has a validly signed entry for its own bytes, so nothing but the
        // comparison with the running program can refuse it. That comparison comes first in both
        // modes, hence the same sentence.
        result = StartOwnCopy(own, planted, L"", Entry(planted), StartOptions{});
        EXPECT_FALSE(result.started);
        EXPECT_EQ(result.message, NotOwnCopyText(planted));
        // A HeldProgram that holds nothing has no file to compare with, so even the genuine copy
        // is refused.
        result = StartOwnCopy(HeldProgram(), copy, L"", Entry(copy), StartOptions{});
        EXPECT_FALSE(result.started);
        EXPECT_EQ(result.message, HeldProgram().NotHeldText());
    }
    // As administrator the copy's signed entry is asked for too.
    StartResult unsigned_ = StartOwnCopy(own, copy, L"", std::nullopt, StartOptions{});
    // The call above still ran as administrator; the override is cleared before the checks.
    SetElevationOverrideForTests(std::nullopt);
    EXPECT_FALSE(unsigned_.started);
    EXPECT_EQ(unsigned_.message,
              "Not started: " + WideToUtf8(copy) +
                  " has no signed entry this installer knows (its release signature cannot "
                  "be checked)." +
                  kFrame);
}

}  // namespace
}  // namespace nv
