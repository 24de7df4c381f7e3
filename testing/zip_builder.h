// Builds small zip files and DEFLATE streams byte by byte for the tests, so
// that each test can show one fault in the structure (a wrong size, an
// offset outside the file, a bad code) without a fixture file per case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "products/zip.h"

namespace nv::testzip {

inline void PutU16(std::string& s, std::uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

inline void PutU32(std::string& s, std::uint32_t v) {
    PutU16(s, v & 0xFFFF);
    PutU16(s, v >> 16);
}

inline std::uint32_t CrcOf(const std::string& data) {
    return Crc32({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
}

// Writes bits least significant first, as DEFLATE packs them.
class BitWriter {
public:
    void Put(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i)
            PutBit((value >> i) & 1);
    }
    // A Huffman code goes most significant bit first.
    void PutCode(std::uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i)
            PutBit((code >> i) & 1);
    }
    void AlignToByte() { used_ = 0; }
    void PutByte(std::uint8_t b) {
        AlignToByte();
        bytes_.push_back(static_cast<char>(b));
    }
    const std::string& Bytes() const { return bytes_; }

private:
    void PutBit(std::uint32_t bit) {
        if (used_ == 0)
            bytes_.push_back(0);
        bytes_.back() = static_cast<char>(bytes_.back() | (bit << used_));
        used_ = (used_ + 1) & 7;
    }
    std::string bytes_;
    int used_ = 0;
};

// The canonical codes of a set of code lengths (0 = unused).
inline std::vector<std::uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
    int count[16] = {};
    for (int l : lengths)
        ++count[l];
    count[0] = 0;
    std::uint32_t next[16] = {};
    std::uint32_t code = 0;
    for (int len = 1; len < 16; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s])
            codes[s] = next[lengths[s]]++;
    }
    return codes;
}

// One symbol of a compressed block: a literal, a match, or the end of block.
struct Symbol {
    int literal = -1;  // 0-255, or -1 for a match (or the end when length is 0)
    int length = 0;
    int distance = 0;
    static Symbol Lit(int c) { return {c, 0, 0}; }
    static Symbol Match(int length, int distance) { return {-1, length, distance}; }
    static Symbol End() { return {-1, 0, 0}; }
};

inline std::vector<Symbol> Literals(const std::string& text) {
    std::vector<Symbol> out;
    for (unsigned char c : text)
        out.push_back(Symbol::Lit(c));
    return out;
}

// Writes one Huffman-coded symbol stream with the given codes. A length or
// distance with no code of its own is the caller's mistake.
inline void PutSymbols(BitWriter& w, const std::vector<int>& litLen, const std::vector<int>& dist,
                       const std::vector<Symbol>& symbols) {
    static const int lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const int distBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                     33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const int distExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    const auto litCodes = CanonicalCodes(litLen);
    const auto distCodes = CanonicalCodes(dist);
    for (const auto& s : symbols) {
        if (s.literal >= 0) {
            w.PutCode(litCodes[s.literal], litLen[s.literal]);
        } else if (s.length == 0) {
            w.PutCode(litCodes[256], litLen[256]);
        } else {
            int i = 28;
            while (lengthBase[i] > s.length || (i == 28 && s.length != 258))
                --i;
            w.PutCode(litCodes[257 + i], litLen[257 + i]);
            w.Put(s.length - lengthBase[i], lengthExtra[i]);
            int d = 29;
            while (distBase[d] > s.distance)
                --d;
            w.PutCode(distCodes[d], dist[d]);
            w.Put(s.distance - distBase[d], distExtra[d]);
        }
    }
}

inline std::vector<int> FixedLitLenLengths() {
    std::vector<int> l(288);
    for (int i = 0; i < 288; ++i)
        l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return l;
}

inline void PutStoredBlock(BitWriter& w, bool final, const std::string& data) {
    w.Put(final ? 1 : 0, 1);
    w.Put(0, 2);
    w.AlignToByte();
    std::string header;
    PutU16(header, static_cast<std::uint32_t>(data.size()));
    PutU16(header, static_cast<std::uint32_t>(~data.size() & 0xFFFF));
    for (char c : header + data)
        w.PutByte(static_cast<std::uint8_t>(c));
}

inline void PutFixedBlock(BitWriter& w, bool final, std::vector<Symbol> symbols) {
    w.Put(final ? 1 : 0, 1);
    w.Put(1, 2);
    symbols.push_back(Symbol::End());
    PutSymbols(w, FixedLitLenLengths(), std::vector<int>(30, 5), symbols);
}

// A dynamic block. The code lengths are sent with precode symbols 0-15 only,
// unless `lengthSymbols` gives the precode stream itself (symbol, extra bits).
struct DynamicBlock {
    std::vector<int> litLen;  // 257-286 lengths
    std::vector<int> dist;    // 1-30 lengths
    std::vector<Symbol> symbols;
    std::vector<int> precode = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5};
    std::vector<std::pair<int, int>> lengthSymbols;
    int hlitOverride = -1;
    int hdistOverride = -1;
};

