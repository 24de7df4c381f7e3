// What a kill in the middle of a service install leaves, and who puts it right: each case runs the
// install in nv-step-runner.exe, ends it at a named step as a crash would, and then goes on the way
// a user would (a retry, a start of the service, a removal of everything). The service manager is
// kept in a file (FileServiceControl), which also checks that a started service's program exists.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "admin/jobs.h"
#include "elevated/execute.h"
#include "foundation/file_handles.h"
#include "foundation/locations.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"
#include "products/service_product.h"
#include "products/step_seam.h"
#include "testing/file_service_control.h"
#include "testing/own_product_locks.h"
#include "testing/scoped_variable.h"
#include "testing/step_operations.h"
#include "testing/temp_folder.h"
#include "testing/test_program.h"
#include "testing/test_service.h"

namespace nv {
namespace {

using test::ScopedVariable;

class ServiceKillTest : public ::testing::Test {
protected:
    void SetUp() override {
        NV_REQUIRE_STEP_RUNNER();
        ASSERT_TRUE(SafeMakeFolders(at.installer));
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, keys_.c_str()); }

    // Runs one operation of the step runner in its own process, ended at `killAt` when that names a
    // step; the exit code.
    DWORD Run(const std::wstring& operation, const std::string& killAt = {}) const {
        return test::RunStepOperationInOwnProcess(operation, root.Path(), Utf8ToWide(killAt));
    }
    DWORD KillAt(const std::wstring& operation, std::string_view step) const {
        return Run(operation, NamedStep(kServiceApplySteps.operation, step));
    }
    // Runs the operation with the service manager refusing every registration.
    DWORD RunWithRegistrationFailing(const std::wstring& operation) const {
        const std::wstring failing = test::FailRegisterFile(test::StepServicesFile(root.Path()));
        EXPECT_TRUE(WriteFileAtomically(failing, ""));
        const DWORD code = Run(operation);
        EXPECT_TRUE(DeleteFileW(failing.c_str()));
        return code;
    }
    test::FileServiceControl Services() const {
        return test::FileServiceControl(test::StepServicesFile(root.Path()));
    }
    std::int32_t ServiceState() const { return Services().Query(test::kStepServiceName).state; }
    // The administrator step's jobs, with the step service as the build's table knows it.
    JobSystem StepJobs() const {
        JobSystem system;
        system.serviceProducts = stepTable_;
        system.locks = &test::OwnProductLocks();
        return system;
    }

