/*
 * Feeds zip files built in memory to the directory reader, the check of entry names and methods,
 * the reader of one entry's data and the checksum, and compares results and exact error texts. The
 * builder can write a field with a value that does not fit the rest, which is how the damaged
 * files arise. Open runs the directory reader alone; ReadFirst goes through Open and then unpacks
 * the first entry, so its test files need a directory that is accepted. Most refusals stand in
 * tables with one row per case, where an empty error means success.
 */
#include "products/zip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/zip_builder.h"

namespace nv {
namespace {

using testzip::Entry;
using testzip::Zip;

// A stand-in for the OEM code page: byte 0x82 is e with an acute accent
// (as in code page 437), everything else stays as it is.
std::string DecodeOem(std::string_view stored) {
    std::string out;
    // The cast matters where char is signed: there the byte 0x82 is negative and would never equal
    // 0x82.
    for (char c : stored)
        out += static_cast<unsigned char>(c) == 0x82 ? std::string("\xC3\xA9") : std::string(1, c);
    return out;
}

// The error starts out empty and is compared after a success too, so a successful read must leave
// no text behind.
struct Opened {
    bool ok = false;
    std::string error;
    std::vector<ZipEntry> entries;
};

Opened Open(const std::string& bytes) {
    Opened o;
    o.ok = ReadZipDirectory(static_cast<std::int64_t>(bytes.size()), testzip::MemoryReader(bytes), DecodeOem,
                            o.entries, &o.error);
    return o;
}

// With no entries and no comment this is just the 22 bytes of a zip's end record, the smallest
// file that opens. The row of 21 bytes is one short of it and gets the shorter text.
std::string EndRecordOnly() {
    return Zip{}.Build();
}

TEST(ZipDirectory, OpensOrRefusesTheEndRecordAndDirectory) {
    const Entry file{.name = "a.txt", .data = "alpha"};
    // Starts from a sound zip of two entries and lets the row spoil one thing, so that a refusal
    // can be put down to that change alone.
    auto with = [&](auto change) {
        Zip z{.entries = {file, Entry{.name = "b.txt", .data = "beta"}}};
        change(z);
        return z.Build();
    };
    auto withEntry = [&](auto change) {
        Zip z{.entries = {file}};
        change(z.entries[0]);
        return z.Build();
    };
    std::string badSignature = with([](Zip&) {});
    // This signature opens a header in the directory, while local headers start with other bytes,
    // so the first match is the directory header of a.txt. The end record stays whole, and reading
    // gets as far as the directory.
    badSignature[badSignature.find("PK\x01\x02")] = 'X';

    // A name past the directory: 46 + 5 + 46 + 2 covers the first header with its name a.txt, the
    // second header, and only 2 of the 5 bytes of b.txt. With 64 bytes in front, the directory
    // offset points 64 bytes too early and finds no header there. The entry of 1 GiB holds just
    // the 5 bytes of "alpha": the directory reader judges the declared size, and whether the data
    // fits it is left to ReadZipEntryData.
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;  // empty: opens
        std::size_t entries = 0;
    } cases[] = {
        {"21 bytes", std::string(21, '\0'), "not a zip file"},
        {"only an empty end record", EndRecordOnly(), "", 0},
        {"two entries", with([](Zip&) {}), "", 2},
        {"a comment reaching the end", with([](Zip& z) { z.comment = "made by hand"; }), "", 2},
        {"bytes after the comment", with([](Zip& z) {
             // The end record declares a comment of 1 byte but 2 bytes follow it. It has to end
             // exactly where the file ends, so it is not taken for an end record; the next row
             // misses the end the other way.
             z.comment = "c";
             z.trailer = "x";
         }),
         "not a zip file: no end record"},
        {"a comment length past the end", with([](Zip& z) { z.commentLength = 5; }),
         "not a zip file: no end record"},
        {"no end record at all", std::string(100, 'P'), "not a zip file: no end record"},
        {"this disk not 0", with([](Zip& z) { z.disk = 1; }),
         "a zip split over several files is not supported"},
        {"directory disk not 0", with([](Zip& z) { z.directoryDisk = 2; }),
         "a zip split over several files is not supported"},
        {"entry count of zip64", with([](Zip& z) { z.count = 0xFFFF; }), "a zip64 file is not supported"},
        {"directory size of zip64", with([](Zip& z) { z.directorySize = 0xFFFFFFFF; }),
         "a zip64 file is not supported"},
        {"directory offset of zip64", with([](Zip& z) { z.directoryOffset = 0xFFFFFFFF; }),
         "a zip64 file is not supported"},
        {"directory past the end", with([](Zip& z) { z.directorySize = 10000; }),
         "the zip's directory is outside the file"},
        {"bytes in front, offsets not adjusted", with([](Zip& z) { z.prefix = std::string(64, 'x'); }),
         "the zip's directory is damaged"},
        {"more entries counted than present", with([](Zip& z) { z.count = 3; }),
         "the zip's directory is damaged"},
        {"fewer entries counted: the rest is ignored", with([](Zip& z) { z.count = 1; }), "", 1},
        {"a header without its signature", badSignature, "the zip's directory is damaged"},
        {"a name reaching past the directory", with([](Zip& z) { z.directorySize = 46 + 5 + 46 + 2; }),
         "the zip's directory is damaged"},
        {"encrypted", withEntry([](Entry& e) { e.flags |= 1; }), "an encrypted zip is not supported"},
        {"compressed size of zip64", withEntry([](Entry& e) { e.compressedSize = 0xFFFFFFFF; }),
         "a zip64 entry is not supported"},
        {"size of zip64", withEntry([](Entry& e) { e.size = 0xFFFFFFFF; }), "a zip64 entry is not supported"},
        {"offset of zip64", withEntry([](Entry& e) { e.localHeaderOffset = 0xFFFFFFFF; }),
         "a zip64 entry is not supported"},
        {"an entry of exactly 1 GiB", withEntry([](Entry& e) { e.size = 1u << 30; }), "", 1},
        {"an entry of 1 GiB and a byte", withEntry([](Entry& e) { e.size = (1u << 30) + 1; }),
         "an entry of the zip is too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Opened o = Open(c.bytes);
        EXPECT_EQ(o.ok, c.error.empty());
        EXPECT_EQ(o.error, c.error);
        // The count matters only for a zip that opens; rows that are refused leave it at 0
        // unchecked.
        if (o.ok) {
            EXPECT_EQ(o.entries.size(), c.entries);
        }
    }
}

TEST(ZipDirectory, TotalOfDeclaredSizesIsLimitedTo16GiB) {
    // Sixteen entries of 1 GiB make exactly 16 GiB, which is still allowed, and one byte more is
    // not. Each entry keeps within its own limit, so only the sum can be at fault. The sum needs
    // 64 bits: in 32 bits sixteen times 1 GiB wraps to 0 and the larger zip would open.
    for (std::uint32_t extra : {0u, 1u}) {
        Zip z;
        for (int i = 0; i < 16; ++i)
            z.entries.push_back({.name = "f" + std::to_string(i), .size = 1u << 30});
        z.entries.push_back({.name = "last", .size = extra});
        const Opened o = Open(z.Build());
        EXPECT_EQ(o.ok, extra == 0);
        EXPECT_EQ(o.error, extra == 0 ? "" : "the zip is too large");
    }
}

TEST(ZipDirectory, FailedReadsAreReported) {
    const std::string bytes = Zip{.entries = {{.name = "a", .data = "x"}}}.Build();
    std::vector<ZipEntry> entries;
    std::string error;
    // With a reader that always fails, not even the end record is found, and the text speaks of
    // the file and not of its directory.
    EXPECT_FALSE(ReadZipDirectory(
        static_cast<std::int64_t>(bytes.size()),
        [](std::uint64_t, std::uint8_t*, std::uint64_t) { return false; }, DecodeOem, entries, &error));
    EXPECT_EQ(error, "the zip file cannot be read");

    // Only the tail holding the end record can be read: the directory read
    // (which ends before the end record) fails.
    const auto tailOnly = [&](std::uint64_t offset, std::uint8_t* buffer, std::uint64_t count) {
        // Lets through only reads that reach the last byte of the file. Even in a zip this small,
        // the directory is expected to be fetched by a read of its own.
        return offset + count == bytes.size() && testzip::MemoryReader(bytes)(offset, buffer, count);
    };
    EXPECT_FALSE(
        ReadZipDirectory(static_cast<std::int64_t>(bytes.size()), tailOnly, DecodeOem, entries, &error));
    // The same string held the first call's text, so this also shows that a later failure replaces
    // it.
    EXPECT_EQ(error, "the zip's directory cannot be read");
}

TEST(ZipDirectory, ReadsNamesWithAndWithoutTheUtf8Flag) {
    // An entry that sets no flags gets the UTF-8 flag from the builder; .flags = 0 takes it away
    // and sends the name through DecodeOem. The last two names show that a separator of either
    // kind at the end makes a folder.
    const std::string bytes = Zip{
        .entries = {
            {.name = "caf\xC3\xA9.txt", .data = "1"},          // UTF-8 flag set
            {.name = "caf\x82.txt", .data = "2", .flags = 0},  // OEM code page
            {.name = "dir/", .flags = 0},
            {.name = "win\\", .flags = 0},
        }}.Build();
    const Opened o = Open(bytes);
    ASSERT_TRUE(o.ok) << o.error;
    // Ends the test here if the count is wrong, as the lines below index the entries.
    ASSERT_EQ(o.entries.size(), 4u);
    EXPECT_EQ(o.entries[0].name, "caf\xC3\xA9.txt");
    // Both spellings arrive as the same UTF-8 name. The directory reader accepts such a pair;
    // equal paths are refused by CheckZipEntries.
    EXPECT_EQ(o.entries[1].name, "caf\xC3\xA9.txt");
    EXPECT_FALSE(o.entries[1].isFolder);
    EXPECT_TRUE(o.entries[2].isFolder);
    EXPECT_TRUE(o.entries[3].isFolder);
    EXPECT_EQ(o.entries[0].size, 1u);
    EXPECT_EQ(o.entries[0].crc32, testzip::CrcOf("1"));
}

// Makes entries without any zip bytes, for CheckZipEntries. Each declares 10 bytes, and the fields
// not set here keep their defaults, isFolder too, even for a name that ends in a separator.
std::vector<ZipEntry> Entries(std::initializer_list<std::pair<const char*, std::uint16_t>> list) {
    std::vector<ZipEntry> out;
    for (auto [name, method] : list) {
        ZipEntry e;
        e.name = name;
        e.method = method;
        e.size = 10;
        out.push_back(e);
    }
    return out;
}

TEST(ZipEntries, FirstBadEntryDecides) {
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
        std::string error;
    } cases[] = {
        {"bad method first, bad name third", Entries({{"x.bin", 12}, {"ok.txt", 0}, {"a/../b", 8}}),
         "an entry of the zip uses a compression that is not supported: x.bin"},
        {"bad name first, bad method third", Entries({{"a/../b", 8}, {"ok.txt", 0}, {"x.bin", 12}}),
         "an entry of the zip has a name that is not allowed: a/../b"},
        {"the same path twice", Entries({{"bin/app.exe", 8}, {"bin//app.exe", 0}}),
         "an entry of the zip has the same path as another: bin//app.exe"},
        {"paths differing in case", Entries({{"Bin/App.exe", 8}, {"other", 0}, {"bin/APP.EXE", 8}}),
         "an entry of the zip has the same path as another: bin/APP.EXE"},
        {"a file and a folder of one path", Entries({{"data", 0}, {"DATA/", 0}}),
         "an entry of the zip has the same path as another: DATA/"},
        {"separators of either kind", Entries({{"a\\b.txt", 0}, {"a/b.txt", 0}}),
         "an entry of the zip has the same path as another: a/b.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::wstring> paths;
        std::uint64_t total = 0;
        std::string error;
        EXPECT_FALSE(CheckZipEntries(c.entries, FoldAsciiCase, paths, total, &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(ZipEntries, GivesRelativePathsAndTheTotal) {
    auto entries = Entries({{"dir/", 0}, {"a//b", 8}, {"dir/file.txt", 0}});
    entries[0].size = 0;
    std::vector<std::wstring> paths;
    std::uint64_t total = 0;
    // A null error is accepted here. The total is 0 + 10 + 10, and the paths come out in the order
    // of the entries, with '\' between the parts and none at the end.
    ASSERT_TRUE(CheckZipEntries(entries, FoldAsciiCase, paths, total, nullptr));
    EXPECT_EQ(paths, (std::vector<std::wstring>{L"dir", L"a\\b", L"dir\\file.txt"}));
    EXPECT_EQ(total, 20u);
}

struct DataResult {
    bool ok;
    std::string error;
    std::string data;
};

DataResult ReadFirst(const std::string& bytes) {
    const Opened o = Open(bytes);
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the check below keeps entries[0] from being read when there is none.
    EXPECT_TRUE(o.ok) << o.error;
    if (!o.ok || o.entries.empty())
        return {false, o.error, ""};
    ZipEntryData data;
    DataResult r{};
    r.ok = ReadZipEntryData(static_cast<std::int64_t>(bytes.size()), testzip::MemoryReader(bytes),
                            o.entries[0], data, &r.error);
    // Copied out, because the entry's buffer goes away with `data` when this function returns.
    // After a failure the text stays empty.
    if (r.ok)
        r.data.assign(data.Chars());
    return r;
}

TEST(ZipEntryData, ReadsOrRefusesOneEntry) {
    const std::string text = "the quick brown fox jumps over the lazy dog";
    auto one = [&](Entry e) { return Zip{.entries = {std::move(e)}}.Build(); };
    std::string badLocal = one({.name = "f", .data = text});
    // The only entry's local header starts at byte 0. The directory is untouched, so the zip still
    // opens and the refusal comes from reading the entry.
    badLocal[0] = 'Q';

    // The text is 43 bytes long, so the declared sizes 50 and 40 lie on either side of what the
    // deflate stream gives. The size 0xFFFFFFF0 is just below the zip64 mark, so the directory is
    // accepted; added in 32 bits to a data start of 31 it would wrap to 15 and seem to lie inside
    // the file. The extra field moves the data to 30 + 1 + 8 = 39. Zero compressed bytes are
    // damage for deflate, as even an empty stream needs a block, while an empty stored file is
    // fine.
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;  // empty: reads `text` (or "" for the empty entries)
        std::string data;
    } cases[] = {
        {"stored", one({.name = "f", .data = text}), "", text},
        {"stored empty file", one({.name = "f", .data = ""}), "", ""},
        {"deflate, fixed codes", one({.name = "f", .data = text, .method = 8}), "", text},
        {"deflate, one stored block",
         one({.name = "f", .data = text, .method = 8, .stream = testzip::StoredDeflate(text)}), "", text},
        {"local extra field skipped", one({.name = "f", .data = text, .localExtra = "\x01\x02\x03\x04xyzw"}),
         "", text},
        {"stored sizes differ", one({.name = "f", .data = text, .size = 3}), "the zip is damaged at f"},
        {"local header past the end", one({.name = "f", .data = text, .localHeaderOffset = 60000}),
         "the zip is damaged at f"},
        {"local header signature wrong", badLocal, "the zip is damaged at f"},
        {"compressed bytes past the end",
         one({.name = "f", .data = text, .compressedSize = 0xFFFFFFF0, .size = 1u << 30}),
         "the zip is damaged at f"},
        {"deflate with 0 compressed bytes",
         one({.name = "f", .data = "", .method = 8, .stream = "", .compressedSize = 0}),
         "the data of f is damaged"},
        {"deflate gives fewer bytes than declared", one({.name = "f", .data = text, .method = 8, .size = 50}),
         "the data of f is damaged"},
        {"deflate gives more bytes than declared", one({.name = "f", .data = text, .method = 8, .size = 40}),
         "the data of f is damaged"},
        {"deflate declares more than its bytes can give",
         one({.name = "f", .data = text, .method = 8, .size = 1u << 30}), "the data of f is damaged"},
        {"checksum differs", one({.name = "f", .data = text, .crc = 1234}),
         "the checksum of f does not match"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DataResult r = ReadFirst(c.bytes);
        EXPECT_EQ(r.ok, c.error.empty());
        EXPECT_EQ(r.error, c.error);
        // Data is compared only after a success, so rows that are refused can leave it out.
        if (r.ok) {
            EXPECT_EQ(r.data, c.data);
        }
    }
}

TEST(Crc32, MatchesTheStandardCheckValueAndContinues) {
    const std::string s = "123456789";
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    EXPECT_EQ(Crc32({p, s.size()}), 0xCBF43926u);
    // The checksum of "1234" is passed in as the start for "56789" and must give the value of the
    // whole string. This lets data be checked in pieces.
    EXPECT_EQ(Crc32({p + 4, 5}, Crc32({p, 4})), 0xCBF43926u);
    // No bytes at all give 0 and not some starting value of the calculation.
    EXPECT_EQ(Crc32({}), 0u);
}

}  // namespace
}  // namespace nv
