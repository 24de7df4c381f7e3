// A zip package opened from disk and its extraction into a folder. The file
// stays open with read sharing only while the archive lives, so nobody can
// change the package between its checks and its extraction. Implemented for
// Windows only (zip_archive_win.cpp); the decisions live in zip.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/file_handles.h"
#include "products/zip.h"

namespace nv {

struct ZipArchive {
    OwnedFileHandle file;
    std::int64_t fileSize = 0;
    std::vector<ZipEntry> entries;

    // Reads exactly `count` bytes at `offset`, in pieces of at most 1 GiB.
    // False beyond the end of the file, on a failed read or a read of 0 bytes;
    // a count of 0 inside the file is true without reading.
    bool ReadAt(std::uint64_t offset, void* buffer, std::uint64_t count) const;
};

// Opens a zip and reads its directory. On failure `error` (when given)
// receives the reader's text.
std::optional<ZipArchive> OpenZip(const std::wstring& path, std::string* error = nullptr);
// OpenZip of a file the caller opened with read access and holds against writers; the archive
// owns the handle from then on (an invalid one gives "the zip file cannot be opened").
std::optional<ZipArchive> OpenZipFile(OwnedFileHandle file, std::string* error = nullptr);

// Progress of an extraction: bytes written so far, bytes in all.
using ZipProgressCallback = void (*)(std::uint64_t done, std::uint64_t total, void* context);

// (relative path with '\' separators, SHA-256 as 64 lower-case hex digits)
using ZipFileList = std::vector<std::pair<std::wstring, std::string>>;

// Checks every entry, then writes each into `destination`. When `files` is
// given it receives the path and SHA-256 of every written file, in order. On
// failure what was written stays; the caller removes the folder.
bool ExtractZip(const ZipArchive& archive, const std::wstring& destination, std::string* error,
                ZipProgressCallback progress, void* context, ZipFileList* files = nullptr);

}  // namespace nv
