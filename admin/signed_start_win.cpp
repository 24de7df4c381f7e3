/*
 * Creates processes by two routes that both end in Finish. The plain route gives the new process
 * the caller's environment and lets it run at once; the held route creates it suspended, compares
 * the image Windows names with the held file's path, and only then resumes it. IsStrictMode
 * chooses the route, and in strict mode the release entry has to pass before a process is created.
 * Refusals travel as sentences: an empty string means go on, a filled one becomes the result's
 * message. StartHeldProgram checks the image but not the signature, so its callers verify the file
 * first.
 */
#include "admin/signed_start.h"

#include <windows.h>

#include <utility>
#include <vector>

#include "admin/start_environment.h"
#include "foundation/path_compare.h"
#include "foundation/file_handles.h"
#include "foundation/file_rules.h"
#include "foundation/product.h"
#include "foundation/release.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"

namespace nv {

namespace {

// Counted in characters, with room for the closing NUL. A longer path makes the query fail, and
// the held start then treats the image as unnamed and stops the process.
constexpr DWORD kImageNameRoom = 520;
// Bounds the wait for a terminated process, so that one slow to end cannot hang the caller.
constexpr DWORD kTerminateWaitMs = 5000;

// The quotes keep a path with spaces in one piece: C:\My Files\a.exe with --x becomes "C:\My
// Files\a.exe" --x. The arguments are added as they are, so the caller must already have quoted
// them.
std::wstring CommandLineFor(const std::wstring& program, const std::wstring& arguments) {
    std::wstring line = L"\"" + program + L"\"";
    if (!arguments.empty())
        line += L" " + arguments;
    return line;
}

std::string CouldNotStart(const std::wstring& path, DWORD code) {
    return WideToUtf8(path) + " could not be started (" + std::to_string(code) + ").";
}

// Zero cannot mean "nothing asked", because it is SW_HIDE, a real request; hence the -1. Without
// STARTF_USESHOWWINDOW Windows ignores wShowWindow.
STARTUPINFOW StartupFor(const StartOptions& options) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (options.show != -1) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = static_cast<WORD>(options.show);
    }
    return startup;
}

// Takes over both handles in info, so callers must not close them afterwards. The process handle
// either moves into the result or is closed here; closing it does not end the process.
void Finish(StartResult& result, PROCESS_INFORMATION& info, const StartOptions& options) {
    CloseHandle(info.hThread);
    result.started = true;
    result.message.clear();
    result.processId = info.dwProcessId;
    if (options.wantHandle)
        result.process = info.hProcess;
    else
        CloseHandle(info.hProcess);
}

std::wstring RealImageName(void* process) {
    std::vector<wchar_t> name(kImageNameRoom);
    DWORD size = kImageNameRoom;
    // size goes in as the buffer's capacity and comes back as the length without the NUL. The flag
    // 0 asks for the Win32 form of the path, the form held.path is compared in.
    if (!QueryFullProcessImageNameW(static_cast<HANDLE>(process), 0, name.data(), &size))
        return {};
    return std::wstring(name.data(), size);
}

// With `application` set, that file is started (a held file by its path): the command line alone
// would let Windows search for the program.
StartResult StartPlainly(const std::wstring& path, const std::wstring& arguments, const StartOptions& options,
                         const wchar_t* application = nullptr) {
    StartResult result;
    std::wstring line = CommandLineFor(path, arguments);
    // When the path has no parent either, the folder stays empty and CreateProcessW gets null: the
    // new process then takes the caller's current folder.
    const std::wstring folder = options.folder.empty() ? ParentOfPath(path).value_or(L"") : options.folder;
    STARTUPINFOW startup = StartupFor(options);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant. The null environment makes the child inherit the caller's.
    if (!CreateProcessW(application, line.data(), nullptr, nullptr, FALSE, options.creationFlags, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
        result.message = CouldNotStart(path, GetLastError());
        return result;
    }
    Finish(result, info, options);
    return result;
}

// Why a held file of this SHA-256 is not the installer of the signed entry; empty when it is.
std::string EntryRefusal(const std::wstring& path, const Product& entry, const std::string& sha256) {
    if (entry.code != kInstallerCode)
        return FormatNotStarted(path,
                                "is not the Norvale Installer (its signed entry is " + entry.code + "'s).");
    // The signature is checked before the hash, because entry.sha256 proves nothing until a
    // trusted key has vouched for the entry.
    if (std::string refused = VerifyRelease(entry, TrustedReleaseKeys()); !refused.empty())
        return FormatNotStarted(path, "is not signed by Norvale: " + refused);
    if (sha256 != entry.sha256)
        return FormatNotStarted(path, "is not the file Norvale signed (its SHA-256 differs).");
    return {};
}

}  // namespace

