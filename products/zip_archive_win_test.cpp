#include "products/zip_archive.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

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

std::string ReadFixture(const std::string& name) {
    std::ifstream f(std::string(NV_SOURCE_DIR) + "/products/testdata/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

struct Progress {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    static void Record(std::uint64_t done, std::uint64_t total, void* context) {
        static_cast<Progress*>(context)->calls.push_back({done, total});
    }
};

// Writes the zip into the folder and extracts it into folder\out.
struct Extraction {
    bool opened = false;
    bool ok = false;
    std::string error;
    Progress progress;
    ZipFileList files;
};

Extraction Extract(const TempFolder& folder, const std::string& zipBytes) {
    Extraction x;
    EXPECT_TRUE(folder.WriteFile(L"package.zip", zipBytes));
    std::optional<ZipArchive> archive = OpenZip(folder.Join(L"package.zip"), &x.error);
    x.opened = archive.has_value();
    if (!archive)
        return x;
    x.ok = ExtractZip(*archive, folder.Join(L"out"), &x.error, Progress::Record, &x.progress, &x.files);
    return x;
}

class ZipArchiveTest : public ::testing::Test {
protected:
    void SetUp() override { SetElevationOverrideForTests(false); }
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
        std::map<std::wstring, std::string> files;  // every file that must come out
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
        TempFolder folder;
        const Extraction x = Extract(folder, ReadFixture(c.zip));
        ASSERT_TRUE(x.ok) << x.error;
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
            EXPECT_EQ(hex, Sha256Hex(c.files.at(path)));
        }
        ASSERT_EQ(x.progress.calls.size(), c.files.size());
        EXPECT_EQ(x.progress.calls.back(), std::make_pair(total, total));
    }
}

TEST_F(ZipArchiveTest, OpeningRefusals) {
    struct Case {
        const char* name;
        std::string bytes;  // empty: the file is not there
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
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0)
                ++count;
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    EXPECT_EQ(count, 0);
}

TEST_F(ZipArchiveTest, DestinationThatCannotBeMadeIsRefused) {
    ASSERT_TRUE(folder_.WriteFile(L"p.zip", Zip{.entries = {{.name = "a.txt", .data = "1"}}}.Build()));
    ASSERT_TRUE(folder_.WriteFile(L"file", "f"));
    std::optional<ZipArchive> archive = OpenZip(folder_.Join(L"p.zip"));
    ASSERT_TRUE(archive);
    Progress progress;
    std::string error;
    EXPECT_FALSE(ExtractZip(*archive, folder_.Join(L"file\\out"), &error, Progress::Record, &progress));
    EXPECT_EQ(error, "the folder cannot be created");
    EXPECT_TRUE(progress.calls.empty());
    EXPECT_EQ(folder_.ReadFile(L"file"), "f");
}

TEST_F(ZipArchiveTest, BadEntryAnywhereWritesNothing) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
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
            ASSERT_TRUE(x.opened);
            EXPECT_FALSE(x.ok);
            EXPECT_EQ(x.error, c.error);
            EXPECT_FALSE(folder.Exists(L"out"));
        }
    }
}

TEST_F(ZipArchiveTest, FailureMidwayKeepsWhatWasWrittenAndStops) {
    struct Case {
        const char* name;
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
            EXPECT_EQ(LastRefusalText(), "");
            EXPECT_EQ(folder.ReadFile(L"out\\first.txt"), "one");
            EXPECT_FALSE(folder.Exists(L"out\\third.txt"));
        }
    }
}

