#include "elevated/checked_start.h"

#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "admin/desktop_shell_win.h"
#include "admin/file_record.h"
#include "admin/folder_trust.h"
#include "admin/held_exe.h"
#include "admin/signed_start.h"
#include "foundation/path_compare.h"
#include "foundation/file_handles.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"
#include "elevated/apply.h"
#include "products/engine.h"

namespace nv {

namespace {

constexpr DWORD kShellStartPollMs = 100;

const std::string& DisplayName(const InstalledProduct& product) {
    return product.name.empty() ? product.code : product.name;
}

ProductStartResult Refuse(const InstalledProduct& product, std::string_view reason, std::int32_t code) {
    ProductStartResult result;
    result.code = code;
    result.message = "Not started: ";
    result.message.append(reason);
    result.message += " Running as administrator, the installer starts " + DisplayName(product) +
                      " only as its signed download installed it. Repair installs it again from the signed "
                      "download.";
    result.repairOffered = true;
    return result;
}

ProductStartResult Failed(std::string message) {
    ProductStartResult result;
    result.code = 3;
    result.message = std::move(message);
    return result;
}

bool IsMissing(const std::wstring& path) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The Win32 image path of a process, empty when Windows gives none.
std::wstring ImageOf(HANDLE process) {
    wchar_t name[520];
    DWORD size = 520;
    return QueryFullProcessImageNameW(process, 0, name, &size) ? std::wstring(name, size) : std::wstring();
}

// The ids of the processes running right now.
std::vector<DWORD> RunningProcessIds() {
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        ids.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return ids;
}

// A process that runs the image and was not among `before`, opened for waiting; null when none
// appears within `searchMs`.
HANDLE FindStartedProcess(const std::wstring& image, const std::vector<DWORD>& before, DWORD searchMs) {
    for (DWORD waited = 0;; waited += kShellStartPollMs) {
        for (DWORD id : RunningProcessIds()) {
            if (std::find(before.begin(), before.end(), id) != before.end())
                continue;
            HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
            if (process == nullptr)
                continue;
            const std::wstring name = ImageOf(process);
            if (!name.empty() && IsSameFileOrFolder(name, image))
                return process;
            CloseHandle(process);
        }
        if (waited >= searchMs)
            return nullptr;
        Sleep(kShellStartPollMs);
    }
}

// The held files of one start and the thread that keeps them until the product's process ends.
// The thread is made before anything is started, so a thread that cannot be made starts nothing.
struct HoldState {
    std::mutex lock;
    std::condition_variable told;
    bool given = false;
    HANDLE process = nullptr;  // owned by the thread once given
    std::vector<HeldExe> held;
    std::wstring removeAfter;  // a folder that goes once the files are let go; empty: none
};

DWORD WINAPI ReleaseAfterExit(void* parameter) {
    std::unique_ptr<HoldState> state(static_cast<HoldState*>(parameter));
    {
        std::unique_lock<std::mutex> wait(state->lock);
        state->told.wait(wait, [&] { return state->given; });
    }
    HANDLE process = state->process;
    if (process != nullptr) {
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
    }
    state->held.clear();
    if (!state->removeAfter.empty())
        SafeRemoveTree(state->removeAfter);
    return 0;
}

class HoldUntilExit {
public:
    HoldUntilExit() = default;
    HoldUntilExit(const HoldUntilExit&) = delete;
    HoldUntilExit& operator=(const HoldUntilExit&) = delete;
    ~HoldUntilExit() { Give(nullptr); }

    // Takes the held files and makes the waiting thread; false (the files closed) when it cannot.
    // The thread removes `removeAfter` (when given) after it let the files go.
    bool Begin(std::vector<HeldExe> held, std::wstring removeAfter = {}) {
        auto state = std::make_unique<HoldState>();
        state->held = std::move(held);
        state->removeAfter = std::move(removeAfter);
        HANDLE thread = CreateThread(nullptr, 0, ReleaseAfterExit, state.get(), 0, nullptr);
        if (thread == nullptr)
            return false;
        CloseHandle(thread);
        state_ = state.release();
        return true;
    }
    // The started process (its handle passes to the thread).
    void Watch(HANDLE process) { Give(process); }

private:
    // Hands the thread what to wait for (nothing: release at once). The state belongs to the thread
    // from then on.
    void Give(HANDLE process) {
        if (state_ == nullptr)
            return;
        HoldState* state = std::exchange(state_, nullptr);
        std::lock_guard<std::mutex> hold(state->lock);
        state->process = process;
        state->given = true;
        state->told.notify_one();
    }

