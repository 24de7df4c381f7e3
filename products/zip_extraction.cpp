#include "products/zip_extraction.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "foundation/file_rules.h"

namespace nv {
namespace {

bool Fail(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
    return false;
}

// Every decision that depends on order is taken as if the entries had been written one by one:
// the lowest failing entry decides, and progress and the file list follow directory order on the
// caller's thread, however the workers finish.
class Extraction {
public:
    Extraction(const std::vector<ZipEntry>& entries, const std::vector<std::wstring>& relativePaths,
               ZipExtractCalls& calls, const ZipExtractTuning& tuning, bool fingerprints)
        : entries_(entries),
          relative_(relativePaths),
          calls_(calls),
          tuning_(tuning),
          fingerprints_(fingerprints),
          state_(entries.size(), State::Waiting),
          digests_(fingerprints ? entries.size() : 0) {}

    ~Extraction() { StopWorkers(); }
    Extraction(const Extraction&) = delete;
    Extraction& operator=(const Extraction&) = delete;

    bool Run(std::uint64_t total, std::string* error, ZipProgressCallback progress, void* context,
             ZipFileList* files) {
        StartWorkers();
        const std::size_t count = entries_.size();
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
                const ZipEntry& entry = entries_[i];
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
        for (const std::size_t i : made_) {
            if (i > failedAt_)
                calls_.RemoveFile(i);
        }
        if (failureRefusal_.empty())
            ClearRefusalText();
        else
            SetRefusalText(failureRefusal_);
        return Fail(error, failureText_);
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    enum class State : std::uint8_t { Waiting, Running, Written, Failed };

    // One file entry: its file made (or refused) on the caller's thread, its data handled by a worker.
    struct Job {
        std::size_t index = 0;
        std::uint64_t cost = 0;
        bool made = false;
        // When the file could not be made: the text and the thread's refusal then. They count only
        // when the entry's data is sound, as the data is checked before its file is made.
        std::string placeError;
        std::string placeRefusal;
    };

    std::uint64_t CostOf(std::size_t i) const {
        const ZipEntry& e = entries_[i];
        if (e.isFolder)
            return 0;
        return std::uint64_t{e.compressedSize} + (e.method == 8 ? e.size : 0);
    }

    // Under the lock. An entry larger than the budget waits until it can run alone.
    bool Admits(std::size_t i) const {
        if (running_ >= kZipExtractMostAhead)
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
        const ZipEntry& entry = entries_[i];
        const std::wstring& relative = relative_[i];
        if (entry.isFolder) {
            const bool made = calls_.MakeFolder(relative);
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
        if (!calls_.MakeFolder(cut == std::wstring::npos ? std::wstring() : relative.substr(0, cut))) {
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
        const ZipExtractCalls::Created created = calls_.MakeFile(i);
        if (created == ZipExtractCalls::Created::Yes) {
            job->made = true;
            made_.push_back(i);
        } else {
            job->placeError = created == ZipExtractCalls::Created::NameTaken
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
        const ZipEntry& entry = entries_[i];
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
            ZipEntryData data;
            if (!calls_.ReadData(i, data, &text)) {
                ok = false;
            } else if (fingerprints_) {
                std::optional<std::string> hex = calls_.Fingerprint(data);
                if (hex) {
                    digest = std::move(*hex);
                } else {
                    ok = false;
                    text = "the fingerprint of " + entry.name + " could not be made";
                }
            }
            if (ok && !job.made) {
                ok = false;
                text = std::move(job.placeError);
                refusal = std::move(job.placeRefusal);
            }
            if (ok) {
                written = true;
                if (!calls_.WriteData(i, data)) {
                    ok = false;
                    text = "a file cannot be written: " + entry.name;
                }
            }
        }
        // A file whose data was never written goes again, as it would never have been made: its
        // entry was skipped, or its data was found bad before the writing. A file whose writing
        // failed stays, as the one written one entry after the other would.
        if (job.made)
            calls_.CloseFile(i, written);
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

    const std::vector<ZipEntry>& entries_;
    const std::vector<std::wstring>& relative_;
    ZipExtractCalls& calls_;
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

bool RunZipExtraction(const std::vector<ZipEntry>& entries, const std::vector<std::wstring>& relativePaths,
                      ZipExtractCalls& calls, const ZipExtractTuning& tuning, std::uint64_t total,
                      std::string* error, ZipProgressCallback progress, void* context, ZipFileList* files) {
    Extraction extraction(entries, relativePaths, calls, tuning, files != nullptr);
    return extraction.Run(total, error, progress, context, files);
}

}  // namespace nv
