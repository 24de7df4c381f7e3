/*
 * Builds zips in memory or reads them from fixtures, then runs OpenZip and ExtractZip on real
 * files in temporary folders and checks the bytes on disk, the error text, the progress calls and
 * the fingerprint list. Extract drives most tests and gathers those results in one value, while
 * tests that meddle with the package, the folders or the threads call the two functions directly.
 * FinishOrder plugs into the extractor's tuning hooks to force an order among worker threads. The
 * elevation override picks plain or strict mode and is process-wide state, so the test fixture
 * sets it before each test and clears it afterwards.
 */
#include "products/zip_archive.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include "foundation/file_rules.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "testing/zip_builder.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

using testzip::Entry;
using testzip::Zip;

// A fixture that cannot be opened comes back as an empty string, not as an error, so tests that
// compare against fixture bytes first assert that they are not empty.
std::string ReadFixture(const std::string& name) {
    // Binary mode keeps the runtime from turning CR LF into LF, which would spoil the
    // byte-for-byte comparisons.
    std::ifstream f(std::string(NV_SOURCE_DIR) + "/products/testdata/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// An entry's name as the relative path of its file.
std::wstring WindowsPath(const std::string& name) {
    std::wstring path = Utf8ToWide(name);
    // Zip names separate folders with a slash, while the extractor lists its files with
    // backslashes: "dir/second.txt" becomes "dir\second.txt".
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

// Keeps each progress call as a (done, total) pair in the order of arrival. There is no lock, so
// it relies on the extractor making all its calls from one thread.
struct Progress {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    static void Record(std::uint64_t done, std::uint64_t total, void* context) {
        static_cast<Progress*>(context)->calls.push_back({done, total});
    }
};

// Writes the zip into the folder and extracts it into folder\out.
struct Extraction {
    // Kept apart from ok so that a test can tell a zip refused on opening from one that opened and
    // was refused on extraction.
    bool opened = false;
    bool ok = false;
    // Filled by OpenZip or by ExtractZip, whichever failed.
    std::string error;
    Progress progress;
    ZipFileList files;
};

// A null tuning leaves threads, budget and hooks to the extractor. The archive is local, so the
// package is closed again by the time the caller looks at the result.
Extraction Extract(const TempFolder& folder, const std::string& zipBytes,
                   const ZipExtractTuning* tuning = nullptr) {
    Extraction x;
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(folder.WriteFile(L"package.zip", zipBytes));
    std::optional<ZipArchive> archive = OpenZip(folder.Join(L"package.zip"), &x.error);
    x.opened = archive.has_value();
    if (!archive)
        return x;
    x.ok =
        ExtractZip(*archive, folder.Join(L"out"), &x.error, Progress::Record, &x.progress, &x.files, tuning);
    return x;
}

// Makes the entries of an extraction finish in a chosen order: a held entry starts on its data only
// once the entry it waits for has ended. Waiting is bounded only so that a fault shows as a failed
// test rather than a hung one.
class FinishOrder {
public:
    // A held entry occupies a worker while it waits, so there must be more threads than entries
    // held at the same time. With waits {1,3} and {0,2} and three threads, two workers stand still
    // and the third handles entry 2 and then entry 3.
    FinishOrder(unsigned threads, std::map<std::size_t, std::size_t> waits) : waits_(std::move(waits)) {
        tuning_.threads = threads;
        // Both hooks capture this and run on worker threads, so the object must stay where it is
        // until the extraction has returned.
        tuning_.dataStarts = [this](std::size_t entry) {
            // Read without the lock: the map is not changed after construction.
            const auto wait = waits_.find(entry);
            if (wait == waits_.end())
                return;
            std::unique_lock<std::mutex> lock(mutex_);
            // An entry that ended before the wait began is already in ended_, so the predicate
            // holds at once and no wake-up can be missed. On a timeout the held entry goes on with
            // its data and only the record of the failed wait remains.
            if (!ended_cv_.wait_for(lock, std::chrono::seconds(60),
                                    [&] { return ended_.count(wait->second) > 0; })) {
                neverEnded_.insert(wait->second);
            }
        };
        // The extractor calls this for failed and skipped entries too, so waiting for an entry
        // that is meant to fail does not hang.
        tuning_.dataEnds = [this](std::size_t entry) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ended_.insert(entry);
            }
            // All waiters are woken because several held entries can share the condition variable
            // while waiting for different entries; each checks its own.
            ended_cv_.notify_all();
        };
    }
    const ZipExtractTuning* Tuning() const { return &tuning_; }
    // Entries some held entry waited for in vain.
    std::set<std::size_t> NeverEnded() {
        // Returns a copy, so the result can be examined without holding the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        return neverEnded_;
    }

private:
    std::map<std::size_t, std::size_t> waits_;
    ZipExtractTuning tuning_;
    std::mutex mutex_;
    std::condition_variable ended_cv_;
    std::set<std::size_t> ended_;
    std::set<std::size_t> neverEnded_;
};

using ProgressCalls = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

class ZipArchiveTest : public ::testing::Test {
protected:
    // Fixes plain mode, so the outcome does not depend on the rights the test process happens to
    // run with. Tests of strict mode switch it over themselves.
    void SetUp() override { SetElevationOverrideForTests(false); }
    // Runs even when a fatal assertion or a skip ended the test early, so a strict setting cannot
    // leak into the next test.
    void TearDown() override { SetElevationOverrideForTests(std::nullopt); }
    TempFolder folder_;
};

TEST_F(ZipArchiveTest, ExtractsZipsOfRealToolsByteForByte) {
    const std::string text = ReadFixture("text.bin");
    const std::string binary = ReadFixture("binary.bin");
    ASSERT_FALSE(text.empty());
    ASSERT_FALSE(binary.empty());
    struct Case {
        const char* zip;
        // In the German text below, the literal is split after \x9F because a hex escape takes in
        // every hex digit that follows, and the letter e would become part of it.
        std::map<std::wstring, std::string> files;  // every file that must come out
        // docs holds none of the expected files, so it can only come from a folder entry of its
        // own; bin and notes would also arise as parents of files.
        std::vector<std::wstring> folders;
    } cases[] = {
        {"infozip.zip",
         {{L"readme.txt", text}, {L"bin\\tool.dat", binary}, {L"empty.txt", ""}},
         {L"bin", L"docs"}},
        {"python.zip",
         {{L"notes\\\u00dcberblick.txt",
           "Gr\xC3\xBC\xC3\x9F"
           "e aus dem Paket.\n"},
          {L"data.bin", binary},
          {L"stored.txt", "kept as it is\n"},
          {L"plain ascii.txt", text.substr(0, 5000)}},
         {L"notes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zip);
        // A new folder for each case, as files left by the first zip would otherwise be found in
        // the second one's out.
        TempFolder folder;
        const Extraction x = Extract(folder, ReadFixture(c.zip));
        ASSERT_TRUE(x.ok) << x.error;
        // The sum of the unpacked sizes, which is what progress counts in; compressed sizes play
        // no part.
        std::uint64_t total = 0;
        for (const auto& [path, bytes] : c.files) {
            EXPECT_EQ(folder.ReadFile(L"out\\" + path), bytes) << WideToUtf8(path);
            total += bytes.size();
        }
        for (const auto& f : c.folders)
            EXPECT_TRUE(folder.IsFolder(L"out\\" + f)) << WideToUtf8(f);

        // One (path, SHA-256) pair per written file, and progress after each.
        ASSERT_EQ(x.files.size(), c.files.size());
        for (const auto& [path, hex] : x.files) {
            ASSERT_TRUE(c.files.count(path)) << WideToUtf8(path);
            // Sha256Hex gives an optional, and an empty one equals no string, so a failed hash
            // here cannot pass as a match.
            EXPECT_EQ(hex, Sha256Hex(c.files.at(path)));
        }
        ASSERT_EQ(x.progress.calls.size(), c.files.size());
        // Folder entries add nothing to either number, so the last call has to reach the total
        // exactly.
        EXPECT_EQ(x.progress.calls.back(), std::make_pair(total, total));
    }
}

TEST_F(ZipArchiveTest, OpeningRefusals) {
    struct Case {
        const char* name;
        std::string bytes;  // empty: the file is not there
        // An end record takes at least 22 bytes. A file of 21 is therefore refused on size alone,
        // while one of 22 is searched and gets the longer text. In the last case the record
        // announces a comment of one byte but two follow it, so it does not end where the file
        // does.
        std::string error;
    } cases[] = {
        {"no file", "", "the zip file cannot be opened"},
        {"21 bytes", std::string(21, 'P'), "not a zip file"},
        {"22 bytes, no end record", std::string(22, 'P'), "not a zip file: no end record"},
        {"bytes after the end record", Zip{.comment = "c", .trailer = "!"}.Build(),
         "not a zip file: no end record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        // Empty bytes leave the file out altogether, so the first case is about a missing file and
        // not about one of zero length.
        if (!c.bytes.empty()) {
            ASSERT_TRUE(folder.WriteFile(L"p.zip", c.bytes));
        }
        std::string error;
        EXPECT_FALSE(OpenZip(folder.Join(L"p.zip"), &error).has_value());
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(ZipArchiveTest, EmptyZipMakesOnlyTheFolder) {
    const Extraction x = Extract(folder_, Zip{}.Build());
    ASSERT_TRUE(x.ok) << x.error;
    EXPECT_TRUE(folder_.IsFolder(L"out"));
    EXPECT_TRUE(x.progress.calls.empty());
    WIN32_FIND_DATAW found{};
    HANDLE h = FindFirstFileW(folder_.Join(L"out\\*").c_str(), &found);
    int count = 0;
    // A folder that cannot be listed also leaves the count at zero, which is why the folder's
    // existence is checked separately above.
    if (h != INVALID_HANDLE_VALUE) {
        do {
            // Windows lists these two names even in an empty folder.
            if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0)
                ++count;
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    EXPECT_EQ(count, 0);
}

TEST_F(ZipArchiveTest, DestinationThatCannotBeMadeIsRefused) {
    ASSERT_TRUE(folder_.WriteFile(L"p.zip", Zip{.entries = {{.name = "a.txt", .data = "1"}}}.Build()));
    // A plain file stands where the destination's parent folder would have to be, so file\out
    // cannot be created.
    ASSERT_TRUE(folder_.WriteFile(L"file", "f"));
    std::optional<ZipArchive> archive = OpenZip(folder_.Join(L"p.zip"));
    ASSERT_TRUE(archive);
    Progress progress;
    std::string error;
    EXPECT_FALSE(ExtractZip(*archive, folder_.Join(L"file\\out"), &error, Progress::Record, &progress));
    EXPECT_EQ(error, "the folder cannot be created");
    EXPECT_TRUE(progress.calls.empty());
    // The file in the way must survive the attempt with its content intact.
    EXPECT_EQ(folder_.ReadFile(L"file"), "f");
}

TEST_F(ZipArchiveTest, BadEntryAnywhereWritesNothing) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        // The first bad entry in directory order supplies the text, whatever kind of fault it has.
        // The first two cases hold the same entries in opposite order: x.bin at index 0 wins over
        // a/../b at index 2, and the other way round. For a clashing pair the second name is
        // reported.
        std::string error;
    } cases[] = {
        {"compression first, name third",
         {{.name = "x.bin", .data = "1", .method = 12},
          {.name = "ok.txt", .data = "2"},
          {.name = "a/../b", .data = "3"}},
         "an entry of the zip uses a compression that is not supported: x.bin"},
        {"name first, compression third",
         {{.name = "a/../b", .data = "3"},
          {.name = "ok.txt", .data = "2"},
          {.name = "x.bin", .data = "1", .method = 12}},
         "an entry of the zip has a name that is not allowed: a/../b"},
        {"two paths differing in a non-ASCII letter's case",
         {{.name = "\xC3\x84pfel.txt", .data = "1"}, {.name = "\xC3\xA4pfel.txt", .data = "2"}},
         "an entry of the zip has the same path as another: \xC3\xA4pfel.txt"},
        {"the same path twice",
         {{.name = "app.exe", .data = "1"}, {.name = "APP.EXE", .data = "2"}},
         "an entry of the zip has the same path as another: APP.EXE"},
    };
    for (bool strict : {false, true}) {
        SetElevationOverrideForTests(strict);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (strict ? ", strict" : ", plain"));
            TempFolder folder;
            const Extraction x = Extract(folder, Zip{.entries = c.entries}.Build());
            // The package itself opens without complaint; it is the extraction that refuses.
            ASSERT_TRUE(x.opened);
            EXPECT_FALSE(x.ok);
            EXPECT_EQ(x.error, c.error);
            // Not even the destination folder may exist, which shows that the whole list of names
            // and methods is checked before anything is created.
            EXPECT_FALSE(folder.Exists(L"out"));
        }
    }
}

TEST_F(ZipArchiveTest, FailureMidwayKeepsWhatWasWrittenAndStops) {
    struct Case {
        const char* name;
        // The bad entry always comes after a sound first.txt and before a sound third.txt, so the
        // checks below serve every case. These faults only show during extraction: a wrong
        // checksum, or a path blocked by something an earlier entry put there.
        std::vector<Entry> entries;
        std::string error;
    } cases[] = {
        {"damaged data",
         {{.name = "first.txt", .data = "one"},
          {.name = "second.txt", .data = "two", .crc = 7},
          {.name = "third.txt", .data = "three"}},
         "the checksum of second.txt does not match"},
        {"a file where a folder must go",
         {{.name = "first.txt", .data = "one"},
          {.name = "first.txt/inner", .data = "x"},
          {.name = "third.txt", .data = "three"}},
         "a folder cannot be created for first.txt/inner"},
        {"a file where a folder entry goes",
         {{.name = "first.txt", .data = "one"},
          {.name = "first.txt/sub/"},
          {.name = "third.txt", .data = "three"}},
         "a folder cannot be created: first.txt/sub/"},
        {"a file where a folder was made",
         {{.name = "first.txt", .data = "one"},
          {.name = "sub/inner", .data = "x"},
          {.name = "SUB", .data = "y"},
          {.name = "third.txt", .data = "three"}},
         "an entry of the zip has the same path as another: SUB"},
    };
    // Strict mode makes folders and files relative to held folders: the first bad entry still
    // decides, with the same text.
    for (bool strict : {false, true}) {
        SetElevationOverrideForTests(strict);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (strict ? ", strict" : ", plain"));
            TempFolder folder;
            const Extraction x = Extract(folder, Zip{.entries = c.entries}.Build());
            EXPECT_FALSE(x.ok);
            EXPECT_EQ(x.error, c.error);
            // The texts expected here are the reader's own, so no refusal of the safe file layer
            // may be left behind for the caller to find.
            EXPECT_EQ(LastRefusalText(), "");
            EXPECT_EQ(folder.ReadFile(L"out\\first.txt"), "one");
            // With damaged data the third file may already have been made ahead and must be
            // deleted again. In the other cases the second entry fails while being placed, and
            // nothing after it is placed.
            EXPECT_FALSE(folder.Exists(L"out\\third.txt"));
        }
    }
}

// A short name reaches the same file as its long name; writing both would
// leave one file with two fingerprints.
TEST_F(ZipArchiveTest, AShortNameOfAnotherEntryIsRefused) {
    // The short name is asked of Windows in a separate folder, so that the destination does not
    // yet hold the long name when the zip is extracted.
    TempFolder probe;
    ASSERT_TRUE(probe.WriteFile(L"long file name.txt", "x"));
    wchar_t shortPath[MAX_PATH] = {};
    const DWORD n = GetShortPathNameW(probe.Join(L"long file name.txt").c_str(), shortPath, MAX_PATH);
    std::wstring shortName(shortPath, n);
    // Keeps what follows the last backslash. Should the call have failed, the string is empty,
    // rfind gives npos, and adding one wraps to zero, so substr still gets a valid position.
    shortName = shortName.substr(shortName.rfind(L'\\') + 1);
    // Without a short name Windows returns the long one unchanged, and the zip would then merely
    // hold the same name twice.
    if (n == 0 || shortName == L"long file name.txt")
        GTEST_SKIP() << "no short names on this volume";

    const Extraction x = Extract(folder_, Zip{.entries = {{.name = "long file name.txt", .data = "first"},
                                                          {.name = WideToUtf8(shortName), .data = "second"}}}
                                              .Build());
    EXPECT_FALSE(x.ok);
    EXPECT_EQ(x.error, "an entry of the zip has the same path as another: " + WideToUtf8(shortName));
    // Refused before anything of the first entry's file was changed.
    EXPECT_EQ(folder_.ReadFile(L"out\\long file name.txt"), "first");
}

// The extractor writes into a new folder: a file already at an entry's place is never opened,
// let alone truncated.
TEST_F(ZipArchiveTest, AFileAlreadyThereIsNeverWrittenOver) {
    for (bool strict : {false, true}) {
        SetElevationOverrideForTests(strict);
        TempFolder folder;
        // The folders exist beforehand, and the expected error names only the file: existing
        // folders are accepted, an existing file is not.
        ASSERT_TRUE(folder.MakeFolder(L"out"));
        ASSERT_TRUE(folder.MakeFolder(L"out\\sub"));
        ASSERT_TRUE(folder.WriteFile(L"out\\sub\\a.txt", "keep"));
        const Extraction x = Extract(folder, Zip{.entries = {{.name = "sub/a.txt", .data = "new"}}}.Build());
        EXPECT_FALSE(x.ok) << strict;
        EXPECT_EQ(x.error, "an entry of the zip has the same path as another: sub/a.txt") << strict;
        EXPECT_EQ(folder.ReadFile(L"out\\sub\\a.txt"), "keep") << strict;
    }
}

TEST_F(ZipArchiveTest, NamesWithoutTheUtf8FlagAreReadInTheOemCodePage) {
    if (GetOEMCP() != 437)
        GTEST_SKIP() << "the fixture's byte is e-acute in code page 437 only";
    // Zero flags leave the UTF-8 flag unset. The byte 0x82 alone is not valid UTF-8, so the
    // accented letter in the result shows that the code page was used.
    const Extraction x = Extract(folder_, Zip{.entries = {{.name = "caf\x82.txt", .data = "x", .flags = 0},
                                                          {.name = "plain.txt", .data = "y", .flags = 0}}}
                                              .Build());
    ASSERT_TRUE(x.ok) << x.error;
    EXPECT_EQ(folder_.ReadFile(L"out\\caf\u00e9.txt"), "x");
    EXPECT_EQ(folder_.ReadFile(L"out\\plain.txt"), "y");
}

TEST_F(ZipArchiveTest, EntryLayoutOnDisk) {
    // The double slash in a//b collapses into a single separator, and deep/er is made from the
    // file's path without a folder entry. The total is 2 + 4 + 0 = 6 bytes, so the empty file at
    // the end repeats (6, 6).
    const Extraction x =
        Extract(folder_, Zip{.entries = {{.name = "dir/"},
                                         {.name = "a//b", .data = "ab"},
                                         {.name = "deep/er/file.txt", .data = "deep", .method = 8},
                                         {.name = "empty.txt", .data = ""}}}
                             .Build());
    ASSERT_TRUE(x.ok) << x.error;
    EXPECT_TRUE(folder_.IsFolder(L"out\\dir"));
    EXPECT_EQ(folder_.ReadFile(L"out\\a\\b"), "ab");
    EXPECT_EQ(folder_.ReadFile(L"out\\deep\\er\\file.txt"), "deep");
    EXPECT_EQ(folder_.ReadFile(L"out\\empty.txt"), "");
    // The folder entry counts in the total but reports no progress of its own.
    EXPECT_EQ(x.progress.calls,
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{2, 6}, {6, 6}, {6, 6}}));
}

