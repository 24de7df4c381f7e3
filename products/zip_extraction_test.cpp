/*
 * Runs the extraction's scheduling against a file system held in memory, under many different
 * timings, and compares the outcome with what the entries and the planned faults call for. Package
 * supplies the entries and their paths, Faults says which calls fail, and FakeCalls plays the file
 * system, noting for each entry what became of its file and what was written to it. The seed of a
 * round changes how long reads and writes take, and with it the order in which entries finish. The
 * tests inspect the fake only after RunZipExtraction has returned, when no worker touches it any
 * more.
 */
#include "products/zip_extraction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/file_rules.h"

namespace nv {
namespace {

// A package of `count` entries, every tenth a folder; file i holds `i % 37 + 1` bytes.
struct Package {
    std::vector<ZipEntry> entries;
    std::vector<std::wstring> relative;
    std::uint64_t total = 0;

    // Everything about an entry follows from its index, so the tests can work out what to expect
    // without storing it. File 47 lies in dir40 (47 / 10 * 10), holds 47 % 37 + 1 = 11 bytes, all
    // 'v' (47 % 26 = 21), and is marked as deflated because 47 is odd. Its folder, entry 40, comes
    // before it in the directory.
    explicit Package(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            ZipEntry e;
            e.isFolder = i % 10 == 0;
            e.name = (e.isFolder ? "dir" : "file") + std::to_string(i) + (e.isFolder ? "/" : "");
            // Only a mark, as nothing here is really compressed: it decides whether Cost counts
            // the unpacked bytes as well.
            e.method = i % 2 ? 8 : 0;
            e.size = e.isFolder ? 0 : static_cast<std::uint32_t>(i % 37 + 1);
            e.compressedSize = e.size;
            total += e.size;
            entries.push_back(e);
            const std::wstring folder = L"dir" + std::to_wstring(i / 10 * 10);
            relative.push_back(e.isFolder ? folder : folder + L"\\file" + std::to_wstring(i));
        }
    }
    // At least one byte for every index. CloseFile relies on this: an empty data_ slot means that
    // nothing was written for the entry.
    static std::string Content(std::size_t i) {
        return std::string(i % 37 + 1, static_cast<char>('a' + i % 26));
    }
};

// What fails, entry by entry.
struct Faults {
    std::set<std::size_t> badData;      // the reader finds the data broken
    std::set<std::size_t> writeFails;   // writing the data fails (the file stays)
    std::set<std::size_t> nameTaken;    // the file's name reaches another file
    std::set<std::size_t> folderFails;  // a folder entry's folder cannot be made (with a refusal)
};

// A file system in memory, slowed at random so that the workers finish in every order. Each entry's
// slot is touched by the caller's thread and then by one worker: the extraction's own hand-over is
// what orders those touches, which is what the race detector looks at.
class FakeCalls final : public ZipExtractCalls {
public:
    enum class File { None, Open, Kept, Discarded, Removed };

    FakeCalls(const Package& package, const Faults& faults, unsigned seed)
        : package_(package),
          faults_(faults),
          seed_(seed),
          files_(package.entries.size(), File::None),
          data_(package.entries.size()) {}

    bool MakeFolder(const std::wstring& relative) override {
        // Compares paths and not entries, so a failing dir70 is refused for its own entry and also
        // when it is asked for as the folder above file71; the refusal names entry 70 either way.
        for (const std::size_t i : faults_.folderFails) {
            if (relative == package_.relative[i]) {
                SetRefusalText("Refused: " + package_.entries[i].name);
                return false;
            }
        }
        return true;
    }
    Created MakeFile(std::size_t entry) override {
        // The slot stays None, so closing a file that was never made fails the check in CloseFile.
        if (faults_.nameTaken.count(entry))
            return Created::NameTaken;
        // Set without the lock, because at this moment the slot belongs to the caller's thread
        // alone; mutex_ is for the counters.
        files_[entry] = File::Open;
        std::lock_guard<std::mutex> lock(mutex_);
        ++open_;
        mostOpen_ = std::max(mostOpen_, open_);
        return Created::Yes;
    }
    bool ReadData(std::size_t entry, ZipEntryData& data, std::string* error) override {
        Dawdle(entry);
        // Returns before the bytes are counted and with the data_ slot still empty, so CloseFile
        // takes nothing off held_ for this entry.
        if (faults_.badData.count(entry)) {
            *error = "bad data in " + package_.entries[entry].name;
            return false;
        }
        const std::string content = Package::Content(entry);
        data.size = content.size();
        data.bytes = std::make_unique<std::uint8_t[]>(data.size);
        std::memcpy(data.bytes.get(), content.data(), data.size);
        std::lock_guard<std::mutex> lock(mutex_);
        held_ += Cost(entry);
        // Once false it stays false, so a single moment over the budget is still visible after the
        // run.
        heldWithin_ = heldWithin_ && held_ <= budget;
        return true;
    }
    std::optional<std::string> Fingerprint(const ZipEntryData& data) override {
        // The content itself stands in the fingerprint, so a listing that pairs a path with
        // another file's data shows up in the comparison.
        return "sha:" + std::string(data.Chars());
    }
    bool WriteData(std::size_t entry, const ZipEntryData& data) override {
        Dawdle(entry + 1);
        // Recorded even when the write is set to fail: ReadData has counted the entry's bytes, and
        // CloseFile needs the filled slot to take them off again.
        data_[entry] = std::string(data.Chars());
        return !faults_.writeFails.count(entry);
    }
    void CloseFile(std::size_t entry, bool keep) override {
        // Catches a file closed twice as well as one that was never made.
        EXPECT_EQ(files_[entry], File::Open) << entry;
        files_[entry] = keep ? File::Kept : File::Discarded;
        std::lock_guard<std::mutex> lock(mutex_);
        --open_;
        if (!data_[entry].empty())
            held_ -= Cost(entry);
    }
    // A file deleted as it closed may be asked for again: there is nothing left to delete.
    void RemoveFile(std::size_t entry) override {
        // A file has to be closed before it is removed. Only a kept one turns into Removed; a
        // discarded one stays as it is.
        EXPECT_NE(files_[entry], File::Open) << entry;
        if (files_[entry] == File::Kept)
            files_[entry] = File::Removed;
    }

