// The operations of the kill-at-every-step test, each run against a test root laid out by
// LocationsUnderRoot, with the service manager kept in a file (FileServiceControl) so that what a
// killed process registered stays for the next one. nv-step-runner.exe runs one of them per
// process; the test runs them in its own process to lay out a computer before the step it kills.
// Windows only.
#pragma once

#include <string>

#include "foundation/locations.h"
#include "foundation/state.h"
#include "testing/test_service.h"

namespace nv::test {

// The product every service operation installs, updates and removes.
inline constexpr char kStepServiceCode[] = "brenvik.core";
inline constexpr wchar_t kStepServiceName[] = L"NorvaleStepTest";
inline constexpr char kStepServiceExe[] = "bin/core.exe";

// The archive product every archive operation installs, updates and uninstalls, its packages
// served by the API double.
inline constexpr char kStepArchiveCode[] = "nv.step";
inline constexpr char kStepArchiveExe[] = "bin/app.exe";
inline constexpr char kStepArchiveShortcut[] = "Norvale Step";

// The file that plays the service manager under the root.
std::wstring StepServicesFile(const std::wstring& root);
// The bytes of the service program of a version, of the archive product's program of a version,
// and of the two installer programs the keep operation keeps.
std::string StepServiceProgram(const std::string& version);
std::string StepArchiveProgram(const std::string& version);
inline constexpr char kStepOldInstaller[] = "the old installer";
inline constexpr char kStepNewInstaller[] = "the new installer";
// Where the keep operation finds the program it keeps (as if downloaded).
std::wstring StepDownloadedInstaller(const std::wstring& root);

// Runs one operation; 0 when it succeeded, 1 when it answered a failure, 2 for an unknown one.
//   "service-1.0", "service-2.0"  apply that version of the service product (install or update),
//                                the core's data step included
//   "service-older-1.0"          apply 1.0 with an older version allowed; the older-version
//                                question, when asked, is answered no
//   "service-remove"             remove the service product
//   "self-update"                the staged copy's swap of the kept installer, with its signed entry
//   "keep"                       keep the downloaded installer
//   "removal"                    remove everything, from the kept copy, then the finishing copy's work
//   "archive-1.0", "archive-2.0" install or update the archive product to that version
//   "archive-uninstall"          uninstall the archive product (nothing to do when nothing of it is
//                                listed: the list shows no row to uninstall then)
//   "start"                      what every start of a copy puts right first
// "plain:" before the name runs it as a copy that is not elevated; otherwise as an elevated one
// (strict mode). The records of files are written under the root, without the folder rights that
// Wine cannot give.
int RunStepOperation(const std::wstring& operation, const std::wstring& root);

// The step runner program beside the test programs; empty when the build has none.
std::wstring StepRunnerPath();
// Runs one operation of the step runner in a process of its own against `root`, ended at `killAt`
// when that names a step; the steps it reaches are added to the file `reached` when one is named.
// The process's exit code.
unsigned long RunStepOperationInOwnProcess(const std::wstring& operation, const std::wstring& root,
                                           const std::wstring& killAt = {}, const std::wstring& reached = {});

// One step runner process against `root` that runs operations one after another, each when Run asks
// for it, so that the test checks the computer in between: as a user's next start of the installer
// puts right what a kill left and then runs the operation again, in one process. The steps it
// reaches are added to the file `reached` when one is named. Nothing is killed in it.
class StepRunnerSession {
public:
    explicit StepRunnerSession(const std::wstring& root, const std::wstring& reached = {});
    ~StepRunnerSession();
    StepRunnerSession(const StepRunnerSession&) = delete;
    StepRunnerSession& operator=(const StepRunnerSession&) = delete;

    // The operation's result as RunStepOperation gives it; when the process ended instead, its exit
    // code (0xFFFFFFFF when it never started).
    unsigned long Run(const std::wstring& operation);
    // Ends the process (it ends once its input does) and gives its exit code: 0 after a whole session.
    unsigned long End();

private:
    void* process_ = nullptr;
    void* input_ = nullptr;
    void* output_ = nullptr;
};

// Whether the installer would start the installed product (as an elevated copy when `strict`):
// empty when every check before the start passed and the program is there, else the reason. Nothing
// is started.
std::string WhyItWouldNotStart(const Locations& at, const InstalledProduct& record, bool strict);

}  // namespace nv::test

// In a test: fails in CI, and skips elsewhere, when the step runner is missing or the harness does
// not hold the test-hook mutex (without it no process honours the kill hook).
#define NV_REQUIRE_STEP_RUNNER()                                                         \
    do {                                                                                 \
        if (::nv::test::StepRunnerPath().empty()) {                                      \
            if (::nv::test::RunningInCi())                                               \
                FAIL() << "nv-step-runner.exe is missing from the build tree";           \
            GTEST_SKIP() << "nv-step-runner.exe is missing";                             \
        }                                                                                \
        if (!::nv::HasTrustedTestHookMutex()) {                                          \
            if (::nv::test::RunningInCi())                                               \
                FAIL() << "the test harness holds the test-hook mutex during the tests"; \
            GTEST_SKIP() << "the test-hook mutex is not held";                           \
        }                                                                                \
    } while (false)
