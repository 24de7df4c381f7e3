/*
 * Carries out file operations in a plain or a strict way, chosen by IsStrictMode when the
 * operation starts. The plain way rejects unusable paths and then makes the ordinary calls by
 * path. The strict way opens without following links, checks the opened handle against the path,
 * and then deletes, renames or writes through that same handle, so that what was checked is what
 * gets changed. Failures travel in the thread's last error, which is why clean-up steps save it
 * first and set it again afterwards. A refusal also leaves a sentence, and the tree removal reads
 * it to tell a final refusal from a failure worth another try.
 */
#include "foundation/safe_file.h"

#include <windows.h>

#include <atomic>

#include "foundation/text.h"

namespace nv {
namespace {

// Full sharing lets these opens stand beside handles other programs already have, as far as those
// share in turn.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kChunkBytes = 64 * 1024;
// The pause follows every failed try, also the last: six failures cost 6 x 500 ms, three seconds
// in all.
constexpr int kRemoveTreeTries = 6;
constexpr DWORD kRemoveTreePauseMs = 500;

// -1: the real answer; 0 or 1: what a test told.
std::atomic<int> g_elevationOverride{-1};

bool TokenIsElevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const BOOL ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size);
    CloseHandle(token);
    return ok && elevation.TokenIsElevated != 0;
}

// The static is set on the first call and kept, so strict mode does not ask for the token at every
// file operation. IsStrictMode looks at the test override before coming here, so the kept value is
// always the real one.
bool KeptElevation() {
    static const bool kept = TokenIsElevated();
    return kept;
}

// Used by the plain open only; the strict open builds the four kinds itself from opening and
// creating.
DWORD DispositionOf(OpenKind kind) {
    switch (kind) {
        case OpenKind::CreateNew:
            return CREATE_NEW;
        case OpenKind::OpenExisting:
            return OPEN_EXISTING;
        case OpenKind::OpenAlways:
            return OPEN_ALWAYS;
        case OpenKind::CreateAlways:
            return CREATE_ALWAYS;
    }
    // Reached only by a value outside the enum; opening an existing file neither creates nor
    // empties anything.
    return OPEN_EXISTING;
}

// A path holding NUL would reach the system cut short and name another file.
bool RejectUnusable(const std::wstring& path) {
    if (!IsUnusablePath(path))
        return false;
    // No system call has failed here, so the error must be set by hand for callers that read it.
    SetLastError(ERROR_INVALID_NAME);
    return true;
}

bool IsMissingError(DWORD error) {
    // The second code means that a folder on the way is missing, so nothing can stand at the path
    // either.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool IsRealFolder(std::uint32_t attributes) {
    // A folder with a reparse point does not count, so the strict walk neither lists nor enters
    // it.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Reads until a read gives 0 bytes. A read that fails part-way is a failure: a truncated file must
// never pass for the whole one.
bool ReadToEnd(HANDLE h, std::string& bytes) {
    bytes.clear();
    std::string chunk(kChunkBytes, '\0');
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, chunk.data(), kChunkBytes, &got, nullptr)) {
            // The read's own error is kept over the clean-up, so that the caller does not see a
            // later one.
            const DWORD error = GetLastError();
            bytes.clear();
            SetLastError(error);
            return false;
        }
        if (got == 0)
            return true;
        // Only the bytes of this read are taken: for 70,000 bytes, 65,536 and then 4,464, without
        // the rest of the chunk.
        bytes.append(chunk.data(), got);
    }
}

