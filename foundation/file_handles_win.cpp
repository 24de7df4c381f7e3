#include "foundation/file_handles.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "foundation/text.h"

#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif

namespace nv {
namespace {

// The MinGW headers hide the extended disposition class below Windows 10 RS1; its value is stable.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr ULONG kDispositionDelete = 0x1;
constexpr ULONG kDispositionPosix = 0x2;
constexpr ULONG kDispositionIgnoreReadOnly = 0x10;

struct DispositionInfoEx {
    ULONG flags;
};

// The native rename record (FILE_RENAME_INFORMATION) and status block, declared here so that no
// driver header is needed.
struct NativeIoStatus {
    union {
        LONG status;
        void* pointer;
    };
    ULONG_PTR information;
};
struct NativeRenameInfo {
    BOOLEAN replaceIfExists;
    HANDLE rootDirectory;
    ULONG fileNameLength;
    WCHAR fileName[1];
};
constexpr ULONG kFileRenameInformation = 10;

// The native name and object records (UNICODE_STRING, OBJECT_ATTRIBUTES) for a create relative to
// an open folder.
struct NativeName {
    USHORT length;
    USHORT maximumLength;
    PWSTR buffer;
};
struct NativeObjectAttributes {
    ULONG length;
    HANDLE rootDirectory;
    NativeName* objectName;
    ULONG attributes;
    void* securityDescriptor;
    void* securityQualityOfService;
};
constexpr ULONG kObjCaseInsensitive = 0x40;
constexpr ULONG kFileOpen = 1;
constexpr ULONG kFileCreate = 2;
constexpr ULONG kFileCreated = 2;  // the status block's information after kFileCreate
constexpr ULONG kFileDirectoryFile = 0x1;
constexpr ULONG kFileNonDirectoryFile = 0x40;
constexpr ULONG kFileSynchronousIoNonAlert = 0x20;
constexpr ULONG kFileOpenForBackupIntent = 0x4000;
constexpr ULONG kFileOpenReparsePoint = 0x00200000;
constexpr LONG kStatusObjectNameCollision = static_cast<LONG>(0xC0000035);

using NtSetInformationFileFn = LONG(NTAPI*)(HANDLE, NativeIoStatus*, void*, ULONG, ULONG);
using NtCreateFileFn = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, NativeObjectAttributes*, NativeIoStatus*,
                                    LARGE_INTEGER*, ULONG, ULONG, ULONG, ULONG, void*, ULONG);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(LONG);

struct NativeEntryPoints {
    NtSetInformationFileFn setInformation = nullptr;
    NtCreateFileFn createFile = nullptr;
    RtlNtStatusToDosErrorFn statusToError = nullptr;
};

const NativeEntryPoints& Native() {
    // A function-local static is a thread-safe one-time initialisation.
    static const NativeEntryPoints entry = [] {
        NativeEntryPoints r;
        if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
            r.setInformation = reinterpret_cast<NtSetInformationFileFn>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSetInformationFile")));
            r.createFile = reinterpret_cast<NtCreateFileFn>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
            r.statusToError = reinterpret_cast<RtlNtStatusToDosErrorFn>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
        }
        return r;
    }();
    return entry;
}

// True unless the file information shows exactly one name (an unreadable count counts as more).
bool HasSecondName(HANDLE h) {
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof(standard)))
        return true;
    return !standard.Directory && standard.NumberOfLinks != 1;
}

std::string CompareFormToUtf8(const std::wstring& text) {
    return WideToUtf8(text);
}

}  // namespace

OwnedFileHandle::~OwnedFileHandle() {
    Reset();
}

OwnedFileHandle& OwnedFileHandle::operator=(OwnedFileHandle&& other) noexcept {
    if (this != &other)
        Reset(other.Release());
    return *this;
}

void OwnedFileHandle::Reset(FileHandle h) {
    if (Valid()) {
        // Closing must not disturb the error the caller is about to read.
        const DWORD kept = GetLastError();
        CloseHandle(h_);
        SetLastError(kept);
    }
    h_ = h;
}

void CloseIfValid(FileHandle h) {
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
}

