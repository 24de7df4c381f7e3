// "Remove from this computer" on a computer that two Windows accounts share: Program Files\Norvale,
// the services and ProgramData\Norvale belong to the whole computer, each account's own folders to
// it alone. Under Wine, with the stand-in service registered in the real service manager and the
// real runner of the administrator step, whose elevated copy is a thread here that runs the job
// file as the copy would (an administrator's consent), or is never started (a standard user's).
// Under Wine both accounts are one Windows account: the mark's own id tells their steps apart.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "admin/elevated_runner.h"
#include "admin/jobs.h"
#include "app/install_flow_win.h"
#include "corelink/current_user.h"
#include "elevated/execute.h"
#include "foundation/file_handles.h"
#include "foundation/product.h"
#include "foundation/safe_file.h"
#include "foundation/state.h"
#include "foundation/text.h"
#include "products/pending_install.h"
#include "products/removal.h"
#include "products/service_control.h"
#include "products/service_product.h"
#include "testing/api_double.h"
#include "testing/own_product_locks.h"
#include "testing/release_signer.h"
#include "testing/service_fakes.h"
#include "testing/temp_folder.h"
#include "testing/test_service.h"
#include "testing/zip_builder.h"

namespace nv {
namespace {

constexpr char kServiceExe[] = "bin/nv-test-service.exe";
// The id of the mark B's own install carried, in the record of who asked beside B's version.
constexpr char kMarkOfB[] = "b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0";

// The administrator step as one account meets it: with `consent`, the elevated copy (a thread)
// runs each job file through ExecuteJob and answers in the result file; without, the consent
// prompt is cancelled, as a standard user who has no administrator's password does.
class AdministratorStep {
public:
    AdministratorStep(const Locations& asking, std::span<const ServiceProductEntry> table, bool consent)
        : asking_(asking), consent_(consent) {
        system_.serviceProducts = table;
        system_.locks = &test::OwnProductLocks();
        system_.apply.checkFolderChain = [](const std::wstring&) { return std::string(); };
        system_.dataAccess = &data_;
    }
    ~AdministratorStep() {
        for (HANDLE thread : threads_) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
    }
    AdministratorStep(const AdministratorStep&) = delete;
    AdministratorStep& operator=(const AdministratorStep&) = delete;

    Result Run(const Job& job) {
        asked.push_back(job.GetString("op") + " " + job.GetString("code"));
        RunnerSystem runner;
        runner.program = L"elevated-stand-in";
        runner.elevated = false;
        runner.jobFolder = asking_.installer;
        runner.startElevated = [this](const std::wstring&, const std::wstring& arguments,
                                      std::uint32_t& error) -> void* {
            if (!consent_) {
                error = ERROR_CANCELLED;
                return nullptr;
            }
            const std::size_t open = arguments.find(L'"');
            jobPath_ = arguments.substr(open + 1, arguments.rfind(L'"') - open - 1);
            HANDLE thread = CreateThread(nullptr, 0, &AdministratorStep::Copy, this, 0, nullptr);
            threads_.push_back(thread);
            HANDLE process = nullptr;
            DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &process, 0, FALSE,
                            DUPLICATE_SAME_ACCESS);
            return process;
        };
        return RunElevatedJobWith(asking_, job, runner);
    }

    std::vector<std::string> asked;  // "op code" of every job asked for

private:
    static DWORD WINAPI Copy(void* self) {
        auto* step = static_cast<AdministratorStep*>(self);
        Result answer = Result::Failure("the job file was not read");
        if (std::string text; ReadWholeFile(step->jobPath_, text)) {
            const std::optional<Json> job = Json::Parse(text);
            answer = ExecuteJob(job ? *job : Json(), RealServiceControl(), step->asking_, {}, step->system_);
        }
        WriteResultFile(ResultFilePathFor(step->jobPath_), answer);
        return 0;
    }