TEST_F(ZipArchiveTest, ThePackageCannotBeChangedWhileOpen) {
    ASSERT_TRUE(folder_.WriteFile(L"p.zip", Zip{.entries = {{.name = "a", .data = "1"}}}.Build()));
    const std::wstring path = folder_.Join(L"p.zip");
    {
        std::optional<ZipArchive> archive = OpenZip(path);
        ASSERT_TRUE(archive);
        // The writer agrees to share reading and writing, so its own share mode cannot be what
        // stops it; the refusal has to come from the handle the archive holds.
        HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        if (writer != INVALID_HANDLE_VALUE)
            CloseHandle(writer);

        std::uint8_t byte = 0;
        // A read of zero bytes exactly at the end is within bounds, while two bytes starting at
        // the last one reach past the end by one and must fail.
        EXPECT_TRUE(archive->ReadAt(static_cast<std::uint64_t>(archive->fileSize), &byte, 0));
        EXPECT_FALSE(archive->ReadAt(static_cast<std::uint64_t>(archive->fileSize) - 1, &byte, 2));
        EXPECT_TRUE(archive->ReadAt(0, &byte, 1));
        EXPECT_EQ(byte, 'P');
    }
    // Share mode 0 succeeds only when no other handle has the file open for reading or writing, so
    // this also shows that the archive closed its handle when the block ended.
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);
}

