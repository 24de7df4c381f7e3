/*
 * Runs a Windows child process behind pipes and merges its two outputs into one queue of lines.
 * Start makes the pipes, fills the optional askpass pipe, builds the environment, creates the
 * child and gives each output pipe to a reader thread. The readers cut bytes into lines and push
 * them into the shared State, where NextLine picks them up on the caller's thread. Passing a size
 * limit or stopping a blocked write ends the child. The destructor joins the readers before it
 * frees the State they work on.
 */
#include <windows.h>

#include "linux/ssh_process.h"

#include "admin/start_environment.h"
#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace nv {

namespace {

// A secret longer than this is refused rather than risk a write that waits for a reader which never
// comes: the askpass copy takes at most 1,024 bytes of a line anyway.
constexpr std::size_t kAskpassPipeLimit = 4096;

// Sets the caller's variable to null, so a second call does nothing. Start relies on this when
// closeAll runs over handles that were already closed one by one.
void CloseIfOpen(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    handle = nullptr;
}

// Loops because one WriteFile call may take fewer bytes than offered. Pieces are capped at 1 MiB
// so the size fits a DWORD: 2.5 MiB is offered as 1, 1 and 0.5 MiB.
bool WriteWhole(HANDLE handle, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1024 * 1024));
        DWORD written = 0;
        // A write that reports success but took nothing also counts as failed, or the loop could
        // run forever.
        if (!WriteFile(handle, data, piece, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

void SetFailure(std::string* failure, std::string text) {
    if (failure != nullptr)
        *failure = std::move(text);
}

}  // namespace

// Shared by the caller's thread and both readers. The lock guards queue, queuedBytes, openReaders
// and overLimit. The process and job handles are set before the readers start, and input and
// stopWrites are changed on the caller's thread.
struct SshProcess::State {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    HANDLE input = nullptr;
    std::thread outputReader;
    std::thread errorReader;
    std::mutex lock;
    std::condition_variable signal;
    std::deque<SshLine> queue;
    std::size_t queuedBytes = 0;
    // Readers still running. Output has ended when this is zero and the queue is empty.
    int openReaders = 0;
    bool overLimit = false;
    std::function<bool()> stopWrites;

    // Called from the caller's thread and from the readers. Results are ignored, so calling it
    // again for a child that has already ended does no harm.
    void EndChild() {
        if (job != nullptr)
            TerminateJobObject(job, 1);
        // The child may not have joined the job; ending it directly covers that case.
        if (process != nullptr)
            TerminateProcess(process, 1);
    }

    // Queues lines under the lock; past the queue's limit the child is ended instead.
    void Queue(std::vector<std::string>& lines, std::uint8_t stream) {
        bool tooMuch = false;
        {
            std::lock_guard guard(lock);
            for (std::string& text : lines) {
                // The extra byte per line makes blank lines count too; without it a flood of them
                // would grow the queue without ever reaching the limit. NextLine subtracts the
                // same amount.
                queuedBytes += text.size() + 1;
                if (queuedBytes > kSshQueueLimit) {
                    overLimit = tooMuch = true;
                    // This line and the rest of the batch are dropped; lines queued earlier can
                    // still be read.
                    break;
                }
                queue.push_back(SshLine{std::move(text), stream});
            }
        }
        lines.clear();
        signal.notify_all();
        if (tooMuch)
            EndChild();
    }

    // Writes to the child's input. A child that stops reading blocks the write; with a stop set,
    // the write runs on a thread of its own while the caller asks the stop every 500 ms, and a stop
    // ends the child, which breaks the pipe and so ends the write.
    bool WriteInput(const char* data, std::size_t size) {
        if (!stopWrites)
            return WriteWhole(input, data, size);
        // A manual-reset event, so it stays signalled even when the write finishes before the wait
        // below begins.
        const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (done == nullptr)
            return WriteWhole(input, data, size);
        bool written = false;
        std::thread writer([this, data, size, done, &written] {
            written = WriteWhole(input, data, size);
            SetEvent(done);
        });
        bool stopped = false;
        // A stop that answers true at its third question ends the child after about 1.5 seconds.
        // It is not asked again after that, but the loop goes on waiting until the broken write
        // returns.
        while (WaitForSingleObject(done, 500) == WAIT_TIMEOUT) {
            if (!stopped && stopWrites()) {
                stopped = true;
                EndChild();
            }
        }
        // The thread uses the caller's data, the event and a local variable by reference, so it
        // must be finished before any of them goes away.
        writer.join();
        CloseHandle(done);
        return written && !stopped;
    }

    // Body of one reader thread, which owns the pipe handle and closes it. It runs until the pipe
    // ends, and the cutter keeps an unfinished line between reads.
    void ReadPipeLines(HANDLE pipe, std::uint8_t stream) {
        LineCutter cutter;
        std::vector<std::string> lines;
        char buffer[4096];
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) || got == 0)
                break;
            const bool fits = cutter.Take(std::string_view(buffer, got), lines);
            // Lines completed before an overflow are queued first, so the caller still gets them.
            Queue(lines, stream);
            if (!fits) {
                {
                    std::lock_guard guard(lock);
                    overLimit = true;
                }
                EndChild();
                // Keep draining so the child never blocks on a full pipe before it ends.
            }
        }
        CloseHandle(pipe);
        // A last line without a line feed is queued before openReaders drops. In the other order
        // the caller could see the output as ended and miss that line.
        std::string rest;
        if (cutter.Rest(rest)) {
            lines.push_back(std::move(rest));
            Queue(lines, stream);
        }
        {
            std::lock_guard guard(lock);
            --openReaders;
        }
        signal.notify_all();
    }
};