bool IsRegularFile(const std::wstring& path) {
    if (IsUnusablePath(path))
        return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsExistingFolder(const std::wstring& path) {
    if (IsUnusablePath(path))
        return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

FileHandle OpenNoFollow(const std::wstring& path, unsigned long access, unsigned long share,
                        unsigned long disposition, bool asFolder) {
    if (IsUnusablePath(path)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    if (asFolder)
        flags |= FILE_FLAG_BACKUP_SEMANTICS;
    return CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

bool RefusePath(const std::wstring& path, const std::string& reason) {
    SetRefusalText(RefusalSentence(WideToUtf8(path), reason));
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

std::wstring CanonicalLongPath(const std::wstring& path) {
    if (IsUnusablePath(path))
        return {};
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return {};
    std::wstring full(size, L'\0');
    DWORD written = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (written == 0 || written >= size)
        return {};
    full.resize(written);
    while (full.size() > 3 && full.back() == L'\\')
        full.pop_back();

    std::wstring head = full;
    std::wstring tail;
    for (;;) {
        DWORD need = GetLongPathNameW(head.c_str(), nullptr, 0);
        if (need != 0) {
            std::wstring longHead(need, L'\0');
            DWORD got = GetLongPathNameW(head.c_str(), longHead.data(), need);
            if (got != 0 && got < need) {
                longHead.resize(got);
                if (tail.empty())
                    return longHead;
                if (longHead.empty() || longHead.back() != L'\\')
                    longHead += L'\\';
                return longHead + tail;
            }
        }
        const std::size_t slash = head.rfind(L'\\');
        if (head.empty() || slash == std::wstring::npos || head.size() < 4)
            break;
        const std::wstring leaf = head.substr(slash + 1);
        tail = tail.empty() ? leaf : leaf + L"\\" + tail;
        head.resize(slash);
        if (head.size() == 2 && head[1] == L':')
            head += L'\\';
    }
    return full;
}

std::wstring FinalPathOfHandle(FileHandle h) {
    const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    std::wstring buffer(260, L'\0');
    DWORD got = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), flags);
    if (got == 0)
        return {};
    if (got >= buffer.size()) {
        // One more than asked: Wine's answer leaves out the terminating NUL that Windows counts.
        buffer.assign(static_cast<std::size_t>(got) + 1, L'\0');
        got = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), flags);
        if (got == 0 || got >= buffer.size())
            return {};
    }
    buffer.resize(got);
    return StripLongPathPrefix(buffer);
}

namespace {

// The attributes and reparse tag always; the final path and the link count when `whole` is set or
// the tests' hook must see them.
bool ReadFacts(FileHandle h, const std::wstring& askedPath, HandleFacts& facts, bool whole) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof(tag)))
        return false;
    facts = HandleFacts{};
    facts.attributes = tag.FileAttributes;
    facts.reparseTag = tag.ReparseTag;
    if (whole) {
        facts.finalPath = FinalPathOfHandle(h);
        facts.askedLongPath = CanonicalLongPath(askedPath);
        if (!IsFolderAttributes(facts.attributes)) {
            FILE_STANDARD_INFO standard{};
            if (GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof(standard))) {
                facts.linkCountKnown = true;
                facts.linkCount = standard.NumberOfLinks;
            }
        }
    } else if (HasHandleFactsHook()) {
        facts.finalPath = FinalPathOfHandle(h);
        facts.askedLongPath = askedPath;
    }
    ApplyHandleFactsHook(facts);
    return true;
}

}  // namespace

bool ReadHandleFacts(FileHandle h, const std::wstring& askedPath, HandleFacts& facts) {
    return ReadFacts(h, askedPath, facts, true);
}

bool ReadAttributeFacts(FileHandle h, const std::wstring& askedPath, HandleFacts& facts) {
    return ReadFacts(h, askedPath, facts, false);
}

bool CheckOpenedHandle(FileHandle h, const std::wstring& askedPath, PathKind kind) {
    HandleFacts facts;
    if (!ReadHandleFacts(h, askedPath, facts))
        return false;
    const HandleJudgement judgement = JudgeHandle(facts, kind, CompareFormToUtf8);
    switch (judgement.verdict) {
        case HandleVerdict::Refused:
            return RefusePath(askedPath, judgement.reason);
        case HandleVerdict::NotAFile:
            SetLastError(ERROR_DIRECTORY_NOT_SUPPORTED);
            return false;
        case HandleVerdict::NotAFolder:
            SetLastError(ERROR_DIRECTORY);
            return false;
        case HandleVerdict::Pass:
            break;
    }
    return true;
}

