#pragma once
// What the elevated copy does with a job: the "--job" mode reads the job file the runner wrote,
// executes the job (execute.h) and its hooks in this copy's own windows, and answers in the result
// file; and the program's runner, which executes a job that needs no window here when the program
// already runs as administrator.

#include <cstdint>
#include <functional>
#include <string>

#include "admin/elevated_runner.h"
#include "admin/jobs.h"
#include "corelink/activation.h"
#include "elevated/apply.h"
#include "elevated/core_statements.h"
#include "elevated/execute.h"
#include "foundation/locations.h"
#include "foundation/result.h"

namespace nv {

class ServiceControl;

// Chooses the core's activation password, or moves its keys to the chip, in this copy's own window;
// given the job's e-mail.
using ChooseFunction = std::function<ChooseResult(const std::string& eMail)>;
using KeysFunction = std::function<KeysMoveResult(const std::string& eMail)>;

// What the "--job" mode hands the job runner. An empty function leaves its hook out.
struct JobHooks {
    ChooseFunction choose;
    KeysFunction keys;
    OlderFunction older;
    // The core's registration statement (eMail, nonce); empty: RequestCoreStatement.
    JobStatementSigner statement;
    // The door step that keeps a statement's offline-door pairing in these folders, or says why it
    // was not kept (the reason, when not empty); empty: StatementDoorStep.
    std::function<DoorStep(const Locations& locations, const std::string& reason)> doorStep;
};

// The program's runner: RunElevatedJobWith with this process's own system, a job that needs no
// window running here (RunJobHere) when the program already runs as administrator.
Result RunElevatedJob(const Locations& locations, const Job& job);
// Runs the job in this already elevated process, with the statement a statement job asks for.
Result RunJobHere(const Locations& locations, const Job& job);

// The hooks after ExecuteJob: the activation password is chosen, or the keys are moved, in this
// copy's window.
Result AddActivationChoice(const Job& job, Result result, ServiceControl& control,
                           const ChooseFunction& choose);
Result AddKeysMove(const Job& job, Result result, const KeysFunction& keys);
// The word a hook's answer leaves in the result's "activation": `done` for 1, "cancelled" for 2,
// "refused" for 3, else "none".
std::string HookWord(std::int32_t status, const char* done);

// The whole "--job" mode: reads the job file, runs the job and its hooks with the test hooks off,
// and writes the result file. 0 when the written result is ok, else 1.
int ExecuteJobFile(const std::wstring& jobPath, const JobHooks& hooks);
// The same with the system parts given (the stand-in runner of the tests under Wine).
int ExecuteJobFileWith(const std::wstring& jobPath, const JobHooks& hooks, const JobSystem& system);

}  // namespace nv
