#pragma once
// The installer's file operations. Each has a plain form (the ordinary system call) and a strict
// form that follows no junction, symbolic link or hard link and works only through checked handles,
// so that a program of the user cannot turn an elevated operation against another file. Strict mode
// is on while the process is elevated and on a thread inside a StrictScope. A refusal leaves one
// sentence on the thread (LastRefusalText); callers show RefusalOr(their own text).
//
// Bools report success with the system's last error on failure.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/file_handles.h"
#include "foundation/file_rules.h"

namespace nv {

enum class OpenKind : int { CreateNew = 0, OpenExisting = 1, OpenAlways = 2, CreateAlways = 3 };

// The process token's elevation, asked afresh on every call (unless a test override is set).
bool IsElevated();
// True inside a StrictScope on this thread, else the process's elevation (asked once and kept).
bool IsStrictMode();
// Tests only: makes IsElevated() and the kept elevation of strict mode answer as told; nullopt
// restores the real answer.
void SetElevationOverrideForTests(std::optional<bool> elevated);

// The caller owns the returned handle (InvalidFileHandle() on failure).
FileHandle SafeOpenFile(const std::wstring& path, unsigned long access, unsigned long share, OpenKind kind);
bool WriteAll(FileHandle h, const std::string& bytes);
bool WriteAll(FileHandle h, const void* data, std::size_t size);
// Writes path + ".new", flushes it and moves it over path: a reader sees the old or the whole new file.
bool WriteFileAtomically(const std::wstring& path, const std::string& bytes);
// False when the file cannot be opened or a read fails part-way (bytes then holds nothing).
bool SafeReadFile(const std::wstring& path, std::string& bytes);
bool SafeDeleteFile(const std::wstring& path);
bool SafeRemoveFolder(const std::wstring& path);
bool SafeMove(const std::wstring& from, const std::wstring& to, bool replace);
bool SafeCopyFile(const std::wstring& from, const std::wstring& to, bool replace);
// True only when a folder stands at path afterwards.
bool SafeMakeFolders(const std::wstring& path);
// Removes a folder and everything in it, never entering a link; a missing path or a file is true.
bool SafeRemoveTree(const std::wstring& path);
// Reads an open handle to its end; false (bytes then empty) when a read fails part-way.
bool ReadAllFromHandle(FileHandle h, std::string& bytes);
// Always the plain read; false when the file cannot be opened or a read fails part-way.
bool ReadWholeFile(const std::wstring& path, std::string& bytes);

// The two tree walks behind SafeRemoveTree.
bool RemoveTreePlain(const std::wstring& path);
bool RemoveTreeByHandle(FileHandle h, std::uint32_t volumeSerial, const std::wstring& path);

}  // namespace nv