void ExplainFailedOpen(const std::wstring& path) {
    const DWORD kept = GetLastError();
    if (const auto parent = ParentOfPath(path)) {
        OwnedFileHandle h(OpenNoFollow(*parent, SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                                       true));
        if (h.Valid())
            CheckOpenedHandle(h.Get(), *parent, PathKind::Folder);
    }
    SetLastError(kept);
}

bool DeleteOnClose(FileHandle h, bool ignoreReadOnly) {
    DispositionInfoEx ex{kDispositionDelete | kDispositionPosix};
    if (ignoreReadOnly)
        ex.flags |= kDispositionIgnoreReadOnly;
    if (SetFileInformationByHandle(h, kFileDispositionInfoEx, &ex, sizeof(ex)))
        return true;
    const DWORD error = GetLastError();
    if (error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_PARAMETER) {
        return false;
    }
    // Older systems (and Wine) know only the plain disposition, which ignores no read-only bit. The
    // bit belongs to the file, not to the name: a file with a second name (a hard link from outside
    // the tree) keeps its attributes, and its deletion fails instead.
    if (ignoreReadOnly && !HasSecondName(h)) {
        FILE_BASIC_INFO basic{};
        if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof(basic)) &&
            (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
            basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
            // Zero attributes would mean "leave them unchanged" and keep the file read-only.
            if (basic.FileAttributes == 0)
                basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
            SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof(basic));
        }
    }
    FILE_DISPOSITION_INFO plain{};
    plain.DeleteFile = TRUE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof(plain)) != FALSE;
}

bool RenameByHandle(FileHandle h, const std::wstring& newPath, bool replace) {
    const std::size_t slash = newPath.rfind(L'\\');
    const auto parent = ParentOfPath(newPath);
    if (slash == std::wstring::npos || slash + 1 == newPath.size() || !parent) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    const std::wstring leaf = newPath.substr(slash + 1);

    OwnedFileHandle parentHandle(
        OpenNoFollow(*parent, SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_TRAVERSE | FILE_LIST_DIRECTORY,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, true));
    if (!parentHandle.Valid())
        return false;
    if (!CheckOpenedHandle(parentHandle.Get(), *parent, PathKind::Folder))
        return false;

    {
        OwnedFileHandle target(OpenNoFollow(newPath, SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            OPEN_EXISTING, true));
        if (target.Valid()) {
            if (!CheckOpenedHandle(target.Get(), newPath, PathKind::Either))
                return false;
            if (!replace) {
                SetLastError(ERROR_ALREADY_EXISTS);
                return false;
            }
        }
    }

    const NativeEntryPoints& native = Native();
    if (native.setInformation == nullptr || native.statusToError == nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }

    const std::size_t nameBytes = leaf.size() * sizeof(wchar_t);
    // The system refuses a record shorter than the declared structure, as it is for a one-letter name.
    const std::size_t recordBytes =
        std::max(offsetof(NativeRenameInfo, fileName) + nameBytes, sizeof(NativeRenameInfo));
    std::vector<std::uint64_t> storage((recordBytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t) + 1,
                                       0);
    auto* record = reinterpret_cast<NativeRenameInfo*>(storage.data());
    record->replaceIfExists = replace ? TRUE : FALSE;
    record->rootDirectory = parentHandle.Get();
    record->fileNameLength = static_cast<ULONG>(nameBytes);
    std::memcpy(record->fileName, leaf.data(), nameBytes);

    NativeIoStatus io{};
    const LONG status =
        native.setInformation(h, &io, record, static_cast<ULONG>(recordBytes), kFileRenameInformation);
    if (status < 0) {
        SetLastError(native.statusToError(status));
        return false;
    }
    return true;
}

namespace {

// NtCreateFile of one path component relative to an open folder. False (with the last error set)
// when the native entry points are missing or the name is not one component: a separator or a dot
// name would let the system walk elsewhere by name.
class RelativeCreate {
public:
    RelativeCreate(FileHandle parent, const std::wstring& name) : buffer_(name) {
        objectName_ = NativeName{static_cast<USHORT>(buffer_.size() * sizeof(wchar_t)),
                                 static_cast<USHORT>(buffer_.size() * sizeof(wchar_t)), buffer_.data()};
        attributes_ = NativeObjectAttributes{
            sizeof(NativeObjectAttributes), parent, &objectName_, kObjCaseInsensitive, nullptr, nullptr};
    }