    TempFolder root;
    const Locations at = LocationsUnderRoot(root.Path());
    const std::wstring folder = at.ServiceFolder(test::kStepServiceCode);
    const std::wstring keys_ =
        L"Software\\Norvale\\InstallerTests\\service-kill-" + std::to_wstring(GetCurrentProcessId());
    ScopedVariable runKey_{L"NV_INSTALLER_RUN_KEY", keys_ + L"\\Run"};
    ScopedVariable uninstallKey_{L"NV_INSTALLER_UNINSTALL_KEY", keys_ + L"\\Uninstall"};
    const std::string stepService_ = WideToUtf8(test::kStepServiceName);
    const ServiceProductEntry stepTable_[1] = {
        {test::kStepServiceCode, stepService_, "Norvale Core", test::kStepServiceExe, ""}};
};

// Killed after it stopped the running service, the update leaves it stopped; the retry finds it so,
// but the mark the killed run left says it ran: when the retry fails, the service runs again.
TEST_F(ServiceKillTest, ARetryThatFailsAfterAKillAtTheStopStartsTheServiceThatRanBefore) {
    ASSERT_EQ(Run(L"service-1.0"), 0u);
    ASSERT_EQ(ServiceState(), kServiceRunning);
    ASSERT_EQ(KillAt(L"service-2.0", "stopped"), kKilledAtStepExitCode);
    ASSERT_EQ(ServiceState(), kServiceStopped);
    ASSERT_EQ(Run(L"start"), 0u);

    ASSERT_EQ(RunWithRegistrationFailing(L"service-2.0"), 1u) << "the registration fails";
    EXPECT_EQ(ServiceState(), kServiceRunning) << "it ran before the killed update stopped it";
    EXPECT_EQ(ReadInstalledVersion(folder, test::kStepServiceCode), "1.0");
    EXPECT_FALSE(IsRegularFile(folder + kWasRunningSuffix)) << "the mark goes once the run is done with it";

    // A service that was stopped before an update stays stopped after a failed one.
    ASSERT_TRUE(Services().Stop(test::kStepServiceName, 1000).empty());
    ASSERT_EQ(RunWithRegistrationFailing(L"service-2.0"), 1u);
    EXPECT_EQ(ServiceState(), kServiceStopped);
}

// After a kill, going back to 1.0 is a downgrade exactly when the user side recorded 2.0: once the
// killed update had registered (and so confirmed) its new version, the older-version question
// comes first and its "no" keeps 2.0; before that 1.0 is still the installed version and goes in
// again without a question.
TEST_F(ServiceKillTest, GoingBackAfterAKillAsksTheOlderVersionQuestionWhenTheNewVersionStayed) {
    const struct {
        const char* step;
        const char* recorded;
        DWORD older;  // the exit code of the apply of 1.0 with an older version allowed
    } cases[] = {
        {"registered", "2.0", 1u},
        {"new-in-place", "1.0", 0u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        TempFolder computer;
        const Locations here = LocationsUnderRoot(computer.Path());
        const std::wstring product = here.ServiceFolder(test::kStepServiceCode);
        const auto run = [&](const std::wstring& operation, const std::string& killAt) {
            return test::RunStepOperationInOwnProcess(operation, computer.Path(), Utf8ToWide(killAt));
        };
        const auto recorded = [&] {
            const InstallerState state = LoadState(here.installer + L"\\state.json");
            const InstalledProduct* record = state.FindProduct(test::kStepServiceCode);
            return record == nullptr ? std::string() : record->version;
        };
        ASSERT_TRUE(SafeMakeFolders(here.installer));
        ASSERT_EQ(run(L"service-1.0", ""), 0u);
        ASSERT_EQ(run(L"service-2.0", NamedStep(kServiceApplySteps.operation, c.step)),
                  kKilledAtStepExitCode);
        ASSERT_EQ(run(L"start", ""), 0u);
        EXPECT_EQ(recorded(), c.recorded);

        EXPECT_EQ(run(L"service-older-1.0", ""), c.older);
        EXPECT_EQ(recorded(), ReadInstalledVersion(product, test::kStepServiceCode)) << "state.json agrees";
        EXPECT_EQ(recorded(), c.recorded) << "the question's no keeps 2.0; 1.0 went in again";
    }
}

// Killed with the installed version moved aside and the new one not yet in place, the update leaves
// the service pointing at a missing program: the installer's start of the service (the elevated
// "start" job) puts the old version back first, so the start succeeds; so does a stop, for the mark.
TEST_F(ServiceKillTest, TheStartJobPutsBackTheVersionAKillLeftAside) {
    ASSERT_EQ(Run(L"service-1.0"), 0u);
    ASSERT_EQ(KillAt(L"service-2.0", "moved-aside"), kKilledAtStepExitCode);
    ASSERT_FALSE(IsExistingFolder(folder));
    ASSERT_EQ(Run(L"start"), 0u);

    const JobSystem system = StepJobs();
    test::FileServiceControl control = Services();
    const Result started = ExecuteJob(
        MakeServiceJob("start", test::kStepServiceName, test::kStepServiceCode, ""), control, at, {}, system);
    EXPECT_TRUE(started.ok) << started.message;
    EXPECT_EQ(ServiceState(), kServiceRunning);
    EXPECT_EQ(ReadInstalledVersion(folder, test::kStepServiceCode), "1.0");
    EXPECT_FALSE(IsExistingFolder(folder + L".old"));
    EXPECT_FALSE(IsRegularFile(folder + kWasRunningSuffix)) << "the user's start replaces the mark";

    const Result stopped =
        ExecuteJob(MakeServiceJob("stop", test::kStepServiceName, "", ""), control, at, {}, system);
    EXPECT_TRUE(stopped.ok) << stopped.message;
    EXPECT_EQ(ServiceState(), kServiceStopped);
}

// Killed after the update put its new version into the folder and before it confirmed it, the update
// leaves 1.0 recorded and whole aside, and 2.0 in the folder where the service's command line
// points. A restart of the computer then starts nothing or 1.0: the service starts only when asked
// until the confirmation. The installer's start job (and its stop job) puts 1.0 back first, so the
// start runs 1.0, and from then on the service starts with Windows again, with 1.0.
TEST_F(ServiceKillTest, AfterAKillBeforeTheNewVersionWasConfirmedOnlyTheRecordedVersionRuns) {
    const struct {
        const char* step;
        const char* job;
    } cases[] = {
        {"service-apply/new-in-place", "start"},
        {"service-register/created", "start"},
        {"service-register/restart-actions-set", "start"},
        {"service-register/created", "stop"},
    };
    const JobSystem system = StepJobs();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.step) + ", then the " + c.job + " job");
        TempFolder computer;
        const Locations here = LocationsUnderRoot(computer.Path());
        const std::wstring product = here.ServiceFolder(test::kStepServiceCode);
        test::FileServiceControl control(test::StepServicesFile(computer.Path()));
        const auto run = [&](const std::wstring& operation, const std::string& killAt) {
            return test::RunStepOperationInOwnProcess(operation, computer.Path(), Utf8ToWide(killAt));
        };
        // What a restart of the computer runs: the service when it starts with Windows, else nothing.
        const auto restart = [&] {
            const ServiceStatus status = control.Query(test::kStepServiceName);
            if (status.state != kServiceStopped || !status.automaticStart ||
                !control.Start(test::kStepServiceName, 1000).empty())
                return std::string("nothing");
            std::string ran;
            ReadWholeFile(test::ServiceProgramOf(status.commandLine), ran);
            control.Stop(test::kStepServiceName, 1000);
            return ran;
        };
        ASSERT_TRUE(SafeMakeFolders(here.installer));
        ASSERT_EQ(run(L"service-1.0", ""), 0u);
        ASSERT_EQ(run(L"service-2.0", c.step), kKilledAtStepExitCode);
        ASSERT_EQ(run(L"start", ""), 0u);
        const InstallerState state = LoadState(here.installer + L"\\state.json");
        ASSERT_NE(state.FindProduct(test::kStepServiceCode), nullptr);
        ASSERT_EQ(state.FindProduct(test::kStepServiceCode)->version, "1.0");
        ASSERT_EQ(ReadInstalledVersion(product, test::kStepServiceCode), "2.0") << "the unconfirmed version";
        const std::string ran = restart();
        EXPECT_TRUE(ran == "nothing" || ran == test::StepServiceProgram("1.0")) << "a restart runs " << ran;

