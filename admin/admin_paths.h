#pragma once
// The path and text helpers the administrator step shares: full paths compared lower-cased, a
// path strictly inside a folder, a plain shared read of a whole file, wide members of a job, and
// which folder of Program Files\Norvale a product may name.

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/file_handles.h"
#include "foundation/json.h"

namespace nv {

// The full path (GetFullPathNameW) lower-cased; empty when the path is empty, holds a NUL or does
// not resolve.
std::wstring LowerFullPath(const std::wstring& path);
// The path lies strictly inside the folder and holds no "..".
bool IsInsideFolder(const std::wstring& path, const std::wstring& folder);
// Both resolve to the same lower-cased full path.
bool IsSameFullPath(const std::wstring& a, const std::wstring& b);
// A plain open for reading with read sharing only; reads in 16 KiB pieces until a read gives nothing.
// False when the file cannot be opened (`bytes` untouched) or a read fails on the way (`bytes` empty).
bool ReadWholeFileShared(const std::wstring& path, std::string& bytes);
// Reads the open file whole from its start when its size, asked of the handle before anything is
// read, is at most `limit`; false (`bytes` empty) when it is larger, grows past the limit while it
// is read, or a read fails on the way.
bool ReadOpenFileWithin(FileHandle file, std::size_t limit, std::string& bytes);
// Opens an existing file or folder without following links and checks the handle as the strict
// file layer does (not a link, no link on the way, one name, of the kind); invalid on any refusal,
// which leaves its text on the thread (LastRefusalText).
OwnedFileHandle OpenCheckedNoFollow(const std::wstring& path, unsigned long access, unsigned long share,
                                    PathKind kind);
// The member's text made wide; empty when absent or not a string.
std::wstring JsonMemberWide(const Json& object, std::string_view name);
// The folder is spelt programFiles + "\" + code (letter case aside) for a product code that names
// no other folder there. Only compared: what the step acts on is the folder it computes itself.
bool IsProgramFilesProductFolder(const std::wstring& folder, const std::string& code,
                                 const std::wstring& programFiles);
// The folder is this computer's real program-data folder + "\Norvale".
bool IsStandardDataRoot(const std::wstring& programData);

}  // namespace nv