    Locations asking_;
    bool consent_;
    test::FakeDataAccess data_;  // the core's data is prepared as asked, with nothing to do
    JobSystem system_;
    std::wstring jobPath_;
    std::vector<HANDLE> threads_;
};

class TwoAccountsTest : public ::testing::Test {
protected:
    void SetUp() override {
        NV_REQUIRE_TEST_SERVICE();
        for (Locations* account : {&a, &b}) {
            account->programFiles = machine.programFiles;
            account->programData = machine.programData;
        }
    }

    // Account B's install of the core, as the administrator step leaves it: the version in its
    // folder in Program Files, its service registered and running the program there (under `service`),
    // its data in ProgramData, and B's own record of it.
    void InstallCoreOf(const Locations& owner, const std::wstring& service) {
        const std::wstring folder = machine.ServiceFolder(kCoreCode);
        ASSERT_TRUE(SafeMakeFolders(folder + L"\\bin"));
        ASSERT_TRUE(SafeCopyFile(test::TestServiceProgram(), Program(), true));
        ASSERT_TRUE(WriteFileAtomically(folder + L"\\" + kVersionRecordName,
                                        R"({"code":"brenvik.core","version":"3.0.0"})"));
        ASSERT_TRUE(WriteAskedRecord(folder, CurrentUserSidText(), kMarkOfB));
        RunCoreUnder(service);
        for (const wchar_t* file : {L"\\BrenvikCore\\accounts.json", L"\\Core\\core.log"}) {
            ASSERT_TRUE(SafeMakeFolders(ParentFolder(machine.programData + file)));
            ASSERT_TRUE(WriteFileAtomically(machine.programData + file, "the core's own"));
        }
        ASSERT_TRUE(SafeMakeFolders(owner.installer));
        InstallerState state;
        InstalledProduct core;
        core.code = kCoreCode;
        core.version = "3.0.0";
        core.type = "service";
        core.name = "Norvale Core";
        core.serviceName = WideToUtf8(service);
        state.products.push_back(core);
        ASSERT_TRUE(SaveState(owner.installer + L"\\state.json", state));
    }
    // The core's program in its folder, registered and running under `service`.
    void RunCoreUnder(const std::wstring& service) const {
        ServiceDefinition definition;
        definition.name = service;
        // A display name of its own too: the service manager refuses one another service has.
        definition.displayName = L"Norvale Core " + service;
        definition.commandLine = L"\"" + Program() + L"\"";
        ASSERT_EQ(RealServiceControl().Register(definition), "");
        ASSERT_EQ(RealServiceControl().Start(service, 30000), "");
    }
    // Account A's own: an archive product and its settings.
    void SetUpOwnProducts(InstallerState state = {}) {
        InstalledProduct arena;
        arena.code = "arena";
        arena.version = "2.0.0";
        arena.type = "archive";
        arena.name = "Arena";
        state.products.push_back(arena);
        ASSERT_TRUE(SafeMakeFolders(a.ProductFolder("arena")));
        ASSERT_TRUE(WriteFileAtomically(a.ProductFolder("arena") + L"\\app.exe", "program"));
        ASSERT_TRUE(SafeMakeFolders(a.installer));
        ASSERT_TRUE(WriteFileAtomically(a.installer + L"\\account.json", "A's own"));
        ASSERT_TRUE(SaveState(a.installer + L"\\state.json", state));
    }
    // A's "Remove from this computer", with its administrator callbacks as the program makes them.
    RemovalOutcome RemoveAsA(AdministratorStep& step, bool deleteData) const {
        RemovalOptions options;
        options.deleteData = deleteData;
        options.removeService = [&step](const RemovalProduct& p, bool withData) {
            return step.Run(MakeRemoveJob(p.serviceName, p.code, p.folder, true, withData));
        };
        options.deleteCoreData = [&step] {
            Job job = Json::MakeObject();
            job.Set("op", Json::FromText("delete-core-data"));
            return step.Run(job);
        };
        options.programPath = root.Join(L"Downloads\\NorvaleInstaller.exe");
        options.serviceProducts = table;
        return RunRemoval(a, options);
    }
    std::wstring Program() const { return machine.ServiceFolder(kCoreCode) + L"\\bin\\nv-test-service.exe"; }
    void ExpectTheCoreStays(const std::wstring& service) const {
        EXPECT_EQ(RealServiceControl().Query(service).state, kServiceRunning);
        EXPECT_TRUE(IsRegularFile(Program()));
        EXPECT_EQ(ReadInstalledVersion(machine.ServiceFolder(kCoreCode), kCoreCode), "3.0.0");
        ExpectTheCoreDataStays();
    }
    void ExpectTheCoreDataStays() const {
        EXPECT_TRUE(IsRegularFile(machine.programData + L"\\BrenvikCore\\accounts.json"));
        EXPECT_TRUE(IsRegularFile(machine.programData + L"\\Core\\core.log"));
    }
    // A's Install of the core 3.0.0, served by the API double, as the install task runs it.
    Result InstallCoreAsA(AdministratorStep& step, const std::string& prefix) const {
        std::string program;
        EXPECT_TRUE(ReadWholeFile(test::TestServiceProgram(), program));
        testzip::Zip package;
        package.entries = {{.name = "bin/"}, {.name = kServiceExe, .data = program, .method = 8}};
        Product core;
        EXPECT_TRUE(test::ServePackage(prefix + "/brenvik.core-3.0.0.zip", package.Build(), core));
        core.code = kCoreCode;
        core.name = "Norvale Core";
        core.type = ProductType::Service;
        core.version = "3.0.0";
        core.platform = "win-x64";
        core.exe = kServiceExe;
        core.serviceName = serviceUtf8;
        ProductWork work;
        work.locations = a;
        work.runElevatedJob = [&step](const Locations&, const Job& job) { return step.Run(job); };
        work.probe = [](const std::string&) { return ComponentStatus{true, "99.0"}; };
        return InstallWithEngine(
            work, SignedProduct(core), [](const std::string&, std::uint64_t, std::uint64_t) { return true; },
            false);
    }
    // The core 3.0.0 as the program records it, under the table's service.
    InstalledProduct CoreRecord() const {
        InstalledProduct core;
        core.code = kCoreCode;
        core.version = "3.0.0";
        core.type = "service";
        core.name = "Norvale Core";
        core.serviceName = serviceUtf8;
        return core;
    }
    InstallerState StateOfA() const { return LoadState(a.installer + L"\\state.json"); }

