#include "elevated/elevated_copy.h"

#include <windows.h>

#include <optional>
#include <utility>

#include "admin/admin_paths.h"
#include "admin/asking_account.h"
#include "foundation/file_handles.h"
#include "foundation/file_rules.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "products/service_control.h"

namespace nv {

Result AddActivationChoice(const Job& job, Result result, ServiceControl& control,
                           const ChooseFunction& choose) {
    if (!result.ok || !choose || !JobMayChooseActivation(job))
        return result;
    const bool chooseJob = job.GetString("op") == "choose-activation";
    if (!chooseJob && control.Query(Utf8ToWide(job.GetString("name"))).state != kServiceRunning)
        return result;
    const ChooseResult chosen = choose(JobEmail(job));
    result.activation = HookWord(chosen.status, "chosen");
    std::string text;
    switch (chosen.status) {
        case 0:
            if (chooseJob)
                text = "The core does not wait for an activation password to be chosen.";
            break;
        case 1:
            text = "The activation password is chosen: the core is activated.";
            break;
        case 2:
            text = "The activation password was not chosen: the core stays locked until it is.";
            break;
        case 3:
            text = "The activation password could not be chosen: " + chosen.message;
            break;
        default:
            break;
    }
    if (chooseJob) {
        result.ok = chosen.status == 0 || chosen.status == 1;
        result.message = text;
    } else if (!text.empty()) {
        result.message = result.message.empty() ? text : result.message + " " + text;
    }
    return result;
}

Result RunJobHere(const Locations& locations, const Job& job) {
    // A downgrade reaches its question only with "older", which never runs here.
    Result result = ExecuteJob(job, RealServiceControl(), locations, OlderFunction());
    return AnswerStatementJob(job, std::move(result), RequestCoreStatement,
                              StatementDoorStep(locations, std::string()));
}

Result RunElevatedJob(const Locations& locations, const Job& job) {
    RunnerSystem system;
    system.runHere = RunJobHere;
    return RunElevatedJobWith(locations, job, system);
}

int ExecuteJobFile(const std::wstring& jobPath, const JobHooks& hooks) {
    return ExecuteJobFileWith(jobPath, hooks, JobSystem{});
}

int ExecuteJobFileWith(const std::wstring& jobPath, const JobHooks& hooks, const JobSystem& system) {
    // No environment override is honoured by the job runner.
    TurnTestHooksOff();
    Locations locations = ResolveLocations(true);
    if (!locations.installer.empty())
        SetLogTarget(locations.installer + L"\\installer.log", true);
    // Before anything is opened: only a job file the runner of the account that asked wrote into its
    // own job folder. Any other path (a share on another computer, a file anywhere) is neither read
    // nor answered beside, since both would open it.
    std::string failure;
    const std::optional<AskingAccount> asking =
        system.askingAccount ? system.askingAccount(failure) : AccountThatStartedThisProcess(failure);
    if (!failure.empty()) {
        LogLine("administrator step: " + failure);
        return 1;
    }
    if (!asking || !IsJobFileIn(jobPath, asking->jobFolder)) {
        LogLine("administrator step: the job could not be read: " + WideToUtf8(jobPath) +
                " is not a job file in the installer folder of the account that asked");
        return 1;
    }
    const std::wstring resultPath = ResultFilePathFor(jobPath);
    std::string text;
    OwnedFileHandle file =
        OpenCheckedNoFollow(jobPath, GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, PathKind::File);
    if (!file.Valid() || !ReadOpenFileWithin(file.Get(), kMaxJobFileBytes, text))
        return WriteResultFile(resultPath, Result::Failure("The job could not be read."));
    std::optional<Json> job = Json::Parse(text);
    if (!job || !job->IsObject())
        return WriteResultFile(resultPath, Result::Failure("The job is not valid."));

    const std::string owner = system.ownerOf ? system.ownerOf(file.Get()) : FileOwnerSidText(file.Get());
    file.Reset();
    if (!JobFileOwnerAccepted(owner, asking->sid)) {
        LogLine("administrator step: a job file owned by " +
                (owner.empty() ? std::string("nobody known") : owner) + " was refused");
        return WriteResultFile(
            resultPath, Result::Failure("Refused: the job file was not written by the Windows account that "
                                        "asked for it. Nothing was changed."));
    }

    // What the job installs was downloaded by the account that asked, into its own folder, which is
    // not this copy's when an administrator of another account gave the consent.
    JobSystem jobSystem = system;
    jobSystem.apply.asking = asking;
    if (!jobSystem.apply.ownerOf)
        jobSystem.apply.ownerOf = system.ownerOf;
    ServiceControl& control = RealServiceControl();
    Result result = ExecuteJob(*job, control, locations, hooks.older, jobSystem);
    const std::string op = job->GetString("op");
    if (op == "move-keys-to-chip")
        return WriteResultFile(resultPath, AddKeysMove(*job, std::move(result), hooks.keys));
    // A statement's offline-door pairing is kept only for the user who asked, in their own folder.
    const JobStatementSigner signer = hooks.statement ? hooks.statement : RequestCoreStatement;
    const DoorStep door = hooks.doorStep
                              ? hooks.doorStep(locations, CheckJobPerson(*job, jobPath, locations))
                              : StatementDoorStep(locations, CheckJobPerson(*job, jobPath, locations));
    if (op == "core-statement")
        return WriteResultFile(resultPath, AnswerStatementJob(*job, std::move(result), signer, door));
    result = AddActivationChoice(*job, std::move(result), control, hooks.choose);
    result = AddStatementAfterCoreJob(*job, std::move(result), control, signer, door);
    return WriteResultFile(resultPath, result);
}

}  // namespace nv
