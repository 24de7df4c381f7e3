// The kill at every step: each operation that changes what is installed runs in a process of its
// own (nv-step-runner.exe) once per step of its table, ended there by TerminateProcess as a crash
// or a kill would end it. Right after the kill, everything the user can click to start the
// installer (its links, its start with Windows, its entry in Installed apps) must name a program
// that exists, or nothing starts the repair. Then the next start of a copy runs, in a second
// process: a whole version must be there (the old or the new one, never neither), whatever is left
// must still be findable, and every archive product the list shows installed must start. Then the
// same process runs the same operation again, and it must be complete: the new version in place and recorded,
// the service pointing at a program that exists, the kept program there, and after a removal nothing left.
// Every step the runs reach must be in the operation's table.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "admin/file_record.h"
#include "admin/release_file.h"
#include "elevated/apply.h"
#include "foundation/installer_version.h"
#include "foundation/file_handles.h"
#include "foundation/locations.h"
#include "foundation/running_programs.h"
#include "foundation/safe_file.h"
#include "foundation/state.h"
#include "foundation/text.h"
#include "products/archive.h"
#include "products/keep.h"
#include "products/removal.h"
#include "products/self_update.h"
#include "products/service_product.h"
#include "products/step_seam.h"
#include "products/uninstall_entry.h"
#include "testing/api_double.h"
#include "testing/file_service_control.h"
#include "testing/release_signer.h"
#include "testing/scoped_variable.h"
#include "testing/shortcut_target.h"
#include "testing/step_operations.h"
#include "testing/temp_folder.h"
#include "testing/test_program.h"
#include "testing/test_service.h"
#include "testing/wait_until.h"