    HoldState* state_ = nullptr;
};

// The folder of one start as administrator, inside the account's administrators-only record folder,
// and removed again on every way out unless handed on.
class StartCopyFolder {
public:
    StartCopyFolder() = default;
    StartCopyFolder(const StartCopyFolder&) = delete;
    StartCopyFolder& operator=(const StartCopyFolder&) = delete;
    ~StartCopyFolder() {
        if (!path_.empty())
            SafeRemoveTree(path_);
    }
    // Empty when made, else the reason. The copies that earlier starts left (their installer ended
    // before the product) go first, unless their program still runs.
    std::string Make(const Locations& locations, const std::string& code, const std::wstring& exe) {
        static std::atomic<unsigned> counter{0};
        const std::wstring records = RecordFolderPath(locations);
        if (records.empty())
            return "its copy has no place.";
        const std::wstring prefix = Utf8ToWide(code) + kStartCopyMark;
        RemoveLeftCopies(records, prefix, exe);
        const std::wstring path = records + L"\\" + prefix + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(++counter);
        SafeRemoveTree(path);
        if (std::string failure = MakeAdminOnlyFolder(path); !failure.empty())
            return failure;
        path_ = path;
        return {};
    }
    const std::wstring& Path() const { return path_; }
    void HandOn() { path_.clear(); }

private:
    static constexpr wchar_t kStartCopyMark[] = L".start-";