// In strict mode the folders are made by the safe file layer, whose
// refusal reaches the caller in place of the reader's own text.
TEST_F(ZipArchiveTest, StrictModeRefusalIsPassedOn) {
    // The link's target lies outside the test's own folder, so anything written through the link
    // would show up here.
    TempFolder elsewhere;
    const std::wstring link = folder_.Join(L"link");
    if (!MakeLinuxLink(elsewhere.Path(), link))
        GTEST_SKIP() << "no Linux link can be made here";
    // Switched on only after the link exists, so that making the link is not itself subject to
    // strict mode.
    SetElevationOverrideForTests(true);
    std::optional<ZipArchive> archive;
    {
        ASSERT_TRUE(folder_.WriteFile(L"p.zip", Zip{.entries = {{.name = "a.txt", .data = "1"}}}.Build()));
        archive = OpenZip(folder_.Join(L"p.zip"));
        ASSERT_TRUE(archive);
    }
    std::string error;
    EXPECT_FALSE(ExtractZip(*archive, link + L"\\out", &error, nullptr, nullptr));
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // test of the prefix.
    EXPECT_EQ(error.rfind("Refused: ", 0), 0u) << error;
    EXPECT_FALSE(elsewhere.Exists(L"out"));
    SetElevationOverrideForTests(std::nullopt);
    // The package is closed and the link removed before folder_ is destroyed with the fixture.
    archive.reset();
    RemoveLinuxLink(link);
}

