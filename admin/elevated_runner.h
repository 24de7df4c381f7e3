#pragma once
// The runner that gives a job administrator rights. Already elevated and with nothing to ask, the
// job runs in this process (through the caller's RunnerSystem::runHere); otherwise it goes into a
// job file in the installer folder, held against writers, an elevated copy of the program runs it
// ("--job", ExecuteJobFile in elevated/elevated_copy.h) and answers in a result file beside it. The
// elevated copy takes a job file only from the job folder of the account that asked (the installer
// folder of the account whose process started the copy), only through a checked handle, within a
// size cap, and only when that account or the administrators own it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "admin/jobs.h"
#include "foundation/locations.h"
#include "foundation/result.h"

namespace nv {

// The longest the runner waits for the elevated copy; then it answers without it.
inline constexpr std::uint32_t kElevatedStepWaitMs = 1800000;
// The largest job file the elevated copy reads, and the largest result file the runner reads.
inline constexpr std::size_t kMaxJobFileBytes = 64 * 1024;

// The parts of the runner that tests replace. Every empty member means the real one.
struct RunnerSystem {
    std::wstring program;          // the program to start with "--job"; empty: this program's own file
    std::optional<bool> elevated;  // empty: the process token's answer
    // Starts the program elevated with the arguments and gives its process handle, or null with the
    // Windows error. Empty: ShellExecuteEx with "runas". Called on a thread of its own that nobody
    // joins, since the consent prompt waits for the user: closing the program does not wait for it.
    std::function<void*(const std::wstring& program, const std::wstring& arguments, std::uint32_t& error)>
        startElevated;
    std::uint32_t answerWaitMs = kElevatedStepWaitMs;
    // Where the job file goes. Empty: this account's own installer folder (ThisAccount), which the
    // elevated copy, honouring no test root, takes jobs from.
    std::wstring jobFolder;
    // Runs the job in this process when it is already elevated and has nothing to ask. Empty: the job
    // goes to an elevated copy like any other.
    std::function<Result(const Locations& locations, const Job& job)> runHere;
};

// Runs the job with administrator rights and gives its answer. Blocks the calling worker until the
// elevated copy has ended, for at most 30 minutes; a copy that has not answered by then, or by the
// time the program closes, gets "The elevated step ended without an answer." The job file and the
// result file are gone when it returns. The program's runner is RunElevatedJob (elevated_copy.h).
Result RunElevatedJobWith(const Locations& locations, const Job& job, const RunnerSystem& system);
// While set, every wait for an elevated copy or for a consent prompt ends at once (the program is
// closing and its workers are being joined); cleared, waits run their full time again.
void StopElevatedWaits(bool stop);

// "choose-activation", or an apply or start of the core: the jobs after which the core may wait for
// its activation password.
bool JobMayChooseActivation(const Job& job);
// The job may show a window in the elevated copy: it may choose the activation password, moves the
// core's keys, or may ask before an older version goes in.
bool JobNeedsWindow(const Job& job);

// The job file lies directly in the job folder under the name the runner gives it ("job-", 32
// hexadecimal digits, ".json"), and both are local drive paths of the plain form (a letter, a colon,
// a backslash) with no "." or ".." part and no stream: never a network share or a device path, so
// that the elevated copy neither reaches out to another computer nor writes a result anywhere else.
bool IsJobFileIn(std::wstring_view jobPath, std::wstring_view jobFolder);

// A job file is trusted only when the asking account (the account of the process that started the
// elevated copy) owns it, or when the administrators or the system own it (an elevated installer
// wrote it): nobody else can have put it there.
bool JobFileOwnerAccepted(std::string_view ownerSid, std::string_view askingSid);

}  // namespace nv