// Opening and creating are separate attempts, because the function must know whether it made the
// file itself: only then may it remove the file after a failed check. OpenAlways and CreateAlways
// first try to open what exists and create only when nothing is there; CreateNew goes straight to
// creating. The caller owns the returned handle.
FileHandle StrictOpenFile(const std::wstring& path, DWORD access, DWORD share, OpenKind kind) {
    ClearRefusalText();
    OwnedFileHandle h;
    bool created = false;
    bool retried = false;
    for (;;) {
        if (kind != OpenKind::CreateNew) {
            h.Reset(OpenNoFollow(path, access, share, OPEN_EXISTING, false));
            if (h.Valid())
                break;
            const DWORD error = GetLastError();
            // A missing file is an ordinary answer for this kind, so no explanation is added; the
            // caller reads the last error.
            if (kind == OpenKind::OpenExisting)
                return INVALID_HANDLE_VALUE;
            // Only a missing file leads on to creating. A missing folder or a denied access would
            // not be mended by that.
            if (error != ERROR_FILE_NOT_FOUND) {
                ExplainFailedOpen(path);
                return INVALID_HANDLE_VALUE;
            }
        }
        // DELETE is added to the caller's access so that a new file which fails the check can be
        // removed through this handle.
        h.Reset(OpenNoFollow(path, access | DELETE, share, CREATE_NEW, false));
        if (h.Valid()) {
            created = true;
            break;
        }
        // With OpenAlways: the open finds nothing, another program makes the file, CREATE_NEW then
        // fails, and the second round opens that file. The flag allows this once, so two programs
        // that keep making and deleting the file cannot hold the loop.
        if (GetLastError() == ERROR_FILE_EXISTS && kind != OpenKind::CreateNew && !retried) {
            retried = true;  // it appeared meanwhile: open it as existing, once
            continue;
        }
        ExplainFailedOpen(path);
        return INVALID_HANDLE_VALUE;
    }

    if (!CheckOpenedHandle(h.Get(), path, PathKind::File)) {
        const DWORD error = GetLastError();
        // A file that was there before is left as it is; only one made here is taken away again.
        if (created)
            DeleteOnClose(h.Get(), false);
        h.Reset();
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    // CreateAlways empties an existing file only now, after the check, so a refused file keeps its
    // contents. The file pointer is still at 0, so the end is set there; this needs write access
    // in the handle.
    if (kind == OpenKind::CreateAlways && !created && !SetEndOfFile(h.Get())) {
        h.Reset();
        return INVALID_HANDLE_VALUE;
    }
    return h.Release();
}

// Puts the contents into a neighbouring file and renames that over the target through the handle
// it was written with. The temporary path is not looked up again between writing and renaming, so
// no other file can take its place.
bool StrictWriteAtomically(const std::wstring& path, const std::string& bytes) {
    const std::wstring temp = path + L".new";
    // A file left by an interrupted write would make CreateNew fail, so it goes first; that there
    // is none is the usual case.
    if (!SafeDeleteFile(temp) && GetLastError() != ERROR_FILE_NOT_FOUND)
        return false;
    // Share mode 0 keeps others out while the file is incomplete; DELETE is needed for the rename
    // and for the removal on failure.
    OwnedFileHandle h(SafeOpenFile(temp, GENERIC_WRITE | DELETE, 0, OpenKind::CreateNew));
    if (!h.Valid())
        return false;
    // The order matters: the flush comes before the rename, so the final name never points at
    // contents still waiting to be written.
    if (WriteAll(h.Get(), bytes) && FlushFileBuffers(h.Get()) && RenameByHandle(h.Get(), path, true))
        return true;
    const DWORD error = GetLastError();
    DeleteOnClose(h.Get(), false);
    h.Reset();
    SetLastError(error);
    return false;
}

bool PlainWriteAtomically(const std::wstring& path, const std::string& bytes) {
    const std::wstring temp = path + L".new";
    // CREATE_ALWAYS takes over a leftover temporary file, so no delete is needed beforehand as in
    // the strict form.
    HANDLE h =
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    if (!WriteAll(h, bytes) || !FlushFileBuffers(h)) {
        const DWORD error = GetLastError();
        CloseHandle(h);
        DeleteFileW(temp.c_str());
        SetLastError(error);
        return false;
    }
    // The handle shares nothing, so the move by path would fail with a sharing violation while it
    // is open.
    CloseHandle(h);
    // Write-through makes the call return only after the move has reached the disk. On failure the
    // target is still the old file and only the temporary one is removed.
    if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(temp.c_str());
        SetLastError(error);
        return false;
    }
    return true;
}