// A short name reaches the same file as its long name; writing both would
// leave one file with two fingerprints.
TEST_F(ZipArchiveTest, AShortNameOfAnotherEntryIsRefused) {
    TempFolder probe;
    ASSERT_TRUE(probe.WriteFile(L"long file name.txt", "x"));
    wchar_t shortPath[MAX_PATH] = {};
    const DWORD n = GetShortPathNameW(probe.Join(L"long file name.txt").c_str(), shortPath, MAX_PATH);
    std::wstring shortName(shortPath, n);
    shortName = shortName.substr(shortName.rfind(L'\\') + 1);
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
    const Extraction x = Extract(folder_, Zip{.entries = {{.name = "caf\x82.txt", .data = "x", .flags = 0},
                                                          {.name = "plain.txt", .data = "y", .flags = 0}}}
                                              .Build());
    ASSERT_TRUE(x.ok) << x.error;
    EXPECT_EQ(folder_.ReadFile(L"out\\caf\u00e9.txt"), "x");
    EXPECT_EQ(folder_.ReadFile(L"out\\plain.txt"), "y");
}

TEST_F(ZipArchiveTest, EntryLayoutOnDisk) {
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
        HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        if (writer != INVALID_HANDLE_VALUE)
            CloseHandle(writer);

        std::uint8_t byte = 0;
        EXPECT_TRUE(archive->ReadAt(static_cast<std::uint64_t>(archive->fileSize), &byte, 0));
        EXPECT_FALSE(archive->ReadAt(static_cast<std::uint64_t>(archive->fileSize) - 1, &byte, 2));
        EXPECT_TRUE(archive->ReadAt(0, &byte, 1));
        EXPECT_EQ(byte, 'P');
    }
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);
}

// In strict mode the folders are made by the safe file layer, whose
// refusal reaches the caller in place of the reader's own text.
TEST_F(ZipArchiveTest, StrictModeRefusalIsPassedOn) {
    TempFolder elsewhere;
    const std::wstring link = folder_.Join(L"link");
    if (!MakeLinuxLink(elsewhere.Path(), link))
        GTEST_SKIP() << "no Linux link can be made here";
    SetElevationOverrideForTests(true);
    std::optional<ZipArchive> archive;
    {
        ASSERT_TRUE(folder_.WriteFile(L"p.zip", Zip{.entries = {{.name = "a.txt", .data = "1"}}}.Build()));
        archive = OpenZip(folder_.Join(L"p.zip"));
        ASSERT_TRUE(archive);
    }
    std::string error;
    EXPECT_FALSE(ExtractZip(*archive, link + L"\\out", &error, nullptr, nullptr));
    EXPECT_EQ(error.rfind("Refused: ", 0), 0u) << error;
    EXPECT_FALSE(elsewhere.Exists(L"out"));
    SetElevationOverrideForTests(std::nullopt);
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
    struct Meddler {
        TempFolder* folder;
        TempFolder* elsewhere;
        bool done = false;
        bool moved = false;
        bool linked = false;
        static void AfterFile(std::uint64_t, std::uint64_t, void* context) {
            auto* m = static_cast<Meddler*>(context);
            if (m->done)
                return;
            m->done = true;
            m->moved =
                MoveFileExW(m->folder->Join(L"out\\sub").c_str(), m->folder->Join(L"out\\moved").c_str(), 0);
            m->linked = MakeLinuxLink(m->elsewhere->Path(), m->folder->Join(L"out\\later"));
        }
    } meddler{&folder_, &elsewhere};
    std::string error;
    const bool ok = ExtractZip(*archive, folder_.Join(L"out"), &error, &Meddler::AfterFile, &meddler);
    const std::string refusal = LastRefusalText();
    if (meddler.linked)
        RemoveLinuxLink(folder_.Join(L"out\\later"));
    SetElevationOverrideForTests(std::nullopt);
    EXPECT_FALSE(meddler.moved);
    EXPECT_EQ(folder_.ReadFile(L"out\\sub\\two.txt"), "2");
    if (!meddler.linked)
        GTEST_SKIP() << "no Linux link can be made here";
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.rfind("Refused: ", 0), 0u) << error;
    EXPECT_EQ(error, refusal);
    EXPECT_FALSE(elsewhere.Exists(L"three.txt"));
}

}  // namespace
}  // namespace nv