    TempFolder root;
    const Locations machine = LocationsUnderRoot(root.Join(L"Machine"));
    Locations a = LocationsUnderRoot(root.Join(L"A"));
    Locations b = LocationsUnderRoot(root.Join(L"B"));
    const std::wstring service = test::UniqueServiceName();
    test::ServiceCleanup cleanup{service};
    const std::string serviceUtf8 = WideToUtf8(service);
    // The build's table as this test knows it: the core runs as this test's own service, so that
    // tests side by side never share one.
    const ServiceProductEntry table[1] = {{kCoreCode, serviceUtf8, "Norvale Core", kServiceExe, ""}};
};

// B installed the core. A, whose state.json records only an archive product, removes everything,
// with and without its data, as a standard user (no consent) and as an administrator: A's own
// product goes, and B's core (its service, its folder and the data it uses) stays, never asked of
// the administrator step.
TEST_F(TwoAccountsTest, RemovalLeavesAnotherAccountsCoreItsFolderAndItsData) {
    ASSERT_NO_FATAL_FAILURE(InstallCoreOf(b, service));
    const struct {
        bool administrator;
        bool deleteData;
    } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.administrator ? "an administrator" : "a standard user") +
                     (c.deleteData ? ", deleting the data" : ", keeping the data"));
        ASSERT_NO_FATAL_FAILURE(SetUpOwnProducts());
        AdministratorStep step(a, table, c.administrator);
        const RemovalOutcome outcome = RemoveAsA(step, c.deleteData);
        ASSERT_TRUE(outcome.ok) << outcome.message;
        EXPECT_EQ(outcome.lines.front(), "Arena 2.0.0: removed, with its shortcuts.");
        EXPECT_TRUE(step.asked.empty()) << step.asked.front();
        EXPECT_FALSE(IsExistingFolder(a.ProductFolder("arena")));
        EXPECT_EQ(IsExistingFolder(a.installer), !c.deleteData);
        ExpectTheCoreStays(service);
        ASSERT_NE(LoadState(b.installer + L"\\state.json").FindProduct(kCoreCode), nullptr);
    }
}