// Serves files and folders. The kind is part of the check, so asking to delete a file does not
// remove a folder at that path, nor the reverse.
bool StrictDeleteByHandle(const std::wstring& path, bool asFolder) {
    ClearRefusalText();
    OwnedFileHandle h(
        OpenNoFollow(path, SYNCHRONIZE | DELETE | FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, asFolder));
    if (!h.Valid())
        return false;
    if (!CheckOpenedHandle(h.Get(), path, asFolder ? PathKind::Folder : PathKind::File))
        return false;
    // The request goes to the checked handle, not to the path, so a swap of the name after the
    // check does not redirect it.
    return DeleteOnClose(h.Get(), false);
}

// Copies the contents only, chunk by chunk, between two checked handles. The source is checked
// before the target is opened, so a refused source leaves an existing target untouched.
bool StrictCopyFile(const std::wstring& from, const std::wstring& to, bool replace) {
    ClearRefusalText();
    // Sharing only reads keeps writers out, so the source cannot change during the copy.
    OwnedFileHandle source(OpenNoFollow(from, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, false));
    if (!source.Valid())
        return false;
    if (!CheckOpenedHandle(source.Get(), from, PathKind::File))
        return false;
    // With replace, this open has already emptied an existing target, but only after its own check
    // passed.
    OwnedFileHandle target(
        SafeOpenFile(to, GENERIC_WRITE | DELETE, 0, replace ? OpenKind::CreateAlways : OpenKind::CreateNew));
    if (!target.Valid())
        return false;
    std::string buffer(kChunkBytes, '\0');
    for (;;) {
        DWORD got = 0;
        // A read of 0 bytes is the end and not an error, so it skips the write and is handled
        // below.
        if (!ReadFile(source.Get(), buffer.data(), kChunkBytes, &got, nullptr) ||
            (got != 0 && !WriteAll(target.Get(), buffer.data(), got))) {
            const DWORD error = GetLastError();
            // A target that is only partly written must not pass for a copy, so it is marked for
            // deletion before the handle closes.
            DeleteOnClose(target.Get(), false);
            target.Reset();
            SetLastError(error);
            return false;
        }
        if (got == 0)
            return true;
    }
}

