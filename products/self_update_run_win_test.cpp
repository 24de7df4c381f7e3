// The self-update's hand-over between real processes under Wine: NorvaleInstaller.exe staged in the
// installer's staging folder is started with "--update-from" and a signed entry, waits for the old
// process, swaps itself in with the ".old" way back, starts the updated installer with
// "--updated", which waits for it and cleans up. The release key is one the test makes, handed to
// the elevated copies through the test hook (the harness holds the test-hook mutex).
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "foundation/encoding.h"
#include "foundation/locations.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "products/self_update.h"
#include "testing/release_signer.h"
#include "testing/scoped_variable.h"
#include "testing/temp_folder.h"
#include "testing/wait_until.h"
#include "testing/test_program.h"

namespace nv {
namespace {

using test::WaitUntil;

using test::ScopedVariable;

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// An old installer at the kept place, NorvaleInstaller.exe staged beside it, the test's release
// key trusted through the hook, no message boxes.
class SelfUpdateRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(HasTrustedTestHookMutex()) << "the test harness holds the mutex during the tests";
        ASSERT_FALSE(key_.publicKey.empty());
        ASSERT_TRUE(SafeMakeFolders(locations_.ProductFolder("installer")));
        ASSERT_TRUE(SafeMakeFolders(InstallerStagingFolder(locations_)));
        ASSERT_TRUE(SafeMakeFolders(locations_.installer));
        // The old installer's window made its log; as administrator the log is only appended to.
        ASSERT_TRUE(WriteFileAtomically(locations_.installer + L"\\installer.log", ""));
        ASSERT_TRUE(WriteFileAtomically(program_, "the old installer"));
        ASSERT_TRUE(CopyFileW(InstallerProgram().c_str(), staged_.c_str(), FALSE));
    }
    void TearDown() override {
        if (process_ != nullptr) {
            if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0)
                TerminateProcess(process_, 9);
            CloseHandle(process_);
        }
    }
    // The installer's signed entry of this build's version for a file with the given SHA-256.
    Product Entry(const std::string& sha256) const {
        Product entry;
        entry.code = "installer";
        entry.version = "1.0.17";
        entry.platform = "win-x64";
        entry.sha256 = sha256;
        return SignedProduct(entry, key_);
    }
    // Starts the staged copy with "--update-from" as the old installer would.
    bool StartStagedCopy(std::uint32_t oldProcess, const Product& entry) {
        return StartCopy(staged_, InstallerUpdateCommandLine(oldProcess, program_, entry));
    }
    // Starts the program file `exe` with the arguments.
    bool StartCopy(const std::wstring& exe, const std::wstring& arguments) {
        if (process_ != nullptr)
            CloseHandle(std::exchange(process_, nullptr));
        std::wstring line = L"\"" + exe + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &info))
            return false;
        CloseHandle(info.hThread);
        process_ = info.hProcess;
        return true;
    }
    DWORD WaitForStagedCopy(DWORD milliseconds) {
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(process_, milliseconds) == WAIT_OBJECT_0)
            GetExitCodeProcess(process_, &code);
        return code;
    }
    std::string Log() const {
        std::string log;
        SafeReadFile(locations_.installer + L"\\installer.log", log);
        return log;
    }

    TempFolder root_;
    const TestReleaseKey key_ = MakeTestReleaseKey();
    ScopedVariable rootHook_{L"NV_INSTALLER_ROOT", root_.Path()};
    ScopedVariable keyHook_{L"NV_INSTALLER_RELEASE_KEY", Utf8ToWide(EncodeBase64(key_.publicKey))};
    ScopedVariable noWindow_{L"NV_INSTALLER_NO_WINDOW", L"1"};
    const Locations locations_ = LocationsUnderRoot(root_.Path());
    const std::wstring program_ = locations_.ProductFolder("installer") + L"\\Norvale.Installer.exe";
    const std::wstring staged_ = StagedInstallerPath(locations_, Product{});
    HANDLE process_ = nullptr;
};

TEST_F(SelfUpdateRunTest, TheStagedCopySwapsItselfInAndTheUpdatedInstallerCleansUp) {
    const Product entry = Entry(Sha256HexOfFile(staged_).value_or(""));
    // The old installer still runs: the staged copy waits for it before it touches the files.
    std::optional<TestProgram> old;
    old.emplace(root_.Join(L"old"), L"old-installer.exe", L"--hidden 1");
    ASSERT_TRUE(old->Started());
    ASSERT_TRUE(StartStagedCopy(old->ProcessId(), entry));
    Sleep(1500);
    std::string bytes;
    ASSERT_TRUE(SafeReadFile(program_, bytes));
    EXPECT_EQ(bytes, "the old installer");
    EXPECT_EQ(WaitForStagedCopy(0), static_cast<DWORD>(STILL_ACTIVE));

    old.reset();
    EXPECT_EQ(WaitForStagedCopy(60000), 0u) << "0: updated and the updated installer started";

    // The updated installer waited for the staged copy, then deleted the way back and the staging
    // folder; the program is the new one, with its release record beside it.
    EXPECT_TRUE(WaitUntil(
        [&] { return !Exists(program_ + L".old") && !Exists(InstallerStagingFolder(locations_)); }, 60000));
    ASSERT_TRUE(SafeReadFile(program_, bytes));
    EXPECT_EQ(Sha256Hex(bytes).value_or(""), entry.sha256);
    std::string record;
    ASSERT_TRUE(SafeReadFile(program_ + L".release", record));
    EXPECT_NE(record.find(entry.signature), std::string::npos);
    // Nothing needed saying: no self-update line in the log.
    EXPECT_EQ(Log().find("self-update"), std::string::npos) << Log();
}

