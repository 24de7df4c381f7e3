/*
 * Reads a zip in stages, reaching the file only through the readAt function it is given.
 * ReadZipDirectory finds the end record and turns the central directory into entries;
 * CheckZipEntries vets their names, methods and collisions and yields one path per entry;
 * ReadZipEntryData fetches, inflates and checksums a single entry by the directory's values. Apart
 * from the CRC tables, no state is kept between calls.
 */
#include "products/zip.h"

#include <algorithm>
#include <array>
#include <new>
#include <unordered_set>

#include "products/inflate.h"
#include "products/safe_path.h"

namespace nv {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint64_t kCentralHeaderSize = 46;
constexpr std::uint64_t kLocalHeaderSize = 30;

// A deflate stream cannot give more than 1032 bytes per input byte: every
// symbol costs at least one bit, and a match of at most 258 bytes costs at
// least two (one for its length code, one for its distance code).
constexpr std::uint64_t kMaxDeflateExpansion = 1032;

// Zip numbers are little-endian. Assembling them byte by byte works at odd addresses and on any
// host: 50 4B gives 0x4B50.
std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool Fail(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
    return false;
}

// A buffer of `count` bytes, or null when memory runs out; never throws.
std::unique_ptr<std::uint8_t[]> TryAllocate(std::uint64_t count) {
    if (count > SIZE_MAX)
        return nullptr;
    // A request for 0 bytes still gets one, so that null always means failure. The bytes are not
    // initialised.
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[count == 0 ? 1 : count]);
}

using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

// Built once per process; C++ makes the first use thread-safe. Table 0 is
// the classic byte table, the others let eight bytes be folded per step.
const CrcTables& Tables() {
    static const CrcTables tables = [] {
        CrcTables t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[0][i] = c;
        }
        for (std::uint32_t i = 0; i < 256; ++i) {
            // t[k][i] is the effect of byte i followed by k zero bytes: one more zero byte is
            // pushed through the entry of the table before.
            for (std::size_t k = 1; k < 8; ++k)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
        }
        return t;
    }();
    return tables;
}

}  // namespace

std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t previous) {
    const CrcTables& t = Tables();
    // Undoes the final inversion of the earlier call, so that two calls over halves equal one over
    // the whole; the default 0 becomes the all-ones start.
    std::uint32_t c = ~previous;
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    while (n >= 8) {
        // The running value overlaps the first four bytes only. The first byte has seven more
        // after it in the step and so uses t[7]; the last has none and uses t[0].
        const std::uint32_t lo = c ^ U32(p);
        const std::uint32_t hi = U32(p + 4);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n-- > 0)
        c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
    return ~c;
}

