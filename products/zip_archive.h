// A zip package opened from disk and its extraction into a folder. The file
// stays open with read sharing only while the archive lives, so nobody can
// change the package between its checks and its extraction. Implemented for
// Windows only (zip_archive_win.cpp); the decisions live in zip.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/file_handles.h"
#include "products/zip.h"
#include "products/zip_extraction.h"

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

// Checks every entry, then writes each into `destination`. The folders and files are made on the
// caller's thread in directory order; each file's data is read, inflated, checked and written on a
// few threads within a fixed memory budget. The outcome is that of writing one entry after the
// other: the first bad entry in directory order decides the text, progress is reported on the
// caller's thread once per file in directory order, and `files`, when given, receives the path and
// SHA-256 of every written file in that order. On failure the files of the entries before the bad
// one stay (and the bad one's, when its writing failed), no file after it, at most empty folders
// made for entries after it; the caller removes the folder.
bool ExtractZip(const ZipArchive& archive, const std::wstring& destination, std::string* error,
                ZipProgressCallback progress, void* context, ZipFileList* files = nullptr,
                const ZipExtractTuning* tuning = nullptr);

}  // namespace nv