    // Read once the extraction returned.
    bool Stays(std::size_t entry) const { return files_[entry] == File::Kept; }
    const std::string& Written(std::size_t entry) const { return data_[entry]; }
    std::size_t MostOpen() const { return mostOpen_; }
    bool HeldWithinBudget() const { return heldWithin_; }
    // No limit unless a test sets one. It has to be set before the run starts, since the workers
    // read it.
    std::uint64_t budget = ~0ull;

private:
    // Compressed bytes, and the unpacked ones too for a deflated entry.
    std::uint64_t Cost(std::size_t entry) const {
        const ZipEntry& e = package_.entries[entry];
        // Entry 73 is odd and holds 37 bytes, so it costs 37 + 37 = 74; entry 36 is even and holds
        // 37 bytes as well, but costs only 37.
        return std::uint64_t{e.compressedSize} + (e.method == 8 ? e.size : 0);
    }
    // A short spin of a length that differs from entry to entry and from round to round, so that
    // the workers finish in every order. It never gives up the processor: a yield or a sleep on a
    // busy machine (or under Wine) waits for the scheduler, for far longer than the spin.
    void Dawdle(std::size_t entry) const {
        // With seed 0 this comes to entry % 7, as 40503 leaves 1 when divided by 7: reading entry
        // 6 spins for 50 microseconds and reading entry 7 not at all, so 7 can overtake 6. The
        // unsigned products may wrap, which does no harm here.
        const unsigned turns = (seed_ * 2654435761u + static_cast<unsigned>(entry) * 40503u) % 7;
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::microseconds(turns == 6 ? 50 : turns * 2);
        while (std::chrono::steady_clock::now() < until) {
        }
    }

