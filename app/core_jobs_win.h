// This computer's core as the window's workers reach it: the channel options and system parts of
// a core worker, the rule that repeats a job while the core is starting, the runner of the
// administrator-step jobs that install or start the core, and the core's status read with its
// completion on the window thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/app_win.h"
#include "corelink/core_attach.h"

namespace nv {

// What one core worker copies from the application: the channel options with the command
// time-out of its job (120000 status and activation, 60000 naming, 30000 data door) and the
// system parts (real unless a test set App::coreLink).
struct CoreJobContext {
    ChannelOptions options;
    CoreJobEnvironment environment;
};
CoreJobContext CoreJobContextFor(const App& app, std::uint32_t commandTimeoutMs);

// The command time-out of the status read and the activation commands.
inline constexpr std::uint32_t kCoreCommandTimeoutMs = 120000;

// How long a worker keeps trying while the core is not running yet.
inline constexpr std::uint32_t kCoreStartWaitMs = 30000;

// Runs `attempt` once, then again every 1000 ms (the environment's sleep) while `again(result)`
// holds and fewer than `waitMs` have passed on the environment's clock; 0 means one attempt. The
// clock is noted before the first attempt, or after it when `clockAfterFirst` is set. Gives the
// last attempt's result.
template <class Attempt, class Again>
auto RepeatWhileCoreStarts(const CoreJobEnvironment& environment, std::uint32_t waitMs, bool clockAfterFirst,
                           Attempt&& attempt, Again&& again) {
    std::uint64_t since = environment.nowMs();
    auto result = attempt();
    if (clockAfterFirst) {
        since = environment.nowMs();
    }
    while (again(result) && environment.nowMs() - since < waitMs) {
        environment.sleepMs(kRetryEveryMs);
        result = attempt();
    }
    return result;
}

// True for the admissions worth another try while the core starts: not running, or the channel
// failed.
inline bool CoreNotReachedYet(const CoreAdmission& admission) {
    return admission.code == kAdmissionNotRunning || admission.code == kAdmissionChannelFailure;
}

// The state of the Windows service named (the real service manager unless a test set one).
std::int32_t CoreServiceState(const App& app, const std::wstring& service);

// The runner of every administrator-step job that installs or starts the core: a copy of what it
// needs from the application, so that it can be called on any worker thread any number of times.
// Window thread only.
using CoreJobFunction = std::function<Result(const Job& job)>;
CoreJobFunction CoreJobRunner(App& app);

// Reads the running core's status on the core status worker (WM_APP+7). With `wait` the worker
// keeps trying for 30 s while the core is not reachable yet. A read asked for while one runs is
// merged into one further read. Window thread only.
void StartCoreStatus(App& app, bool wait);

// The status worker's record.
struct CoreStatusRequest {
    PostedResults* results = nullptr;
    HWND window = nullptr;
    std::string eMail;
    bool wait = false;
    CoreJobContext context;
};
// The thread body: the admission, queued as WM_APP+7.
void CoreStatusWorker(const CoreStatusRequest& request);

// The completion of WM_APP+7: keeps the status, refreshes the rows, opens the activation dialog of
// a locked core after an install or start, runs a pending sign-in decision and a merged read.
void FinishCoreStatus(App& app, const CoreAdmission& admission);

// Installs the openActivation and submitActivation flows.
void InstallCoreFlows(App& app);

}  // namespace nv