// Strict mode holds each folder it makes, relative to which the next entries are made: while held,
// nobody can move a folder away to put a link in its place, and a link put at a name the extractor
// has yet to make is refused as it would be by path, nothing written through it.
TEST_F(ZipArchiveTest, StrictModeHoldsItsFoldersAndRefusesALinkPutOnTheWay) {
    TempFolder elsewhere;
    SetElevationOverrideForTests(true);
    ASSERT_TRUE(folder_.WriteFile(L"p.zip", Zip{.entries = {{.name = "sub/one.txt", .data = "1"},
                                                            {.name = "sub/two.txt", .data = "2"},
                                                            {.name = "later/three.txt", .data = "3"}}}
                                                .Build()));
    std::optional<ZipArchive> archive = OpenZip(folder_.Join(L"p.zip"));
    ASSERT_TRUE(archive);
    // Meddles just before the third entry's folder is made.
    bool moved = false;
    bool linked = false;
    ZipExtractTuning tuning;
    // Called on the caller's thread just before an entry's folder and file are made. At index 2
    // the folder sub exists and is held, while later does not exist yet, so one call can try both
    // the move and the link.
    tuning.placing = [&](std::size_t entry) {
        if (entry != 2)
            return;
        moved = MoveFileExW(folder_.Join(L"out\\sub").c_str(), folder_.Join(L"out\\moved").c_str(), 0);
        linked = MakeLinuxLink(elsewhere.Path(), folder_.Join(L"out\\later"));
    };
    std::string error;
    const bool ok = ExtractZip(*archive, folder_.Join(L"out"), &error, nullptr, nullptr, nullptr, &tuning);
    // Saved at once, because the clean-up below may itself change the last refusal.
    const std::string refusal = LastRefusalText();
    if (linked)
        RemoveLinuxLink(folder_.Join(L"out\\later"));
    SetElevationOverrideForTests(std::nullopt);
    EXPECT_FALSE(moved);
    // Entry 1 comes before the failing entry 2, so its file stays and its data is written in full,
    // even if a worker was still busy with it when the refusal came.
    EXPECT_EQ(folder_.ReadFile(L"out\\sub\\two.txt"), "2");
    // Skipped only here, so that the check on the held folder counts even where no link can be
    // made.
    if (!linked)
        GTEST_SKIP() << "no Linux link can be made here";
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.rfind("Refused: ", 0), 0u) << error;
    EXPECT_EQ(error, refusal);
    EXPECT_FALSE(elsewhere.Exists(L"three.txt"));
}

