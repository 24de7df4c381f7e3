#include "products/zip_archive.h"

#include <windows.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "foundation/file_rules.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/text.h"

namespace nv {
namespace {

bool Fail(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
    return false;
}

// Names stored without the UTF-8 flag are in the OEM code page of the
// system that made the zip; this system's is the best guess there is.
std::string DecodeOemName(std::string_view stored) {
    if (stored.empty() || stored.size() > 0x7FFFFFFF)
        return {};
    const int n = MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, stored.data(),
                                      static_cast<int>(stored.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    if (MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, stored.data(), static_cast<int>(stored.size()),
                            wide.data(), n) != n) {
        return {};
    }
    return WideToUtf8(wide);
}

// File names on Windows compare without regard to case, by the system's
// own upper-casing (which covers more than ASCII).
std::wstring FoldForWindows(std::wstring_view relative) {
    if (relative.empty() || relative.size() > 0x7FFFFFFF)
        return FoldAsciiCase(relative);
    const int length = static_cast<int>(relative.size());
    std::wstring out(relative.size(), L'\0');
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, relative.data(), length, out.data(), length,
                      nullptr, nullptr, 0) != length) {
        return FoldAsciiCase(relative);
    }
    return out;
}

// Makes the folders and creates the files of one extraction below its destination, each folder
// once. In strict mode the destination is checked once and held, and every folder and file below it
// is made relative to its parent's open handle, never by path: nothing made here then needs a check
// of its own (a file is always new; a folder is new, or checked when it stood there already). The
// held folders are shared without delete, so nobody can move one away and put a link in its place
// while it is held. Whatever cannot be done relative to a handle is done as by path, with the
// checks of the safe file layer, so each failure and refusal is the one the path would give.
class StagingWriter {
public:
    bool Open(const std::wstring& destination) {
        destination_ = destination;
        strict_ = IsStrictMode();
        if (!SafeMakeFolders(destination))
            return false;
        if (!strict_)
            return true;
        constexpr DWORD kShareAllButDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;
        OwnedFileHandle root(
            OpenNoFollow(destination, kFolderAccess, kShareAllButDelete, OPEN_EXISTING, true));
        if (root.Valid() && !CheckOpenedHandle(root.Get(), destination, PathKind::Folder))
            return false;
        // Not held (shared by another with delete access): its children are made by path, as checked.
        folders_.emplace(std::wstring(), std::move(root));
        return true;
    }

    // `relative` with '\' separators; "" is the destination itself.
    bool MakeFolder(const std::wstring& relative) {
        if (relative.empty())
            return true;
        if (!strict_) {
            if (madePlain_.count(relative))
                return true;
            if (!SafeMakeFolders(Path(relative)))
                return false;
            madePlain_.insert(relative);
            return true;
        }
        if (folders_.count(relative))
            return true;
        const std::size_t cut = relative.rfind(L'\\');
        const std::wstring parent = cut == std::wstring::npos ? std::wstring() : relative.substr(0, cut);
        if (!MakeFolder(parent))
            return false;
        const FileHandle parentHandle = folders_[parent].Get();
        if (parentHandle != InvalidFileHandle()) {
            bool made = false;
            OwnedFileHandle h(
                OpenFolderIn(parentHandle, relative.substr(cut + 1), kFolderAccess, true, made, true));
            if (h.Valid()) {
                if (!made && !CheckOpenedHandle(h.Get(), Path(relative), PathKind::Folder))
                    return false;
                folders_.emplace(relative, std::move(h));
                return true;
            }
        }
        if (!SafeMakeFolders(Path(relative)))
            return false;
        folders_.emplace(relative, OwnedFileHandle());
        return true;
    }

    // A new file for writing (and deleting again), shared with nobody; its folder must have been made. Fails
    // with ERROR_FILE_EXISTS when anything stands at the name already (then as by path, which explains a link
    // on the way just as the path would).
    FileHandle CreateFile(const std::wstring& relative) {
        if (strict_) {
            const std::size_t cut = relative.rfind(L'\\');
            const auto folder =
                folders_.find(cut == std::wstring::npos ? std::wstring() : relative.substr(0, cut));
            if (folder != folders_.end() && folder->second.Valid()) {
                const FileHandle h =
                    CreateFileIn(folder->second.Get(), relative.substr(cut + 1), GENERIC_WRITE | DELETE);
                if (h != InvalidFileHandle())
                    return h;
            }
        }
        return SafeOpenFile(Path(relative), GENERIC_WRITE | DELETE, 0, OpenKind::CreateNew);
    }

    std::wstring Path(const std::wstring& relative) const { return destination_ + L"\\" + relative; }

private:
    static constexpr DWORD kFolderAccess =
        SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_TRAVERSE | FILE_LIST_DIRECTORY;