// Goes up until it meets a folder that exists and makes the missing ones on the way back. For
// C:\A\B\C with only C:\A present, the calls for C and B find nothing, the one for A returns at
// once, and then B and C are made.
bool PlainMakeFolders(const std::wstring& path) {
    if (path.empty())
        return false;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return true;
    // The climb stops below the drive, since a drive root cannot be created.
    if (const auto parent = ParentOfPath(path); parent && !ParentIsDrive(path)) {
        if (!PlainMakeFolders(*parent))
            return false;
    }
    if (CreateDirectoryW(path.c_str(), nullptr))
        return true;
    // This code also comes when another program made the folder after the look above, which is as
    // good as having made it here.
    if (GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    // Something stands there already; only a folder will do.
    attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return true;
    // A file stands at the path; the error says so, where "already exists" would sound like
    // success to a caller who wants a folder.
    SetLastError(ERROR_DIRECTORY);
    return false;
}

// Makes the chain of folders down to path and hands back the checked folder's handle. Each missing
// folder is made relative to its checked parent's handle, never by path again: an ancestor swapped
// for a link after its check then cannot send the new folder elsewhere.
bool MakeFolderChainStrict(const std::wstring& path, OwnedFileHandle& folder) {
    // Traverse and list access let the handle serve as the starting point for making the next
    // folder in it.
    constexpr DWORD kAccess = SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_TRAVERSE | FILE_LIST_DIRECTORY;
    {
        // The whole path is tried first, so the usual case of an existing folder needs no climb.
        // The inner scope closes this handle before the recursion starts.
        OwnedFileHandle existing(OpenNoFollow(path, kAccess, kShareAll, OPEN_EXISTING, true));
        if (existing.Valid()) {
            if (!CheckOpenedHandle(existing.Get(), path, PathKind::Folder))
                return false;
            folder = std::move(existing);
            return true;
        }
        // Only a missing folder may be made; after a denied access, creating would be wrong.
        if (!IsMissingError(GetLastError()))
            return false;
    }
    const auto parentPath = ParentOfPath(path);
    OwnedFileHandle parent;
    if (parentPath && !ParentIsDrive(path)) {
        // The parent comes back as an open, checked handle and stays open until the child is made.
        // For C:\A\B with neither folder present, the drive root is opened, A is made in it and
        // checked, and B is then made in A's handle.
        if (!MakeFolderChainStrict(*parentPath, parent))
            return false;
    } else if (parentPath) {
        // A drive root is neither made nor checked; it is only the handle the child is made in.
        parent.Reset(OpenNoFollow(*parentPath, kAccess, kShareAll, OPEN_EXISTING, true));
    }
    // Either the path has no parent or the drive root could not be opened; there is nothing to
    // make the folder in.
    if (!parent.Valid()) {
        ExplainFailedOpen(path);
        return false;
    }
    bool made = false;
    // The out flag tells a folder made by this call from one that appeared since the first look;
    // only the former may be removed after a failed check.
    OwnedFileHandle h(OpenFolderIn(parent.Get(), LeafOfPath(path), kAccess, true, made));
    if (!h.Valid()) {
        ExplainFailedOpen(path);
        return false;
    }
    if (!CheckOpenedHandle(h.Get(), path, PathKind::Folder)) {
        const DWORD error = GetLastError();
        if (made)
            DeleteOnClose(h.Get(), false);
        h.Reset();
        SetLastError(error);
        return false;
    }
    folder = std::move(h);
    return true;
}

// What stands at a path, as the plain tree removal needs it. Unknown means the attributes could
// not be read for another reason than absence; the removal then treats it like a folder and lets
// the attempt decide.
enum class PlainState { Missing, File, Folder, Link, Unknown };

PlainState PlainStateOf(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return IsMissingError(GetLastError()) ? PlainState::Missing : PlainState::Unknown;
    }
    // Asked before the reparse point, so a symbolic link to a file counts as a file.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return PlainState::File;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // The listing of the path itself carries the reparse tag: a placeholder folder of a cloud
        // drive is a real folder, a junction or symbolic link is not.
        WIN32_FIND_DATAW found{};
        HANDLE find = FindFirstFileW(path.c_str(), &found);
        // Without the tag the kind cannot be told; the answer is a link, because a link is never
        // entered.
        if (find == INVALID_HANDLE_VALUE)
            return PlainState::Link;
        FindClose(find);
        // A tag of 0 is no valid reparse point (Wine shows its Linux links so): counted as a link.
        if (found.dwReserved0 == 0 || IsLinkAttributes(found.dwFileAttributes, found.dwReserved0)) {
            return PlainState::Link;
        }
    }
    return PlainState::Folder;
}

bool PlainRemoveTree(const std::wstring& path) {
    PlainState state = PlainStateOf(path);
    // No tree stands there, so there is nothing to do. A file at the path stays and still counts
    // as success.
    if (state == PlainState::Missing || state == PlainState::File)
        return true;
    if (state == PlainState::Link) {
        // A folder link at the top goes as a link; its target is never entered.
        return RemoveDirectoryW(path.c_str()) != FALSE;
    }
    // Programs that are just ending may hold files for a moment longer, so the walk is repeated;
    // each pass only has to deal with what the earlier ones left.
    for (int attempt = 1; attempt <= kRemoveTreeTries; ++attempt) {
        if (RemoveTreePlain(path))
            return true;
        const DWORD error = GetLastError();
        // Another program may have finished the removal meanwhile, which counts as success.
        state = PlainStateOf(path);
        if (state == PlainState::Missing || state == PlainState::File)
            return true;
        Sleep(kRemoveTreePauseMs);
        // Set after the look and the pause, both of which may change it, so that the caller gets
        // the error of the walk.
        SetLastError(error);
    }
    return false;
}