// Entries are unpacked on several threads, but the outcome is that of writing one after the other:
// the first bad entry in directory order decides, whichever fails first; files made ahead for
// entries after it go again, and no file after it counts in the progress.
TEST_F(ZipArchiveTest, ThreadedTheFirstBadEntryDecidesWhateverFinishesFirst) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        // In the first case entry 2 fails while entry 1 is held; entry 1 then fails too and, being
        // lower, replaces it as the deciding one. In the last case entry 1 is sound and still
        // completed after entry 2 has failed, because only entries after the failing one are
        // skipped.
        std::map<std::size_t, std::size_t> waits;  // held entry -> the entry it waits for
        std::string error;
        std::vector<std::wstring> kept;
        // SUB is missing from the third case's list because the folder sub stays, and Windows
        // finds it under either spelling.
        std::vector<std::wstring> gone;
        // The total covers all entries, also those never finished, and uses the declared sizes: in
        // the second case b.txt claims 4 bytes for its 3, giving 3 + 4 + 5 + 4 = 16.
        ProgressCalls progress;
    } cases[] = {
        {"a later bad entry fails first",
         {{.name = "a.txt", .data = "one"},
          {.name = "b.txt", .data = "two", .crc = 7},
          {.name = "c.txt", .data = "three", .method = 8, .crc = 7},
          {.name = "d.txt", .data = "four"}},
         {{1, 2}},
         "the checksum of b.txt does not match",
         {L"a.txt"},
         {L"b.txt", L"c.txt", L"d.txt"},
         {{3, 15}}},
        {"later files are written before an earlier one fails",
         {{.name = "a.txt", .data = "one"},
          {.name = "b.txt", .data = "two", .method = 8, .size = 4},
          {.name = "c.txt", .data = "three"},
          {.name = "d/e.txt", .data = "four", .method = 8}},
         {{1, 3}, {0, 2}},
         "the data of b.txt is damaged",
         {L"a.txt"},
         {L"b.txt", L"c.txt", L"d\\e.txt"},
         {{3, 16}}},
        {"a later file that cannot be made",
         {{.name = "sub/a.txt", .data = "one"},
          {.name = "b.txt", .data = "two", .crc = 7},
          {.name = "SUB", .data = "three"}},
         {{1, 2}},
         "the checksum of b.txt does not match",
         {L"sub\\a.txt"},
         {L"b.txt"},
         {{3, 11}}},
        {"an earlier sound entry finishes last",
         {{.name = "a.txt", .data = "one"},
          {.name = "b.txt", .data = "two", .method = 8},
          {.name = "c.txt", .data = "three", .crc = 7}},
         {{1, 2}},
         "the checksum of c.txt does not match",
         {L"a.txt", L"b.txt"},
         {L"c.txt"},
         {{3, 11}, {6, 11}}},
    };
    for (bool strict : {false, true}) {
        SetElevationOverrideForTests(strict);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (strict ? ", strict" : ", plain"));
            TempFolder folder;
            FinishOrder order(3, c.waits);
            const Extraction x = Extract(folder, Zip{.entries = c.entries}.Build(), order.Tuning());
            // A wait that timed out would mean the intended order never came about, and the checks
            // below would prove nothing about it.
            EXPECT_TRUE(order.NeverEnded().empty());
            EXPECT_FALSE(x.ok);
            EXPECT_EQ(x.error, c.error);
            EXPECT_EQ(LastRefusalText(), "");
            for (const auto& path : c.kept)
                EXPECT_TRUE(folder.Exists(L"out\\" + path)) << WideToUtf8(path);
            for (const auto& path : c.gone)
                EXPECT_FALSE(folder.Exists(L"out\\" + path)) << WideToUtf8(path);
            // Compared as a whole, so a call for a file after the failing one, or a missing call
            // for one before it, fails the test.
            EXPECT_EQ(x.progress.calls, c.progress);
        }
    }
}

