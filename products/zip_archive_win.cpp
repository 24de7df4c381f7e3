#include "products/zip_archive.h"

#include <windows.h>

#include <algorithm>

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
                ZipProgressCallback progress, void* context, ZipFileList* files) {
    // A refusal left on this thread by earlier work must not pass for ours.
    ClearRefusalText();

    std::vector<std::wstring> relativePaths;
    std::uint64_t total = 0;
    if (!CheckZipEntries(archive.entries, FoldForWindows, relativePaths, total, error))
        return false;

    if (!SafeMakeFolders(destination))
        return Fail(error, RefusalOr("the folder cannot be created"));

    const ZipReadAt readAt = [&archive](std::uint64_t offset, std::uint8_t* buffer, std::uint64_t count) {
        return archive.ReadAt(offset, buffer, count);
    };
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < archive.entries.size(); ++i) {
        const ZipEntry& entry = archive.entries[i];
        const std::wstring path = destination + L"\\" + relativePaths[i];
        if (entry.isFolder) {
            if (!SafeMakeFolders(path))
                return Fail(error, RefusalOr("a folder cannot be created: " + entry.name));
            continue;
        }
        if (!SafeMakeFolders(path.substr(0, path.rfind(L'\\')))) {
            return Fail(error, RefusalOr("a folder cannot be created for " + entry.name));
        }

        ZipEntryData data;
        if (!ReadZipEntryData(archive.fileSize, readAt, entry, data, error))
            return false;

        if (files) {
            std::optional<std::string> hex = Sha256Hex(data.Chars());
            if (!hex)
                return Fail(error, "the fingerprint of " + entry.name + " could not be made");
            files->emplace_back(relativePaths[i], std::move(*hex));
        }

        // The destination is new and empty, so every file is created, never opened: a second name
        // that reaches a file already written (a short 8.3 name, another case) fails here, before
        // anything of that file is changed.
        OwnedFileHandle out(SafeOpenFile(path, GENERIC_WRITE, 0, OpenKind::CreateNew));
        if (!out.Valid()) {
            const DWORD code = GetLastError();
            if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
                return Fail(error, "an entry of the zip has the same path as another: " + entry.name);
            return Fail(error, RefusalOr("a file cannot be written: " + entry.name));
        }
        if (!WriteAll(out.Get(), data.bytes.get(), static_cast<std::size_t>(data.size))) {
            return Fail(error, "a file cannot be written: " + entry.name);
        }
        out.Reset();
        done += entry.size;
        if (progress)
            progress(done, total, context);
    }
    return true;
}

}  // namespace nv
