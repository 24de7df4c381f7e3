// The kill at every step: each operation that changes what is installed runs in a process of its
// own (nv-step-runner.exe) once per step of its table, ended there by TerminateProcess as a crash
// or a kill would end it; then the next start of a copy runs, and the same operation again. Between
// the two runs a whole version must be there (the old or the new one, never neither) and whatever
// is left must still be findable; after the second run the operation must be complete: the new
// version in place and recorded, the service pointing at a program that exists, the kept program
// there, and after a removal nothing left.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "elevated/apply.h"
#include "foundation/installer_version.h"
#include "foundation/file_handles.h"
#include "foundation/locations.h"
#include "foundation/safe_file.h"
#include "foundation/state.h"
#include "foundation/text.h"
#include "products/keep.h"
#include "products/removal.h"
#include "products/self_update.h"
#include "products/service_product.h"
#include "products/step_seam.h"
#include "products/uninstall_entry.h"
#include "testing/file_service_control.h"
#include "testing/scoped_variable.h"
#include "testing/step_operations.h"
#include "testing/temp_folder.h"
#include "testing/test_program.h"
#include "testing/test_service.h"

namespace nv {
namespace {

using test::ScopedVariable;

std::wstring Runner() {
    const std::wstring path = TestToolsFolder() + L"\\nv-step-runner.exe";
    return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES ? std::wstring() : path;
}

// Runs one operation in its own process, ended at `killAt` when that names a step; the exit code.
DWORD RunInOwnProcess(const std::wstring& operation, const std::wstring& root, const std::wstring& killAt) {
    ScopedVariable kill(L"NV_INSTALLER_KILL_AT",
                        killAt.empty() ? std::nullopt : std::optional<std::wstring>(killAt));
    std::wstring line = L"\"" + Runner() + L"\" " + operation + L" \"" + root + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return 0xFFFFFFFF;
    // A guard against a hang, not a measure: every operation here ends in well under a second.
    if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 0xFFFFFFFE);
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

std::optional<std::string> Read(const std::wstring& path) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes))
        return std::nullopt;
    return bytes;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool KeyExists(const std::wstring& subkey) {
    HKEY key = nullptr;
    if (subkey.empty() ||
        RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// What the checks read of one test computer.
struct Computer {
    explicit Computer(const std::wstring& root)
        : root(root),
          at(LocationsUnderRoot(root)),
          folder(at.ServiceFolder(test::kStepServiceCode)),
          kept(GetKeptPaths(at)) {}

    std::string Recorded() const {
        const InstallerState state = LoadState(at.installer + L"\\state.json");
        const InstalledProduct* record = state.FindProduct(test::kStepServiceCode);
        return record == nullptr ? std::string() : record->version;
    }
    ServiceStatus Service() const {
        return test::FileServiceControl(test::StepServicesFile(root)).Query(test::kStepServiceName);
    }
    // The registered service's program, when the service is registered.
    std::optional<std::wstring> ServiceProgram() const {
        const ServiceStatus status = Service();
        if (status.state == kServiceNotInstalled)
            return std::nullopt;
        return test::ServiceProgramOf(status.commandLine);
    }
    std::string VersionIn(const std::wstring& path) const {
        return ReadInstalledVersion(path, test::kStepServiceCode);
    }

    std::wstring root;
    Locations at;
    std::wstring folder;
    KeptPaths kept;
};

void ExpectNothingBesideTheFolder(const Computer& c) {
    for (const wchar_t* suffix : {L".old", L".new", L".download"})
        EXPECT_FALSE(Exists(c.folder + suffix)) << WideToUtf8(c.folder + suffix);
}

// After an install or update to `version` that ran to its end.
void ExpectServiceInstalled(const Computer& c, const std::string& version) {
    EXPECT_EQ(c.VersionIn(c.folder), version);
    EXPECT_EQ(c.Recorded(), version) << "state.json agrees with the folder";
    const std::optional<std::wstring> program = c.ServiceProgram();
    ASSERT_TRUE(program.has_value()) << "the service is registered";
    EXPECT_EQ(Read(*program), test::StepServiceProgram(version)) << "the service's program exists";
    EXPECT_EQ(c.Service().state, kServiceRunning);
    ExpectNothingBesideTheFolder(c);
}

// Between the killed run and the next: the recorded version (if any) is one of `versions` and a
// whole version of those is in the folder, or aside where the next apply takes it back from.
void ExpectAWholeVersion(const Computer& c, const std::vector<std::string>& versions) {
    auto known = [&versions](const std::string& v) {
        return std::find(versions.begin(), versions.end(), v) != versions.end();
    };
    const std::string recorded = c.Recorded();
    if (recorded.empty() && !c.ServiceProgram())
        return;  // nothing installed yet: the old state of a first install
    if (!recorded.empty()) {
        EXPECT_TRUE(known(recorded)) << recorded;
    }
    const std::string inFolder = c.VersionIn(c.folder);
    const std::string aside = c.VersionIn(c.folder + L".old");
    EXPECT_TRUE(known(inFolder) || known(aside)) << "folder: " << inFolder << ", aside: " << aside;
}

struct Operation {
    const char* name;
    const char* testName;
    const wchar_t* run;
    std::vector<OperationSteps> tables;
    std::function<void(const Computer&)> setUp;  // the old state
    std::function<void(const Computer&)> between;
    std::function<void(const Computer&)> after;
    // When set: before the good run, a run whose registration fails must leave what this checks.
    std::function<void(const Computer&)> afterAFailedRun = nullptr;
};

void SetUpService(const Computer& c) {
    ASSERT_EQ(test::RunStepOperation(L"service-1.0", c.root), 0);
    ExpectServiceInstalled(c, "1.0");
}

void SetUpKeptInstaller(const Computer& c) {
    ASSERT_TRUE(SafeMakeFolders(c.at.desktop));
    ASSERT_TRUE(SafeMakeFolders(ParentFolder(c.kept.exe)));
    ASSERT_TRUE(WriteFileAtomically(c.kept.exe, test::kStepOldInstaller));
    ASSERT_TRUE(WriteKeptVersion(c.kept, "1.0.16"));
}

void ExpectKeptIsOldOrNew(const Computer& c) {
    const std::optional<std::string> kept = Read(c.kept.exe);
    ASSERT_TRUE(kept.has_value()) << "the kept program exists";
    EXPECT_TRUE(*kept == test::kStepOldInstaller || *kept == test::kStepNewInstaller) << *kept;
}

std::vector<Operation> Operations() {
    const std::vector<OperationSteps> apply = {kApplySteps, kServiceApplySteps};
    return {
        {"service install", "ServiceInstall", L"service-1.0", apply,
         [](const Computer& c) { ASSERT_TRUE(SafeMakeFolders(c.at.installer)); },
         [](const Computer& c) { ExpectAWholeVersion(c, {"1.0"}); },
         [](const Computer& c) { ExpectServiceInstalled(c, "1.0"); },
         [](const Computer& c) { ExpectAWholeVersion(c, {"1.0"}); }},
        {"service update", "ServiceUpdate", L"service-2.0", apply, SetUpService,
         [](const Computer& c) {
             ExpectAWholeVersion(c, {"1.0", "2.0"});
             EXPECT_EQ(c.Recorded(), "1.0");
         },
         [](const Computer& c) { ExpectServiceInstalled(c, "2.0"); },
         [](const Computer& c) {
             // The failed update went back to the version in place before it: the old one, or the
             // new one when the killed run had registered it already.
             const std::string inFolder = c.VersionIn(c.folder);
             EXPECT_TRUE(inFolder == "1.0" || inFolder == "2.0") << inFolder;
             const std::optional<std::wstring> program = c.ServiceProgram();
             ASSERT_TRUE(program.has_value());
             EXPECT_EQ(Read(*program), test::StepServiceProgram(inFolder)) << "the service's program exists";
             ExpectNothingBesideTheFolder(c);
         }},
        {"service removal",
         "ServiceRemoval",
         L"service-remove",
         {kServiceRemovalSteps},
         SetUpService,
         [](const Computer& c) {
             // Recorded as installed while anything of it may be left: the next removal finds it.
             if (Exists(c.folder) || c.ServiceProgram()) {
                 EXPECT_EQ(c.Recorded(), "1.0");
             }
         },
         [](const Computer& c) {
             EXPECT_EQ(c.Recorded(), "");
             EXPECT_FALSE(c.ServiceProgram().has_value());
             EXPECT_FALSE(Exists(c.at.programFiles)) << "the Norvale folder goes with its last product";
         }},
        {"self-update swap",
         "SelfUpdateSwap",
         L"self-update",
         {kSelfUpdateSwapSteps},
         [](const Computer& c) {
             SetUpKeptInstaller(c);
             ASSERT_TRUE(SafeMakeFolders(InstallerStagingFolder(c.at)));
             ASSERT_TRUE(WriteFileAtomically(InstallerStagingFolder(c.at) + L"\\Norvale.Installer.exe",
                                             test::kStepNewInstaller));
         },
         ExpectKeptIsOldOrNew,
         [](const Computer& c) {
             EXPECT_EQ(Read(c.kept.exe), test::kStepNewInstaller);
             EXPECT_FALSE(Exists(c.kept.exe + L".new"));
         }},
        {"keep",
         "Keep",
         L"keep",
         {kKeepSteps},
         [](const Computer& c) {
             SetUpKeptInstaller(c);
             ASSERT_TRUE(SafeMakeFolders(ParentFolder(test::StepDownloadedInstaller(c.root))));
             ASSERT_TRUE(WriteFileAtomically(test::StepDownloadedInstaller(c.root), test::kStepNewInstaller));
         },
         ExpectKeptIsOldOrNew,
         [](const Computer& c) {
             EXPECT_EQ(Read(c.kept.exe), test::kStepNewInstaller);
             EXPECT_EQ(ReadKeptVersion(c.kept), kInstallerVersion);
             EXPECT_TRUE(Exists(c.kept.startMenuLink));
             EXPECT_TRUE(Exists(c.kept.desktopLink));
             EXPECT_TRUE(HasRunValue());
             EXPECT_FALSE(Exists(c.kept.exe + L".new"));
         }},
        {"removal of everything",
         "RemovalOfEverything",
         L"removal",
         {kRemovalSteps},
         [](const Computer& c) {
             SetUpService(c);
             ASSERT_TRUE(SafeMakeFolders(c.at.desktop));
             ASSERT_TRUE(SafeMakeFolders(ParentFolder(test::StepDownloadedInstaller(c.root))));
             ASSERT_TRUE(WriteFileAtomically(test::StepDownloadedInstaller(c.root), test::kStepNewInstaller));
             ASSERT_EQ(test::RunStepOperation(L"keep", c.root), 0);
             ASSERT_TRUE(Exists(c.kept.desktopLink));
             ASSERT_TRUE(WriteUninstallEntry(UninstallKeyPath(), c.kept.exe, kInstallerVersion, 1));
             // What an apply that was killed half way leaves beside the product folder.
             ASSERT_TRUE(SafeMakeFolders(c.folder + L".download"));
             ASSERT_TRUE(WriteFileAtomically(c.folder + L".download\\release.download", "a whole package"));
         },
         [](const Computer& c) {
             // Whatever is left can still be found: a kept copy keeps its installed-apps entry, and
             // a registered service its program.
             if (Exists(c.kept.exe)) {
                 EXPECT_TRUE(KeyExists(UninstallKeyPath())) << "the kept copy is still findable";
             }
             if (const std::optional<std::wstring> program = c.ServiceProgram()) {
                 EXPECT_TRUE(Exists(*program));
             }
         },
         [](const Computer& c) {
             EXPECT_FALSE(c.ServiceProgram().has_value());
             EXPECT_FALSE(Exists(c.at.programFiles)) << "Program Files\\Norvale and its leftovers";
             EXPECT_FALSE(Exists(ParentFolder(c.kept.exe)));
             EXPECT_FALSE(Exists(c.kept.startMenuLink));
             EXPECT_FALSE(Exists(c.kept.desktopLink));
             EXPECT_FALSE(HasRunValue());
             EXPECT_FALSE(KeyExists(UninstallKeyPath()));
             EXPECT_FALSE(Exists(c.at.installer + L"\\state.json"));
         }},
    };
}

class KillAtEveryStepTest : public ::testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override {
        if (Runner().empty()) {
            if (test::RunningInCi())
                FAIL() << "nv-step-runner.exe is missing from the build tree";
            GTEST_SKIP() << "nv-step-runner.exe is missing";
        }
        // Without the harness's mutex no process honours the kill hook.
        if (!HasTrustedTestHookMutex()) {
            if (test::RunningInCi())
                FAIL() << "the test harness holds the test-hook mutex during the tests";
            GTEST_SKIP() << "the test-hook mutex is not held";
        }
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, keys_.c_str()); }

    // The start-with-Windows value and the installed-apps entry of this test process only.
    const std::wstring keys_ =
        L"Software\\Norvale\\InstallerTests\\kill-" + std::to_wstring(GetCurrentProcessId());
    ScopedVariable runKey_{L"NV_INSTALLER_RUN_KEY", keys_ + L"\\Run"};
    ScopedVariable uninstallKey_{L"NV_INSTALLER_UNINSTALL_KEY", keys_ + L"\\Uninstall"};
};

