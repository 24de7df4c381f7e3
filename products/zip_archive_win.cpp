#include "products/zip_archive.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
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

// One extraction shared between the caller's thread and a few workers. The caller's thread makes
// the folders and files in directory order, exactly as one entry after the other would, so every
// name, collision, link and refusal is met in the same order; the workers read, inflate, check,
// fingerprint and write each file's data. Every decision that depends on order is taken as if the
// entries had been written one by one: the lowest failing entry decides, and progress and the
// file list follow directory order on the caller's thread.
class Extraction {
public:
    Extraction(const ZipArchive& archive, const std::vector<std::wstring>& relativePaths,
               StagingWriter& writer, const ZipExtractTuning& tuning, bool fingerprints)
        : archive_(archive),
          relative_(relativePaths),
          writer_(writer),
          tuning_(tuning),
          fingerprints_(fingerprints),
          state_(archive.entries.size(), State::Waiting),
          digests_(fingerprints ? archive.entries.size() : 0) {}

    ~Extraction() { StopWorkers(); }
    Extraction(const Extraction&) = delete;
    Extraction& operator=(const Extraction&) = delete;

    bool Run(std::uint64_t total, std::string* error, ZipProgressCallback progress, void* context,
             ZipFileList* files) {
        StartWorkers();
        const std::size_t count = archive_.entries.size();
        std::size_t next = 0;      // the next entry to place
        std::size_t reported = 0;  // the next entry whose outcome the caller has not seen yet
        std::uint64_t done = 0;
        for (;;) {
            std::vector<std::size_t> ready;
            bool place = false;
            bool finished = false;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                for (;;) {
                    while (reported < next && reported < failedAt_ && state_[reported] == State::Written)
                        ready.push_back(reported++);
                    place = next < count && next < failedAt_ && next < placeLimit_ && Admits(next);
                    finished = running_ == 0 && (next == count || next >= failedAt_ || next >= placeLimit_);
                    if (!ready.empty() || place || finished)
                        break;
                    changed_.wait(lock);
                }
            }
            for (const std::size_t i : ready) {
                const ZipEntry& entry = archive_.entries[i];
                if (entry.isFolder)
                    continue;
                if (files)
                    files->emplace_back(relative_[i], std::move(digests_[i]));
                done += entry.size;
                if (progress)
                    progress(done, total, context);
            }
            if (place) {
                Place(next++);
                continue;
            }
            if (finished)
                break;
        }
        StopWorkers();
        if (failedAt_ == kNone)
            return true;

        // Files made ahead for entries after the bad one go again: what stays is what writing one
        // entry after the other would have left. Deleting must not change the failure's refusal.
        const DWORD code = GetLastError();
        for (const std::size_t i : made_) {
            if (i > failedAt_)
                SafeDeleteFile(writer_.Path(relative_[i]));
        }
        if (failureRefusal_.empty())
            ClearRefusalText();
        else
            SetRefusalText(failureRefusal_);
        SetLastError(code);
        return Fail(error, failureText_);
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // Entries placed but not yet written; bounds the files open at once.
    static constexpr std::size_t kMostAhead = 64;

    enum class State : std::uint8_t { Waiting, Running, Written, Failed };

    // One file entry: its file made (or refused) on the caller's thread, its data handled by a worker.
    struct Job {
        std::size_t index = 0;
        std::uint64_t cost = 0;
        OwnedFileHandle out;
        // When the file could not be made: the text and the thread's refusal then. They count only
        // when the entry's data is sound, as the data is checked before its file is made.
        std::string placeError;
        std::string placeRefusal;
    };

    std::uint64_t CostOf(std::size_t i) const {
        const ZipEntry& e = archive_.entries[i];
        if (e.isFolder)
            return 0;
        return std::uint64_t{e.compressedSize} + (e.method == 8 ? e.size : 0);
    }

    // Under the lock. An entry larger than the budget waits until it can run alone.
    bool Admits(std::size_t i) const {
        if (running_ >= kMostAhead)
            return false;
        const std::uint64_t cost = CostOf(i);
        return cost == 0 || held_ == 0 || held_ + cost <= tuning_.memoryBudget;
    }

    // Under the lock. The lowest failing entry decides; for one entry the first text found stays,
    // except that a fault in its data comes before its file could not be made.
    void FailAt(std::size_t i, std::string text, std::string refusal) {
        if (i >= failedAt_)
            return;
        failedAt_ = i;
        failureText_ = std::move(text);
        failureRefusal_ = std::move(refusal);
    }

