// The real service manager under Wine, driven with testing/tools' stand-in service.
#include "products/service_control.h"

#include <windows.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "testing/temp_folder.h"
#include "testing/test_service.h"

namespace nv {
namespace {

// Each test has its own service name and its own folder with a copy of the service program.
// cleanup_ is declared last and so destroyed first, while the name and the folder still exist.
class ServiceControlTest : public testing::Test {
protected:
    void SetUp() override {
        NV_REQUIRE_TEST_SERVICE();
        ASSERT_TRUE(CopyFileW(test::TestServiceProgram().c_str(), temp_.Join(L"service.exe").c_str(), FALSE));
        // The service writes this text as a line into starts.txt on each start, which lets a test
        // count the starts.
        ASSERT_TRUE(temp_.WriteFile(L"version.txt", "1.0"));
    }

    ServiceDefinition Definition(const std::wstring& arguments = L"") const {
        ServiceDefinition d;
        d.name = name_;
        d.displayName = L"Norvale test service " + name_;  // display names are unique too
        d.description = L"Part of Norvale: a test.";
        // The quotes keep a path with spaces in one piece; arguments follow the closing quote.
        d.commandLine =
            L"\"" + temp_.Join(L"service.exe") + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
        return d;
    }
    // No file yet reads as an empty string, the same as no starts.
    std::string Starts() const { return temp_.ReadFile(L"starts.txt").value_or(""); }

    ServiceControl& control_ = RealServiceControl();
    TempFolder temp_;
    std::wstring name_ = test::UniqueServiceName();
    test::ServiceCleanup cleanup_{name_};
};

TEST_F(ServiceControlTest, AMissingServiceIsNotInstalledStoppedAndRemovedButNotStarted) {
    const ServiceStatus status = control_.Query(name_);
    EXPECT_EQ(status.state, kServiceNotInstalled);
    EXPECT_EQ(status.commandLine, L"");
    EXPECT_EQ(control_.Stop(name_, 1000), "");
    EXPECT_EQ(control_.Remove(name_), "");
    // Starting or changing needs a real service, while stopping and removing above are already
    // satisfied without one.
    EXPECT_EQ(control_.Start(name_, 1000), "The service cannot be opened.");
    EXPECT_EQ(control_.SetAutomaticStart(name_, true), "The service cannot be opened.");
}

// One continuous story: each step relies on the state that the step before it left behind.
TEST_F(ServiceControlTest, RegistersStartsStopsChangesListsAndRemovesAService) {
    ASSERT_EQ(control_.Register(Definition()), "");
    ServiceStatus status = control_.Query(name_);
    EXPECT_EQ(status.state, kServiceStopped);
    EXPECT_EQ(status.commandLine, Definition().commandLine);
    EXPECT_EQ(status.displayName, L"Norvale test service " + name_);
    EXPECT_EQ(status.description, L"Part of Norvale: a test.");
    // Definition does not set automaticStart, so this checks the default, and that the delayed
    // start still reads as automatic.
    EXPECT_TRUE(status.automaticStart);

    EXPECT_EQ(control_.Start(name_, 20000), "");
    EXPECT_EQ(control_.Query(name_).state, kServiceRunning);
    EXPECT_EQ(control_.Start(name_, 20000), "") << "already running counts as started";
    // One line after two successful calls: the second Start launched nothing.
    EXPECT_EQ(Starts(), "1.0\n");
    EXPECT_EQ(control_.Stop(name_, 20000), "");
    EXPECT_EQ(control_.Query(name_).state, kServiceStopped);
    EXPECT_EQ(control_.Stop(name_, 20000), "");

    // A second registration changes the service in place.
    ServiceDefinition changed = Definition(L"--slow-stop 0");
    changed.displayName = L"Changed " + name_;
    changed.automaticStart = false;
    EXPECT_EQ(control_.Register(changed), "");
    status = control_.Query(name_);
    EXPECT_EQ(status.commandLine, changed.commandLine);
    EXPECT_EQ(status.displayName, changed.displayName);
    EXPECT_FALSE(status.automaticStart) << "it starts only when asked";
    EXPECT_EQ(control_.SetAutomaticStart(name_, true), "");
    status = control_.Query(name_);
    EXPECT_TRUE(status.automaticStart);
    EXPECT_EQ(status.commandLine, changed.commandLine) << "only the start changed";

    std::vector<std::wstring> names;
    std::string error;
    EXPECT_TRUE(control_.List(names, error)) << error;
    EXPECT_NE(std::find(names.begin(), names.end(), name_), names.end());

    EXPECT_EQ(control_.Remove(name_), "");
    // The service is gone or still marked for deletion by now; Remove returns an empty string in
    // both cases.
    EXPECT_EQ(control_.Remove(name_), "");
    EXPECT_EQ(control_.Query(name_).state, kServiceNotInstalled);
}

TEST_F(ServiceControlTest, AServiceThatStopsAtOnceIsNotWaitedFor) {
    ASSERT_EQ(control_.Register(Definition(L"--stop-at-once")), "");
    // The loop sees the stopped state and returns its own message instead of using up the 20
    // seconds.
    EXPECT_EQ(control_.Start(name_, 20000),
              "The service started and stopped again at once (its own log says why).");
}

TEST_F(ServiceControlTest, DeadlinesAreReportedAndAStoppingServiceIsWaitedForAgain) {
    ASSERT_EQ(control_.Register(Definition(L"--slow-stop 3000")), "");
    // With no time allowed the state is never read, but the start has been sent; the next call
    // finds the service starting or running and waits for it.
    EXPECT_EQ(control_.Start(name_, 0), "The service did not report running in time.");
    ASSERT_EQ(control_.Start(name_, 20000), "");
    // The service takes 3000 ms to stop, while this wait gives up near 500, so the query below
    // still finds it stopping.
    EXPECT_EQ(control_.Stop(name_, 300), "The service did not stop in time.");
    EXPECT_EQ(control_.Query(name_).state, kServiceStopping);
    // No second stop control is sent to the stopping service; this call only waits for the first
    // one to finish.
    EXPECT_EQ(control_.Stop(name_, 20000), "");
    EXPECT_EQ(control_.Query(name_).state, kServiceStopped);
}

TEST(ServiceStateNameTest, NamesEveryState) {
    // The index is the state number, so the table pins the order of the states as well as their
    // names. 5 and 6 both read "other", as does -1 below.
    const char* names[] = {"not installed", "stopped", "starting", "running", "stopping", "other", "other"};
    for (int state = 0; state <= 6; ++state)
        EXPECT_EQ(ServiceStateName(state), names[state]);
    EXPECT_EQ(ServiceStateName(-1), "other");
}

}  // namespace
}  // namespace nv