TEST_P(KillAtEveryStepTest, TheNextRunPutsRightWhatAKillAtAnyStepLeft) {
    const Operation operation = Operations()[GetParam()];
    SCOPED_TRACE(operation.name);
    for (const OperationSteps& table : operation.tables) {
        for (const std::string_view step : table.steps) {
            const std::string named = NamedStep(table.operation, step);
            SCOPED_TRACE(named);
            RegDeleteTreeW(HKEY_CURRENT_USER, keys_.c_str());
            TempFolder root;
            const Computer computer(root.Path());
            operation.setUp(computer);
            if (HasFatalFailure())
                return;
            ASSERT_EQ(RunInOwnProcess(operation.run, root.Path(), Utf8ToWide(named)), kKilledAtStepExitCode)
                << "the step is reached and the process ends there";
            ASSERT_EQ(RunInOwnProcess(L"start", root.Path(), L""), 0u);
            operation.between(computer);
            if (operation.afterAFailedRun) {
                const std::wstring failing = test::FailRegisterFile(test::StepServicesFile(root.Path()));
                ASSERT_TRUE(WriteFileAtomically(failing, ""));
                ASSERT_EQ(RunInOwnProcess(operation.run, root.Path(), L""), 1u) << "the registration fails";
                ASSERT_TRUE(DeleteFileW(failing.c_str()));
                operation.afterAFailedRun(computer);
            }
            ASSERT_EQ(RunInOwnProcess(operation.run, root.Path(), L""), 0u) << "the same operation again";
            operation.after(computer);
        }
    }
}

// Every operation's table is run by one of the operations above.
TEST(KillAtEveryStepTableTest, EveryOperationOfTheSeamIsKilledAtItsSteps) {
    const std::vector<Operation> operations = Operations();
    for (const OperationSteps& table : kAllOperationSteps) {
        bool run = false;
        for (const Operation& operation : operations) {
            for (const OperationSteps& used : operation.tables)
                run = run || used.operation == table.operation;
        }
        EXPECT_TRUE(run) << table.operation;
    }
}

std::string OperationTestName(const ::testing::TestParamInfo<std::size_t>& info) {
    return Operations()[info.param].testName;
}

INSTANTIATE_TEST_SUITE_P(Operations, KillAtEveryStepTest,
                         ::testing::Range<std::size_t>(0, Operations().size()), OperationTestName);

}  // namespace
}  // namespace nv