bool StrictRemoveTree(const std::wstring& path) {
    ClearRefusalText();
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 1; attempt <= kRemoveTreeTries; ++attempt) {
        // Opened and checked anew on every try, because the path may name something else after the
        // pause.
        OwnedFileHandle h(OpenNoFollow(path,
                                       SYNCHRONIZE | DELETE | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY,
                                       kShareAll, OPEN_EXISTING, true));
        if (!h.Valid()) {
            error = GetLastError();
            if (IsMissingError(error))
                return true;
        } else if (CheckOpenedHandle(h.Get(), path, PathKind::Either)) {
            HandleFacts facts;
            BY_HANDLE_FILE_INFORMATION info{};
            if (ReadAttributeFacts(h.Get(), path, facts) && GetFileInformationByHandle(h.Get(), &info)) {
                // The check accepts either kind, so that a file at the path ends here as success
                // instead of as a refusal.
                if (!IsFolderAttributes(facts.attributes))
                    return true;  // a file at the path stays
                // The volume's serial number goes along so that the walk can tell whether an entry
                // still lies on the same volume.
                if (RemoveTreeByHandle(h.Get(), info.dwVolumeSerialNumber, path))
                    return true;
            }
            error = GetLastError();
            // A sentence on the thread means a refusal, which waiting would not change; failures
            // without one, such as a file in use, are tried again.
            if (!LastRefusalText().empty())
                return false;
        } else {
            error = GetLastError();
            if (!LastRefusalText().empty())
                return false;
        }
        // Closed before the pause, so that this handle does not itself keep the folder in use
        // between the tries.
        h.Reset();
        Sleep(kRemoveTreePauseMs);
    }
    // Reports the error of the last try; closing and sleeping may have replaced it.
    SetLastError(error);
    return false;
}

}  // namespace

bool IsElevated() {
    const int told = g_elevationOverride.load();
    // -1 falls through to the real token, so without an override every call asks the system.
    if (told >= 0)
        return told == 1;
    return TokenIsElevated();
}

bool IsStrictMode() {
    // A StrictScope wins over everything else: even with the override set to "not elevated", a
    // thread inside one works strictly.
    if (StrictDepth() > 0)
        return true;
    const int told = g_elevationOverride.load();
    if (told >= 0)
        return told == 1;
    return KeptElevation();
}

void SetElevationOverrideForTests(std::optional<bool> elevated) {
    // Stored for the whole process, not for the thread, so it reaches the operations of other
    // threads too.
    g_elevationOverride.store(elevated ? (*elevated ? 1 : 0) : -1);
}

FileHandle SafeOpenFile(const std::wstring& path, unsigned long access, unsigned long share, OpenKind kind) {
    if (IsStrictMode())
        return StrictOpenFile(path, access, share, kind);
    if (RejectUnusable(path))
        return INVALID_HANDLE_VALUE;
    return CreateFileW(path.c_str(), access, share, nullptr, DispositionOf(kind), FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

bool WriteAll(FileHandle h, const void* data, std::size_t size) {
    // WriteFile takes a 32-bit count: larger contents go in pieces, each of which must land whole.
    constexpr std::size_t kMaxPiece = 0x40000000;
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // 0x40000000 is 1 GiB, so 2.5 GiB go as 1, 1 and 0.5 GiB. A size of 0 never enters the
        // loop and succeeds without a write.
        const DWORD piece = static_cast<DWORD>(size < kMaxPiece ? size : kMaxPiece);
        DWORD written = 0;
        if (!WriteFile(h, bytes, piece, &written, nullptr))
            return false;
        // WriteFile reported success here, so there is no fitting last error; one is set for the
        // caller.
        if (written != piece) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        bytes += piece;
        size -= piece;
    }
    return true;
}

bool ReadAllFromHandle(FileHandle h, std::string& bytes) {
    return ReadToEnd(h, bytes);
}

bool WriteAll(FileHandle h, const std::string& bytes) {
    return WriteAll(h, bytes.data(), bytes.size());
}

bool WriteFileAtomically(const std::wstring& path, const std::string& bytes) {
    // Asked once, so that clearing the text and choosing the writer follow the same answer.
    const bool strict = IsStrictMode();
    if (strict)
        ClearRefusalText();
    if (RejectUnusable(path))
        return false;
    return strict ? StrictWriteAtomically(path, bytes) : PlainWriteAtomically(path, bytes);
}

bool SafeReadFile(const std::wstring& path, std::string& bytes) {
    bytes.clear();
    // Sharing writes allows reading a file that another program has open for writing, as long as
    // that program shares reading.
    OwnedFileHandle h(
        SafeOpenFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OpenKind::OpenExisting));
    if (!h.Valid())
        return false;
    return ReadToEnd(h.Get(), bytes);
}