    // Both are held by reference and must outlive the fake.
    const Package& package_;
    const Faults& faults_;
    const unsigned seed_;
    // One slot per entry, sized in the constructor and not resized later, so threads busy with
    // different entries touch different elements.
    std::vector<File> files_;
    std::vector<std::string> data_;
    // Guards the four counters below, which the caller's thread and the workers change. The
    // getters read them without it, after the run.
    std::mutex mutex_;
    std::size_t open_ = 0;
    std::size_t mostOpen_ = 0;
    std::uint64_t held_ = 0;
    bool heldWithin_ = true;
};

struct Progress {
    std::vector<std::uint64_t> seen;
    static void Report(std::uint64_t done, std::uint64_t, void* context) {
        // Needs no lock, because progress is reported on the caller's thread.
        static_cast<Progress*>(context)->seen.push_back(done);
    }
};

// Seeds 0 to 39. Where the thread count is 1 + seed % 4, each count from 1 to 4 gets ten rounds.
constexpr int kRounds = 40;

TEST(ZipExtractionThreadedTest, EveryFileWrittenAndListedInDirectoryOrderWhateverFinishesFirst) {
    const Package package(150);
    const Faults none;
    for (unsigned seed = 0; seed < kRounds; ++seed) {
        SCOPED_TRACE(seed);
        FakeCalls calls(package, none, seed);
        ZipExtractTuning tuning;
        tuning.threads = 1 + seed % 4;
        Progress progress;
        ZipFileList files;
        std::string error;
        ASSERT_TRUE(RunZipExtraction(package.entries, package.relative, calls, tuning, package.total, &error,
                                     Progress::Report, &progress, &files))
            << error;
        std::size_t listed = 0;
        std::uint64_t done = 0;
        for (std::size_t i = 0; i < package.entries.size(); ++i) {
            if (package.entries[i].isFolder)
                continue;
            ASSERT_TRUE(calls.Stays(i)) << i;
            EXPECT_EQ(calls.Written(i), Package::Content(i));
            // Ends the test before files[listed] could be read past its end.
            ASSERT_LT(listed, files.size());
            EXPECT_EQ(files[listed].first, package.relative[i]);
            EXPECT_EQ(files[listed].second, "sha:" + Package::Content(i));
            done += package.entries[i].size;
            // Progress counts unpacked bytes: files 1, 2 and 3 hold 2, 3 and 4 bytes, so the first
            // three reports are 2, 5 and 9.
            EXPECT_EQ(progress.seen[listed], done);
            ++listed;
        }
        // Folders must add neither a listing nor a progress report: of the 150 entries, 15 are
        // folders and 135 are listed.
        EXPECT_EQ(files.size(), listed);
        EXPECT_EQ(progress.seen.size(), listed);
        EXPECT_LE(calls.MostOpen(), kZipExtractMostAhead);
    }
}

TEST(ZipExtractionThreadedTest, TheLowestFailingEntryDecidesAndNothingAfterItStays) {
    struct Case {
        const char* name;
        Faults faults;
        std::size_t decides;
        std::string text;
        bool ownFileStays;
    };
    // The faults stand in the order of the members of Faults: bad data, failed writes, taken
    // names, failed folders. In the row where entry 64 has both broken data and a taken name, the
    // expected text can only come from ReadData, so the data of such an entry must still be read
    // and its fault goes first. In the row with 120 and 21, the lower entry decides whichever
    // fault is met first.
    const Case cases[] = {
        {"bad data", {{57}, {}, {}, {}}, 57, "bad data in file57", false},
        {"a failed write keeps its file", {{}, {33}, {}, {}}, 33, "a file cannot be written: file33", true},
        {"a taken name",
         {{}, {}, {41}, {}},
         41,
         "an entry of the zip has the same path as another: file41",
         false},
        {"a folder with its refusal", {{}, {}, {}, {70}}, 70, "Refused: dir70/", false},
        {"the lower of two, found last", {{120}, {21}, {}, {}}, 21, "a file cannot be written: file21", true},
        {"a fault in the data before a taken name", {{64}, {}, {64}, {}}, 64, "bad data in file64", false},
        {"a taken name stops what comes after",
         {{99}, {}, {48}, {}},
         48,
         "an entry of the zip has the same path as another: file48",
         false},
        {"the first entry", {{1}, {}, {}, {}}, 1, "bad data in file1", false},
        {"a run of bad entries failing in any order",
         {{41, 42, 43, 44, 45, 46, 47, 48, 49}, {}, {}, {}},
         41,
         "bad data in file41",
         false},
    };
    const Package package(130);
    for (const Case& c : cases) {
        for (unsigned seed = 0; seed < kRounds; ++seed) {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            FakeCalls calls(package, c.faults, seed);
            ZipExtractTuning tuning;
            tuning.threads = 1 + seed % 4;
            ZipFileList files;
            std::string error;
            // The refusal text belongs to the thread and outlasts a run, so one left by an earlier
            // round would spoil the check below.
            ClearRefusalText();
            ASSERT_FALSE(RunZipExtraction(package.entries, package.relative, calls, tuning, package.total,
                                          &error, nullptr, nullptr, &files));
            EXPECT_EQ(error, c.text);
            // Only a failing folder sets a refusal in this fake; with other faults the text must
            // still be empty.
            EXPECT_EQ(LastRefusalText(), c.faults.folderFails.count(c.decides) ? c.text : "");
            std::size_t before = 0;
            for (std::size_t i = 0; i < package.entries.size(); ++i) {
                if (package.entries[i].isFolder)
                    continue;
                if (i < c.decides) {
                    EXPECT_TRUE(calls.Stays(i)) << i;
                    ++before;
                } else if (i == c.decides) {
                    EXPECT_EQ(calls.Stays(i), c.ownFileStays);
                } else {
                    EXPECT_FALSE(calls.Stays(i)) << i;
                }
            }
            // Only files before the deciding entry are listed. A file whose write failed stays on
            // disk but is not among them: with 33 deciding, entries 0 to 32 hold 4 folders, so 29
            // files are listed.
            EXPECT_EQ(files.size(), before);
        }
    }
}

TEST(ZipExtractionThreadedTest, TheMemoryBudgetBoundsWhatIsHeldAtOnce) {
    const Package package(200);
    const Faults none;
    for (unsigned seed = 0; seed < kRounds; ++seed) {
        SCOPED_TRACE(seed);
        FakeCalls calls(package, none, seed);
        // Two of the largest entries need 148 bytes and must not be held together. The fake takes
        // an entry's bytes off in CloseFile, so passing its share on before the file is closed
        // could count as going over.
        calls.budget = 90;  // a few entries at once; the largest (37 + 37 bytes) still fits alone
        ZipExtractTuning tuning;
        tuning.threads = 4;
        tuning.memoryBudget = calls.budget;
        std::string error;
        ASSERT_TRUE(RunZipExtraction(package.entries, package.relative, calls, tuning, package.total, &error,
                                     nullptr, nullptr, nullptr))
            << error;
        EXPECT_TRUE(calls.HeldWithinBudget());
    }
}

}  // namespace
}  // namespace nv
