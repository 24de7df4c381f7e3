#include <windows.h>

#include <vector>

#include "admin/admin_paths.h"
#include "admin/release_file.h"
#include "admin/signed_start.h"
#include "foundation/installer_version.h"
#include "foundation/file_handles.h"
#include "foundation/file_rules.h"
#include "foundation/locations.h"
#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"
#include "products/step_seam.h"
#include "products/self_update.h"

namespace nv {

namespace {

constexpr DWORD kWaitForOtherCopyMs = 30000;
constexpr DWORD kPathRoom = 520;
constexpr int kDeleteTries = 10;
constexpr DWORD kDeletePauseMs = 500;

// The thread's refusal text when the safe file layer left one, else the words given.
std::string RefusalOrText(const char* text) {
    return RefusalOr(text);
}

std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

}  // namespace

bool IsInstallerUpdateOffer(const Product& product, const FloorLocations& floors) {
    return IsNewerThanThisInstaller(product) &&
           !IsOlderVersion(product.version, EffectiveFloor(product, floors));
}

std::wstring InstallerStagingFolder(const Locations& locations) {
    const std::wstring folder = locations.ProductFolder(kInstallerCode);
    return folder.empty() ? std::wstring() : folder + L".new";
}

std::wstring StagedInstallerPath(const Locations& locations, const Product& product) {
    const std::string& exe = product.exe.empty() ? std::string(kInstallerProgramName) : product.exe;
    return InstallerStagingFolder(locations) + L"\\" + Utf8PathToWide(exe);
}

Result StageInstallerUpdate(const Locations& locations, const Product& offered, const ProgressSink& sink,
                            const EngineOptions& options, std::wstring& staged) {
    if (!IsNewerThanThisInstaller(offered))
        return Result::Failure(NotNewerText(offered.version));
    Product product = offered;
    if (product.exe.empty())
        product.exe = kInstallerProgramName;
    const std::wstring staging = InstallerStagingFolder(locations);
    std::wstring download;
    Result result = DownloadAndVerify(locations, product, sink, options, staging, download);
    // The package is no use once unpacked, and a failed one must not be found again.
    if (!download.empty())
        SafeDeleteFile(download);
    if (!result.ok)
        return result;
    const std::wstring program = StagedInstallerPath(locations, product);
    if (!IsRegularFile(program)) {
        SafeRemoveTree(staging);
        return Result::Failure(kNoInstallerInUpdateText);
    }
    staged = program;
    Result ready;
    ready.ok = true;
    ready.message = kStagedText;
    return ready;
}

std::wstring InstallerUpdateCommandLine(std::uint32_t processId, const std::wstring& program,
                                        const Product& entry) {
    std::wstring line =
        L"--update-from " + std::to_wstring(processId) + L" " + Quoted(program) + L" --signed";
    for (const std::string* field : {&entry.version, &entry.platform, &entry.sha256, &entry.signature})
        line += L" " + Quoted(Utf8ToWide(*field));
    return line;
}

std::wstring UpdatedCommandLine(const std::wstring& staged, std::uint32_t processId) {
    return L"--updated " + Quoted(staged) + L" " + std::to_wstring(processId);
}

std::optional<Product> ParseSignedArguments(const std::vector<std::wstring>& args) {
    for (std::size_t i = 1; i + 4 < args.size(); ++i) {
        if (args[i] != L"--signed")
            continue;
        Product entry;
        entry.code = kInstallerCode;
        entry.version = WideToUtf8(args[i + 1]);
        entry.platform = WideToUtf8(args[i + 2]);
        entry.sha256 = WideToUtf8(args[i + 3]);
        entry.signature = WideToUtf8(args[i + 4]);
        return entry;
    }
    return std::nullopt;
}

bool PutBackOldProgram(const std::wstring& program) {
    const std::wstring old = program + L".old";
    if (program.empty() || GetFileAttributesW(program.c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    if (!IsRegularFile(old))
        return false;
    ClearRefusalText();
    if (!SafeMove(old, program, false)) {
        LogWindowsError("start: the installer is missing and " + WideToUtf8(old) + " could not be moved back",
                        GetLastError());
        return false;
    }
    LogLine("start: the installer was found only as " + WideToUtf8(old) + "; it is back at " +
            WideToUtf8(program) + ".");
    return true;
}

bool PutBackKeptProgram(const Locations& locations) {
    const std::wstring kept = GetKeptPaths(locations).exe;
    return kept.empty() || PutBackOldProgram(kept);
}

namespace {

// The old program's process has ended, but its file can stay in use a moment longer (the system
// lets go of the running image after the process is seen to end; a scanner may open it too): a
// replace refused as in use is tried again for a few seconds before the swap gives up.
bool MoveOverJustEndedProgram(const std::wstring& from, const std::wstring& to, const MoveFunction& move) {
    for (int attempt = 0;; ++attempt) {
        ClearRefusalText();
        if (move(from, to, true))
            return true;
        const DWORD error = GetLastError();
        const bool inUse = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
        if (!inUse || !LastRefusalText().empty() || attempt + 1 >= kDeleteTries)
            return false;
        Sleep(kDeletePauseMs);
    }
}

}  // namespace

bool SwapInstallerFiles(const std::wstring& program, const HeldProgram& self, std::string* error,
                        const MoveFunction& move) {
    const std::wstring fresh = program + L".new";
    const std::wstring old = program + L".old";
    auto fail = [error](std::string text) {
        if (error)
            *error = std::move(text);
        return false;
    };
    auto reach = [](std::string_view step) { ReachStep(kSelfUpdateSwapSteps.operation, step); };
    // A swap that an older installer left half way may have left the program only as ".old".
    PutBackOldProgram(program);
    // Leftovers of an earlier update whose clean-up did not finish.
    SafeDeleteFile(fresh);
    SafeDeleteFile(old);
    if (std::string failed = self.CopyTo(fresh, true, kCopyBesideText); !failed.empty())
        return fail(std::move(failed));
    reach("new-copied");
    // The way back is a copy: the program keeps its name until the new file replaces it.
    ClearRefusalText();
    if (!SafeCopyFile(program, old, true)) {
        std::string text = RefusalOrText(kKeepAsideText);
        SafeDeleteFile(fresh);
        return fail(std::move(text));
    }
    reach("old-kept");
    if (!MoveOverJustEndedProgram(fresh, program, move)) {
        std::string text = RefusalOrText(kPutInPlaceText);
        SafeDeleteFile(fresh);
        SafeDeleteFile(old);
        return fail(std::move(text));
    }
    reach("new-in-place");
    return true;
}

UpdateOutcome UpdateInStagedCopy(std::uint32_t processId, const std::wstring& program,
                                 const std::wstring& self, const HeldProgram& selfFile,
                                 const std::optional<Product>& entry, std::string& message,
                                 const MoveFunction& move) {
    message.clear();
    if (processId != 0) {
        if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId)) {
            WaitForSingleObject(process, kWaitForOtherCopyMs);
            CloseHandle(process);
        }
    }
    std::string error;
    if (!SwapInstallerFiles(program, selfFile, &error, move)) {
        // Only when the old program still has its name is it "where it was".
        message =
            IsRegularFile(program) ? UpdateFailedText(error) : "The installer could not be updated: " + error;
        return UpdateOutcome::Failed;
    }
    // The record describes this copy only when the entry is of this copy's own version.
    std::optional<Product> used;
    if (entry && entry->version == kInstallerVersion) {
        used = entry;
        WriteReleaseFile(program, *used);
    }
    ReachStep(kSelfUpdateSwapSteps.operation, "release-written");
    if (IsStrictMode() && !used) {
        message = StartAgainText();
        return UpdateOutcome::NotStarted;
    }
    const StartResult start = StartOwnCopy(selfFile, program, UpdatedCommandLine(self, GetCurrentProcessId()),
                                           used, StartOptions{});
    if (start.started)
        return UpdateOutcome::Updated;
    const std::wstring old = program + L".old";
    ClearRefusalText();
    if (move(old, program, true)) {
        if (used)
            SafeDeleteFile(program + L".release");
        message = kNotStartedPutBackText;
    } else {
        // The new version stays in place (its release record with it); the old one is only kept.
        message = "The updated installer could not be started. " +
                  OldProgramKeptAtText(WideToUtf8(old), WideToUtf8(program)) + " The new version stays at " +
                  WideToUtf8(program) + ".";
    }
    if (!start.message.empty())
        message += "\n\n" + start.message;
    return UpdateOutcome::Failed;
}

std::string CheckUpdateFromPaths(const Locations& locations, const std::wstring& given,
                                 const std::wstring& self) {
    const std::wstring kept = GetKeptPaths(locations).exe;
    const std::wstring staging = InstallerStagingFolder(locations);
    if (kept.empty() || staging.empty())
        return kNoKeptPlaceText;
    if (!IsSamePath(given, kept))
        return NotTheKeptInstallerText(WideToUtf8(given), WideToUtf8(kept));
    if (!IsInsideFolder(self, staging))
        return NotFromStagingFolderText(WideToUtf8(staging));
    return {};
}

std::string CheckUpdatedPaths(const Locations& locations, const std::wstring& self,
                              const std::wstring& staged) {
    const std::wstring kept = GetKeptPaths(locations).exe;
    const std::wstring staging = InstallerStagingFolder(locations);
    if (kept.empty() || staging.empty() || !IsSamePath(self, kept))
        return NotKeptUpdatedText(WideToUtf8(kept));
    if (!IsInsideFolder(staged, staging))
        return NotStagedUpdatedText(WideToUtf8(staged), WideToUtf8(staging));
    return {};
}

namespace {

// Logs a self-update mode's message to the installer folder's log and, without
// NV_INSTALLER_NO_WINDOW, shows it.
void TellSelfUpdateMessage(const std::string& line, const std::string& message, bool information) {
    const Locations locations = ResolveLocations(false);
    if (!locations.installer.empty()) {
        SetLogTarget(locations.installer + L"\\installer.log", IsStrictMode());
        LogLine(line);
    }
    if (ReadTestHook(L"NV_INSTALLER_NO_WINDOW").empty()) {
        MessageBoxW(nullptr, Utf8ToWide(message).c_str(), L"Norvale Installer",
                    MB_OK | (information ? MB_ICONINFORMATION : MB_ICONWARNING));
    }
}

}  // namespace

int RunInstallerUpdate(std::uint32_t processId, const std::wstring& given,
                       const std::optional<Product>& entry) {
    const std::wstring self = OwnProgramPath();
    const Locations locations = ResolveLocations(false);
    // The given path is only compared: what is replaced is this account's kept program.
    std::string message = CheckUpdateFromPaths(locations, given, self);
    UpdateOutcome outcome = UpdateOutcome::Failed;
    if (message.empty())
        outcome =
            UpdateInStagedCopy(processId, GetKeptPaths(locations).exe, self, OwnProgram(), entry, message);
    const bool noWindow = !ReadTestHook(L"NV_INSTALLER_NO_WINDOW").empty();
    const int code = static_cast<int>(outcome);
    if (!message.empty()) {
        TellSelfUpdateMessage("self-update (exit " + std::to_string(code) + "): " + message, message,
                              outcome == UpdateOutcome::NotStarted);
    }
    if (outcome == UpdateOutcome::NotStarted && !noWindow)
        return 0;
    return code;
}

bool RunUpdatedCleanUp(std::uint32_t processId, const std::wstring& staged) {
    const Locations locations = ResolveLocations(true);
    const std::wstring self = OwnProgramPath();
    const std::string refusal = CheckUpdatedPaths(locations, self, staged);
    if (!refusal.empty()) {
        TellSelfUpdateMessage("self-update: " + refusal, refusal, false);
        return false;
    }
    FinishInstallerUpdate(locations, self, processId, staged);
    return true;
}

void FinishInstallerUpdate(const Locations& locations, const std::wstring& program, std::uint32_t processId,
                           const std::wstring& staged) {
    if (processId != 0 && !staged.empty()) {
        if (HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId)) {
            std::vector<wchar_t> image(kPathRoom);
            DWORD size = kPathRoom;
            // Only the staged copy is waited for: a reused process id names some other program.
            if (QueryFullProcessImageNameW(process, 0, image.data(), &size) &&
                IsSameFileOrFolder(std::wstring(image.data(), size), staged)) {
                WaitForSingleObject(process, kWaitForOtherCopyMs);
            }
            CloseHandle(process);
        }
    }
    const std::wstring old = program + L".old";
    for (int attempt = 0; attempt < kDeleteTries; ++attempt) {
        ClearRefusalText();
        if (SafeDeleteFile(old) || !LastRefusalText().empty() ||
            GetFileAttributesW(old.c_str()) == INVALID_FILE_ATTRIBUTES) {
            break;
        }
        Sleep(kDeletePauseMs);
    }
    const std::wstring staging = InstallerStagingFolder(locations);
    if (!staging.empty())
        SafeRemoveTree(staging);
}

}  // namespace nv
