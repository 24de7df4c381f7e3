// An install the user walked away from: "Leave anyway?" ends the program's wait for the
// administrator step while the elevated copy goes on and registers the service. The program's
// record of the product must not be lost with the answer: the next start finds the service
// product installed, and "Remove from this computer" then leaves no service and no folder. Under
// Wine, with the stand-in service, the package served by the API double and the real runner of
// the administrator step, whose elevated copy is a thread here that runs the job file as the copy
// would and is held before it ends.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/elevated_runner.h"
#include "admin/jobs.h"
#include "app/app_under_root_test.h"
#include "app/install_flow_win.h"
#include "app/removal_win.h"
#include "elevated/execute.h"
#include "foundation/safe_file.h"
#include "foundation/state.h"
#include "foundation/text.h"
#include "products/pending_install.h"
#include "products/service_control.h"
#include "testing/api_double.h"
#include "testing/own_product_locks.h"
#include "testing/release_signer.h"
#include "testing/scoped_variable.h"
#include "testing/temp_folder.h"
#include "testing/test_service.h"
#include "testing/zip_builder.h"

namespace nv {
namespace {

using test::ApiDouble;

constexpr char kCode[] = "norvale.test-service";
constexpr char kExe[] = "bin/nv-test-service.exe";

// The elevated copy of the administrator step, as a thread: it reads the job file it is started
// with, runs the job as the copy runs it, says so, and waits until it is let go before it answers
// and ends, so that the program can stop waiting for it first.
class ElevatedStandIn {
public:
    ElevatedStandIn(const Locations& locations, std::span<const ServiceProductEntry> table)
        : locations_(locations) {
        system_.serviceProducts = table;
        system_.locks = &test::OwnProductLocks();
        // Under Wine every folder belongs to the Linux user; the chain check has its own tests.
        system_.apply.checkFolderChain = [](const std::wstring&) { return std::string(); };
    }
    ~ElevatedStandIn() {
        LetGo();
        if (thread_ != nullptr) {
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
        }
        CloseHandle(ran_);
        CloseHandle(letGo_);
    }

    RunnerSystem Runner() {
        RunnerSystem runner;
        runner.program = L"elevated-stand-in";
        runner.elevated = false;
        runner.jobFolder = locations_.installer;
        runner.startElevated = [this](const std::wstring&, const std::wstring& arguments, std::uint32_t&) {
            const std::size_t open = arguments.find(L'"');
            jobPath_ = arguments.substr(open + 1, arguments.rfind(L'"') - open - 1);
            thread_ = CreateThread(nullptr, 0, &ElevatedStandIn::Run, this, 0, nullptr);
            HANDLE process = nullptr;
            DuplicateHandle(GetCurrentProcess(), thread_, GetCurrentProcess(), &process, 0, FALSE,
                            DUPLICATE_SAME_ACCESS);
            return static_cast<void*>(process);
        };
        return runner;
    }
    bool WaitUntilRan() const { return WaitForSingleObject(ran_, 120000) == WAIT_OBJECT_0; }
    void LetGo() { SetEvent(letGo_); }
    const Result& Answer() const { return answer_; }

private:
    static DWORD WINAPI Run(void* self) {
        auto* copy = static_cast<ElevatedStandIn*>(self);
        std::string text;
        if (ReadWholeFile(copy->jobPath_, text)) {
            const std::optional<Json> job = Json::Parse(text);
            copy->answer_ =
                ExecuteJob(job ? *job : Json(), RealServiceControl(), copy->locations_, {}, copy->system_);
        }
        SetEvent(copy->ran_);
        WaitForSingleObject(copy->letGo_, INFINITE);
        // A program that stopped waiting has deleted the result file: the answer then goes nowhere.
        WriteResultFile(ResultFilePathFor(copy->jobPath_), copy->answer_);
        return 0;
    }

    Locations locations_;
    JobSystem system_;
    std::wstring jobPath_;
    HANDLE thread_ = nullptr;
    HANDLE ran_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE letGo_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Result answer_ = Result::Failure("the job file was not read");
};

class PendingInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        NV_REQUIRE_TEST_SERVICE();
        NV_REQUIRE_API_DOUBLE();
        ASSERT_TRUE(test::PlaceAppUnderRoot(app_, root_));
        prefix_ = ApiDouble::UniquePrefix();
    }
    void TearDown() override {
        JoinAllWorkers(app_);
        if (!prefix_.empty())
            ApiDouble::Reset(prefix_);
    }