// Progress reaches the caller on its own thread, once per file in directory order, and never goes
// back, however the files finish; the file list follows the same order.
TEST_F(ZipArchiveTest, ThreadedProgressAndFileListFollowDirectoryOrder) {
    const std::string big = ReadFixture("text.bin");
    ASSERT_FALSE(big.empty());
    const std::vector<Entry> entries = {
        {.name = "first.txt", .data = big, .method = 8},
        {.name = "dir/"},
        {.name = "dir/second.txt", .data = "second"},
        {.name = "third.txt", .data = big.substr(100), .method = 8},
        {.name = "empty.txt", .data = ""},
        {.name = "fifth.txt", .data = "fifth", .method = 8},
    };
    // Every expected call carries the full total, so it has to be summed up before the calls can
    // be listed in a second pass.
    std::uint64_t total = 0;
    ProgressCalls expected;
    std::vector<std::pair<std::wstring, std::string>> expectedFiles;
    for (const Entry& e : entries) {
        total += e.data.size();
        if (e.name.back() != '/')
            expectedFiles.emplace_back(WindowsPath(e.name), Sha256Hex(e.data).value_or(""));
    }
    std::uint64_t done = 0;
    for (const Entry& e : entries) {
        if (e.name.back() == '/')
            continue;
        // The empty file adds nothing and so repeats the previous pair; it still gets a call of
        // its own.
        done += e.data.size();
        expected.emplace_back(done, total);
    }

    // The first file finishes last, the third before the second.
    FinishOrder order(3, {{0, 5}, {2, 3}});
    struct OnThread {
        // Taken when the object is built, on the test's own thread, which is also the one that
        // calls ExtractZip.
        DWORD thread = GetCurrentThreadId();
        bool elsewhere = false;
        Progress progress;
        static void Record(std::uint64_t d, std::uint64_t t, void* context) {
            auto* self = static_cast<OnThread*>(context);
            // Once set it stays set, so a single call from a worker is enough to fail the test.
            self->elsewhere = self->elsewhere || GetCurrentThreadId() != self->thread;
            Progress::Record(d, t, &self->progress);
        }
    } onThread;
    ASSERT_TRUE(folder_.WriteFile(L"p.zip", Zip{.entries = entries}.Build()));
    std::optional<ZipArchive> archive = OpenZip(folder_.Join(L"p.zip"));
    ASSERT_TRUE(archive);
    ZipFileList files;
    std::string error;
    ASSERT_TRUE(ExtractZip(*archive, folder_.Join(L"out"), &error, &OnThread::Record, &onThread, &files,
                           order.Tuning()))
        << error;
    EXPECT_TRUE(order.NeverEnded().empty());
    EXPECT_FALSE(onThread.elsewhere);
    EXPECT_EQ(onThread.progress.calls, expected);
    EXPECT_EQ(files, expectedFiles);
    for (const Entry& e : entries) {
        if (e.name.back() != '/') {
            EXPECT_EQ(folder_.ReadFile(L"out\\" + WindowsPath(e.name)), e.data) << e.name;
        }
    }
}