bool ReadWholeFile(const std::wstring& path, std::string& bytes) {
    bytes.clear();
    if (RejectUnusable(path))
        return false;
    // Unlike SafeReadFile this does not share writing, so the open fails while another program has
    // the file open for writing.
    OwnedFileHandle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid())
        return false;
    return ReadToEnd(h.Get(), bytes);
}

bool SafeDeleteFile(const std::wstring& path) {
    if (IsStrictMode())
        return StrictDeleteByHandle(path, false);
    if (RejectUnusable(path))
        return false;
    return DeleteFileW(path.c_str()) != FALSE;
}

bool SafeRemoveFolder(const std::wstring& path) {
    if (IsStrictMode())
        return StrictDeleteByHandle(path, true);
    if (RejectUnusable(path))
        return false;
    // Takes away an empty folder only; SafeRemoveTree is the one that clears the contents.
    return RemoveDirectoryW(path.c_str()) != FALSE;
}

bool SafeMove(const std::wstring& from, const std::wstring& to, bool replace) {
    if (IsStrictMode()) {
        ClearRefusalText();
        // Opened in the way for folders, because the source may be either; the check accepts both
        // kinds as well.
        OwnedFileHandle h(
            OpenNoFollow(from, SYNCHRONIZE | DELETE | FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, true));
        if (!h.Valid())
            return false;
        if (!CheckOpenedHandle(h.Get(), from, PathKind::Either))
            return false;
        return RenameByHandle(h.Get(), to, replace);
    }
    if (RejectUnusable(from) || RejectUnusable(to))
        return false;
    // Without the flag that allows copying, a move of a file to another volume fails instead of
    // turning into a copy and a delete.
    return MoveFileExW(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0) != FALSE;
}

bool SafeCopyFile(const std::wstring& from, const std::wstring& to, bool replace) {
    if (IsStrictMode())
        return StrictCopyFile(from, to, replace);
    if (RejectUnusable(from) || RejectUnusable(to))
        return false;
    // The last argument of CopyFileW means "fail if it exists", the opposite of replace.
    return CopyFileW(from.c_str(), to.c_str(), replace ? FALSE : TRUE) != FALSE;
}

bool SafeMakeFolders(const std::wstring& path) {
    // Every strict operation clears the refusal text first, also when it refuses the path itself:
    // otherwise the caller would show an earlier operation's sentence.
    const bool strict = IsStrictMode();
    if (strict)
        ClearRefusalText();
    if (RejectUnusable(path))
        return false;
    if (strict) {
        // The handle matters only to the recursion that makes children in it; here it closes on
        // return.
        OwnedFileHandle folder;
        return MakeFolderChainStrict(path, folder);
    }
    return PlainMakeFolders(path);
}

bool SafeRemoveTree(const std::wstring& path) {
    const bool strict = IsStrictMode();
    if (strict)
        ClearRefusalText();
    if (RejectUnusable(path))
        return false;
    return strict ? StrictRemoveTree(path) : PlainRemoveTree(path);
}

// Removes what it can and goes on after a failure, so one file in use does not keep its neighbours
// alive. True only when no entry failed and the folder itself is gone.
bool RemoveTreePlain(const std::wstring& path) {
    bool failed = false;
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = path + L"\\*";
    HANDLE find = FindFirstFileW(pattern.c_str(), &found);
    // When the listing cannot be opened, the folder is still tried below, and that result decides.
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring full = path + L"\\" + name;
            DWORD attributes = found.dwFileAttributes;
            if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
                // DeleteFileW refuses read-only files. Read-only with archive, 0x21, becomes 0x20;
                // read-only alone becomes 0, for which FILE_ATTRIBUTE_NORMAL is passed instead.
                attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
                SetFileAttributesW(full.c_str(), attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes);
            }
            bool ok;
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                ok = DeleteFileW(full.c_str()) != FALSE;  // a file link goes as a link
            } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                ok = RemoveDirectoryW(full.c_str()) != FALSE;  // never entered
            } else {
                ok = RemoveTreePlain(full);
            }
            if (!ok)
                failed = true;
        } while (FindNextFileW(find, &found));
        // An open search keeps the folder in use, so it ends before the folder is removed.
        FindClose(find);
    }
    const bool removed = RemoveDirectoryW(path.c_str()) != FALSE;
    return removed && !failed;
}

