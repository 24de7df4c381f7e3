#pragma once
// Handle-level primitives of the safe file layer. Every path is opened without following reparse
// points and the opened handle, not the path, is checked: is it a link, does its final path equal
// the asked path (no link on the way), has a file a second name, is it of the asked kind. Renames
// go through a checked parent handle, deletions and listings through the open handle.
//
// Handles are Windows HANDLE values (void*); access masks, share modes and dispositions are the
// Windows DWORD values. The header itself needs no Windows header.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/file_rules.h"
#include "foundation/path_compare.h"

namespace nv {

using FileHandle = void*;
inline FileHandle InvalidFileHandle() {
    return reinterpret_cast<FileHandle>(static_cast<std::intptr_t>(-1));
}

// One entry of a folder listing.
struct FolderEntry {
    std::wstring name;         // without its folder
    std::uint64_t fileId = 0;  // the file system's file id from the listing
    std::uint32_t attributes = 0;
};

// Owns one handle and closes it (unless invalid or null) when it goes.
class OwnedFileHandle {
public:
    OwnedFileHandle() = default;
    explicit OwnedFileHandle(FileHandle h) : h_(h) {}
    ~OwnedFileHandle();
    OwnedFileHandle(OwnedFileHandle&& other) noexcept : h_(other.Release()) {}
    OwnedFileHandle& operator=(OwnedFileHandle&& other) noexcept;
    OwnedFileHandle(const OwnedFileHandle&) = delete;
    OwnedFileHandle& operator=(const OwnedFileHandle&) = delete;
    FileHandle Get() const { return h_; }
    bool Valid() const { return h_ != nullptr && h_ != InvalidFileHandle(); }
    FileHandle Release() {
        FileHandle h = h_;
        h_ = InvalidFileHandle();
        return h;
    }
    void Reset(FileHandle h = InvalidFileHandle());

private:
    FileHandle h_ = InvalidFileHandle();
};

void CloseIfValid(FileHandle h);
// What stands at a path by its attributes (GetFileAttributesW): anything but a folder, or a folder.
// False for an empty path, one holding NUL, or nothing there.
bool IsRegularFile(const std::wstring& path);
bool IsExistingFolder(const std::wstring& path);

// CreateFileW with FILE_FLAG_OPEN_REPARSE_POINT (and FILE_FLAG_BACKUP_SEMANTICS for a folder): a
// link is opened as itself. An empty path or one holding NUL fails with ERROR_INVALID_NAME.
FileHandle OpenNoFollow(const std::wstring& path, unsigned long access, unsigned long share,
                        unsigned long disposition, bool asFolder);

// Sets the thread's refusal text for path and reason, sets ERROR_ACCESS_DENIED, returns false.
bool RefusePath(const std::wstring& path, const std::string& reason);

std::wstring CanonicalLongPath(const std::wstring& path);
std::wstring FinalPathOfHandle(FileHandle h);

// The handle check; on refusal the thread's refusal text is set; every false leaves the reason in
// the last error.
bool CheckOpenedHandle(FileHandle h, const std::wstring& askedPath, PathKind kind);

// Reads the facts CheckOpenedHandle judges (after the tests' hook). False with the system's error
// when the attributes cannot be read.
bool ReadHandleFacts(FileHandle h, const std::wstring& askedPath, HandleFacts& facts);
// Only the attributes and the reparse tag, for entries met inside a folder that was checked already
// (the final path too when the tests' hook is set, so the hook sees what it would be shown).
bool ReadAttributeFacts(FileHandle h, const std::wstring& askedPath, HandleFacts& facts);

// Right after an open of path failed: checks the parent so that a link at or on the way to it
// leaves its refusal text. The last error is kept.
void ExplainFailedOpen(const std::wstring& path);

// Marks the open object (opened with DELETE) for deletion when the handle closes.
bool DeleteOnClose(FileHandle h, bool ignoreReadOnly);

// Renames the object behind h (opened with DELETE) to newPath through its checked parent folder.
bool RenameByHandle(FileHandle h, const std::wstring& newPath, bool replace);

// Opens the folder `name` (one path component) inside the open folder `parent`, relative to that
// handle and never following a link at the name; with create, makes it first when it is missing
// (made then tells so, and the handle also carries DELETE). Nothing goes through a path, so a
// parent swapped for a link after its check cannot redirect what is made. With lockName the folder
// is shared without delete: while the handle is open nobody can move, rename or remove it.
FileHandle OpenFolderIn(FileHandle parent, const std::wstring& name, unsigned long access, bool create,
                        bool& made, bool lockName = false);

// Creates the new file `name` (one path component) inside the open folder `parent`, relative to that
// handle, shared with nobody: it fails with ERROR_FILE_EXISTS when anything stands at the name
// already (a link is never followed), so the handle is always of a file made here and now.
FileHandle CreateFileIn(FileHandle parent, const std::wstring& name, unsigned long access);

// Appends the folder's entries ("." and ".." left out); true only when the listing was complete.
bool ListFolderByHandle(FileHandle h, std::vector<FolderEntry>& entries);

bool IsSameFileOrFolder(const std::wstring& a, const std::wstring& b);

}  // namespace nv