TEST_F(SelfUpdateRunTest, AnEntryThatDoesNotMatchTheStagedFileIsNotStartedAndTheOldVersionGoesBack) {
    // Signed by the trusted key, but for other bytes: as administrator the swapped-in file is not
    // started, and the old version is put back.
    ASSERT_TRUE(StartStagedCopy(0, Entry(std::string(64, 'a'))));
    EXPECT_EQ(WaitForStagedCopy(60000), 1u);
    std::string bytes;
    ASSERT_TRUE(SafeReadFile(program_, bytes));
    EXPECT_EQ(bytes, "the old installer");
    EXPECT_FALSE(Exists(program_ + L".release"));
    EXPECT_NE(Log().find(std::string("self-update (exit 1): ") + kNotStartedPutBackText), std::string::npos)
        << Log();
}

// Started as an elevated copy would be, with paths of the user's choosing: a file in another folder
// to replace, a copy running from another folder, an updated installer that is not the kept one. Each
// is refused with a line in the log that says why, and nothing outside the program's own places
// changes: the given file, its ".old" and ".new" neighbours, the kept program and the staging folder.
TEST_F(SelfUpdateRunTest, ThePathsOnTheCommandLineAreOnlyComparedWithThisAccountsOwn) {
    const Product entry = Entry(Sha256HexOfFile(staged_).value_or(""));
    ASSERT_TRUE(root_.MakeFolder(L"other"));
    ASSERT_TRUE(root_.WriteFile(L"other\\victim.txt", "the victim's content"));
    ASSERT_TRUE(root_.WriteFile(L"other\\victim.txt.old", "kept by the victim"));
    const std::wstring victim = root_.Join(L"other\\victim.txt");
    const std::wstring elsewhere = root_.Join(L"other\\Norvale.Installer.exe");
    ASSERT_TRUE(CopyFileW(InstallerProgram().c_str(), elsewhere.c_str(), FALSE));
    ASSERT_TRUE(WriteFileAtomically(elsewhere + L".old", "beside the copy"));
    ASSERT_TRUE(WriteFileAtomically(program_ + L".old", "the kept program's way back"));
    const std::string staging = WideToUtf8(InstallerStagingFolder(locations_));
    struct Case {
        const char* name;
        std::wstring exe;
        std::wstring arguments;
        std::string said;
    } cases[] = {
        {"another file to replace", staged_, InstallerUpdateCommandLine(0, victim, entry),
         NotTheKeptInstallerText(WideToUtf8(victim), WideToUtf8(program_))},
        {"the kept program, by another spelling of another folder", staged_,
         InstallerUpdateCommandLine(0, root_.Join(L"other\\..\\other\\victim.txt"), entry),
         "is not your kept installer"},
        {"a copy outside the staging folder", elsewhere, InstallerUpdateCommandLine(0, program_, entry),
         NotFromStagingFolderText(staging)},
        {"an updated installer that is not the kept one", elsewhere, UpdatedCommandLine(staged_, 0),
         NotKeptUpdatedText(WideToUtf8(program_))},
        {"a staged copy outside the staging folder", program_, UpdatedCommandLine(elsewhere, 0),
         NotStagedUpdatedText(WideToUtf8(elsewhere), staging)},
    };
    ASSERT_TRUE(CopyFileW(InstallerProgram().c_str(), program_.c_str(), FALSE));
    const std::optional<std::string> kept = root_.ReadFile(program_.substr(root_.Path().size() + 1));
    ASSERT_TRUE(kept);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(StartCopy(c.exe, c.arguments));
        EXPECT_EQ(WaitForStagedCopy(60000), 1u);
        EXPECT_NE(Log().find(c.said), std::string::npos) << Log();
        EXPECT_EQ(root_.ReadFile(L"other\\victim.txt"), "the victim's content");
        EXPECT_EQ(root_.ReadFile(L"other\\victim.txt.old"), "kept by the victim");
        EXPECT_FALSE(Exists(victim + L".new"));
        EXPECT_FALSE(Exists(victim + L".release"));
        EXPECT_EQ(root_.ReadFile(L"other\\Norvale.Installer.exe.old"), "beside the copy");
        std::string bytes;
        ASSERT_TRUE(SafeReadFile(program_, bytes));
        EXPECT_EQ(bytes, *kept);
        EXPECT_FALSE(Exists(program_ + L".release"));
        ASSERT_TRUE(SafeReadFile(program_ + L".old", bytes));
        EXPECT_EQ(bytes, "the kept program's way back");
        EXPECT_TRUE(Exists(staged_));
    }
}

}  // namespace
}  // namespace nv