    std::wstring destination_;
    bool strict_ = false;
    std::unordered_set<std::wstring> madePlain_;
    // Strict mode: the held folders; an invalid handle marks one made by path.
    std::unordered_map<std::wstring, OwnedFileHandle> folders_;
};

// The file calls of one extraction: folders and files through the staging writer, data from the
// package. Each entry's file handle is made on the caller's thread and then used and closed by the
// one worker the extraction hands the entry to.
class ExtractCalls final : public ZipExtractCalls {
public:
    ExtractCalls(const ZipArchive& archive, const std::vector<std::wstring>& relativePaths,
                 StagingWriter& writer)
        : archive_(archive), relative_(relativePaths), writer_(writer), files_(archive.entries.size()) {}

    bool MakeFolder(const std::wstring& relative) override { return writer_.MakeFolder(relative); }

    Created MakeFile(std::size_t entry) override {
        files_[entry].Reset(writer_.CreateFile(relative_[entry]));
        if (files_[entry].Valid())
            return Created::Yes;
        const DWORD code = GetLastError();
        return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? Created::NameTaken
                                                                         : Created::Failed;
    }

    bool ReadData(std::size_t entry, ZipEntryData& data, std::string* error) override {
        const ZipReadAt readAt = [this](std::uint64_t offset, std::uint8_t* buffer, std::uint64_t n) {
            return archive_.ReadAt(offset, buffer, n);
        };
        return ReadZipEntryData(archive_.fileSize, readAt, archive_.entries[entry], data, error);
    }

    std::optional<std::string> Fingerprint(const ZipEntryData& data) override {
        return Sha256Hex(data.Chars());
    }

    bool WriteData(std::size_t entry, const ZipEntryData& data) override {
        return WriteAll(files_[entry].Get(), data.bytes.get(), data.size);
    }

    void CloseFile(std::size_t entry, bool keep) override {
        if (!keep)
            DeleteOnClose(files_[entry].Get(), false);
        files_[entry].Reset();
    }

    void RemoveFile(std::size_t entry) override {
        const DWORD code = GetLastError();
        SafeDeleteFile(writer_.Path(relative_[entry]));
        SetLastError(code);
    }

private:
    const ZipArchive& archive_;
    const std::vector<std::wstring>& relative_;
    StagingWriter& writer_;
    std::vector<OwnedFileHandle> files_;
};

}  // namespace

bool ZipArchive::ReadAt(std::uint64_t offset, void* buffer, std::uint64_t count) const {
    const std::uint64_t size = fileSize < 0 ? 0 : static_cast<std::uint64_t>(fileSize);
    if (offset > size || count > size - offset)
        return false;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<std::uint64_t>(count, kZipIoPiece));
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD read = 0;
        if (!ReadFile(file.Get(), out, piece, &read, &at) || read == 0)
            return false;
        out += read;
        offset += read;
        count -= read;
    }
    return true;
}

std::optional<ZipArchive> OpenZip(const std::wstring& path, std::string* error) {
    OwnedFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    return OpenZipFile(std::move(file), error);
}

std::optional<ZipArchive> OpenZipFile(OwnedFileHandle file, std::string* error) {
    ZipArchive archive;
    archive.file = std::move(file);
    if (!archive.file.Valid()) {
        Fail(error, "the zip file cannot be opened");
        return std::nullopt;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(archive.file.Get(), &size) ||
        size.QuadPart < static_cast<LONGLONG>(kZipEndRecordSize)) {
        Fail(error, "not a zip file");
        return std::nullopt;
    }
    archive.fileSize = size.QuadPart;
    const ZipArchive& reader = archive;
    const ZipReadAt readAt = [&reader](std::uint64_t offset, std::uint8_t* buffer, std::uint64_t count) {
        return reader.ReadAt(offset, buffer, count);
    };
    if (!ReadZipDirectory(archive.fileSize, readAt, DecodeOemName, archive.entries, error))
        return std::nullopt;
    return archive;
}

bool ExtractZip(const ZipArchive& archive, const std::wstring& destination, std::string* error,
                ZipProgressCallback progress, void* context, ZipFileList* files,
                const ZipExtractTuning* tuning) {
    // A refusal left on this thread by earlier work must not pass for ours.
    ClearRefusalText();

    std::vector<std::wstring> relativePaths;
    std::uint64_t total = 0;
    if (!CheckZipEntries(archive.entries, FoldForWindows, relativePaths, total, error))
        return false;

    StagingWriter writer;
    if (!writer.Open(destination))
        return Fail(error, RefusalOr("the folder cannot be created"));

    const ZipExtractTuning defaults;
    ExtractCalls calls(archive, relativePaths, writer);
    return RunZipExtraction(archive.entries, relativePaths, calls, tuning ? *tuning : defaults, total, error,
                            progress, context, files);
}

}  // namespace nv