// Entries are appended as they are parsed, so after a failure the vector may hold those before the
// bad record; use it only when the result is true.
bool ReadZipDirectory(std::int64_t fileSize, const ZipReadAt& readAt, const ZipNameDecoder& decodeName,
                      std::vector<ZipEntry>& entries, std::string* error) {
    entries.clear();
    if (fileSize < static_cast<std::int64_t>(kZipEndRecordSize))
        return Fail(error, "not a zip file");
    const std::uint64_t size = static_cast<std::uint64_t>(fileSize);

    const std::uint64_t tailSize = std::min(size, kZipEndSearchSpan);
    std::vector<std::uint8_t> tail(tailSize);
    if (!readAt(size - tailSize, tail.data(), tailSize))
        return Fail(error, "the zip file cannot be read");

    // The record whose comment reaches exactly to the end of the file; the
    // first such from the end.
    const std::uint8_t* end = nullptr;
    // pos drops before the body runs, so the first place tried is tailSize - 22 and the last is 0.
    // A file of exactly 22 bytes starts at 1 and tries place 0 alone.
    for (std::uint64_t pos = tailSize - kZipEndRecordSize + 1; pos-- > 0;) {
        const std::uint8_t* p = tail.data() + pos;
        // The comment length stands at byte 20. In a tail of 100 bytes a record at 70 needs a
        // comment of 8, as 70 + 22 + 8 = 100; signature bytes inside a comment are passed over
        // when this sum does not fit.
        if (U32(p) == kEndSignature && pos + kZipEndRecordSize + U16(p + 20) == tailSize) {
            end = p;
            break;
        }
    }
    if (!end)
        return Fail(error, "not a zip file: no end record");
    if (U16(end + 4) != 0 || U16(end + 6) != 0)
        return Fail(error, "a zip split over several files is not supported");
    const std::uint16_t count = U16(end + 10);
    const std::uint32_t directorySize = U32(end + 12);
    const std::uint32_t directoryOffset = U32(end + 16);
    // All-ones fields say that the real value is in a zip64 record, so they must not be used as
    // numbers.
    if (count == 0xFFFF || directorySize == 0xFFFFFFFFu || directoryOffset == 0xFFFFFFFFu) {
        return Fail(error, "a zip64 file is not supported");
    }
    if (std::uint64_t{directoryOffset} + directorySize > size)
        return Fail(error, "the zip's directory is outside the file");

    // The directory lies inside the file, so its buffer costs no more than the
    // file itself.
    std::unique_ptr<std::uint8_t[]> directory = TryAllocate(directorySize);
    if (!directory)
        return Fail(error, "the zip's directory cannot be read");
    if (directorySize != 0 && !readAt(directoryOffset, directory.get(), directorySize)) {
        return Fail(error, "the zip's directory cannot be read");
    }

    // The count is only a claim; the directory's length bounds what can be there. A count of 60000
    // with 460 bytes of directory reserves 460 / 46 = 10 places.
    entries.reserve(std::min<std::uint64_t>(count, directorySize / kCentralHeaderSize));
    std::uint64_t pos = 0;
    std::uint64_t sum = 0;
    for (unsigned i = 0; i < count; ++i) {
        // pos never exceeds directorySize, and the fixed 46 bytes are known to be present before a
        // field is read; the variable part is checked once its lengths are known.
        if (pos + kCentralHeaderSize > directorySize)
            return Fail(error, "the zip's directory is damaged");
        const std::uint8_t* h = directory.get() + pos;
        if (U32(h) != kCentralSignature)
            return Fail(error, "the zip's directory is damaged");
        const std::uint16_t nameLength = U16(h + 28);
        const std::uint64_t recordSize = kCentralHeaderSize + nameLength + U16(h + 30) + U16(h + 32);
        if (pos + recordSize > directorySize)
            return Fail(error, "the zip's directory is damaged");
        const std::uint16_t flags = U16(h + 8);
        if (flags & 1)
            return Fail(error, "an encrypted zip is not supported");

        ZipEntry e;
        e.method = U16(h + 10);
        e.crc32 = U32(h + 16);
        e.compressedSize = U32(h + 20);
        e.size = U32(h + 24);
        e.localHeaderOffset = U32(h + 42);
        if (e.compressedSize == 0xFFFFFFFFu || e.size == 0xFFFFFFFFu || e.localHeaderOffset == 0xFFFFFFFFu) {
            return Fail(error, "a zip64 entry is not supported");
        }
        const std::string_view stored(reinterpret_cast<const char*>(h + kCentralHeaderSize), nameLength);
        // Bit 11 marks the name as UTF-8 already. Otherwise the decoder converts it, and without a
        // decoder the name stays empty.
        if (flags & (1u << 11)) {
            e.name.assign(stored);
        } else if (decodeName) {
            e.name = decodeName(stored);
        }
        if (e.size > kZipMaxEntrySize)
            return Fail(error, "an entry of the zip is too large");
        sum += e.size;
        if (sum > kZipMaxTotalSize)
            return Fail(error, "the zip is too large");
        e.isFolder = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
        entries.push_back(std::move(e));
        pos += recordSize;
    }
    return true;
}