        const Result done =
            ExecuteJob(MakeServiceJob(c.job, test::kStepServiceName, test::kStepServiceCode, ""), control,
                       here, {}, system);
        EXPECT_TRUE(done.ok) << done.message;
        const ServiceStatus status = control.Query(test::kStepServiceName);
        EXPECT_EQ(status.state, std::string(c.job) == "start" ? kServiceRunning : kServiceStopped);
        std::string program;
        EXPECT_TRUE(ReadWholeFile(test::ServiceProgramOf(status.commandLine), program));
        EXPECT_EQ(program, test::StepServiceProgram("1.0")) << "the service's program";
        EXPECT_EQ(ReadInstalledVersion(product, test::kStepServiceCode), "1.0");
        EXPECT_FALSE(IsExistingFolder(product + L".old"));
        EXPECT_FALSE(IsRegularFile(product + kStartHeldSuffix));
        ASSERT_TRUE(control.Stop(test::kStepServiceName, 1000).empty());
        EXPECT_EQ(restart(), test::StepServiceProgram("1.0")) << "it starts with Windows again";
    }
}

// A first install killed after the service started never reaches the user side's record, only the
// pending mark the install made before it asked. The removal of everything finds the product by
// that mark and its folder in Program Files\Norvale, and leaves neither it nor its service.
TEST_F(ServiceKillTest, ARemovalAfterAFirstInstallKilledBeforeItsRecordLeavesNoServiceAndNoFolder) {
    InstalledProduct asked;
    asked.code = test::kStepServiceCode;
    asked.version = "1.0";
    asked.type = "service";
    asked.serviceName = WideToUtf8(test::kStepServiceName);
    ASSERT_TRUE(UpdateState(at.installer + L"\\state.json", [&asked](InstallerState& file) {
        file.SetPending(asked);
        return true;
    }));
    ASSERT_EQ(KillAt(L"service-1.0", "started"), kKilledAtStepExitCode);
    ASSERT_EQ(ServiceState(), kServiceRunning);
    ASSERT_EQ(LoadState(at.installer + L"\\state.json").FindProduct(test::kStepServiceCode), nullptr);
    ASSERT_EQ(Run(L"start"), 0u);
    ASSERT_EQ(Run(L"removal"), 0u);
    EXPECT_EQ(ServiceState(), kServiceNotInstalled);
    EXPECT_FALSE(IsExistingFolder(folder));
    EXPECT_FALSE(IsExistingFolder(at.programFiles)) << "the Norvale folder goes with its last product";
    EXPECT_FALSE(IsExistingFolder(at.roaming)) << "the data was deleted: nothing is left of the roaming root";
}

}  // namespace
}  // namespace nv
