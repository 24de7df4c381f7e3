// "Remove from this computer" on a computer that two Windows accounts share: Program Files\Norvale,
// the services and ProgramData\Norvale belong to the whole computer, each account's own folders to
// it alone. Under Wine, with the stand-in service registered in the real service manager and the
// real runner of the administrator step, whose elevated copy is a thread here that runs the job
// file as the copy would (an administrator's consent), or is never started (a standard user's).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "admin/elevated_runner.h"
#include "admin/jobs.h"
#include "elevated/execute.h"
#include "foundation/file_handles.h"
#include "foundation/product.h"
#include "foundation/safe_file.h"
#include "foundation/state.h"
#include "foundation/text.h"
#include "products/removal.h"
#include "products/service_control.h"
#include "products/service_product.h"
#include "testing/own_product_locks.h"
#include "testing/temp_folder.h"
#include "testing/test_service.h"

namespace nv {
namespace {

constexpr char kServiceExe[] = "bin/nv-test-service.exe";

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
        EXPECT_TRUE(IsRegularFile(machine.programData + L"\\BrenvikCore\\accounts.json"));
        EXPECT_TRUE(IsRegularFile(machine.programData + L"\\Core\\core.log"));
    }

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

// A's own unfinished install of the core (pending in state.json, the answer never came) whose
// folder's program another of the maker's services runs: the administrator step removes the core
// only under the table's name, so A's removal says what stays and goes on, instead of asking for
// a job the administrator step refuses on every try. Once the table's service is the one that
// runs it, the removal takes it, service and folder.
TEST_F(TwoAccountsTest, APendingCoreRunByAnotherServiceNameStaysAndTheRemovalGoesOn) {
    const std::wstring other = test::UniqueServiceName();
    test::ServiceCleanup otherCleanup(other);
    ASSERT_NO_FATAL_FAILURE(InstallCoreOf(b, other));
    InstalledProduct asked;
    asked.code = kCoreCode;
    asked.version = "3.0.0";
    asked.type = "service";
    asked.name = "Norvale Core";
    asked.serviceName = serviceUtf8;
    InstallerState state;
    state.SetPending(asked);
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