// Deletes the contents and then the folder behind an already checked handle. Each entry is opened
// by path, so before anything is done to it, it must prove to be the object from the listing. A
// mismatch is a refusal that ends the whole walk; an ordinary failure is noted and the other
// entries still go.
bool RemoveTreeByHandle(FileHandle h, std::uint32_t volumeSerial, const std::wstring& path) {
    // The listing is read in full before the first deletion, so removals do not disturb it.
    std::vector<FolderEntry> entries;
    if (!ListFolderByHandle(h, entries))
        return false;
    // Every entry must be found where the listing put it: under the folder's own final path.
    const std::wstring folderFinal = NormalizeFinalPath(FinalPathOfHandle(h));
    bool failed = false;
    DWORD entryError = ERROR_SUCCESS;
    for (const FolderEntry& entry : entries) {
        const std::wstring child = path + L"\\" + entry.name;
        if (entry.name.empty() || IsUnusablePath(child)) {
            failed = true;
            entryError = ERROR_INVALID_NAME;
            continue;
        }
        DWORD access = SYNCHRONIZE | DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
        if (IsRealFolder(entry.attributes))
            access |= FILE_LIST_DIRECTORY;
        // Opens a link itself and not its target; the backup flag is what lets a folder be opened
        // at all.
        OwnedFileHandle ch(CreateFileW(child.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!ch.Valid()) {
            failed = true;
            entryError = GetLastError();
            continue;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        // The two 32-bit halves form the file's 64-bit number: high 1 and low 5 give 0x100000005.
        // Such numbers are unique only within one volume, so the serial number is compared too.
        if (!GetFileInformationByHandle(ch.Get(), &info) || info.dwVolumeSerialNumber != volumeSerial ||
            ((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) != entry.fileId) {
            return RefusePath(child, kReasonSwapped);
        }
        // The open follows a link the system cannot show as a reparse point (a Linux link under Wine);
        // its final path then lies elsewhere, and nothing there may be touched.
        const std::wstring childFinal = NormalizeFinalPath(FinalPathOfHandle(ch.Get()));
        // The final path of a drive root already ends in a backslash; a second one would make the
        // comparison fail.
        const std::wstring expected = folderFinal.empty() || folderFinal.back() == L'\\'
                                          ? folderFinal + entry.name
                                          : folderFinal + L"\\" + entry.name;
        if (folderFinal.empty() || childFinal != NormalizeFinalPath(expected)) {
            return RefusePath(child, ReasonLinkOnTheWay(WideToUtf8(childFinal)));
        }
        HandleFacts facts;
        // The attributes are read again from the open handle, so entering the child does not rest
        // on the older listing.
        if (!ReadAttributeFacts(ch.Get(), child, facts)) {
            failed = true;
            entryError = GetLastError();
            continue;
        }
        if (IsRealFolder(facts.attributes) && !RemoveTreeByHandle(ch.Get(), volumeSerial, child)) {
            // A refusal deeper down passes up through all levels at once; without a sentence it
            // was an ordinary failure and the next entry follows.
            if (!LastRefusalText().empty())
                return false;
            failed = true;
            entryError = GetLastError();
            continue;
        }
        if (!DeleteOnClose(ch.Get(), true)) {
            failed = true;
            entryError = GetLastError();
        }
    }
    // The folder comes last, since Windows does not delete one that still has entries.
    if (!DeleteOnClose(h, true))
        return false;
    if (failed) {
        // Gives the error of the last entry that failed, as the calls after it may have changed
        // the thread's value.
        SetLastError(entryError);
        return false;
    }
    return true;
}

}  // namespace nv
