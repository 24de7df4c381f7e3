#include "admin/elevated_runner.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "admin/admin_paths.h"
#include "admin/asking_account.h"
#include "admin/release_file.h"
#include "admin/signed_start.h"
#include "foundation/file_handles.h"
#include "foundation/file_rules.h"
#include "foundation/locations.h"
#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"

namespace nv {

namespace {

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

// One consent prompt, shared by the worker that waits for it and the thread that asks: whichever
// comes last frees it, and a process started after the worker gave up is let go.
struct ConsentCall {
    std::mutex lock;
    HANDLE answered = nullptr;  // set when the prompt has been answered
    bool abandoned = false;     // the worker no longer waits (the program is closing)
    HANDLE process = nullptr;
    std::uint32_t error = 0;
    ~ConsentCall() {
        if (answered != nullptr)
            CloseHandle(answered);
    }
};

// Asks for consent on a thread of its own, which nobody joins: the prompt waits for the user, and
// closing the program must never wait for the prompt. The worker waits for the answer or for the
// program's close, whichever comes first; a close answers null with ERROR_CANCELLED set aside in
// `closing`.
HANDLE StartElevatedOnItsOwnThread(const RunnerSystem& system, const std::wstring& program,
                                   const std::wstring& arguments, std::uint32_t& error, bool& closing) {
    closing = false;
    auto call = std::make_shared<ConsentCall>();
    call->answered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (call->answered == nullptr) {
        error = GetLastError();
        return nullptr;
    }
    auto start = system.startElevated;
    try {
        std::thread([call, start, program, arguments] {
            std::uint32_t startError = 0;
            void* started = start ? start(program, arguments, startError)
                                  : StartWithConsent(program, arguments, startError);
            std::lock_guard<std::mutex> guard(call->lock);
            if (call->abandoned) {
                if (started != nullptr)
                    CloseHandle(static_cast<HANDLE>(started));
            } else {
                call->process = static_cast<HANDLE>(started);
                call->error = startError;
            }
            SetEvent(call->answered);
        }).detach();
    } catch (const std::system_error&) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    const HANDLE waits[] = {call->answered, ElevatedWaitStop()};
    WaitForMultipleObjects(waits[1] != nullptr ? 2 : 1, waits, FALSE, INFINITE);
    std::lock_guard<std::mutex> guard(call->lock);
    if (WaitForSingleObject(call->answered, 0) != WAIT_OBJECT_0) {
        call->abandoned = true;
        closing = true;
        error = ERROR_CANCELLED;
        return nullptr;
    }
    error = call->error;
    return call->process;
}

// The answer when no elevated copy took the job.
Result NotRun(std::string message) {
    Result result = Result::Failure(std::move(message));
    result.notRun = true;
    return result;
}

}  // namespace

void StopElevatedWaits(bool stop) {
    if (HANDLE event = ElevatedWaitStop(); event != nullptr)
        stop ? SetEvent(event) : ResetEvent(event);
}

Result RunElevatedJobWith(const Locations& locations, const Job& job, const RunnerSystem& system) {
    const bool elevated = system.elevated.has_value() ? *system.elevated : IsElevated();
    if (elevated && !JobNeedsWindow(job) && system.runHere)
        return system.runHere(locations, job);

    const Result notWritten = NotRun("The job could not be written.");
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
            return NotRun("The administrator step was not started. " + started.message);
        }
        process = started.process;
    } else {
        std::uint32_t error = 0;
        bool closing = false;
        process = StartElevatedOnItsOwnThread(system, program, arguments, error, closing);
        if (process == nullptr) {
            held.Reset();
            DeleteJobFiles(jobPath);
            // The job file is gone: a copy that a later consent starts finds no job to run.
            if (closing) {
                LogLine("administrator step: the program is closing; the consent prompt is not waited for");
                return NotRun("The elevated step ended without an answer.");
            }
            if (error == ERROR_CANCELLED)
                return NotRun("Cancelled: administrator permission was not given.");
            return NotRun(LogWindowsError("The administrator step could not be started", error));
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

}  // namespace nv