inline void PutDynamicBlock(BitWriter& w, bool final, DynamicBlock b) {
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    w.Put(final ? 1 : 0, 1);
    w.Put(2, 2);
    w.Put(static_cast<std::uint32_t>(
              (b.hlitOverride >= 0 ? b.hlitOverride : static_cast<int>(b.litLen.size())) - 257),
          5);
    w.Put(static_cast<std::uint32_t>(
              (b.hdistOverride >= 0 ? b.hdistOverride : static_cast<int>(b.dist.size())) - 1),
          5);
    w.Put(19 - 4, 4);
    for (int i : order)
        w.Put(b.precode[i], 3);
    const auto preCodes = CanonicalCodes(b.precode);
    if (b.lengthSymbols.empty()) {
        for (int l : b.litLen)
            b.lengthSymbols.push_back({l, 0});
        for (int l : b.dist)
            b.lengthSymbols.push_back({l, 0});
    }
    for (auto [sym, extra] : b.lengthSymbols) {
        w.PutCode(preCodes[sym], b.precode[sym]);
        if (sym == 16)
            w.Put(extra, 2);
        if (sym == 17)
            w.Put(extra, 3);
        if (sym == 18)
            w.Put(extra, 7);
    }
    b.symbols.push_back(Symbol::End());
    PutSymbols(w, b.litLen, b.dist, b.symbols);
}

// A whole DEFLATE stream of one final stored block.
inline std::string StoredDeflate(const std::string& data) {
    BitWriter w;
    PutStoredBlock(w, true, data);
    return w.Bytes();
}

// A whole DEFLATE stream of one final fixed block of literals.
inline std::string FixedDeflate(const std::string& data) {
    BitWriter w;
    PutFixedBlock(w, true, Literals(data));
    return w.Bytes();
}

// One entry of a zip being built. Unset overrides take the true values.
struct Entry {
    std::string name;
    std::string data;  // the uncompressed bytes
    std::uint16_t method = 0;
    std::string stream;  // the stored bytes; empty means: data (method 0) or FixedDeflate(data) (method 8)
    std::uint16_t flags = 1u << 11;
    std::optional<std::uint32_t> crc, compressedSize, size, localHeaderOffset;
    std::string localExtra;
    std::string centralExtra;
    std::string comment;
};

struct Zip {
    std::vector<Entry> entries;
    std::string prefix;  // bytes in front of the archive (offsets not adjusted)
    std::string comment;
    std::string trailer;  // bytes after the end record's comment
    std::optional<std::uint16_t> disk, directoryDisk, count;
    std::optional<std::uint32_t> directorySize, directoryOffset;
    std::optional<std::uint16_t> commentLength;

    std::string Build() const {
        std::string out = prefix;
        std::string directory;
        for (const auto& e : entries) {
            const std::string stream =
                !e.stream.empty() ? e.stream : (e.method == 8 ? FixedDeflate(e.data) : e.data);
            const std::uint32_t offset = static_cast<std::uint32_t>(out.size() - prefix.size());
            const std::uint32_t crc = e.crc.value_or(CrcOf(e.data));
            const std::uint32_t csize = e.compressedSize.value_or(static_cast<std::uint32_t>(stream.size()));
            const std::uint32_t usize = e.size.value_or(static_cast<std::uint32_t>(e.data.size()));
            PutU32(out, 0x04034b50);
            PutU16(out, 20);
            PutU16(out, e.flags);
            PutU16(out, e.method);
            PutU32(out, 0);  // time and date
            PutU32(out, crc);
            PutU32(out, csize);
            PutU32(out, usize);
            PutU16(out, static_cast<std::uint32_t>(e.name.size()));
            PutU16(out, static_cast<std::uint32_t>(e.localExtra.size()));
            out += e.name + e.localExtra + stream;

            PutU32(directory, 0x02014b50);
            PutU16(directory, 20);
            PutU16(directory, 20);
            PutU16(directory, e.flags);
            PutU16(directory, e.method);
            PutU32(directory, 0);
            PutU32(directory, crc);
            PutU32(directory, csize);
            PutU32(directory, usize);
            PutU16(directory, static_cast<std::uint32_t>(e.name.size()));
            PutU16(directory, static_cast<std::uint32_t>(e.centralExtra.size()));
            PutU16(directory, static_cast<std::uint32_t>(e.comment.size()));
            PutU16(directory, 0);  // disk
            PutU16(directory, 0);  // internal attributes
            PutU32(directory, 0);  // external attributes
            PutU32(directory, e.localHeaderOffset.value_or(offset));
            directory += e.name + e.centralExtra + e.comment;
        }
        const std::uint32_t directoryAt = static_cast<std::uint32_t>(out.size() - prefix.size());
        out += directory;
        PutU32(out, 0x06054b50);
        PutU16(out, disk.value_or(0));
        PutU16(out, directoryDisk.value_or(0));
        PutU16(out, count.value_or(static_cast<std::uint16_t>(entries.size())));
        PutU16(out, count.value_or(static_cast<std::uint16_t>(entries.size())));
        PutU32(out, directorySize.value_or(static_cast<std::uint32_t>(directory.size())));
        PutU32(out, directoryOffset.value_or(directoryAt));
        PutU16(out, commentLength.value_or(static_cast<std::uint16_t>(comment.size())));
        out += comment + trailer;
        return out;
    }
};

// Reads from bytes in memory, the way the file reader does.
inline ZipReadAt MemoryReader(const std::string& bytes) {
    return [&bytes](std::uint64_t offset, std::uint8_t* buffer, std::uint64_t count) {
        if (offset > bytes.size() || count > bytes.size() - offset)
            return false;
        std::copy_n(bytes.data() + offset, count, reinterpret_cast<char*>(buffer));
        return true;
    };
}

}  // namespace nv::testzip