SshProcess::SshProcess() : state_(new State) {}

// The order matters: the input is closed, a child still running is ended so that its pipes break,
// and the readers are joined before the State they point to is deleted.
SshProcess::~SshProcess() {
    CloseInput();
    if (state_->process != nullptr && WaitForSingleObject(state_->process, 0) == WAIT_TIMEOUT)
        End();
    if (state_->outputReader.joinable())
        state_->outputReader.join();
    if (state_->errorReader.joinable())
        state_->errorReader.join();
    CloseIfOpen(state_->process);
    CloseIfOpen(state_->job);
    delete state_;
}

bool SshProcess::Start(const SshCommand& command, const SecretText* secret, std::wstring_view askpassProgram,
                       std::string* failure, int copies) {
    // The process handle is set only after a successful creation, so a failed Start may be tried
    // again, while a second Start after a success is refused.
    if (state_->process != nullptr) {
        SetFailure(failure, "The ssh process could not be prepared.");
        return false;
    }
    // Checked first so that a missing client gives a text saying how to install it, not a general
    // creation error.
    if (GetFileAttributesW(command.program.c_str()) == INVALID_FILE_ATTRIBUTES) {
        SetFailure(failure,
                   "Windows' own ssh client is not on this computer (" + WideToUtf8(command.program) +
                       "): add the optional feature \"OpenSSH Client\" in Settings, then try again.");
        return false;
    }

    // Every handle made here; closed on each failure path and, for the child's ends, after creation.
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr, errRead = nullptr,
           errWrite = nullptr, askRead = nullptr, askWrite = nullptr;
    const auto closeAll = [&] {
        for (HANDLE* h : {&inRead, &inWrite, &outRead, &outWrite, &errRead, &errWrite, &askRead, &askWrite})
            CloseIfOpen(*h);
    };
    // Pipes made without security attributes are not inheritable. Only the three ends the child
    // uses are marked, so it does not hold the parent's ends.
    if (!CreatePipe(&inRead, &inWrite, nullptr, 0) || !CreatePipe(&outRead, &outWrite, nullptr, 0) ||
        !CreatePipe(&errRead, &errWrite, nullptr, 0) ||
        !SetHandleInformation(inRead, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) ||
        !SetHandleInformation(outWrite, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) ||
        !SetHandleInformation(errWrite, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        closeAll();
        SetFailure(failure, "The pipes to ssh could not be made.");
        return false;
    }
    std::vector<HANDLE> inherited = {inRead, outWrite, errWrite};

    const bool useAskpass = secret != nullptr && !askpassProgram.empty();
    if (useAskpass) {
        std::string bytes;
        const bool made = AskpassPipeBytes(secret->View(), copies, bytes);
        // The buffer is asked to be twice the limit because the pipe is filled before the child
        // exists, when nobody could drain it.
        if (!CreatePipe(&askRead, &askWrite, nullptr, static_cast<DWORD>(kAskpassPipeLimit * 2)) ||
            !SetHandleInformation(askRead, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
            WipeBytes(bytes.data(), bytes.size());
            closeAll();
            SetFailure(failure, "The askpass pipe could not be made.");
            return false;
        }
        // The limit covers all copies and their separators: two copies of a 2,048-byte secret make
        // 4,097 bytes and are refused. An empty secret skips the write and leaves an empty pipe.
        const bool filled = made && bytes.size() <= kAskpassPipeLimit &&
                            (bytes.empty() || WriteWhole(askWrite, bytes.data(), bytes.size()));
        WipeBytes(bytes.data(), bytes.size());
        // With the write end closed, the reader meets the end of the pipe after the secret instead
        // of waiting for more.
        CloseIfOpen(askWrite);
        if (!filled) {
            closeAll();
            SetFailure(failure, "The askpass pipe could not be filled.");
            return false;
        }
        inherited.push_back(askRead);
    }

    std::vector<wchar_t> base;
    if (IsStrictMode()) {
        std::string error;
        base = BuildAdminEnvironment(error);
        if (base.empty()) {
            closeAll();
            SetFailure(failure, error);
            return false;
        }
    } else if (wchar_t* strings = GetEnvironmentStringsW()) {
        // Steps over each entry and its zero until it meets the empty entry. For "A=1", "B=2" it
        // stops at index 8, and end + 1 takes the closing zero along, nine characters in all.
        const wchar_t* end = strings;
        while (*end != L'\0')
            end += wcslen(end) + 1;
        base.assign(static_cast<const wchar_t*>(strings), end + 1);
        FreeEnvironmentStringsW(strings);
    } else {
        base = {L'\0', L'\0'};
    }
    // An inherited handle has the same value in the child, so the number written into the
    // environment is usable there. Without askpass the program is empty and no askpass names are
    // added.
    std::vector<wchar_t> environment =
        BuildSshEnvironment(base.data(), useAskpass ? askpassProgram : std::wstring_view(),
                            static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(askRead)));

    SIZE_T listSize = 0;
    // This first call is expected to fail; it only reports how much memory the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<unsigned char> listMemory(listSize);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
    if (listSize == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &listSize)) {
        closeAll();
        SetFailure(failure, "The ssh process could not be prepared.");
        return false;
    }
    // Limits inheritance to the listed handles, so other inheritable handles of this program do
    // not leak into the child. The list refers to the vector's memory, which must stay unchanged
    // until the process is created.
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        DeleteProcThreadAttributeList(list);
        closeAll();
        SetFailure(failure, "The ssh process could not be prepared.");
        return false;
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = inRead;
    startup.StartupInfo.hStdOutput = outWrite;
    startup.StartupInfo.hStdError = errWrite;
    startup.lpAttributeList = list;
    // Kept in a variable because CreateProcessW may write into the command line buffer.
    std::wstring commandLine = BuildCommandLine(command);
    PROCESS_INFORMATION info{};
    const BOOL created = CreateProcessW(
        command.program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
        environment.data(), nullptr, &startup.StartupInfo, &info);
    // Read at once, before the cleanup calls below can replace the error code.
    const DWORD createError = created ? 0 : GetLastError();
    DeleteProcThreadAttributeList(list);
    // The parent must drop its copies of the child's ends. While it held a write end open, the
    // readers would never see the end of the output.
    CloseIfOpen(inRead);
    CloseIfOpen(outWrite);
    CloseIfOpen(errWrite);
    CloseIfOpen(askRead);
    if (!created) {
        closeAll();
        SetFailure(failure, LogWindowsError("Windows' ssh could not be started", createError));
        return false;
    }

    // The child is still suspended here, so it cannot start another process before it joins the
    // job. Closing the job's last handle ends whatever still runs in it.
    state_->job = CreateJobObjectW(nullptr, nullptr);
    if (state_->job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(state_->job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        AssignProcessToJobObject(state_->job, info.hProcess);
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);

    state_->process = info.hProcess;
    state_->input = inWrite;
    inWrite = nullptr;
    // Set before the threads exist, because each reader subtracts one when it finishes, possibly
    // at once.
    state_->openReaders = 2;
    State* state = state_;
    HANDLE output = outRead, error = errRead;
    // The readers own these two handles from here on and close them.
    outRead = errRead = nullptr;
    state_->outputReader = std::thread([state, output] { state->ReadPipeLines(output, 0); });
    state_->errorReader = std::thread([state, error] { state->ReadPipeLines(error, 1); });
    return true;
}

bool SshProcess::Write(std::string_view bytes) {
    if (state_->input == nullptr)
        return false;
    return bytes.empty() || state_->WriteInput(bytes.data(), bytes.size());
}

bool SshProcess::WriteLine(const SecretText& secret) {
    if (state_->input == nullptr)
        return false;
    const std::string_view bytes = secret.View();
    // The secret goes out straight from its own storage and the line feed follows in a second
    // write, so no joined copy of it is made here. An empty secret sends just the line feed.
    if (!bytes.empty() && !state_->WriteInput(bytes.data(), bytes.size()))
        return false;
    return state_->input != nullptr && state_->WriteInput("\n", 1);
}

void SshProcess::StopWritesWhen(std::function<bool()> stop) {
    state_->stopWrites = std::move(stop);
}

bool SshProcess::NextLine(SshLine& line) {
    std::unique_lock guard(state_->lock);
    // The condition is checked again after each wake-up, since readers also signal when they added
    // no line. After a false result, OutputEnded tells a quiet child from a finished one.
    state_->signal.wait_for(guard, std::chrono::milliseconds(500),
                            [this] { return !state_->queue.empty() || state_->openReaders == 0; });
    if (state_->queue.empty())
        return false;
    line = std::move(state_->queue.front());
    state_->queue.pop_front();
    // Gives the line's share back, so the limit bounds what is waiting, not the output of the
    // whole run.
    state_->queuedBytes -= line.text.size() + 1;
    return true;
}

void SshProcess::CloseInput() {
    CloseIfOpen(state_->input);
}

bool SshProcess::OutputEnded() {
    std::lock_guard guard(state_->lock);
    return state_->queue.empty() && state_->openReaders == 0;
}

std::int32_t SshProcess::WaitForExit(std::uint32_t milliseconds) {
    // A child that was never started also gives -1, as does one still running when the time is up.
    // Zero milliseconds only asks, without waiting.
    if (state_->process == nullptr || WaitForSingleObject(state_->process, milliseconds) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    if (!GetExitCodeProcess(state_->process, &code))
        return -1;
    return static_cast<std::int32_t>(code);
}

void SshProcess::End() {
    state_->EndChild();
}

bool SshProcess::OverLimit() {
    std::lock_guard guard(state_->lock);
    return state_->overLimit;
}

}  // namespace nv
