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
#include "testing/test_program.h"

namespace nv {
namespace {

using test::ScopedVariable;

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Waits up to `milliseconds` for the condition; true when it came.
template <class F>
bool WaitUntil(F condition, DWORD milliseconds) {
    for (DWORD waited = 0; waited < milliseconds; waited += 100) {
        if (condition())
            return true;
        Sleep(100);
    }
    return condition();
}

struct Started {
    HANDLE process = nullptr;
    ~Started() {
        if (process != nullptr) {
            if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0)
                TerminateProcess(process, 9);
            CloseHandle(process);
        }
    }
    DWORD WaitForExit(DWORD milliseconds) {
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0)
            GetExitCodeProcess(process, &code);
        return code;
    }
};

Started Start(const std::wstring& program, const std::wstring& arguments) {
    std::wstring line = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    Started started;
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &info)) {
        CloseHandle(info.hThread);
        started.process = info.hProcess;
    }
    return started;
}

TEST(SelfUpdateRunTest, TheStagedCopySwapsItselfInAndTheUpdatedInstallerCleansUp) {
    ASSERT_TRUE(HasTrustedTestHookMutex()) << "the test harness holds the mutex during the tests";
    TempFolder root;
    const TestReleaseKey key = MakeTestReleaseKey();
    ASSERT_FALSE(key.publicKey.empty());
    ScopedVariable rootHook(L"NV_INSTALLER_ROOT", root.Path());
    ScopedVariable keyHook(L"NV_INSTALLER_RELEASE_KEY", Utf8ToWide(EncodeBase64(key.publicKey)));
    ScopedVariable noWindow(L"NV_INSTALLER_NO_WINDOW", L"1");
    ScopedVariable noKeep(L"NV_INSTALLER_NO_KEEP", L"1");

    const Locations locations = LocationsUnderRoot(root.Path());
    const std::wstring program = locations.ProductFolder("installer") + L"\\Norvale.Installer.exe";
    const std::wstring staged = StagedInstallerPath(locations, Product{});
    ASSERT_TRUE(SafeMakeFolders(locations.ProductFolder("installer")));
    ASSERT_TRUE(SafeMakeFolders(InstallerStagingFolder(locations)));
    ASSERT_TRUE(WriteFileAtomically(program, "the old installer"));
    ASSERT_TRUE(CopyFileW(InstallerProgram().c_str(), staged.c_str(), FALSE));

    Product entry;
    entry.code = "installer";
    entry.version = "1.0.17";
    entry.platform = "win-x64";
    entry.sha256 = Sha256HexOfFile(staged).value_or("");
    entry = SignedProduct(entry, key);

    // The old installer still runs: the staged copy waits for it before it touches the files.
    std::optional<TestProgram> old;
    old.emplace(root.Join(L"old"), L"old-installer.exe", L"--hidden 1");
    ASSERT_TRUE(old->Started());
    Started stagedCopy = Start(staged, InstallerUpdateCommandLine(old->ProcessId(), program, entry));
    ASSERT_NE(stagedCopy.process, nullptr);
    Sleep(1500);
    std::string bytes;
    ASSERT_TRUE(SafeReadFile(program, bytes));
    EXPECT_EQ(bytes, "the old installer");
    EXPECT_EQ(WaitForSingleObject(stagedCopy.process, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    old.reset();
    EXPECT_EQ(stagedCopy.WaitForExit(60000), 0u) << "0: updated and the updated installer started";

    // The updated installer waited for the staged copy, then deleted the way back and the staging
    // folder; the program is the new one, with its release record beside it.
    EXPECT_TRUE(WaitUntil(
        [&] { return !Exists(program + L".old") && !Exists(InstallerStagingFolder(locations)); }, 60000));
    ASSERT_TRUE(SafeReadFile(program, bytes));
    EXPECT_EQ(Sha256Hex(bytes).value_or(""), entry.sha256);
    std::string record;
    ASSERT_TRUE(SafeReadFile(program + L".release", record));
    EXPECT_NE(record.find(entry.signature), std::string::npos);
    // Nothing needed saying: no self-update line in the log.
    std::string log;
    SafeReadFile(locations.installer + L"\\installer.log", log);
    EXPECT_EQ(log.find("self-update"), std::string::npos) << log;
}

TEST(SelfUpdateRunTest, AnEntryThatDoesNotMatchTheStagedFileIsNotStartedAndTheOldVersionGoesBack) {
    ASSERT_TRUE(HasTrustedTestHookMutex()) << "the test harness holds the mutex during the tests";
    TempFolder root;
    const TestReleaseKey key = MakeTestReleaseKey();
    ScopedVariable rootHook(L"NV_INSTALLER_ROOT", root.Path());
    ScopedVariable keyHook(L"NV_INSTALLER_RELEASE_KEY", Utf8ToWide(EncodeBase64(key.publicKey)));
    ScopedVariable noWindow(L"NV_INSTALLER_NO_WINDOW", L"1");

    const Locations locations = LocationsUnderRoot(root.Path());
    const std::wstring program = locations.ProductFolder("installer") + L"\\Norvale.Installer.exe";
    const std::wstring staged = StagedInstallerPath(locations, Product{});
    ASSERT_TRUE(SafeMakeFolders(locations.ProductFolder("installer")));
    ASSERT_TRUE(SafeMakeFolders(InstallerStagingFolder(locations)));
    ASSERT_TRUE(SafeMakeFolders(locations.installer));
    // The old installer's window made its log; as administrator the log is only appended to.
    ASSERT_TRUE(WriteFileAtomically(locations.installer + L"\\installer.log", ""));
    ASSERT_TRUE(WriteFileAtomically(program, "the old installer"));
    ASSERT_TRUE(CopyFileW(InstallerProgram().c_str(), staged.c_str(), FALSE));

    // Signed by the trusted key, but for other bytes: as administrator the swapped-in file is not
    // started, and the old version is put back.
    Product entry;
    entry.code = "installer";
    entry.version = "1.0.17";
    entry.platform = "win-x64";
    entry.sha256 = std::string(64, 'a');
    entry = SignedProduct(entry, key);
    Started stagedCopy = Start(staged, InstallerUpdateCommandLine(0, program, entry));
    ASSERT_NE(stagedCopy.process, nullptr);
    EXPECT_EQ(stagedCopy.WaitForExit(60000), 1u);
    std::string bytes;
    ASSERT_TRUE(SafeReadFile(program, bytes));
    EXPECT_EQ(bytes, "the old installer");
    EXPECT_FALSE(Exists(program + L".release"));
    std::string log;
    ASSERT_TRUE(SafeReadFile(locations.installer + L"\\installer.log", log));
    EXPECT_NE(log.find(std::string("self-update (exit 1): ") + kNotStartedPutBackText), std::string::npos)
        << log;
}

}  // namespace
}  // namespace nv
