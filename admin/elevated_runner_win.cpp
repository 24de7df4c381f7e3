#include "admin/elevated_runner.h"

#include <windows.h>
#include <aclapi.h>
#include <objbase.h>
#include <sddl.h>
#include <shellapi.h>

#include <utility>

#include "admin/asking_account.h"
#include "admin/release_file.h"
#include "admin/signed_start.h"
#include "foundation/file_handles.h"
#include "foundation/file_rules.h"
#include "foundation/locations.h"
#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"
#include "products/service_control.h"

namespace nv {

namespace {

// Opens an existing file without following links and checks the handle as the strict file layer
// does (not a link, no link on the way, one name, a file); invalid on any refusal.
OwnedFileHandle OpenChecked(const std::wstring& path, DWORD access, DWORD share) {
    OwnedFileHandle file(OpenNoFollow(path, access, share, OPEN_EXISTING, false));
    if (file.Valid() && !CheckOpenedHandle(file.Get(), path, PathKind::File))
        file.Reset();
    return file;
}

// The owner of the open file as a SID text; empty when it cannot be read.
std::string OwnerSidText(HANDLE file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return {};
    std::string text;
    wchar_t* sid = nullptr;
    if (owner != nullptr && ConvertSidToStringSidW(owner, &sid)) {
        text = WideToUtf8(sid);
        LocalFree(sid);
    }
    LocalFree(descriptor);
    return text;
}

// The unelevated side's own open: it gains no rights by what it reads, so links are its user's
// business (a folder redirected through a junction must keep working).
OwnedFileHandle OpenForReading(const std::wstring& path) {
    return OwnedFileHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::optional<Result> ReadAnswer(const std::wstring& resultPath) {
    OwnedFileHandle file = OpenForReading(resultPath);
    std::string text;
    if (!file.Valid() || !ReadOpenFileWithin(file.Get(), kMaxJobFileBytes, text))
        return std::nullopt;
    std::optional<Json> json = Json::Parse(text);
    if (!json || !json->IsObject())
        return std::nullopt;
    return ResultFromJson(*json);
}

std::string ChooseWord(std::int32_t status) {
    switch (status) {
        case 1:
            return "chosen";
        case 2:
            return "cancelled";
        case 3:
            return "refused";
        default:
            return "none";
    }
}

// Set while the program closes: every runner's wait for an elevated copy ends at once.
HANDLE ElevatedWaitStop() {
    static const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return stop;
}

void DeleteJobFiles(const std::wstring& jobPath) {
    SafeDeleteFile(jobPath);
    SafeDeleteFile(ResultFilePathFor(jobPath));
}

// ShellExecuteEx with "runas": Windows asks for consent and starts the copy elevated.
void* StartWithConsent(const std::wstring& program, const std::wstring& arguments, std::uint32_t& error) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = program.c_str();
    info.lpParameters = arguments.c_str();
    info.nShow = SW_HIDE;
    const bool started = ShellExecuteExW(&info);
    error = started ? 0 : GetLastError();
    if (SUCCEEDED(com))
        CoUninitialize();
    if (started && info.hProcess == nullptr)
        error = ERROR_INVALID_HANDLE;  // started by a route that gives no process to wait for
    return started ? info.hProcess : nullptr;
}

}  // namespace

Result AddActivationChoice(const Job& job, Result result, ServiceControl& control,
                           const ChooseFunction& choose) {
    if (!result.ok || !choose || !JobMayChooseActivation(job))
        return result;
    const bool chooseJob = job.GetString("op") == "choose-activation";
    if (!chooseJob && control.Query(Utf8ToWide(job.GetString("name"))).state != kServiceRunning)
        return result;
    const ChooseResult chosen = choose(JobEmail(job));
    result.activation = ChooseWord(chosen.status);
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

void StopElevatedWaits(bool stop) {
    if (HANDLE event = ElevatedWaitStop(); event != nullptr)
        stop ? SetEvent(event) : ResetEvent(event);
}

Result RunElevatedJob(const Locations& locations, const Job& job) {
    return RunElevatedJobWith(locations, job, RunnerSystem{});
}

Result RunElevatedJobWith(const Locations& locations, const Job& job, const RunnerSystem& system) {
    const bool elevated = system.elevated.has_value() ? *system.elevated : IsElevated();
    if (elevated && !JobNeedsWindow(job)) {
        // A downgrade reaches its question only with "older", which never runs here.
        Result result = ExecuteJob(job, RealServiceControl(), locations, OlderFunction());
        return AnswerStatementJob(job, std::move(result), RequestCoreStatement,
                                  StatementDoorStep(locations, std::string()));
    }

    const Result notWritten = Result::Failure("The job could not be written.");
    Locations jobLocations = locations;
    if (!system.jobFolder.empty()) {
        jobLocations.installer = system.jobFolder;
    } else {
        const std::optional<AskingAccount> own = ThisAccount();
        jobLocations.installer = own ? own->jobFolder : std::wstring();
    }
    if (jobLocations.installer.empty() || !SafeMakeFolders(jobLocations.installer))
        return notWritten;
    const std::wstring jobPath = NewJobFilePath(jobLocations);
    if (jobPath.empty())
        return notWritten;
    if (!WriteJobFile(jobLocations, jobPath, job)) {
        DeleteJobFiles(jobPath);
        return notWritten;
    }
    // Held with read sharing only until the elevated copy has ended, so that nothing rewrites the job
    // after consent was given; and what is held must be what was written, so a swap between the
    // write and the hold is caught before anyone consents.
    OwnedFileHandle held = OpenForReading(jobPath);
    std::string heldText;
    if (!held.Valid() || !ReadOpenFileWithin(held.Get(), kMaxJobFileBytes, heldText) ||
        heldText != JobFileText(job)) {
        LogLine("administrator step: the job file was not the one written, so it was not run");
        held.Reset();
        DeleteJobFiles(jobPath);
        return notWritten;
    }

    const std::wstring program = system.program.empty() ? OwnProgramPath() : system.program;
    const std::wstring arguments = L"--job \"" + jobPath + L"\"";
    HANDLE process = nullptr;
    if (elevated) {
        StartOptions options;
        options.show = SW_HIDE;
        options.wantHandle = true;
        StartResult started = StartInstallerCopy(program, arguments, OwnSignedEntry(), options);
        if (!started.started) {
            held.Reset();
            DeleteJobFiles(jobPath);
            return Result::Failure("The administrator step was not started. " + started.message);
        }
        process = started.process;
    } else {
        std::uint32_t error = 0;
        process = static_cast<HANDLE>(system.startElevated ? system.startElevated(program, arguments, error)
                                                           : StartWithConsent(program, arguments, error));
        if (process == nullptr) {
            held.Reset();
            DeleteJobFiles(jobPath);
            if (error == ERROR_CANCELLED)
                return Result::Failure("Cancelled: administrator permission was not given.");
            return Result::Failure(LogWindowsError("The administrator step could not be started", error));
        }
    }

    AllowSetForegroundWindow(GetProcessId(process));
    // The wait ends when the copy ends, when its time is up, or when the program is closing. A copy
    // that outlives it is not ended: it finds no result file any more, and its answer is lost.
    const HANDLE waits[] = {process, ElevatedWaitStop()};
    const DWORD waited =
        WaitForMultipleObjects(waits[1] != nullptr ? 2 : 1, waits, FALSE, system.answerWaitMs);
    if (waited != WAIT_OBJECT_0) {
        LogLine(waited == WAIT_OBJECT_0 + 1
                    ? std::string("administrator step: the program is closing; the elevated copy's answer "
                                  "is not waited for")
                    : "administrator step: the elevated copy gave no answer within " +
                          std::to_string(system.answerWaitMs / 1000) + " s; it is not waited for any more");
    }
    CloseHandle(process);
    held.Reset();

    Result answer = ReadAnswer(ResultFilePathFor(jobPath))
                        .value_or(Result::Failure("The elevated step ended without an answer."));
    DeleteJobFiles(jobPath);
    return answer;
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
    const std::optional<AskingAccount> asking = AccountThatStartedThisProcess();
    if (!asking || !IsJobFileIn(jobPath, asking->jobFolder)) {
        LogLine("administrator step: the job could not be read: " + WideToUtf8(jobPath) +
                " is not a job file in the installer folder of the account that asked");
        return 1;
    }
    const std::wstring resultPath = ResultFilePathFor(jobPath);
    std::string text;
    OwnedFileHandle file = OpenChecked(jobPath, GENERIC_READ | READ_CONTROL, FILE_SHARE_READ);
    if (!file.Valid() || !ReadOpenFileWithin(file.Get(), kMaxJobFileBytes, text))
        return WriteResultFile(resultPath, Result::Failure("The job could not be read."));
    std::optional<Json> job = Json::Parse(text);
    if (!job || !job->IsObject())
        return WriteResultFile(resultPath, Result::Failure("The job is not valid."));

    const std::string owner = OwnerSidText(file.Get());
    file.Reset();
    if (!JobFileOwnerAccepted(owner, asking->sid)) {
        LogLine("administrator step: a job file owned by " +
                (owner.empty() ? std::string("nobody known") : owner) + " was refused");
        return WriteResultFile(
            resultPath, Result::Failure("Refused: the job file was not written by the Windows account that "
                                        "asked for it. Nothing was changed."));
    }

    ServiceControl& control = RealServiceControl();
    Result result = ExecuteJob(*job, control, locations, hooks.older, system);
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