std::wstring FoldAsciiCase(std::wstring_view relative) {
    std::wstring out(relative);
    for (auto& c : out) {
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return out;
}

bool CheckZipEntries(const std::vector<ZipEntry>& entries, const ZipPathFold& fold,
                     std::vector<std::wstring>& relativePaths, std::uint64_t& total, std::string* error) {
    relativePaths.clear();
    relativePaths.reserve(entries.size());
    total = 0;
    std::unordered_set<std::wstring> seen;
    for (const auto& e : entries) {
        std::wstring relative;
        if (!SafeRelativePath(e.name, &relative)) {
            return Fail(error, "an entry of the zip has a name that is not allowed: " + e.name);
        }
        if (e.method != 0 && e.method != 8) {
            return Fail(error, "an entry of the zip uses a compression that is not supported: " + e.name);
        }
        // Two entries for one path would leave one file on disk with two
        // recorded fingerprints, so the package is refused instead.
        if (!seen.insert(fold ? fold(relative) : relative).second) {
            return Fail(error, "an entry of the zip has the same path as another: " + e.name);
        }
        total += e.size;
        // Pushed for folders too, so relativePaths[i] belongs to entries[i]. The string can be
        // moved away because seen holds its own copy.
        relativePaths.push_back(std::move(relative));
    }
    return true;
}

bool ReadZipEntryData(std::int64_t fileSize, const ZipReadAt& readAt, const ZipEntry& entry,
                      ZipEntryData& data, std::string* error) {
    // Cleared first, so a failure on the way leaves data empty.
    data = ZipEntryData{};
    // Asked again because this function does not rely on CheckZipEntries having run; further down,
    // a method other than 8 is handled as stored.
    if (entry.method != 0 && entry.method != 8) {
        return Fail(error, "an entry of the zip uses a compression that is not supported: " + entry.name);
    }
    const std::uint64_t size = fileSize < 0 ? 0 : static_cast<std::uint64_t>(fileSize);
    const std::string damaged = "the zip is damaged at " + entry.name;

    std::array<std::uint8_t, kLocalHeaderSize> local{};
    if (std::uint64_t{entry.localHeaderOffset} + kLocalHeaderSize > size)
        return Fail(error, damaged);
    if (!readAt(entry.localHeaderOffset, local.data(), local.size()) ||
        U32(local.data()) != kLocalSignature) {
        return Fail(error, damaged);
    }
    // The local header has its own name and extra lengths, which may differ from the directory's,
    // so the data start is computed from them. Header at 1000, name 8, extra 28: 1000 + 30 + 8 +
    // 28 = 1066.
    const std::uint64_t dataOffset = std::uint64_t{entry.localHeaderOffset} + kLocalHeaderSize +
                                     U16(local.data() + 26) + U16(local.data() + 28);

    // Nothing is allocated for sizes the file cannot back: the compressed bytes
    // must lie inside the file, a stored entry's sizes must agree, and a
    // deflate entry cannot promise more than its bytes can expand to (its
    // inflate would fail anyway).
    if (dataOffset + entry.compressedSize > size)
        return Fail(error, damaged);
    if (entry.method == 0 && entry.compressedSize != entry.size)
        return Fail(error, damaged);
    // With 10 compressed bytes an entry may declare up to 10320. The product is taken in 64 bits
    // and cannot wrap.
    if (entry.method == 8 && entry.size > kMaxDeflateExpansion * entry.compressedSize) {
        return Fail(error, "the data of " + entry.name + " is damaged");
    }

    std::unique_ptr<std::uint8_t[]> compressed = TryAllocate(entry.compressedSize);
    std::unique_ptr<std::uint8_t[]> output;
    // A stored entry needs no second buffer: the one it is read into becomes the result.
    if (compressed && entry.method == 8)
        output = TryAllocate(entry.size);
    if (!compressed || (entry.method == 8 && !output))
        return Fail(error, "not enough memory for " + entry.name);

    if (entry.compressedSize != 0 && !readAt(dataOffset, compressed.get(), entry.compressedSize)) {
        return Fail(error, damaged);
    }
    if (entry.method == 8) {
        if (!InflateRaw({compressed.get(), entry.compressedSize}, {output.get(), entry.size})) {
            return Fail(error, "the data of " + entry.name + " is damaged");
        }
        compressed.reset();
        data.bytes = std::move(output);
    } else {
        data.bytes = std::move(compressed);
    }
    data.size = entry.size;
    // data.size must be set before this, as View takes its length from it. On a mismatch the bytes
    // are dropped, so the caller never receives data that failed the check.
    if (Crc32(data.View()) != entry.crc32) {
        data = ZipEntryData{};
        return Fail(error, "the checksum of " + entry.name + " does not match");
    }
    return true;
}

}  // namespace nv
