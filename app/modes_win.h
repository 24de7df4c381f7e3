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

}  // namespace nv
