/*
 * Makes uniquely named test folders, gives file helpers inside them and deletes them again without
 * following links. The destructor resolves the folder's final path once, and the removal walks
 * down from it, deleting only entries that resolve to the path their names predict. The Linux link
 * helpers translate both paths through Wine, run a Linux command and then poll until Windows sees
 * the effect.
 */
#include "testing/temp_folder.h"

#include <windows.h>

#include <atomic>
#include <string>

namespace nv {
namespace {

// Shared by all threads of the process, so two folders made at the same moment still get different
// names.
std::atomic<unsigned> g_counter{0};

// Gives an empty path when no folder could be made. Trailing backslashes are cut down to one, and
// a root such as "C:\" is left whole: "C:\Temp\\" becomes "C:\Temp\", and the folder is then
// "C:\Temp\nvt-1234-0-56789" for process 1234, counter 0 and tick remainder 56789.
std::wstring NewFolderUnder(std::wstring parent) {
    while (parent.size() > 3 && parent.back() == L'\\')
        parent.pop_back();
    if (!parent.empty() && parent.back() != L'\\')
        parent += L'\\';
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::wstring candidate = parent + L"nvt-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(g_counter.fetch_add(1)) + L"-" +
                                 std::to_wstring(GetTickCount64() % 100000);
        // CreateDirectoryW fails on an existing name, so success proves the folder is new and
        // empty. Only a name clash is worth another try; a missing parent or a denied right would
        // fail the same way each time.
        if (CreateDirectoryW(candidate.c_str(), nullptr))
            return candidate;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    return {};
}

// The path Windows reports for an open handle, in a form that can be compared as plain text:
// "\\?\C:\Temp\Nvt-1" becomes "c:\temp\nvt-1". Empty when it cannot be had.
std::wstring FinalPath(HANDLE h) {
    wchar_t buffer[1024];
    const DWORD got = GetFinalPathNameByHandleW(h, buffer, 1024, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // A result of 1024 or more is the size needed, not a length written, so the buffer must not be
    // read then.
    if (got == 0 || got >= 1024)
        return {};
    std::wstring out(buffer, got);
    if (out.rfind(L"\\\\?\\", 0) == 0)
        out.erase(0, 4);
    for (auto& c : out)
        c = static_cast<wchar_t>(towlower(c));
    while (out.size() > 3 && out.back() == L'\\')
        out.pop_back();
    return out;
}

// True when the path opens as itself (no Linux link that Wine follows silently).
bool OpensAsItself(const std::wstring& path, const std::wstring& expectedFinal) {
    // Backup semantics are required to open a folder at all, and the reparse flag opens a Windows
    // link itself instead of its target.
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const std::wstring final = FinalPath(h);
    CloseHandle(h);
    // A path that could not be resolved counts as a mismatch, so the entry is left in place.
    return !final.empty() && final == expectedFinal;
}

// Removes the folder's content, leaving alone anything that is not what its name says (a link
// made by a test and not removed): deleting through such a link would delete its target.
void RemoveCarefully(const std::wstring& path, const std::wstring& finalPath) {
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring lowerName = name;
            for (auto& c : lowerName)
                c = static_cast<wchar_t>(towlower(c));
            const std::wstring full = path + L"\\" + name;
            // What the entry must resolve to if it is no link. With finalPath "c:\temp\nvt-1", an
            // entry "Data" must give "c:\temp\nvt-1\data"; a link that leads elsewhere gives
            // another path and is skipped.
            const std::wstring fullFinal = finalPath + L"\\" + lowerName;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
                !OpensAsItself(full, fullFinal))
                continue;
            // A read-only file would otherwise refuse to be deleted.
            SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                RemoveCarefully(full, fullFinal);
            } else {
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    // Fails on a folder that is not empty, so a skipped entry also keeps the folders above it, up
    // to the temporary folder itself.
    RemoveDirectoryW(path.c_str());
}

// True means only that the program was started; its exit code is not looked at. The copy is needed
// because CreateProcessW may change the command line.
bool RunLinuxCommand(const std::wstring& commandLine) {
    std::wstring line = commandLine;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    // Wine starts a Linux program but gives no process handle to wait on; callers poll the effect.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    if (pi.hThread)
        CloseHandle(pi.hThread);
    if (pi.hProcess) {
        WaitForSingleObject(pi.hProcess, 10000);
        CloseHandle(pi.hProcess);
    }
    return true;
}

// Tries 500 times with 10 ms between, so it gives up after about five seconds.
bool WaitUntil(bool (*test)(const std::wstring&), const std::wstring& path) {
    for (int i = 0; i < 500; ++i) {
        if (test(path))
            return true;
        Sleep(10);
    }
    return false;
}

// Looks the name up as a folder entry instead of opening what it leads to.
bool LinkPresent(const std::wstring& path) {
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW(path.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    FindClose(find);
    return true;
}

bool LinkGone(const std::wstring& path) {
    return !LinkPresent(path);
}

}  // namespace

TempFolder::TempFolder() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD got = GetTempPathW(MAX_PATH + 1, buffer);
    std::wstring base(buffer, got);
    // The long form, so that paths built on it compare equal to what Windows reports for them.
    wchar_t longBuffer[1024];
    // Turns short names such as "LONGNA~1" into full ones. On failure, or when the result does not
    // fit, the path from GetTempPathW is used as it is.
    const DWORD longGot = GetLongPathNameW(base.c_str(), longBuffer, 1024);
    if (longGot != 0 && longGot < 1024)
        base.assign(longBuffer, longGot);
    path_ = NewFolderUnder(base);
}

TempFolder::TempFolder(const std::wstring& parent) : path_(NewFolderUnder(parent)) {}

TempFolder::~TempFolder() {
    // The folder could not be made, so there is nothing to remove.
    if (path_.empty())
        return;
    HANDLE h = CreateFileW(path_.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    const std::wstring final = FinalPath(h);
    CloseHandle(h);
    // Without a resolved starting path no entry could be checked, so nothing is deleted.
    if (!final.empty())
        RemoveCarefully(path_, final);
}

std::wstring TempFolder::Join(const std::wstring& relative) const {
    return path_ + L"\\" + relative;
}

// Replaces an existing file but does not make missing parent folders; those need MakeFolder first.
bool TempFolder::WriteFile(const std::wstring& relative, const std::string& bytes) const {
    HANDLE h = CreateFileW(Join(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // The leading :: reaches the Windows function, which the method of the same name hides here.
    const BOOL ok = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    return ok && written == bytes.size();
}

// An empty file gives an empty string, while a failed open or read gives nullopt, even when part
// of the file was already read.
std::optional<std::string> TempFolder::ReadFile(const std::wstring& relative) const {
    HANDLE h = CreateFileW(Join(relative).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string out;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(h, buffer, sizeof(buffer), &got, nullptr)) {
            CloseHandle(h);
            return std::nullopt;
        }
        if (got == 0)
            break;
        out.append(buffer, got);
    }
    CloseHandle(h);
    return out;
}

// Makes one level at a time: "a\b" creates "a", then "a\b". Empty parts are skipped, so a doubled
// or trailing backslash does no harm.
bool TempFolder::MakeFolder(const std::wstring& relative) const {
    std::wstring done = path_;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t slash = relative.find(L'\\', start);
        const std::wstring part =
            relative.substr(start, slash == std::wstring::npos ? std::wstring::npos : slash - start);
        if (!part.empty()) {
            done += L"\\" + part;
            if (!CreateDirectoryW(done.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                return false;
        }
        if (slash == std::wstring::npos)
            break;
        start = slash + 1;
    }
    // ERROR_ALREADY_EXISTS is also given when a file has that name, so the end result is checked
    // to be a folder.
    return IsFolder(relative);
}

bool TempFolder::Exists(const std::wstring& relative) const {
    return GetFileAttributesW(Join(relative).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool TempFolder::IsFolder(const std::wstring& relative) const {
    const DWORD attributes = GetFileAttributesW(Join(relative).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string LinuxPathOf(const std::wstring& windowsPath) {
    using UnixNameFn = char*(CDECL*)(const wchar_t*);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr)
        return {};
    // Wine alone exports this function. On real Windows the lookup gives null, the result is empty
    // and both link helpers return false.
    auto fn = reinterpret_cast<UnixNameFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
    if (fn == nullptr)
        return {};
    char* name = fn(windowsPath.c_str());
    if (name == nullptr)
        return {};
    std::string out = name;
    // Wine allocates the name on the process heap and leaves it to the caller to free.
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

bool MakeLinuxLink(const std::wstring& target, const std::wstring& linkPath) {
    const std::string targetLinux = LinuxPathOf(target);
    const std::string linkLinux = LinuxPathOf(linkPath);
    if (targetLinux.empty() || linkLinux.empty())
        return false;
    // The paths go into the command line unquoted, so a space would split one into two arguments
    // and a quote would change how the line is parsed.
    if (targetLinux.find_first_of(" \"'") != std::string::npos ||
        linkLinux.find_first_of(" \"'") != std::string::npos) {
        return false;
    }
    const std::wstring command = L"/bin/ln -s " + std::wstring(targetLinux.begin(), targetLinux.end()) +
                                 L" " + std::wstring(linkLinux.begin(), linkLinux.end());
    if (!RunLinuxCommand(command))
        return false;
    return WaitUntil(LinkPresent, linkPath);
}

bool RemoveLinuxLink(const std::wstring& linkPath) {
    const std::string linkLinux = LinuxPathOf(linkPath);
    if (linkLinux.empty() || linkLinux.find_first_of(" \"'") != std::string::npos)
        return false;
    // rm without -r removes a link to a folder as the link alone.
    const std::wstring command = L"/bin/rm -f " + std::wstring(linkLinux.begin(), linkLinux.end());
    if (!RunLinuxCommand(command))
        return false;
    // The start of rm tells nothing about its result, so the link's disappearance is the proof. A
    // link that was already absent succeeds too, because of -f.
    return WaitUntil(LinkGone, linkPath);
}

}  // namespace nv