    // A copy whose program can be deleted runs no more; one whose program is in use (running, or
    // held by the start that made it) stays.
    static void RemoveLeftCopies(const std::wstring& records, const std::wstring& prefix,
                                 const std::wstring& exe) {
        WIN32_FIND_DATAW found{};
        HANDLE listing = FindFirstFileExW((records + L"\\" + prefix + L"*").c_str(), FindExInfoBasic, &found,
                                          FindExSearchNameMatch, nullptr, 0);
        if (listing == INVALID_HANDLE_VALUE)
            return;
        do {
            const std::wstring name = found.cFileName;
            const bool ours = name.size() > prefix.size() &&
                              name.find_first_not_of(L"0123456789-", prefix.size()) == std::wstring::npos;
            if (!ours || !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
                (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                continue;
            const std::wstring copy = records + L"\\" + name;
            const std::wstring program = copy + L"\\" + exe;
            if (IsRegularFile(program) && !SafeDeleteFile(program))
                continue;
            SafeRemoveTree(copy);
        } while (FindNextFileW(listing, &found));
        FindClose(listing);
    }

    std::wstring path_;
};

// Copies an open file from its start into a new file at `to`, making its folders; false on failure.
bool CopyOpenFile(HANDLE from, const std::wstring& to) {
    const std::optional<std::wstring> parent = ParentOfPath(to);
    LARGE_INTEGER start{};
    return parent && SafeMakeFolders(*parent) && SetFilePointerEx(from, start, nullptr, FILE_BEGIN) &&
           CopyOpenDownload(from, to).empty();
}

bool OpenPlainly(const std::wstring& program, const std::wstring& arguments, const std::wstring& folder) {
    const HINSTANCE answer =
        ShellExecuteW(nullptr, L"open", program.c_str(), arguments.empty() ? nullptr : arguments.c_str(),
                      folder.c_str(), SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(answer) > 32;
}

ProductStartResult StartPlainly(const InstalledProduct& product, const std::wstring& arguments,
                                const ProductStartSystem& system) {
    const std::wstring program = Utf8ToWide(product.folder) + L"\\" + Utf8PathToWide(product.exe);
    const std::wstring folder = ParentOfPath(program).value_or(L"");
    const bool opened = system.openPlainly ? system.openPlainly(program, arguments, folder)
                                           : OpenPlainly(program, arguments, folder);
    if (!opened)
        return Failed(kNotStartedText);
    ProductStartResult result;
    result.code = 0;
    return result;
}

}  // namespace

ProductStartResult RefuseUncheckable(const InstalledProduct& product, std::string_view reason) {
    return Refuse(product, reason, 1);
}

ProductStartResult RefuseChanged(const InstalledProduct& product, std::string_view reason) {
    return Refuse(product, reason, 2);
}

std::string ScanProductFolder(const std::wstring& folder, const std::wstring& relative,
                              const std::unordered_set<std::wstring>& recorded, std::uint64_t& counter,
                              int depth) {
    if (depth > kMaxProductFolderDepth)
        return "its folder is nested too deep to be checked.";
    WIN32_FIND_DATAW found{};
    HANDLE listing = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (listing == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            return {};
        return "its folder " + WideToUtf8(folder) + " could not be read.";
    }
    std::string reason;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (++counter > kMaxProductFolderEntries) {
            reason = "its folder holds too many files to be checked.";
            break;
        }
        const std::wstring path = relative.empty() ? name : relative + L"\\" + name;
        switch (JudgeFolderEntry(path, found.dwFileAttributes, recorded)) {
            case FolderEntryVerdict::Link:
                reason =
                    WideToUtf8(path) + " in its folder is a link, which its signed download did not have.";
                break;
            case FolderEntryVerdict::LocalName:
                reason = WideToUtf8(path) +
                         " in its folder would make Windows load other libraries (a \".local\" redirection).";
                break;
            case FolderEntryVerdict::NotRecorded:
                reason = WideToUtf8(path) + " is in its folder, and its signed download did not have it.";
                break;
            case FolderEntryVerdict::Fine:
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    reason = ScanProductFolder(folder + L"\\" + name, path, recorded, counter, depth + 1);
                break;
        }
    } while (reason.empty() && FindNextFileW(listing, &found));
    FindClose(listing);
    return reason;
}

ProductStartResult StartInstalledProduct(const Locations& locations, const InstalledProduct& product,
                                         const std::wstring& arguments, const ProductStartSystem& system) {
    const bool administrator =
        system.runningAsAdministrator ? system.runningAsAdministrator() : IsStrictMode();
    if (!administrator)
        return StartPlainly(product, arguments, system);

    const std::string& name = DisplayName(product);
    InstalledFileRecord record;
    std::string reason;
    switch (ReadFilesRecord(locations, product.code, record, reason)) {
        case kRecordFound:
            break;
        case kRecordMissing:
            return RefuseUncheckable(product,
                                     name +
                                         " has no record of its files from a signed download (it was "
                                         "installed before this check, or by the installer not run as "
                                         "administrator).");
        default:
            return RefuseUncheckable(product, name + " cannot be checked: " + reason);
    }
    if (record.version != product.version) {
        return RefuseUncheckable(product, "the record of " + name + "'s files is of version " +
                                              record.version + ", and " + product.version + " is installed.");
    }
    // The folder the installer itself puts the product in; the state file's folder is not trusted.
    const std::wstring folder = locations.ProductFolder(product.code);
    if (locations.products.empty() || folder.empty())
        return Failed("The installer's folders are not available.");

    std::unordered_set<std::wstring> recorded;
    for (const RecordedFile& file : record.files)
        recorded.insert(LowerAsciiPath(file.path));
    const std::wstring exe = LowerAsciiPath(record.exe);
    if (!recorded.contains(exe))
        return RefuseUncheckable(product, "the record of " + name + "'s files does not have its program.");

    // The program and every recorded file of an executable kind are hashed and held; the rest is
    // the product's own to change while it runs.
    HeldExe program;
    std::vector<HeldExe> held;
    std::vector<std::wstring> heldNames;  // each held file's recorded path, lower-cased
    for (const RecordedFile& file : record.files) {
        const bool isProgram = LowerAsciiPath(file.path) == exe;
        if (!isProgram && !IsExecutableKind(file.path))
            continue;
        const std::wstring path = folder + L"\\" + file.path;
        const std::string shown = WideToUtf8(file.path);
        if (IsMissing(path))
            return RefuseChanged(product, shown + " of " + name + " is missing.");
        HeldExe one;
        std::string sha256;
        if (std::string refusal = HoldAndHash(path, one, sha256); !refusal.empty()) {
            ProductStartResult result = Failed(std::move(refusal));
            result.code = 2;
            result.repairOffered = true;
            return result;
        }
        if (sha256 != file.sha256) {
            return RefuseChanged(product,
                                 shown + " of " + name +
                                     " was changed after it was installed (its SHA-256 is not the signed "
                                     "download's).");
        }
        if (isProgram) {
            program = std::move(one);
        } else {
            held.push_back(std::move(one));
            heldNames.push_back(LowerAsciiPath(file.path));
        }
    }
    std::uint64_t counter = 0;
    if (std::string found = ScanProductFolder(folder, L"", recorded, counter, 0); !found.empty())
        return RefuseChanged(product, found);

    const bool userShell =
        system.userShellAvailable ? system.userShellAvailable() : DesktopShellRunsAsThisUser();
    if (userShell) {
        // As the user, like a start from its shortcut: a library put into the folder after these
        // checks then runs with the user's own rights, never as administrator.
        const std::wstring image = program.path;
        const std::vector<DWORD> before = RunningProcessIds();
        held.push_back(std::move(program));
        HoldUntilExit hold;
        if (!hold.Begin(std::move(held)))
            return Failed(kNotStartedText);
        const std::wstring imageFolder = ParentOfPath(image).value_or(L"");
        const bool started = system.startThroughShell
                                 ? system.startThroughShell(image, arguments, imageFolder)
                                 : RunThroughDesktopShell(image, arguments, imageFolder);
        if (!started)
            return Failed(kNotStartedText);
        // The shell only took the request: the product counts as started once its process is there.
        HANDLE process = FindStartedProcess(image, before, system.shellStartSearchMs);
        if (process == nullptr) {
            return Failed("Windows was asked to start " + name + ", but it was not seen running.");
        }
        ProductStartResult result;
        result.code = 0;
        result.processId = GetProcessId(process);
        hold.Watch(process);
        return result;
    }

    // No shell of the user's: started as administrator, from a copy of the recorded files in a
    // folder only the administrators can change. The user's folder may get files after the checks
    // above (a library under a system library's name beside the program); Windows then finds none
    // of them, since it looks beside the program and in the working folder first. The checked files
    // are copied through their held handles, so the copies are the checked bytes; the product's other
    // recorded files go as they are now, and what it wrote beside itself stays behind.
    StartCopyFolder copyFolder;
    if (std::string failure = copyFolder.Make(locations, product.code, record.exe); !failure.empty())
        return Failed("It could not be started: " + failure);
    const auto copyFailed = [&](const std::wstring& relative) {
        return Failed("It could not be started: " + WideToUtf8(relative) +
                      " could not be copied into the folder it runs from as administrator.");
    };
    for (const RecordedFile& file : record.files) {
        const std::wstring lower = LowerAsciiPath(file.path);
        const std::wstring to = copyFolder.Path() + L"\\" + file.path;
        const HeldExe* checked = lower == exe ? &program : nullptr;
        for (std::size_t i = 0; checked == nullptr && i < held.size(); ++i) {
            if (heldNames[i] == lower)
                checked = &held[i];
        }
        if (checked != nullptr) {
            if (!CopyOpenFile(checked->handle, to))
                return copyFailed(file.path);
            continue;
        }
        if (IsExecutableKind(file.path))
            continue;  // never: every recorded file of an executable kind is held
        // Any other recorded file (settings, data, a text) is copied as the user's folder holds it
        // now, changed or not, by design: it is the product's own to change while it runs, so a
        // changed data file does not stop a start. Only what Windows would run is checked and held.
        OwnedFileHandle data(OpenNoFollow(folder + L"\\" + file.path, GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, false));
        if (data.Valid() && !CopyOpenFile(data.Get(), to))
            return copyFailed(file.path);
    }
    const std::wstring path = copyFolder.Path() + L"\\" + record.exe;
    HeldExe copied;
    std::string copiedSha256;
    if (std::string refusal = HoldAndHash(path, copied, copiedSha256); !refusal.empty())
        return Failed(std::move(refusal));
    for (const RecordedFile& file : record.files) {
        if (LowerAsciiPath(file.path) == exe && file.sha256 != copiedSha256)
            return copyFailed(file.path);
    }
    // The start closes its own handle of the program once it runs; a second handle keeps the copy
    // held until the end.
    held.push_back(std::move(program));
    HeldExe programKept;
    HANDLE second = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), copied.handle, GetCurrentProcess(), &second, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return Failed(kNotStartedText);
    }
    programKept.handle = second;
    programKept.path = copied.path;
    held.push_back(std::move(programKept));
    HoldUntilExit hold;
    if (!hold.Begin(std::move(held), copyFolder.Path()))
        return Failed(kNotStartedText);
    copyFolder.HandOn();  // the waiting thread removes it once the product ends
    StartOptions options;
    options.show = SW_SHOWNORMAL;
    options.wantHandle = true;
    StartResult start = system.startHeld ? system.startHeld(copied, path, arguments, options)
                                         : StartHeldProgram(copied, path, arguments, options);
    if (!start.started)
        return Failed(start.message);
    hold.Watch(start.process);
    ProductStartResult result;
    result.code = 0;
    result.processId = start.processId;
    return result;
}

}  // namespace nv