namespace nv {
namespace {

using test::ScopedVariable;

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

std::optional<std::wstring> RegistryText(const std::wstring& subkey, const wchar_t* name) {
    wchar_t buffer[1024] = {};
    DWORD size = sizeof(buffer);
    if (subkey.empty() || RegGetValueW(HKEY_CURRENT_USER, subkey.c_str(), name, RRF_RT_REG_SZ, nullptr,
                                       buffer, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buffer);
}

// The program a link, a Run value or an entry names.
void ExpectItNamesAProgram(const std::wstring& what, const std::wstring& program) {
    EXPECT_TRUE(!program.empty() && IsRegularFile(program))
        << WideToUtf8(what) << " names " << WideToUtf8(program) << ", which is missing";
}

void ExpectLinkNamesAProgram(const std::wstring& link) {
    if (!link.empty() && Exists(link))
        ExpectItNamesAProgram(link, test::ShortcutTarget(link));
}

// What the checks read of one test computer.
struct Computer {
    Computer(const std::wstring& root, bool strict)
        : root(root),
          strict(strict),
          at(LocationsUnderRoot(root)),
          folder(at.ServiceFolder(test::kStepServiceCode)),
          archive(at.ProductFolder(test::kStepArchiveCode)),
          kept(GetKeptPaths(at)) {}

    InstallerState State() const { return LoadState(at.installer + L"\\state.json"); }
    std::string Recorded() const {
        const InstallerState state = State();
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
    // The archive product's record; nothing when state.json has none.
    std::optional<InstalledProduct> Archive() const {
        const InstallerState state = State();
        const InstalledProduct* record = state.FindProduct(test::kStepArchiveCode);
        return record == nullptr ? std::nullopt : std::optional<InstalledProduct>(*record);
    }
    std::vector<std::wstring> ArchiveLinks() const {
        return {ProductShortcutPath(at.desktop, test::kStepArchiveShortcut),
                ProductShortcutPath(at.startMenu, test::kStepArchiveShortcut)};
    }
    bool HasFilesRecord(const std::string& code) const { return Exists(RecordFilePath(at, code)); }

    std::wstring root;
    bool strict;
    Locations at;
    std::wstring folder;
    std::wstring archive;
    KeptPaths kept;
};

// Right after a kill, before any start: what the user clicks to start the installer (its links,
// its start with Windows, its entry in Installed apps) names a program that exists, or nothing the
// user can click starts the repair of the next start.
void ExpectTheInstallerCanBeStarted(const Computer& c) {
    ExpectLinkNamesAProgram(c.kept.startMenuLink);
    ExpectLinkNamesAProgram(c.kept.desktopLink);
    if (const std::optional<std::wstring> run =
            RegistryText(RunKeyFromHook(ReadTestHook(L"NV_INSTALLER_RUN_KEY")), kRunValueName)) {
        ExpectItNamesAProgram(L"the Run value", test::ServiceProgramOf(*run));
    }
    // The entry goes only after the kept folder (while the kept copy is left it is how it is found):
    // with that folder gone it starts nothing and is the leftover of a removal.
    const std::optional<std::wstring> entry = RegistryText(UninstallKeyPath(), L"UninstallString");
    if (entry && Exists(ParentFolder(c.kept.exe))) {
        ExpectItNamesAProgram(L"the entry in Installed apps", test::ServiceProgramOf(*entry));
        const std::wstring icon = RegistryText(UninstallKeyPath(), L"DisplayIcon").value_or(L"");
        ExpectItNamesAProgram(L"the entry's icon", icon.substr(0, icon.rfind(L',')));
    }
}

// After a start, as the list shows it: every archive product recorded as installed starts (as the
// elevated copy checks it in strict mode) and its links name its program; the installer's own
// links and values still name it.
void ExpectWhatTheListShowsStarts(const Computer& c) {
    ExpectTheInstallerCanBeStarted(c);
    for (const InstalledProduct& product : c.State().products) {
        if (product.type != "archive")
            continue;
        EXPECT_EQ(test::WhyItWouldNotStart(c.at, product, c.strict), "") << product.code << " does not start";
    }
    for (const std::wstring& link : c.ArchiveLinks())
        ExpectLinkNamesAProgram(link);
}

void ExpectNothingBesideTheFolder(const Computer& c) {
    for (const wchar_t* suffix : {L".old", L".new", L".download", kStartHeldSuffix})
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
    EXPECT_TRUE(
        test::FileServiceControl(test::StepServicesFile(c.root)).HasRestartActions(test::kStepServiceName))
        << "the service restarts when it fails";
    // The core's data step ran: its folders are made and the old door's leftovers are gone.
    EXPECT_TRUE(IsExistingFolder(c.at.programData + L"\\BrenvikCore"));
    EXPECT_TRUE(IsExistingFolder(c.at.programData + L"\\Core"));
    EXPECT_FALSE(Exists(c.at.programData + L"\\BrenvikCore\\tls"));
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

// What state.json records is what the service runs: the pinned version (none: no service), whose
// program the service is registered with. Only while an update that its run never confirmed holds
// the folder, the recorded version waits whole aside, where the next apply (or start of the
// service) takes it back from, and the service is stopped until then.
void ExpectRecordedAsTheServiceRuns(const Computer& c, const std::string& pinned) {
    EXPECT_EQ(c.Recorded(), pinned) << "state.json";
    const std::optional<std::wstring> program = c.ServiceProgram();
    if (pinned.empty()) {
        EXPECT_FALSE(program.has_value()) << "a service that state.json does not record";
        return;
    }
    ASSERT_TRUE(program.has_value()) << "the service is registered";
    if (c.VersionIn(c.folder + L".old") == pinned && c.VersionIn(c.folder) != pinned) {
        EXPECT_NE(c.Service().state, kServiceRunning) << "the unconfirmed version in the folder runs";
        return;
    }
    EXPECT_EQ(Read(*program), test::StepServiceProgram(pinned)) << "the service's program";
}

// A restart of the computer starts a stopped service only when it starts with Windows: then it must
// run the pinned version (none pinned: nothing may run). What it started is stopped again.
void ExpectARestartRunsOnlyThePinnedVersion(const Computer& c, const std::string& pinned) {
    test::FileServiceControl services(test::StepServicesFile(c.root));
    const ServiceStatus status = services.Query(test::kStepServiceName);
    if (status.state != kServiceStopped || !status.automaticStart ||
        !services.Start(test::kStepServiceName, 1000).empty())
        return;  // nothing starts (a missing program does not start either)
    EXPECT_EQ(Read(test::ServiceProgramOf(status.commandLine)), test::StepServiceProgram(pinned))
        << "a restart of the computer runs it";
    EXPECT_TRUE(services.Stop(test::kStepServiceName, 1000).empty());
}

// The steps of an apply from which its new version stays: its registration is done and confirmed.
bool NewServiceVersionStays(std::string_view named) {
    for (const char* step : {"registered", "old-removed", "data-prepared", "started"}) {
        if (named == NamedStep(kServiceApplySteps.operation, step))
            return true;
    }
    return false;
}

struct Operation {
    std::string name;
    std::string testName;
    const wchar_t* run;
    std::vector<OperationSteps> tables;
    std::function<void(const Computer&)> setUp;  // the old state
    std::function<void(const Computer&)> between;
    std::function<void(const Computer&)> after;
    // When set: before the good run, a run whose registration fails must leave what this checks.
    std::function<void(const Computer&)> afterAFailedRun = nullptr;
    // When set: the version that is installed after a kill at the named step, the same after the
    // next start and after a failed run ("" for none); state.json must record it and the service run
    // it (ExpectRecordedAsTheServiceRuns).
    std::function<std::string(std::string_view named)> pinned = nullptr;
    // Every run as a copy that is not elevated (else as an elevated one, in strict mode).
    bool plain = false;
};

// The runner's name of an operation in the operation's mode.
std::wstring InMode(const Operation& operation, const std::wstring& run) {
    return operation.plain ? L"plain:" + run : run;
}

// The installer that the self-update puts in place: a program that ends at once when started (its
// ".exit" file beside it says so), so the updated copy's start is a real one.
std::string NewInstallerBytes() {
    return Read(TestToolsFolder() + L"\\nv-test-program.exe").value_or("");
}

void SetUpService(const Computer& c) {
    ASSERT_EQ(test::RunStepOperation(L"service-1.0", c.root), 0);
    ExpectServiceInstalled(c, "1.0");
    // What the core's old door left, for the data step of an update to remove.
    ASSERT_TRUE(SafeMakeFolders(c.at.programData + L"\\BrenvikCore\\tls"));
}

void SetUpKeptInstaller(const Computer& c) {
    ASSERT_TRUE(SafeMakeFolders(c.at.desktop));
    ASSERT_TRUE(SafeMakeFolders(ParentFolder(c.kept.exe)));
    ASSERT_TRUE(WriteFileAtomically(c.kept.exe, test::kStepOldInstaller));
    ASSERT_TRUE(WriteKeptVersion(c.kept, "1.0.16"));
}

// The installer kept by a keep run, with its links, start with Windows and entry in Installed apps.
void SetUpKeptInstallerWithLinks(const Computer& c) {
    ASSERT_TRUE(SafeMakeFolders(c.at.desktop));
    ASSERT_TRUE(SafeMakeFolders(ParentFolder(test::StepDownloadedInstaller(c.root))));
    ASSERT_TRUE(WriteFileAtomically(test::StepDownloadedInstaller(c.root), test::kStepOldInstaller));
    ASSERT_EQ(test::RunStepOperation(L"keep", c.root), 0);
    ASSERT_TRUE(Exists(c.kept.desktopLink));
    ASSERT_TRUE(HasRunValue());
    ASSERT_TRUE(WriteUninstallEntry(UninstallKeyPath(), c.kept.exe, kInstallerVersion, 1));
}

void ExpectKeptIsOldOrNew(const Computer& c, const std::string& fresh) {
    const std::optional<std::string> kept = Read(c.kept.exe);
    ASSERT_TRUE(kept.has_value()) << "the kept program exists";
    EXPECT_TRUE(*kept == test::kStepOldInstaller || *kept == fresh) << kept->size() << " bytes";
}

// The archive product as the list shows it: recorded as one of the versions, with that version in
// its folder; or not recorded, and then nothing of it is there that the list and a removal cannot
// see.
void ExpectArchiveAsListed(const Computer& c, const std::vector<std::string>& versions) {
    const std::optional<InstalledProduct> record = c.Archive();
    if (!record) {
        EXPECT_FALSE(Exists(c.archive)) << "a folder that nothing records";
        return;
    }
    EXPECT_NE(std::find(versions.begin(), versions.end(), record->version), versions.end())
        << record->version;
    EXPECT_EQ(Read(c.archive + L"\\bin\\app.exe"), test::StepArchiveProgram(record->version))
        << "the folder holds the recorded version";
}

void ExpectNothingBesideTheArchive(const Computer& c) {
    for (const wchar_t* suffix : {L".old", L".new", L".removing"})
        EXPECT_FALSE(Exists(c.archive + suffix)) << WideToUtf8(c.archive + suffix);
    EXPECT_FALSE(c.HasFilesRecord(std::string(test::kStepArchiveCode) + ".new"));
}

void ExpectArchiveInstalled(const Computer& c, const std::string& version) {
    const std::optional<InstalledProduct> record = c.Archive();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->version, version);
    EXPECT_EQ(Read(c.archive + L"\\bin\\app.exe"), test::StepArchiveProgram(version));
    for (const std::wstring& link : c.ArchiveLinks())
        EXPECT_TRUE(Exists(link)) << WideToUtf8(link);
    EXPECT_EQ(test::WhyItWouldNotStart(c.at, *record, c.strict), "");
    ExpectNothingBesideTheArchive(c);
}

void ExpectArchiveGone(const Computer& c) {
    EXPECT_FALSE(c.Archive().has_value());
    EXPECT_FALSE(Exists(c.archive));
    for (const std::wstring& link : c.ArchiveLinks())
        EXPECT_FALSE(Exists(link)) << WideToUtf8(link);
    EXPECT_FALSE(c.HasFilesRecord(test::kStepArchiveCode));
    ExpectNothingBesideTheArchive(c);
}

void SetUpArchiveFolders(const Computer& c) {
    for (const std::wstring* folder : {&c.at.desktop, &c.at.startMenu, &c.at.installer})
        ASSERT_TRUE(SafeMakeFolders(*folder));
}

// The archive product's install, update and uninstall, in one mode.
std::vector<Operation> ArchiveOperations(bool plain) {
    const std::wstring mode = plain ? L"plain:" : L"";
    const auto install = [mode](const Computer& c) {
        SetUpArchiveFolders(c);
        ASSERT_EQ(test::RunStepOperation(mode + L"archive-1.0", c.root), 0);
        ExpectArchiveInstalled(c, "1.0");
    };
    std::vector<Operation> operations = {
        {"archive install",
         "ArchiveInstall",
         L"archive-1.0",
         {kArchiveInstallSteps},
         SetUpArchiveFolders,
         [](const Computer& c) { ExpectArchiveAsListed(c, {"1.0"}); },
         [](const Computer& c) { ExpectArchiveInstalled(c, "1.0"); }},
        {"archive update",
         "ArchiveUpdate",
         L"archive-2.0",
         {kArchiveInstallSteps},
         install,
         [](const Computer& c) {
             ExpectArchiveAsListed(c, {"1.0", "2.0"});
             EXPECT_TRUE(c.Archive().has_value());
         },
         [](const Computer& c) { ExpectArchiveInstalled(c, "2.0"); }},
        {"archive uninstall",
         "ArchiveUninstall",
         L"archive-uninstall",
         {kArchiveUninstallSteps},
         install,
         [](const Computer& c) { ExpectArchiveAsListed(c, {"1.0"}); },
         ExpectArchiveGone},
    };
    for (Operation& operation : operations) {
        operation.plain = plain;
        if (plain)
            operation.name += ", not elevated";
    }
    return operations;
}

// The service product's install, update and removal.
std::vector<Operation> ServiceOperations() {
    const std::vector<OperationSteps> apply = {kApplySteps, kServiceApplySteps, kServiceRegisterSteps};
    return {
        {"service install", "ServiceInstall", L"service-1.0", apply,
         [](const Computer& c) { ASSERT_TRUE(SafeMakeFolders(c.at.installer)); },
         [](const Computer& c) { ExpectAWholeVersion(c, {"1.0"}); },
         [](const Computer& c) { ExpectServiceInstalled(c, "1.0"); },
         [](const Computer& c) { ExpectAWholeVersion(c, {"1.0"}); },
         // With nothing aside to confirm, the version is installed once a registration (whole or
         // half made) runs its program.
         [](std::string_view named) {
             return named.starts_with(kServiceRegisterSteps.operation) || NewServiceVersionStays(named)
                        ? std::string("1.0")
                        : std::string();
         }},
        {"service update", "ServiceUpdate", L"service-2.0", apply, SetUpService,
         [](const Computer& c) {
             ExpectAWholeVersion(c, {"1.0", "2.0"});
         },
         [](const Computer& c) { ExpectServiceInstalled(c, "2.0"); },
         [](const Computer& c) { ExpectNothingBesideTheFolder(c); },
         // The new version stays once its registration is done; before that the old one is the
         // installed one, and a failed run goes back to it.
         [](std::string_view named) {
             return NewServiceVersionStays(named) ? std::string("2.0") : std::string("1.0");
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
    };
}

// The installer's own operations: its self-update, its keeping, and the removal of everything
// (with a service product and an archive product installed).
std::vector<Operation> InstallerOperations() {
    return {
        {"self-update swap",
         "SelfUpdateSwap",
         L"self-update",
         {kSelfUpdateSwapSteps},
         [](const Computer& c) {
             SetUpKeptInstallerWithLinks(c);
             const std::wstring staged = InstallerStagingFolder(c.at) + L"\\Norvale.Installer.exe";
             ASSERT_TRUE(SafeMakeFolders(InstallerStagingFolder(c.at)));
             ASSERT_TRUE(WriteFileAtomically(staged, NewInstallerBytes()));
             ASSERT_TRUE(WriteFileAtomically(c.kept.exe + L".exit", "0 0"));
         },
         [](const Computer& c) { ExpectKeptIsOldOrNew(c, NewInstallerBytes()); },
         [](const Computer& c) {
             EXPECT_EQ(Read(c.kept.exe), NewInstallerBytes());
             EXPECT_FALSE(Exists(c.kept.exe + L".new"));
             // The new version's release record is beside it, and the updated copy it started ended.
             Product entry;
             EXPECT_TRUE(ReadReleaseFile(c.kept.exe, kInstallerVersion, entry));
             EXPECT_TRUE(
                 test::WaitUntil([&] { return !IsAnythingRunningFrom(ParentFolder(c.kept.exe)); }, 20000));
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
         [](const Computer& c) { ExpectKeptIsOldOrNew(c, test::kStepNewInstaller); },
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
         {kRemovalSteps, kServiceRemovalSteps, kArchiveUninstallSteps},
         [](const Computer& c) {
             SetUpService(c);
             SetUpArchiveFolders(c);
             ASSERT_EQ(test::RunStepOperation(L"archive-1.0", c.root), 0);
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
             ExpectArchiveAsListed(c, {"1.0"});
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
             ExpectArchiveGone(c);
         }},
    };
}

// Every operation of the test.
std::vector<Operation> Operations() {
    std::vector<Operation> operations;
    for (std::vector<Operation> group :
         {ServiceOperations(), InstallerOperations(), ArchiveOperations(false), ArchiveOperations(true)}) {
        for (Operation& operation : group)
            operations.push_back(std::move(operation));
    }
    return operations;
}

void PrintTo(const Operation& operation, std::ostream* out) {
    *out << operation.name;
}

class KillAtEveryStepTest : public ::testing::TestWithParam<Operation> {
protected:
    void SetUp() override {
        NV_REQUIRE_STEP_RUNNER();
        // The archive product's packages come from the API double.
        for (const OperationSteps& table : GetParam().tables) {
            if (table.operation.starts_with("archive-"))
                NV_REQUIRE_API_DOUBLE();
        }
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, keys_.c_str()); }

    // Where the runs note the steps they reach.
    TempFolder steps_;

    // The start-with-Windows value and the installed-apps entry of this test process only.
    const std::wstring keys_ =
        L"Software\\Norvale\\InstallerTests\\kill-" + std::to_wstring(GetCurrentProcessId());
    ScopedVariable runKey_{L"NV_INSTALLER_RUN_KEY", keys_ + L"\\Run"};
    ScopedVariable uninstallKey_{L"NV_INSTALLER_UNINSTALL_KEY", keys_ + L"\\Uninstall"};
};

TEST_P(KillAtEveryStepTest, TheNextRunPutsRightWhatAKillAtAnyStepLeft) {
    const Operation& operation = GetParam();
    SCOPED_TRACE(operation.name);
    const std::wstring reached = steps_.Join(L"reached.txt");
    for (const OperationSteps& table : operation.tables) {
        for (const std::string_view step : table.steps) {
            const std::string named = NamedStep(table.operation, step);
            SCOPED_TRACE(named);
            RegDeleteTreeW(HKEY_CURRENT_USER, keys_.c_str());
            TempFolder root;
            const Computer computer(root.Path(), !operation.plain);
            operation.setUp(computer);
            if (HasFatalFailure())
                return;
            ASSERT_EQ(test::RunStepOperationInOwnProcess(InMode(operation, operation.run), root.Path(),
                                                         Utf8ToWide(named), reached),
                      kKilledAtStepExitCode)
                << "the step is reached and the process ends there";
            ExpectTheInstallerCanBeStarted(computer);
            if (operation.pinned)
                ExpectARestartRunsOnlyThePinnedVersion(computer, operation.pinned(named));
            // The next start, in a process of its own: it puts right what the kill left, then (after
            // a run that fails, where the operation has one) runs the same operation again.
            test::StepRunnerSession next(root.Path(), reached);
            const auto run = [&](const std::wstring& name) { return next.Run(InMode(operation, name)); };
            ASSERT_EQ(run(L"start"), 0u);
            operation.between(computer);
            if (operation.pinned)
                ExpectRecordedAsTheServiceRuns(computer, operation.pinned(named));
            ExpectWhatTheListShowsStarts(computer);
            if (operation.afterAFailedRun) {
                const std::wstring failing = test::FailRegisterFile(test::StepServicesFile(root.Path()));
                ASSERT_TRUE(WriteFileAtomically(failing, ""));
                ASSERT_EQ(run(operation.run), 1u) << "the registration fails";
                ASSERT_TRUE(DeleteFileW(failing.c_str()));
                operation.afterAFailedRun(computer);
                if (operation.pinned)
                    ExpectRecordedAsTheServiceRuns(computer, operation.pinned(named));
            }
            ASSERT_EQ(run(operation.run), 0u) << "the same operation again";
            ASSERT_EQ(next.End(), 0u) << "the process ends as it should";
            operation.after(computer);
            ExpectWhatTheListShowsStarts(computer);
        }
    }
    // Every step that the runs reached is one of the operation's tables, so none is left unkilled.
    std::set<std::string> known;
    for (const OperationSteps& table : operation.tables) {
        for (const std::string_view step : table.steps)
            known.insert(NamedStep(table.operation, step));
    }
    const std::string lines = Read(reached).value_or("");
    ASSERT_FALSE(lines.empty()) << "the runs noted the steps they reached";
    std::size_t start = 0;
    for (std::size_t end = lines.find('\n'); end != std::string::npos; end = lines.find('\n', start)) {
        const std::string line = lines.substr(start, end - start);
        EXPECT_TRUE(known.contains(line)) << line << " is reached but is in none of the operation's tables";
        start = end + 1;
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

std::string OperationTestName(const ::testing::TestParamInfo<Operation>& info) {
    return info.param.testName;
}

// Each group in a process of its own, side by side.
INSTANTIATE_TEST_SUITE_P(Services, KillAtEveryStepTest, ::testing::ValuesIn(ServiceOperations()),
                         OperationTestName);
INSTANTIATE_TEST_SUITE_P(Installer, KillAtEveryStepTest, ::testing::ValuesIn(InstallerOperations()),
                         OperationTestName);
INSTANTIATE_TEST_SUITE_P(Archive, KillAtEveryStepTest, ::testing::ValuesIn(ArchiveOperations(false)),
                         OperationTestName);
INSTANTIATE_TEST_SUITE_P(ArchiveNotElevated, KillAtEveryStepTest,
                         ::testing::ValuesIn(ArchiveOperations(true)), OperationTestName);

}  // namespace
}  // namespace nv
