/*
 * Small entry-point jobs that each take plain strings or handles and answer with a code, a text or
 * an optional. The askpass path turns a decimal string into a pipe handle, copies one line from it
 * to the output and closes the pipe. The removal checks compare paths and return an empty string
 * for "go on". The workstation id is read first, made only when that fails, and read back from
 * disk after writing. No state is shared between them.
 */
#include "app/modes_win.h"

#include <cwchar>
#include <cwctype>
#include <utility>
#include <vector>

#include "foundation/file_handles.h"
#include "foundation/locations.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"
#include "foundation/workstation_id.h"
#include "products/keep.h"

namespace nv {

namespace {

// The pipe handle named by the value: 1 to 31 characters, all of them one unsigned decimal number
// that is not 0, naming a pipe.
HANDLE AskpassPipe(const std::wstring& value) {
    if (value.empty() || value.size() > 31) {
        return nullptr;
    }
    wchar_t* end = nullptr;
    // wcstoull skips leading blanks and takes a sign, so " 12" and "-5" would pass without this
    // check on the first character.
    if (!std::iswdigit(value[0])) {
        return nullptr;
    }
    const unsigned long long number = std::wcstoull(value.c_str(), &end, 10);
    // For "12x" the parse stops at the x, so the value is refused rather than read as 12.
    if (end == value.c_str() || *end != L'\0' || number == 0) {
        return nullptr;
    }
    HANDLE pipe = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(number));
    return GetFileType(pipe) == FILE_TYPE_PIPE ? pipe : nullptr;
}

}  // namespace

int RunAskpass(const std::wstring& value, HANDLE out) {
    HANDLE pipe = AskpassPipe(value);
    if (pipe == nullptr) {
        return 2;
    }
    char line[1024] = {};
    std::size_t stored = 0;
    char byte = 0;
    DWORD read = 0;
    // One byte per read, so nothing behind the line feed is taken from the pipe. The loop ends at
    // a line feed, at a closed write end or at 1,024 bytes.
    while (stored < sizeof(line) && ReadFile(pipe, &byte, 1, &read, nullptr) && read == 1) {
        if (byte == '\n') {
            break;
        }
        line[stored++] = byte;  // a carriage return before the line feed is data
    }
    byte = 0;
    CloseHandle(pipe);
    // An empty line counts as no answer: nothing is written, not even a line feed.
    if (stored == 0) {
        return 1;
    }
    std::size_t written = 0;
    while (written < stored) {
        DWORD n = 0;
        // WriteFile may take fewer bytes than asked, so each turn goes on from `written`; a turn
        // that takes none ends the loop instead of repeating forever.
        if (!WriteFile(out, line + written, static_cast<DWORD>(stored - written), &n, nullptr) || n == 0) {
            break;
        }
        written += n;
    }
    DWORD n = 0;
    WriteFile(out, "\n", 1, &n, nullptr);
    WipeBytes(line, sizeof(line));
    return written == stored ? 0 : 1;
}

std::string NotTheFinishingCopyText(const std::string& copy) {
    return "The removal was not finished: this copy is not the finishing copy in your temporary folder (" +
           copy + "). Nothing was changed.";
}

std::string NotTheKeptProgramText(const std::string& given, const std::string& kept) {
    return "The removal was not finished: " + given + " is not your kept installer (" + kept +
           "). Nothing was changed.";
}

std::string CheckFinishingCopy(const std::wstring& own, const std::wstring& copy, const std::wstring& given,
                               const std::wstring& kept) {
    // An empty `copy` means the place is unknown and is refused before any comparing. When both
    // checks would fail, this refusal is the one returned.
    if (copy.empty() || !IsSamePath(own, copy)) {
        return NotTheFinishingCopyText(WideToUtf8(copy));
    }
    if (kept.empty() || !IsSamePath(given, kept)) {
        return NotTheKeptProgramText(WideToUtf8(given), WideToUtf8(kept));
    }
    return {};
}

bool MarkForDeletionAtRestart(const std::wstring& path) {
    // Shared for reading only: while the check and the ask run, nobody renames or replaces the file.
    OwnedFileHandle file(OpenNoFollow(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, false));
    if (!file.Valid() || !CheckOpenedHandle(file.Get(), path, PathKind::File)) {
        return false;
    }
    // With no new name, the delayed move is a request to delete. `file` is still open here and
    // closes on return.
    return MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

std::optional<std::string> ReadOrMakeWorkstationId(const std::wstring& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    if (auto id = ReadWorkstationId(path)) {
        return id;
    }
    std::vector<std::string> texts;
    if (std::string name = ComputerName(); !name.empty()) {
        texts.push_back(std::move(name));
    }
    const std::optional<std::string> made = MakeWorkstationId(texts);
    if (!made) {
        return std::nullopt;
    }
    // For "data\core\workstation.id" this makes "data\core"; a bare file name has no folder to
    // make.
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos && slash > 0) {
        SafeMakeFolders(path.substr(0, slash));
    }
    // Through the safe file layer: in strict mode a link planted at the file's place is refused
    // rather than written through.
    OwnedFileHandle file(SafeOpenFile(path, GENERIC_WRITE, FILE_SHARE_READ, OpenKind::CreateNew));
    if (!file.Valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            return ReadWorkstationId(path);  // another process made it first
        }
        return std::nullopt;
    }
    // A partly written file must go, since CreateNew would refuse to replace it on later calls.
    // The handle is closed first because it does not share deletion.
    if (!WriteAll(file.Get(), *made)) {
        file.Reset();
        SafeDeleteFile(path);
        return std::nullopt;
    }
    file.Reset();
    return ReadWorkstationId(path);
}

}  // namespace nv
