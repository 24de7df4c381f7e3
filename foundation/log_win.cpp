#include <windows.h>

#include "foundation/file_handles.h"
#include "foundation/file_rules.h"
#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"

namespace nv {
namespace {

// The process's log target. The lock is held only while the two fields are copied or set, never
// while a file is worked on.
SRWLOCK g_targetLock = SRWLOCK_INIT;
std::wstring g_targetPath;
bool g_targetStrict = false;

// Every append and trim of a log file by this process holds this lock: a trim reads the file and
// writes its newer half back, and a line appended between the two would be lost. (The door keeper
// appends to installer.log while the log target may be trimming it on another thread.)
SRWLOCK g_fileLock = SRWLOCK_INIT;

class FileLockHeld {
public:
    FileLockHeld() { AcquireSRWLockExclusive(&g_fileLock); }
    ~FileLockHeld() { ReleaseSRWLockExclusive(&g_fileLock); }
    FileLockHeld(const FileLockHeld&) = delete;
    FileLockHeld& operator=(const FileLockHeld&) = delete;
};

void SendToDebugger(std::string_view text) {
    std::wstring line = Utf8ToWide(DebuggerLogLine(text));
    OutputDebugStringW(line.c_str());
}

std::string StampedLine(std::string_view text) {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    return FormatLogLine(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, text);
}

// Strict target: append only to an existing file that passes the handle checks; nothing is made,
// read or trimmed. False when the line did not reach the file.
bool AppendToCheckedExistingFile(const std::wstring& path, const std::string& line) {
    FileLockHeld held;
    ClearRefusalText();
    // CreateFileW adds these two rights on its own; they are named because the handle check reads
    // the file's attributes.
    OwnedFileHandle file(OpenNoFollow(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, false));
    if (!file.Valid())
        return false;
    if (!CheckOpenedHandle(file.Get(), path, PathKind::File))
        return false;
    return WriteAll(file.Get(), line);
}

}  // namespace

void SetLogTarget(const std::wstring& path, bool strict) {
    AcquireSRWLockExclusive(&g_targetLock);
    g_targetPath = path;
    g_targetStrict = strict;
    ReleaseSRWLockExclusive(&g_targetLock);
}

void LogLine(std::string_view text) {
    AcquireSRWLockShared(&g_targetLock);
    std::wstring path = g_targetPath;
    bool strict = g_targetStrict;
    ReleaseSRWLockShared(&g_targetLock);

    if (path.empty()) {
        SendToDebugger(text);
        return;
    }
    if (strict) {
        if (!AppendToCheckedExistingFile(path, StampedLine(text)))
            SendToDebugger(text);
        return;
    }
    AppendLogLine(path, text);
}

void AppendLogLine(const std::wstring& path, std::string_view text) {
    AppendLogLines(path, {std::string(text)});
}

void AppendLogLines(const std::wstring& path, const std::vector<std::string>& lines) {
    if (lines.empty())
        return;
    FileLockHeld held;
    std::string content;
    if (SafeReadFile(path, content)) {
        if (std::optional<std::string> kept = TrimmedLogContent(content)) {
            WriteFileAtomically(path, *kept);  // a failed trim only leaves the file longer
        }
    }
    std::string stamped;
    for (const std::string& text : lines)
        stamped += StampedLine(text);
    OwnedFileHandle file(SafeOpenFile(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, OpenKind::OpenAlways));
    if (!file.Valid())
        return;
    WriteAll(file.Get(), stamped);  // one write, so lines of other writers never interleave inside it
}

std::string WindowsErrorText(std::string_view what, std::uint32_t code) {
    std::string text(what);
    text.append(" (");
    text.append(std::to_string(code));
    text.append(")");
    wchar_t* message = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (length > 0 && message != nullptr) {
        std::wstring wide(message, length);
        while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ')) {
            wide.pop_back();
        }
        text.append(": ");
        text.append(WideToUtf8(wide));
    }
    if (message != nullptr)
        LocalFree(message);
    return text;
}

}  // namespace nv
