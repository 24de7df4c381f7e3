// The pieces of the program's entry that stand on their own: the askpass answer that ssh starts
// the program for, and this computer's workstation id handed to the API client.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace nv {

// Askpass mode: `value` is NV_INSTALLER_ASKPASS (a pipe handle as an unsigned decimal). Copies the
// pipe's one line (up to 1,024 bytes, without its line feed) and a line feed to `out`. Exit code 2
// for a value that is not a pipe handle, 1 when the pipe gave no byte or a write failed, else 0.
// The line's bytes are zero-filled before returning.
int RunAskpass(const std::wstring& value, HANDLE out);

// This computer's workstation id kept at `path` (the core's data folder's "workstation.id"),
// made and written on first use through the safe file layer; when another process made the file
// first, its id is read back. Nothing for an empty path or when the id can be neither read nor
// made.
std::optional<std::string> ReadOrMakeWorkstationId(const std::wstring& path);

// The finishing copy of a removal acts only as itself: `own` (this copy's file) must be `copy`, the
// finishing copy's place in this account's temporary folder (FinishingCopyFolder and
// FinishingCopyName of the removing process), and `given` (the path on its command line) must name
// `kept`, this account's kept program. The refusal text, or nothing when both hold.
std::string CheckFinishingCopy(const std::wstring& own, const std::wstring& copy, const std::wstring& given,
                               const std::wstring& kept);
std::string NotTheFinishingCopyText(const std::string& copy);
std::string NotTheKeptProgramText(const std::string& given, const std::string& kept);

// Asks Windows to delete the file at the next restart, only when it is a plain file with one name
// reached by `path` through no link (checked by handle just before, the handle kept until the ask is
// made, so the file cannot be moved meanwhile). True when asked.
bool MarkForDeletionAtRestart(const std::wstring& path);

}  // namespace nv