// B installed the core 3.0.0. A, a standard user with one archive product, presses Install on the
// core and the consent prompt is cancelled: the mark goes at once. A mark the answer never came for
// (the step's wait ended) is settled by the disk, where B's step, not A's, put the version. Either
// way A's next start records no core, A's removal as a standard user finishes without asking for
// consent, and as an administrator deleting the data it leaves B's core and B's data.
TEST_F(TwoAccountsTest, AnInstallOfAnotherAccountsCoreThatNeverRanHereIsNeverThisAccounts) {
    NV_REQUIRE_API_DOUBLE();
    ASSERT_NO_FATAL_FAILURE(InstallCoreOf(b, service));
    const std::string prefix = test::ApiDouble::UniquePrefix();
    for (const bool cancelled : {true, false}) {
        SCOPED_TRACE(cancelled ? "the consent prompt cancelled" : "the answer lost");
        ASSERT_NO_FATAL_FAILURE(SetUpOwnProducts());
        if (cancelled) {
            AdministratorStep noConsent(a, table, false);
            const Result install = InstallCoreAsA(noConsent, prefix);
            EXPECT_EQ(install.message, "Cancelled: administrator permission was not given.");
            EXPECT_EQ(noConsent.asked, std::vector<std::string>{"apply brenvik.core"});
            EXPECT_EQ(StateOfA().FindPending(kCoreCode), nullptr) << "the step never ran: the mark goes";
        } else {
            InstallerState state = StateOfA();
            InstalledProduct mark = CoreRecord();
            mark.pendingId = "a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0";
            state.SetPending(mark);
            ASSERT_TRUE(SaveState(a.installer + L"\\state.json", state));
        }

        // A's next start settles what is pending.
        ReconcilePendingInstalls(a);
        EXPECT_EQ(StateOfA().FindProduct(kCoreCode), nullptr);
        EXPECT_EQ(StateOfA().FindPending(kCoreCode), nullptr);

        AdministratorStep standard(a, table, false);
        RemovalOutcome outcome = RemoveAsA(standard, false);
        ASSERT_TRUE(outcome.ok) << outcome.message;
        EXPECT_TRUE(standard.asked.empty()) << standard.asked.front();
        EXPECT_FALSE(IsExistingFolder(a.ProductFolder("arena")));
        ExpectTheCoreStays(service);

        ASSERT_NO_FATAL_FAILURE(SetUpOwnProducts());
        AdministratorStep administrator(a, table, true);
        outcome = RemoveAsA(administrator, true);
        ASSERT_TRUE(outcome.ok) << outcome.message;
        EXPECT_TRUE(administrator.asked.empty()) << administrator.asked.front();
        ExpectTheCoreStays(service);
        EXPECT_EQ(ReadAskedRecord(machine.ServiceFolder(kCoreCode)).pendingId, kMarkOfB);
        ASSERT_NE(LoadState(b.installer + L"\\state.json").FindProduct(kCoreCode), nullptr);
    }

    // With an administrator's consent, Install of the core that is there at the same version goes
    // ahead as before: the apply's answer records it, and the version now names A's own mark.
    ASSERT_NO_FATAL_FAILURE(SetUpOwnProducts());
    AdministratorStep administrator(a, table, true);
    const Result install = InstallCoreAsA(administrator, prefix);
    ASSERT_TRUE(install.ok) << install.message;
    ASSERT_NE(StateOfA().FindProduct(kCoreCode), nullptr);
    EXPECT_EQ(StateOfA().FindProduct(kCoreCode)->version, "3.0.0");
    EXPECT_EQ(StateOfA().FindPending(kCoreCode), nullptr);
    const AskedRecord asked = ReadAskedRecord(machine.ServiceFolder(kCoreCode));
    EXPECT_EQ(asked.sid, CurrentUserSidText());
    EXPECT_NE(asked.pendingId, kMarkOfB);
    EXPECT_TRUE(IsPendingIdForm(asked.pendingId) && !asked.pendingId.empty()) << asked.pendingId;
    test::ApiDouble::Reset(prefix);
}