    Product Serve(const std::string& version) {
        std::string program;
        EXPECT_TRUE(ReadWholeFile(test::TestServiceProgram(), program));
        testzip::Zip package;
        package.entries = {{.name = "bin/"},
                           {.name = "bin/nv-test-service.exe", .data = program, .method = 8}};
        Product p;
        EXPECT_TRUE(test::ServePackage(prefix_ + "/" + kCode + "-" + version + ".zip", package.Build(), p));
        p.code = kCode;
        p.name = "Norvale Test Service";
        p.type = ProductType::Service;
        p.version = version;
        p.platform = "win-x64";
        p.exe = kExe;
        p.serviceName = WideToUtf8(service_);
        return SignedProduct(p);
    }
    InstallerState State() const { return LoadState(app_.locations.installer + L"\\state.json"); }
    std::wstring Folder() const { return app_.locations.ServiceFolder(kCode); }

    TempFolder root_;
    App app_;
    std::string prefix_;
    const std::wstring service_ = test::UniqueServiceName();
    test::ServiceCleanup cleanup_{service_};
    const std::string serviceUtf8_ = WideToUtf8(service_);
    // The build's table as this test's elevated copy knows it: the test product runs as its own,
    // unique service, so that tests side by side never share one.
    const ServiceProductEntry table_[1] = {{kCode, serviceUtf8_, "Norvale Test Service", kExe, ""}};
};

TEST_F(PendingInstallTest, AnInstallLeftWhileTheElevatedCopyWentOnIsFoundAndRemovedWithEverything) {
    const Product product = Serve("1.0");
    {
        ElevatedStandIn copy(app_.locations, table_);
        const RunnerSystem runner = copy.Runner();
        app_.productSystem.runElevatedJob = [&runner](const Locations& at, const Job& job) {
            return RunElevatedJobWith(at, job, runner);
        };
        ASSERT_TRUE(RunInstall(app_, product, DependencyPlan{}, false));
        ASSERT_TRUE(copy.WaitUntilRan());
        ASSERT_TRUE(copy.Answer().ok) << copy.Answer().message;
        // "Leave anyway?": the program stops waiting and closes; the elevated copy has not ended.
        JoinAllWorkers(app_);
        copy.LetGo();
    }
    ASSERT_EQ(RealServiceControl().Query(service_).state, kServiceRunning);
    ASSERT_TRUE(IsExistingFolder(Folder()));
    InstallerState state = State();
    EXPECT_EQ(state.FindProduct(kCode), nullptr) << "the answer never came";
    ASSERT_NE(state.FindPending(kCode), nullptr) << "but the install was marked as asked";

    // The next start compares the mark with the computer: the product is installed.
    EXPECT_TRUE(ReconcilePendingInstalls(app_.locations));
    state = State();
    ASSERT_NE(state.FindProduct(kCode), nullptr);
    EXPECT_EQ(state.FindProduct(kCode)->version, "1.0");
    EXPECT_EQ(state.FindProduct(kCode)->serviceName, serviceUtf8_);
    EXPECT_EQ(state.FindPending(kCode), nullptr);

    // "Remove from this computer" in the program started again, the data kept.
    App next;
    ASSERT_TRUE(test::PlaceAppUnderRoot(next, root_));
    InstallRemovalFlows(next);
    const std::wstring keys =
        L"Software\\Norvale\\InstallerTests\\pending-" + std::to_wstring(GetCurrentProcessId());
    test::ScopedVariable runKey(L"NV_INSTALLER_RUN_KEY", keys + L"\\Run");
    test::ScopedVariable uninstallKey(L"NV_INSTALLER_UNINSTALL_KEY", keys + L"\\Uninstall");
    {
        ElevatedStandIn copy(app_.locations, table_);
        copy.LetGo();
        const RunnerSystem runner = copy.Runner();
        next.productSystem.runElevatedJob = [&runner](const Locations& at, const Job& job) {
            return RunElevatedJobWith(at, job, runner);
        };
        next.screens.removalDeleteData = false;
        StartRemoval(next);
        next.busyWorker.Join();
        EXPECT_TRUE(copy.Answer().ok) << copy.Answer().message;
    }
    JoinAllWorkers(next);
    RegDeleteTreeW(HKEY_CURRENT_USER, keys.c_str());
    EXPECT_EQ(RealServiceControl().Query(service_).state, kServiceNotInstalled);
    EXPECT_FALSE(IsExistingFolder(Folder()));
    EXPECT_FALSE(IsExistingFolder(app_.locations.programFiles)) << "the Norvale folder goes with it";
    EXPECT_EQ(State().FindProduct(kCode), nullptr);
}

}  // namespace
}  // namespace nv