    void Place(std::size_t i) {
        if (tuning_.placing)
            tuning_.placing(i);
        const ZipEntry& entry = archive_.entries[i];
        const std::wstring& relative = relative_[i];
        if (entry.isFolder) {
            const bool made = writer_.MakeFolder(relative);
            std::lock_guard<std::mutex> lock(mutex_);
            if (made) {
                state_[i] = State::Written;
            } else {
                state_[i] = State::Failed;
                FailAt(i, RefusalOr("a folder cannot be created: " + entry.name), LastRefusalText());
            }
            return;
        }
        const std::size_t cut = relative.rfind(L'\\');
        if (!writer_.MakeFolder(cut == std::wstring::npos ? std::wstring() : relative.substr(0, cut))) {
            std::lock_guard<std::mutex> lock(mutex_);
            state_[i] = State::Failed;
            FailAt(i, RefusalOr("a folder cannot be created for " + entry.name), LastRefusalText());
            return;
        }

        // The destination is new and empty, so every file is created, never opened: a second name
        // that reaches a file already written (a short 8.3 name, another case) fails here, before
        // anything of that file is changed.
        auto job = std::make_unique<Job>();
        job->index = i;
        job->cost = CostOf(i);
        job->out.Reset(writer_.CreateFile(relative));
        if (job->out.Valid()) {
            made_.push_back(i);
        } else {
            const DWORD code = GetLastError();
            job->placeError = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS
                                  ? "an entry of the zip has the same path as another: " + entry.name
                                  : RefusalOr("a file cannot be written: " + entry.name);
            job->placeRefusal = LastRefusalText();
            // Nothing after an entry that fails either way is placed.
            placeLimit_ = i + 1;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            state_[i] = State::Running;
            ++running_;
            held_ += job->cost;
            if (!workers_.empty()) {
                queue_.push_back(std::move(job));
                work_.notify_one();
                return;
            }
        }
        RunJob(*job);  // no worker could be started: the caller's thread does the work
    }

    void RunJob(Job& job) {
        const std::size_t i = job.index;
        const ZipEntry& entry = archive_.entries[i];
        if (tuning_.dataStarts)
            tuning_.dataStarts(i);
        bool skipped = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            skipped = i > failedAt_;  // an earlier entry failed: this one's outcome counts for nothing
        }
        bool ok = true;
        bool written = false;
        std::string text;
        std::string refusal;
        std::string digest;
        if (!skipped) {
            const ZipReadAt readAt = [this](std::uint64_t offset, std::uint8_t* buffer, std::uint64_t n) {
                return archive_.ReadAt(offset, buffer, n);
            };
            ZipEntryData data;
            if (!ReadZipEntryData(archive_.fileSize, readAt, entry, data, &text)) {
                ok = false;
            } else if (fingerprints_) {
                std::optional<std::string> hex = Sha256Hex(data.Chars());
                if (hex) {
                    digest = std::move(*hex);
                } else {
                    ok = false;
                    text = "the fingerprint of " + entry.name + " could not be made";
                }
            }
            if (ok && !job.out.Valid()) {
                ok = false;
                text = std::move(job.placeError);
                refusal = std::move(job.placeRefusal);
            }
            if (ok) {
                written = true;
                if (!WriteAll(job.out.Get(), data.bytes.get(), data.size)) {
                    ok = false;
                    text = "a file cannot be written: " + entry.name;
                }
            }
        }
        // A file whose data was never written goes again, as it would never have been made: its
        // entry was skipped, or its data was found bad before the writing. A file whose writing
        // failed stays, as the one written one entry after the other would.
        if (job.out.Valid() && !written)
            DeleteOnClose(job.out.Get(), false);
        job.out.Reset();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (skipped || !ok) {
                state_[i] = State::Failed;
                if (!skipped)
                    FailAt(i, std::move(text), std::move(refusal));
            } else {
                state_[i] = State::Written;
                if (fingerprints_)
                    digests_[i] = std::move(digest);
            }
        }
        // The outcome is known before the hook, the memory given back only after it.
        if (tuning_.dataEnds)
            tuning_.dataEnds(i);
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        held_ -= job.cost;
        changed_.notify_one();
    }

    void WorkerLoop() {
        for (;;) {
            std::unique_ptr<Job> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (queue_.empty())
                    return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            RunJob(*job);
        }
    }

    void StartWorkers() {
        unsigned threads = tuning_.threads;
        if (threads == 0)
            threads = std::clamp(std::thread::hardware_concurrency(), 1u, kZipExtractMaxThreads);
        for (unsigned t = 0; t < threads; ++t) {
            try {
                workers_.emplace_back([this] { WorkerLoop(); });
            } catch (const std::system_error&) {
                break;  // fewer workers, or none: the caller's thread then does the work itself
            }
        }
    }

    void StopWorkers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
        workers_.clear();
    }

    const ZipArchive& archive_;
    const std::vector<std::wstring>& relative_;
    StagingWriter& writer_;
    const ZipExtractTuning& tuning_;
    const bool fingerprints_;
    std::vector<std::size_t> made_;   // entries whose file was made (caller's thread only)
    std::size_t placeLimit_ = kNone;  // caller's thread only

    std::mutex mutex_;
    std::condition_variable work_;     // a job is queued, or the workers are to stop
    std::condition_variable changed_;  // a job finished
    std::deque<std::unique_ptr<Job>> queue_;
    std::vector<State> state_;
    std::vector<std::string> digests_;
    std::size_t running_ = 0;  // jobs placed and not finished
    std::uint64_t held_ = 0;   // the memory those jobs may hold
    std::size_t failedAt_ = kNone;
    std::string failureText_;
    std::string failureRefusal_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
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
    Extraction extraction(archive, relativePaths, writer, tuning ? *tuning : defaults, files != nullptr);
    return extraction.Run(total, error, progress, context, files);
}

}  // namespace nv