std::string VerifyInstallerCopy(const std::wstring& path, const std::optional<Product>& entry,
                                HeldExe& held) {
    // Closed first, so that an object used before does not keep its earlier file when this call
    // refuses.
    held.Close();
    if (!entry) {
        return FormatNotStarted(
            path, "has no signed entry this installer knows (its release signature cannot be checked).");
    }
    // The file stays in this local object until both checks pass; the caller's object receives it
    // only through the move at the end.
    HeldExe file;
    std::string sha256;
    if (std::string refusal = HoldAndHash(path, file, sha256); !refusal.empty())
        return refusal;
    if (std::string refusal = EntryRefusal(path, *entry, sha256); !refusal.empty())
        return refusal;
    held = std::move(file);
    return {};
}

StartResult StartOwnCopy(const HeldProgram& own, const std::wstring& path, const std::wstring& arguments,
                         const std::optional<Product>& entry, const StartOptions& options) {
    StartResult result;
    const bool strict = IsStrictMode();
    // Comes before the copy is opened, and makes sure that entry has a value where EntryRefusal
    // dereferences it below.
    if (strict && !entry) {
        result.message = FormatNotStarted(
            path, "has no signed entry this installer knows (its release signature cannot be checked).");
        return result;
    }
    HeldExe held;
    result.message = own.HoldCopy(path, held);
    // HoldCopy has already matched the copy with the held program, so the program's own SHA-256
    // serves as the copy's here.
    if (result.message.empty() && strict)
        result.message = EntryRefusal(path, *entry, own.Sha256());
    if (!result.message.empty())
        return result;
    if (strict)
        return StartHeldProgram(held, path, arguments, options);
    // Held until the process has its image.
    return StartPlainly(path, arguments, options, held.path.c_str());
}

StartResult StartInstallerCopy(const std::wstring& path, const std::wstring& arguments,
                               const std::optional<Product>& entry, const StartOptions& options) {
    // Outside strict mode the entry is not looked at, so a copy starts even without one.
    if (!IsStrictMode())
        return StartPlainly(path, arguments, options);
    HeldExe held;
    StartResult result;
    result.message = VerifyInstallerCopy(path, entry, held);
    if (!result.message.empty())
        return result;
    return StartHeldProgram(held, path, arguments, options);
}

StartResult StartHeldProgram(HeldExe& held, const std::wstring& path, const std::wstring& arguments,
                             const StartOptions& options) {
    return StartHeldProgramWith(held, path, arguments, options, RealImageName);
}

StartResult StartHeldProgramWith(HeldExe& held, const std::wstring& path, const std::wstring& arguments,
                                 const StartOptions& options, const ImageNameFunction& imageName) {
    StartResult result;
    const std::wstring program = held.path;
    std::wstring line = CommandLineFor(program, arguments);
    const std::wstring folder = options.folder.empty() ? ParentOfPath(program).value_or(L"") : options.folder;

    StartEnvironment environment = MakeStartEnvironment();
    // A failed build ends the start. It must stay distinct from an empty block without failure,
    // which means that the child inherits.
    if (environment.failed) {
        result.message = WideToUtf8(path) + " was not started: " + environment.error;
        return result;
    }
    // The caller's flags are only added, so they cannot take CREATE_SUSPENDED away. The block
    // holds wide characters, which Windows would read as ANSI text without
    // CREATE_UNICODE_ENVIRONMENT.
    DWORD flags = CREATE_SUSPENDED | options.creationFlags;
    if (!environment.block.empty())
        flags |= CREATE_UNICODE_ENVIRONMENT;
    STARTUPINFOW startup = StartupFor(options);
    PROCESS_INFORMATION info{};
    if (program.empty() || !CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, flags,
                                           environment.block.empty() ? nullptr : environment.block.data(),
                                           folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
        // With an empty program CreateProcessW was not called, and GetLastError would return a
        // leftover code from some earlier call.
        result.message = CouldNotStart(path, program.empty() ? ERROR_INVALID_HANDLE : GetLastError());
        return result;
    }

    // The process has not run a single instruction of its own yet: if Windows loaded another image
    // than the file held and checked, it ends here.
    const std::wstring image = imageName ? imageName(info.hProcess) : std::wstring();
    // No answer counts as a wrong answer: an empty name, or an empty imageName function, stops the
    // process too.
    if (image.empty() || !IsSameFileOrFolder(image, program)) {
        TerminateProcess(info.hProcess, 1);
        // TerminateProcess only begins the ending, so this waits for it before the refusal is
        // reported.
        WaitForSingleObject(info.hProcess, kTerminateWaitMs);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        result.message =
            FormatNotStarted(path, "was not the file that Windows started (" +
                                       (image.empty() ? std::string("unnamed") : WideToUtf8(image)) +
                                       "): it was stopped before it ran.");
        return result;
    }
    // On success ResumeThread returns the earlier suspend count, here 1; only the largest DWORD
    // means failure. The process is then ended, or it would stay behind suspended for good.
    if (ResumeThread(info.hThread) == static_cast<DWORD>(-1)) {
        // Read at once, because the calls that follow may overwrite the last error.
        const DWORD code = GetLastError();
        TerminateProcess(info.hProcess, 1);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        result.message = CouldNotStart(path, code);
        return result;
    }
    Finish(result, info, options);
    // Only a successful start lets the file go; the failure returns above leave it held for the
    // caller.
    held.Close();
    return result;
}

}  // namespace nv