// B removed its core and kept its data (the default). A, whose state.json records no core, removes
// everything deleting its data, as a standard user and as an administrator: the core's data is not
// A's to delete, so it stays, the removal says so and finishes without asking for consent.
TEST_F(TwoAccountsTest, TheCoreDataAnotherAccountKeptStaysWhenThisAccountDeletesItsData) {
    ASSERT_NO_FATAL_FAILURE(InstallCoreOf(b, service));
    test::DeleteServiceNow(service);
    ASSERT_TRUE(SafeRemoveTree(machine.ServiceFolder(kCoreCode)));
    for (const bool administrator : {false, true}) {
        SCOPED_TRACE(administrator ? "an administrator" : "a standard user");
        ASSERT_NO_FATAL_FAILURE(SetUpOwnProducts());
        AdministratorStep step(a, table, administrator);
        const RemovalOutcome outcome = RemoveAsA(step, true);
        ASSERT_TRUE(outcome.ok) << outcome.message;
        EXPECT_TRUE(step.asked.empty()) << step.asked.front();
        EXPECT_NE(std::find(outcome.lines.begin(), outcome.lines.end(), std::string(kCoreDataStaysText)),
                  outcome.lines.end())
            << JoinEnglish(outcome.lines);
        EXPECT_FALSE(IsExistingFolder(a.ProductFolder("arena")));
        EXPECT_FALSE(IsExistingFolder(a.installer));
        ExpectTheCoreDataStays();
    }
}

// A's own unfinished install of the core (pending in state.json, the answer never came) whose
// folder's program another of the maker's services runs: the administrator step removes the core
// only under the table's name, so A's removal says what stays and goes on, instead of asking for
// a job the administrator step refuses on every try. Once the table's service is the one that
// runs it, the removal takes it, service and folder.
TEST_F(TwoAccountsTest, APendingCoreRunByAnotherServiceNameStaysAndTheRemovalGoesOn) {
    const std::wstring other = test::UniqueServiceName();
    test::ServiceCleanup otherCleanup(other);
    ASSERT_NO_FATAL_FAILURE(InstallCoreOf(b, other));
    InstallerState state;
    state.SetPending(CoreRecord());
    ASSERT_NO_FATAL_FAILURE(SetUpOwnProducts(state));

    AdministratorStep step(a, table, true);
    RemovalOutcome outcome = RemoveAsA(step, false);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    const std::string stays = "Norvale Core 3.0.0 is not removed: the service " + WideToUtf8(other) +
                              " runs its program in " + WideToUtf8(machine.ServiceFolder(kCoreCode)) +
                              ", and this installer did not register that service. Both stay.";
    EXPECT_NE(std::find(outcome.lines.begin(), outcome.lines.end(), stays), outcome.lines.end())
        << JoinEnglish(outcome.lines);
    EXPECT_TRUE(step.asked.empty()) << step.asked.front();
    EXPECT_FALSE(IsExistingFolder(a.ProductFolder("arena")));
    ExpectTheCoreStays(other);

    // The table's own service runs it now: A's pending install goes, and nothing of it is left.
    test::DeleteServiceNow(other);
    RunCoreUnder(service);
    outcome = RemoveAsA(step, false);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(step.asked, std::vector<std::string>{"remove brenvik.core"});
    EXPECT_EQ(RealServiceControl().Query(service).state, kServiceNotInstalled);
    EXPECT_FALSE(IsExistingFolder(machine.ServiceFolder(kCoreCode)));
    EXPECT_EQ(LoadState(a.installer + L"\\state.json").FindPending(kCoreCode), nullptr);
}

}  // namespace
}  // namespace nv