    bool Usable() const {
        const NativeEntryPoints& native = Native();
        if (native.createFile == nullptr || native.statusToError == nullptr) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return false;
        }
        if (buffer_.empty() || buffer_ == L"." || buffer_ == L".." ||
            buffer_.find_first_of(L"\\/", 0) != std::wstring::npos || IsUnusablePath(buffer_) ||
            buffer_.size() * sizeof(wchar_t) > 0xFFFE) {
            SetLastError(ERROR_INVALID_NAME);
            return false;
        }
        return true;
    }

    LONG Create(HANDLE& h, ACCESS_MASK access, ULONG attributes, ULONG share, ULONG disposition,
                ULONG options) {
        io_ = NativeIoStatus{};
        return Native().createFile(&h, access, &attributes_, &io_, nullptr, attributes, share, disposition,
                                   options, nullptr, 0);
    }
    bool Made() const { return io_.information == kFileCreated; }

private:
    std::wstring buffer_;
    NativeName objectName_{};
    NativeObjectAttributes attributes_{};
    NativeIoStatus io_{};
};

}  // namespace

FileHandle OpenFolderIn(FileHandle parent, const std::wstring& name, unsigned long access, bool create,
                        bool& made, bool lockName) {
    made = false;
    RelativeCreate relative(parent, name);
    if (!relative.Usable())
        return INVALID_HANDLE_VALUE;
    const ULONG options =
        kFileDirectoryFile | kFileSynchronousIoNonAlert | kFileOpenForBackupIntent | kFileOpenReparsePoint;
    const ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE | (lockName ? 0 : FILE_SHARE_DELETE);
    HANDLE h = INVALID_HANDLE_VALUE;
    LONG status = kStatusObjectNameCollision;
    if (create) {
        status = relative.Create(h, access | SYNCHRONIZE | DELETE, FILE_ATTRIBUTE_NORMAL, share, kFileCreate,
                                 options);
        if (status >= 0) {
            made = relative.Made();
            return h;
        }
    }
    if (status == kStatusObjectNameCollision) {
        status = relative.Create(h, access | SYNCHRONIZE, 0, share, kFileOpen, options);
        if (status >= 0)
            return h;
    }
    SetLastError(Native().statusToError(status));
    return INVALID_HANDLE_VALUE;
}

FileHandle CreateFileIn(FileHandle parent, const std::wstring& name, unsigned long access) {
    RelativeCreate relative(parent, name);
    if (!relative.Usable())
        return INVALID_HANDLE_VALUE;
    const ULONG options = kFileNonDirectoryFile | kFileSynchronousIoNonAlert | kFileOpenReparsePoint;
    HANDLE h = INVALID_HANDLE_VALUE;
    const LONG status =
        relative.Create(h, access | SYNCHRONIZE, FILE_ATTRIBUTE_NORMAL, 0, kFileCreate, options);
    if (status >= 0)
        return h;
    SetLastError(status == kStatusObjectNameCollision ? ERROR_FILE_EXISTS : Native().statusToError(status));
    return INVALID_HANDLE_VALUE;
}

bool ListFolderByHandle(FileHandle h, std::vector<FolderEntry>& entries) {
    // One 64 KiB buffer on the heap, reused for every batch: a deep tree lists one folder per level.
    constexpr DWORD kBufferBytes = 64 * 1024;
    std::vector<std::uint64_t> storage(kBufferBytes / sizeof(std::uint64_t));
    auto* buffer = reinterpret_cast<unsigned char*>(storage.data());
    FILE_INFO_BY_HANDLE_CLASS infoClass = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(h, infoClass, buffer, kBufferBytes)) {
            return GetLastError() == ERROR_NO_MORE_FILES;
        }
        infoClass = FileIdBothDirectoryInfo;
        std::size_t offset = 0;
        for (;;) {
            const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + offset);
            std::wstring name(record->FileName, record->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                FolderEntry entry;
                entry.name = std::move(name);
                entry.fileId = static_cast<std::uint64_t>(record->FileId.QuadPart);
                entry.attributes = record->FileAttributes;
                entries.push_back(std::move(entry));
            }
            if (record->NextEntryOffset == 0)
                break;
            offset += record->NextEntryOffset;
            if (offset >= kBufferBytes)
                break;
        }
    }
}

bool IsSameFileOrFolder(const std::wstring& a, const std::wstring& b) {
    const std::wstring longA = CanonicalLongPath(a);
    const std::wstring longB = CanonicalLongPath(b);
    return !longA.empty() && !longB.empty() && NormalizeFinalPath(longA) == NormalizeFinalPath(longB);
}

}  // namespace nv
