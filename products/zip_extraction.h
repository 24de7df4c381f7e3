// How one zip extraction shares its work between the caller's thread and a few workers, apart from
// the file calls that do it: the caller's thread makes the folders and files in directory order,
// the workers read, inflate, check, fingerprint and write each file's data within a memory budget,
// and the outcome is that of writing one entry after the other. The file calls are Windows' in the
// program (zip_archive_win.cpp) and a test's own elsewhere, so the scheduling runs under a race
// detector too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "products/zip.h"

namespace nv {

// Progress of an extraction: bytes written so far, bytes in all.
using ZipProgressCallback = void (*)(std::uint64_t done, std::uint64_t total, void* context);

// (relative path with '\' separators, SHA-256 as 64 lower-case hex digits)
using ZipFileList = std::vector<std::pair<std::wstring, std::string>>;

// Compressed and unpacked bytes that one extraction holds in memory at once; a larger entry is
// unpacked alone.
inline constexpr std::uint64_t kZipExtractMemoryBudget = 64ull << 20;
// Threads that read, inflate, check and write entries besides the caller's. Two keep up with the
// caller's thread making the files; more only crowd the system's file calls (measured under Wine).
inline constexpr unsigned kZipExtractMaxThreads = 2;
// Entries placed but not yet written; bounds the files open at once.
inline constexpr std::size_t kZipExtractMostAhead = 64;

// How one extraction shares its work. The hooks are for tests, which use them to make entries
// finish in an order of their choosing.
struct ZipExtractTuning {
    unsigned threads = 0;  // 0: one per processor, at most kZipExtractMaxThreads
    std::uint64_t memoryBudget = kZipExtractMemoryBudget;
    // On the caller's thread, before the entry's folders and file are made.
    std::function<void(std::size_t entry)> placing;
    // On a worker, before the entry's data is read, and once its file is written and closed or its
    // failure is known.
    std::function<void(std::size_t entry)> dataStarts;
    std::function<void(std::size_t entry)> dataEnds;
};

// What the scheduling asks of the file system. A call that fails leaves its refusal sentence, if
// any, as the calling thread's refusal text (foundation/file_rules.h), as the safe file layer does.
class ZipExtractCalls {
public:
    virtual ~ZipExtractCalls() = default;

    enum class Created { Yes, NameTaken, Failed };

    // On the caller's thread, in directory order. A folder (and the folders above it) below the
    // destination; "" is the destination itself.
    virtual bool MakeFolder(const std::wstring& relative) = 0;
    // On the caller's thread: the new file of entry `entry`, kept open for its data. NameTaken when
    // anything stands at the name already.
    virtual Created MakeFile(std::size_t entry) = 0;
    // On one worker (or the caller's thread when no worker could be started), once per file entry:
    // the entry's data, read and checked; false with the reader's text.
    virtual bool ReadData(std::size_t entry, ZipEntryData& data, std::string* error) = 0;
    // On that same thread: the data's SHA-256 as 64 lower-case hex digits.
    virtual std::optional<std::string> Fingerprint(const ZipEntryData& data) = 0;
    // On that same thread: writes the data to the entry's file.
    virtual bool WriteData(std::size_t entry, const ZipEntryData& data) = 0;
    // On that same thread, once for every file created: closes it; `keep` false deletes it as it
    // closes (its data was never written).
    virtual void CloseFile(std::size_t entry, bool keep) = 0;
    // On the caller's thread once the workers ended, for a file made ahead of a failing entry:
    // deletes it again. Must leave the thread's last system error as it found it.
    virtual void RemoveFile(std::size_t entry) = 0;
};

// Writes every entry through `calls`. Progress is reported on the caller's thread once per file in
// directory order, and `files`, when given, receives the path and SHA-256 of every written file in
// that order. On failure the first bad entry in directory order decides the text (and the thread's
// refusal text); the files of the entries before it stay (and its own, when its writing failed), no
// file after it, at most empty folders made for entries after it.
bool RunZipExtraction(const std::vector<ZipEntry>& entries, const std::vector<std::wstring>& relativePaths,
                      ZipExtractCalls& calls, const ZipExtractTuning& tuning, std::uint64_t total,
                      std::string* error, ZipProgressCallback progress, void* context, ZipFileList* files);

}  // namespace nv
