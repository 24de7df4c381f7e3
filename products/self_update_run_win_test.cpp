// The self-update's hand-over between real processes under Wine: NorvaleInstaller.exe staged in the
// installer's staging folder is started with "--update-from" and a signed entry, waits for the old
// process, swaps itself in with the ".old" way back, starts the updated installer with
// "--updated", which waits for it and cleans up. The release key is one the test makes, handed to
// the elevated copies through the test hook (the harness holds the test-hook mutex).
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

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
        std::wstring line =
            L"\"" + staged_ + L"\" " + InstallerUpdateCommandLine(oldProcess, program_, entry);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(staged_.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &info))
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

}  // namespace
}  // namespace nv
