// The operations of the kill-at-every-step test, each run against a test root laid out by
// LocationsUnderRoot, with the service manager kept in a file (FileServiceControl) so that what a
// killed process registered stays for the next one. nv-step-runner.exe runs one of them per
// process; the test runs them in its own process to lay out a computer before the step it kills.
// Windows only.
#pragma once

#include <string>

namespace nv::test {

// The product every service operation installs, updates and removes.
inline constexpr char kStepServiceCode[] = "brenvik.core";
inline constexpr wchar_t kStepServiceName[] = L"NorvaleStepTest";
inline constexpr char kStepServiceExe[] = "bin/core.exe";

// The file that plays the service manager under the root.
std::wstring StepServicesFile(const std::wstring& root);
// The bytes of the service program of a version, and of the two installer programs.
std::string StepServiceProgram(const std::string& version);
inline constexpr char kStepOldInstaller[] = "the old installer";
inline constexpr char kStepNewInstaller[] = "the new installer";
// Where the keep operation finds the program it keeps (as if downloaded).
std::wstring StepDownloadedInstaller(const std::wstring& root);

// Runs one operation; 0 when it succeeded, 1 when it answered a failure, 2 for an unknown one.
//   "service-1.0", "service-2.0"  apply that version of the service product (install or update)
//   "service-remove"             remove the service product
//   "self-update"                the staged copy's swap of the kept installer
//   "keep"                       keep the downloaded installer
//   "removal"                    remove everything, from the kept copy, then the finishing copy's work
//   "start"                      what every start of a copy puts right first
int RunStepOperation(const std::wstring& operation, const std::wstring& root);

}  // namespace nv::test