// The entries held in memory at once stay within the budget; an entry larger than the whole budget
// is unpacked alone.
TEST_F(ZipArchiveTest, ThreadedMemoryBudgetBoundsWhatIsHeldAtOnce) {
    const std::string text = ReadFixture("text.bin");
    // The last slice starts at 7 * 100 = 700, well inside the text, so substr cannot throw; slices
    // near the end may be shorter than 4000 bytes.
    ASSERT_GT(text.size(), 4000u);
    std::vector<Entry> entries;
    for (int i = 0; i < 8; ++i) {
        // Entries 0, 3 and 6 are stored and the rest deflated, so both ways of counting memory
        // occur.
        entries.push_back({.name = "f" + std::to_string(i) + ".txt",
                           .data = text.substr(static_cast<std::size_t>(i) * 100, 4000),
                           .method = static_cast<std::uint16_t>(i % 3 == 0 ? 0 : 8)});
    }
    ASSERT_TRUE(folder_.WriteFile(L"p.zip", Zip{.entries = entries}.Build()));
    std::optional<ZipArchive> archive = OpenZip(folder_.Join(L"p.zip"));
    ASSERT_TRUE(archive);
    // What an entry holds while it is unpacked: its compressed bytes and, inflated, its output.
    auto cost = [&](std::size_t i) {
        // Must follow the extractor's own reckoning. A stored entry costs its bytes once; a
        // deflated one costs its compressed bytes plus its unpacked size, as both are in memory
        // together.
        const ZipEntry& e = archive->entries[i];
        return std::uint64_t{e.compressedSize} + (e.method == 8 ? e.size : 0);
    };
    // A budget of 1 is below the cost of every entry, so each has to run alone. The second budget
    // is just enough for entries 1 and 2 side by side.
    for (const std::uint64_t budget : {std::uint64_t{1}, cost(1) + cost(2)}) {
        SCOPED_TRACE(budget);
        // The hooks run on several workers at once, so the counters below are touched only under
        // this lock.
        std::mutex mutex;
        std::uint64_t held = 0;
        std::size_t running = 0;
        std::size_t mostRunning = 0;
        bool over = false;
        ZipExtractTuning tuning;
        tuning.threads = 4;
        tuning.memoryBudget = budget;
        tuning.dataStarts = [&](std::size_t i) {
            std::lock_guard<std::mutex> lock(mutex);
            held += cost(i);
            ++running;
            mostRunning = std::max(mostRunning, running);
            // A lone entry may exceed the budget; only two or more together may not. The extractor
            // counts an entry from before its first hook until after its last, so the sum kept
            // here is never larger than its own.
            over = over || (running > 1 && held > budget);
        };
        tuning.dataEnds = [&](std::size_t i) {
            std::lock_guard<std::mutex> lock(mutex);
            held -= cost(i);
            --running;
        };
        TempFolder out;
        std::string error;
        ASSERT_TRUE(ExtractZip(*archive, out.Join(L"out"), &error, nullptr, nullptr, nullptr, &tuning))
            << error;
        EXPECT_FALSE(over);
        if (budget == 1) {
            // Checked for the small budget only: with the larger one, how many entries overlap
            // depends on how the threads are scheduled.
            EXPECT_EQ(mostRunning, 1u);
        }
        for (const Entry& e : entries)
            EXPECT_EQ(out.ReadFile(L"out\\" + Utf8ToWide(e.name)), e.data) << e.name;
    }
}

}  // namespace
}  // namespace nv
