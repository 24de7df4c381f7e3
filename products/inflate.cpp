#include "products/inflate.h"

#include <array>
#include <bit>
#include <cstring>

// The decoder is table driven: a Huffman code is turned into a lookup table
// indexed by the next bits of the stream (a root table plus subtables for the
// long codes), and the input is read eight bytes at a time into a 64-bit bit
// buffer. It accepts and refuses exactly what a decoder that walks the
// canonical code one bit at a time would: over-subscribed codes fail when
// they are built, incomplete codes are accepted and fail only when one of
// their unassigned bit patterns actually occurs, and reading past the end of
// the input fails. Reading past the end is detected by feeding zero bytes
// beyond the input and checking, whenever it matters, whether any of them
// was consumed.
//
// Most of a block is decoded by a fast loop that runs only while the input
// and the output are far from their ends, so that it needs no bounds test per
// symbol: each refill is one unaligned 8-byte load, an entry gives a length
// or distance with its extra bits in one look-up, the next entry is looked up
// before a match is copied, several literals are taken per refill, and
// matches are copied a word at a time, writing a little past their end.

namespace nv {
namespace {

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kLitLenSymbols = 288;
constexpr unsigned kDistSymbols = 32;
constexpr unsigned kPrecodeSymbols = 19;

// Root table sizes. A code longer than the root gets a subtable per root
// prefix, of 2^(longest code with that prefix - root) entries; there are at
// most as many subtables as long codes, which bounds the table sizes below
// for every code that is not over-subscribed, incomplete ones included.
constexpr unsigned kLitLenRootBits = 11;
constexpr unsigned kDistRootBits = 8;
constexpr unsigned kPrecodeRootBits = 7;
constexpr unsigned kLitLenTableSize =
    (1u << kLitLenRootBits) + kLitLenSymbols * (1u << (kMaxCodeBits - kLitLenRootBits));
constexpr unsigned kDistTableSize =
    (1u << kDistRootBits) + kDistSymbols * (1u << (kMaxCodeBits - kDistRootBits));
constexpr unsigned kPrecodeTableSize = 1u << kPrecodeRootBits;

// Table entry: bits 0-7 the bits the entry consumes at its level (its code
// bits there plus the extra bits of a length or distance, so that one shift
// takes both); bits 8-11 the code bits alone, where the extra bits start, or
// the index bits of a subtable; bits 16-30 the value (literal byte, base of a
// length or distance, precode symbol, or subtable offset). A literal has bit
// 31 set. Every entry off the common path (a subtable, the end of the block,
// bits that match no code) has kExceptional set, so a length or a distance is
// an entry with neither flag.
constexpr std::uint32_t kLiteral = 1u << 31;
constexpr std::uint32_t kExceptional = 1u << 15;
constexpr std::uint32_t kSubtable = 1u << 14;
constexpr std::uint32_t kEndOfBlock = 1u << 13;
constexpr std::uint32_t kInvalid = 1u << 12;
constexpr std::uint32_t kNoCode = kExceptional | kInvalid;

constexpr std::uint32_t MakeEntry(std::uint32_t value, std::uint32_t bits, std::uint32_t kind) {
    return (value << 16) | bits | kind;
}

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, kPrecodeSymbols> kPrecodeOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                     11, 4,  12, 3, 13, 2, 14, 1, 15};

struct SymbolEntries {
    std::array<std::uint32_t, kLitLenSymbols> litLen{};
    std::array<std::uint32_t, kDistSymbols> dist{};
    std::array<std::uint32_t, kPrecodeSymbols> precode{};
};

constexpr SymbolEntries MakeSymbolEntries() {
    SymbolEntries s;
    for (std::uint32_t i = 0; i < 256; ++i)
        s.litLen[i] = MakeEntry(i, 0, kLiteral);
    s.litLen[256] = MakeEntry(0, 0, kExceptional | kEndOfBlock);
    for (std::uint32_t i = 0; i < 29; ++i)
        s.litLen[257 + i] = MakeEntry(kLengthBase[i], kLengthExtra[i], 0);
    s.litLen[286] = s.litLen[287] = kNoCode;
    for (std::uint32_t i = 0; i < 30; ++i)
        s.dist[i] = MakeEntry(kDistBase[i], kDistExtra[i], 0);
    s.dist[30] = s.dist[31] = kNoCode;
    for (std::uint32_t i = 0; i < kPrecodeSymbols; ++i)
        s.precode[i] = MakeEntry(i, 0, 0);
    return s;
}

constexpr SymbolEntries kSymbols = MakeSymbolEntries();

// The code's bits in the order the stream sends them. Reverses all 16 bits,
// then drops those below the code.
std::uint32_t ReverseBits(std::uint32_t code, unsigned length) {
    code = ((code & 0x5555) << 1) | ((code >> 1) & 0x5555);
    code = ((code & 0x3333) << 2) | ((code >> 2) & 0x3333);
    code = ((code & 0x0F0F) << 4) | ((code >> 4) & 0x0F0F);
    code = ((code & 0x00FF) << 8) | ((code >> 8) & 0x00FF);
    return code >> (16 - length);
}

// The entry of a symbol whose code takes `bits` bits at its table's level.
constexpr std::uint32_t CodeEntry(std::uint32_t symbolEntry, unsigned bits) {
    return symbolEntry + ((bits << 8) | bits);
}

// Builds the lookup table of the canonical code given by `lengths` (0 = the
// symbol is unused). False only for an over-subscribed set of lengths.
bool BuildTable(const std::uint8_t* lengths, unsigned count, const std::uint32_t* symbolEntries,
                unsigned rootBits, std::uint32_t* table, unsigned tableSize) {
    std::array<std::uint16_t, kMaxCodeBits + 1> perLength{};
    for (unsigned i = 0; i < count; ++i)
        ++perLength[lengths[i]];
    perLength[0] = 0;

    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
        left = (left << 1) - perLength[len];
        if (left < 0)
            return false;
    }

    // Symbols in canonical order (by length, then by symbol) with their codes.
    std::array<std::uint16_t, kMaxCodeBits + 2> offset{};
    std::array<std::uint32_t, kMaxCodeBits + 1> nextCode{};
    std::uint32_t code = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
        offset[len + 1] = static_cast<std::uint16_t>(offset[len] + perLength[len]);
        code = (code + perLength[len - 1]) << 1;
        nextCode[len] = code;
    }
    std::array<std::uint16_t, kLitLenSymbols> sorted;
    std::array<std::uint16_t, kLitLenSymbols> reversed;
    const unsigned used = offset[kMaxCodeBits + 1];
    {
        std::array<std::uint16_t, kMaxCodeBits + 2> fill = offset;
        for (unsigned sym = 0; sym < count; ++sym) {
            const unsigned len = lengths[sym];
            if (len == 0)
                continue;
            const unsigned at = fill[len]++;
            sorted[at] = static_cast<std::uint16_t>(sym);
            reversed[at] = static_cast<std::uint16_t>(ReverseBits(nextCode[len]++, len));
        }
    }

    // The root table is built one code length at a time: its first 2^len
    // entries hold the codes of up to len bits, and doubling them repeats
    // each for the next bit, which no longer code shares. Bits that no code
    // starts with stay kNoCode.
    const std::uint32_t rootSize = 1u << rootBits;
    table[0] = table[1] = kNoCode;
    unsigned i = 0;
    for (unsigned len = 1;; ++len) {
        for (; i < used && lengths[sorted[i]] == len; ++i)
            table[reversed[i]] = CodeEntry(symbolEntries[sorted[i]], len);
        if (len == rootBits)
            break;
        std::memcpy(table + (1u << len), table, (std::size_t{1} << len) * sizeof *table);
    }

    // Long codes: canonical order keeps the codes that share a root prefix
    // together, and the last of them is the longest.
    std::uint32_t nextFree = rootSize;
    const std::uint32_t rootMask = rootSize - 1;
    while (i < used) {
        const std::uint32_t prefix = reversed[i] & rootMask;
        unsigned end = i;
        while (end + 1 < used && (reversed[end + 1] & rootMask) == prefix)
            ++end;
        const unsigned subBits = lengths[sorted[end]] - rootBits;
        const std::uint32_t subSize = 1u << subBits;
        if (nextFree + subSize > tableSize)
            return false;  // cannot happen, see the bound above
        table[prefix] = MakeEntry(nextFree, (subBits << 8) | rootBits, kExceptional | kSubtable);
        std::uint32_t* sub = table + nextFree;
        for (std::uint32_t j = 0; j < subSize; ++j)
            sub[j] = kNoCode;
        for (; i <= end; ++i) {
            const unsigned len = lengths[sorted[i]] - rootBits;
            const std::uint32_t entry = CodeEntry(symbolEntries[sorted[i]], len);
            for (std::uint32_t j = reversed[i] >> rootBits; j < subSize; j += 1u << len)
                sub[j] = entry;
        }
        nextFree += subSize;
    }
    return true;
}

struct FixedTables {
    std::array<std::uint32_t, kLitLenTableSize> litLen{};
    std::array<std::uint32_t, kDistTableSize> dist{};
};

const FixedTables& Fixed() {
    static const FixedTables tables = [] {
        FixedTables t;
        std::array<std::uint8_t, kLitLenSymbols> lengths{};
        for (unsigned i = 0; i < 144; ++i)
            lengths[i] = 8;
        for (unsigned i = 144; i < 256; ++i)
            lengths[i] = 9;
        for (unsigned i = 256; i < 280; ++i)
            lengths[i] = 7;
        for (unsigned i = 280; i < 288; ++i)
            lengths[i] = 8;
        BuildTable(lengths.data(), kLitLenSymbols, kSymbols.litLen.data(), kLitLenRootBits, t.litLen.data(),
                   kLitLenTableSize);
        std::array<std::uint8_t, 30> distLengths{};
        distLengths.fill(5);
        BuildTable(distLengths.data(), 30, kSymbols.dist.data(), kDistRootBits, t.dist.data(),
                   kDistTableSize);
        return t;
    }();
    return tables;
}

inline std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

inline void Store64(std::uint8_t* p, std::uint64_t v) {
    std::memcpy(p, &v, 8);
}

inline std::uint64_t LowBits(std::uint64_t v, unsigned n) {
    return v & ((std::uint64_t{1} << n) - 1);
}

// The byte of a literal entry.
inline std::uint8_t LiteralOf(std::uint32_t entry) {
    return static_cast<std::uint8_t>(entry >> 16);
}

// The fast loop's margins. A pass consumes at most 70 bits (two literals, a
// length and a distance) and each refill loads 8 bytes at once, so 32 bytes
// of input cover it; a pass writes at most three literals without a test. A
// match is copied in words when the output has room for its length plus
// kCopyRoom bytes, else byte by byte.
constexpr std::ptrdiff_t kFastInRoom = 32;
constexpr std::ptrdiff_t kFastOutRoom = 3;
constexpr std::size_t kCopyRoom = 32;

// After a refill the buffer holds at least 56 bits. That covers three
// literals of the root table and the look-up of a fourth code, or a length
// and a distance with their extra bits, each through a subtable.
constexpr unsigned kRefilledBits = 56;
static_assert(3 * kLitLenRootBits + kLitLenRootBits <= kRefilledBits);
static_assert(kMaxCodeBits + 5 + kMaxCodeBits + 13 <= kRefilledBits);

// The input as a stream of bits, least significant first, buffered 64 bits
// at a time. A small value: the fast loop works on a copy of its own.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> input)
        : in_(input.data()), inEnd_(input.data() + input.size()) {}

    // Whole bytes of input beyond the end that have been put into the buffer
    // as zeros. Consuming any of their bits means the input ran out.
    bool Overrun() const { return padded_ * 8 > count_; }

    // Input bytes not yet loaded into the buffer.
    std::ptrdiff_t BytesLeft() const { return inEnd_ - in_; }

    std::uint64_t Peek(unsigned n) const { return LowBits(bits_, n); }

    void Consume(unsigned n) {
        bits_ >>= n;
        count_ -= n;
    }

    unsigned Take(unsigned n) {
        const auto v = static_cast<unsigned>(Peek(n));
        Consume(n);
        return v;
    }

    void ConsumeEntry(std::uint32_t entry) { Consume(entry & 0xFF); }

    // Fills the buffer to at least 56 bits. Needs 8 readable input bytes.
    // The bits above the count are the stream's next bits too, so loading
    // them again on the next refill changes nothing.
    void RefillFast() {
        bits_ |= Load64(in_) << count_;
        in_ += (63 - count_) >> 3;
        count_ |= kRefilledBits;
    }

    // Fills the buffer to at least 56 bits, with zeros past the input's end.
    void RefillSlow() {
        if (BytesLeft() >= 8) {
            RefillFast();
            return;
        }
        while (count_ < kRefilledBits) {
            std::uint64_t byte = 0;
            if (in_ < inEnd_) {
                byte = *in_++;
            } else {
                ++padded_;
            }
            bits_ |= byte << count_;
            count_ += 8;
        }
    }

    // The entry of the next code, through its subtable when it has one (the
    // root bits are then consumed). The buffer must hold at least 15 bits.
    std::uint32_t Lookup(const std::uint32_t* table, unsigned rootBits) {
        const std::uint32_t e = table[Peek(rootBits)];
        if (!(e & kSubtable))
            return e;
        ConsumeEntry(e);
        return table[(e >> 16) + Peek((e >> 8) & 0xF)];
    }

    // Consumes a length or distance entry's code and extra bits; gives its
    // base plus the extra bits.
    std::size_t TakeValue(std::uint32_t entry) {
        const std::uint64_t saved = bits_;
        ConsumeEntry(entry);
        return (entry >> 16) + static_cast<std::size_t>(LowBits(saved, entry & 0xFF) >> ((entry >> 8) & 0xF));
    }

    // Drops the bits up to the next byte boundary and hands the buffered
    // whole bytes back to the input; false when the input had already run out.
    bool AlignToByte() {
        Consume(count_ & 7);
        const unsigned buffered = count_ >> 3;
        if (buffered < padded_)
            return false;
        in_ -= buffered - padded_;
        bits_ = 0;
        count_ = 0;
        padded_ = 0;
        return true;
    }

    // The unread input after AlignToByte.
    const std::uint8_t* Position() const { return in_; }
    void Skip(std::size_t bytes) { in_ += bytes; }

private:
    const std::uint8_t* in_;
    const std::uint8_t* inEnd_;
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;
    unsigned padded_ = 0;
};

class Decoder {
public:
    Decoder(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
        : reader_(input),
          outBegin_(output.data()),
          out_(output.data()),
          outEnd_(output.data() + output.size()) {}

    bool Run() {
        for (;;) {
            reader_.RefillSlow();
            const unsigned header = reader_.Take(3);
            if (reader_.Overrun())
                return false;
            const bool final = (header & 1) != 0;
            bool ok = false;
            switch (header >> 1) {
                case 0:
                    ok = StoredBlock();
                    break;
                case 1:
                    ok = HuffmanBlock(Fixed().litLen.data(), Fixed().dist.data());
                    break;
                case 2:
                    ok = DynamicBlock();
                    break;
                default:
                    return false;
            }
            if (!ok)
                return false;
            if (final)
                break;
        }
        return !reader_.Overrun() && out_ == outEnd_;
    }

private:
    enum class Outcome { kEndOfBlock, kBroken, kNearTheEnd };

    bool StoredBlock() {
        if (!reader_.AlignToByte())
            return false;
        if (reader_.BytesLeft() < 4)
            return false;
        const std::uint8_t* in = reader_.Position();
        const unsigned len = in[0] | (in[1] << 8);
        const unsigned nlen = in[2] | (in[3] << 8);
        reader_.Skip(4);
        if (nlen != (~len & 0xFFFFu))
            return false;
        if (static_cast<std::size_t>(reader_.BytesLeft()) < len)
            return false;
        if (static_cast<std::size_t>(outEnd_ - out_) < len)
            return false;
        if (len != 0)
            std::memcpy(out_, in + 4, len);
        reader_.Skip(len);
        out_ += len;
        return true;
    }

    bool DynamicBlock() {
        reader_.RefillSlow();
        const unsigned hlit = reader_.Take(5) + 257;
        const unsigned hdist = reader_.Take(5) + 1;
        const unsigned hclen = reader_.Take(4) + 4;
        if (hlit > 286 || hdist > 30)
            return false;

        std::array<std::uint8_t, kPrecodeSymbols> precodeLengths{};
        for (unsigned i = 0; i < hclen; ++i) {
            reader_.RefillSlow();
            precodeLengths[kPrecodeOrder[i]] = static_cast<std::uint8_t>(reader_.Take(3));
        }
        if (reader_.Overrun())
            return false;
        if (!BuildTable(precodeLengths.data(), kPrecodeSymbols, kSymbols.precode.data(), kPrecodeRootBits,
                        precode_.data(), kPrecodeTableSize)) {
            return false;
        }

        std::array<std::uint8_t, kLitLenSymbols + kDistSymbols> lengths{};
        const unsigned total = hlit + hdist;
        unsigned n = 0;
        while (n < total) {
            reader_.RefillSlow();
            const std::uint32_t e = reader_.Lookup(precode_.data(), kPrecodeRootBits);
            if (e & kExceptional)
                return false;
            reader_.ConsumeEntry(e);
            const unsigned sym = e >> 16;
            if (sym < 16) {
                lengths[n++] = static_cast<std::uint8_t>(sym);
                continue;
            }
            unsigned repeat;
            std::uint8_t value = 0;
            if (sym == 16) {
                if (n == 0)
                    return false;
                value = lengths[n - 1];
                repeat = 3 + reader_.Take(2);
            } else if (sym == 17) {
                repeat = 3 + reader_.Take(3);
            } else {
                repeat = 11 + reader_.Take(7);
            }
            if (n + repeat > total)
                return false;
            std::memset(lengths.data() + n, value, repeat);
            n += repeat;
        }
        if (reader_.Overrun())
            return false;
        if (lengths[256] == 0)
            return false;
        if (!BuildTable(lengths.data(), hlit, kSymbols.litLen.data(), kLitLenRootBits, litLen_.data(),
                        kLitLenTableSize)) {
            return false;
        }
        if (!BuildTable(lengths.data() + hlit, hdist, kSymbols.dist.data(), kDistRootBits, dist_.data(),
                        kDistTableSize)) {
            return false;
        }
        return HuffmanBlock(litLen_.data(), dist_.data());
    }

    // Copies a match whose distance and length are valid, with room for
    // kCopyRoom more bytes: it writes at least 32 bytes and up to 7 bytes past
    // the match's end, which are overwritten later.
    static void CopyMatchInWords(std::uint8_t* dst, std::size_t distance, std::size_t length) {
        const std::uint8_t* src = dst - distance;
        std::uint8_t* const end = dst + length;
        if (distance >= 8) {
            // Each word read lies before the word written, or is that word's
            // own earlier copy. Most matches are short: their first words go
            // without a test.
            Store64(dst, Load64(src));
            Store64(dst + 8, Load64(src + 8));
            Store64(dst + 16, Load64(src + 16));
            Store64(dst + 24, Load64(src + 24));
            src += 32;
            dst += 32;
            while (dst < end) {
                Store64(dst, Load64(src));
                src += 8;
                dst += 8;
            }
        } else if (distance == 1) {
            const std::uint64_t v = 0x0101010101010101ull * *src;
            Store64(dst, v);
            Store64(dst + 8, v);
            Store64(dst + 16, v);
            Store64(dst + 24, v);
            dst += 32;
            while (dst < end) {
                Store64(dst, v);
                dst += 8;
            }
        } else {
            // An overlapping copy: each word written gives `distance` right
            // bytes, which the next word read starts with.
            do {
                Store64(dst, Load64(src));
                src += distance;
                dst += distance;
            } while (dst < end);
        }
    }

    // Copies a match whose distance and length are valid, writing nothing
    // past its end; an overlapping copy repeats the recent bytes.
    static void CopyMatchByBytes(std::uint8_t* dst, std::size_t distance, std::size_t length) {
        const std::uint8_t* src = dst - distance;
        for (std::size_t k = 0; k < length; ++k)
            dst[k] = src[k];
    }

    bool HuffmanBlock(const std::uint32_t* litLen, const std::uint32_t* dist) {
        for (;;) {
            const Outcome outcome = FastLoop(litLen, dist);
            if (outcome != Outcome::kNearTheEnd)
                return outcome == Outcome::kEndOfBlock;

            // Careful path near the end of the input or of the output.
            reader_.RefillSlow();
            std::uint32_t e = reader_.Lookup(litLen, kLitLenRootBits);
            if (e & kLiteral) {
                if (out_ == outEnd_)
                    return false;
                reader_.ConsumeEntry(e);
                *out_++ = LiteralOf(e);
            } else if (e & kEndOfBlock) {
                reader_.ConsumeEntry(e);
                return !reader_.Overrun();
            } else if (e & kInvalid) {
                return false;
            } else {
                const std::size_t length = reader_.TakeValue(e);
                reader_.RefillSlow();
                e = reader_.Lookup(dist, kDistRootBits);
                if (e & kInvalid)
                    return false;
                const std::size_t distance = reader_.TakeValue(e);
                if (distance > static_cast<std::size_t>(out_ - outBegin_))
                    return false;
                if (length > static_cast<std::size_t>(outEnd_ - out_))
                    return false;
                CopyMatchByBytes(out_, distance, length);
                out_ += length;
            }
            if (reader_.Overrun())
                return false;
        }
    }

    // Decodes while at least kFastInRoom bytes of input are left and there is
    // room for kFastOutRoom bytes of output, so the input is never padded
    // here and no symbol needs a bounds test of its own.
    Outcome FastLoop(const std::uint32_t* litLen, const std::uint32_t* dist) {
        if (reader_.BytesLeft() < kFastInRoom || outEnd_ - out_ < kFastOutRoom)
            return Outcome::kNearTheEnd;
        // Local copies: the compiler keeps them in registers, which it cannot
        // do for members that a store through the output pointer might alter.
        BitReader r = reader_;
        std::uint8_t* out = out_;
        std::uint8_t* const outLast = outEnd_ - kFastOutRoom;
        constexpr unsigned root = kLitLenRootBits;
        Outcome outcome = Outcome::kNearTheEnd;

        r.RefillFast();
        std::uint32_t next = litLen[r.Peek(root)];
        do {
            r.RefillFast();
            std::uint32_t e = next;
            if (e & kLiteral) {
                r.ConsumeEntry(e);
                *out++ = LiteralOf(e);
                e = litLen[r.Peek(root)];
                if (e & kLiteral) {
                    r.ConsumeEntry(e);
                    *out++ = LiteralOf(e);
                    e = litLen[r.Peek(root)];
                    if (e & kLiteral) {
                        r.ConsumeEntry(e);
                        *out++ = LiteralOf(e);
                        next = litLen[r.Peek(root)];
                        continue;
                    }
                }
                r.RefillFast();
            }
            if (e & kExceptional) {
                if (e & kSubtable) {
                    r.ConsumeEntry(e);
                    e = litLen[(e >> 16) + r.Peek((e >> 8) & 0xF)];
                    if (e & kLiteral) {
                        r.ConsumeEntry(e);
                        *out++ = LiteralOf(e);
                        next = litLen[r.Peek(root)];
                        continue;
                    }
                }
                if (e & kEndOfBlock) {
                    r.ConsumeEntry(e);
                    outcome = Outcome::kEndOfBlock;
                    break;
                }
                if (e & kInvalid) {
                    outcome = Outcome::kBroken;
                    break;
                }
            }
            const std::size_t length = r.TakeValue(e);
            e = r.Lookup(dist, kDistRootBits);
            if (e & kInvalid) {
                outcome = Outcome::kBroken;
                break;
            }
            const std::size_t distance = r.TakeValue(e);
            // The next code is looked up while the match is copied.
            r.RefillFast();
            next = litLen[r.Peek(root)];
            if (distance > static_cast<std::size_t>(out - outBegin_)) {
                outcome = Outcome::kBroken;
                break;
            }
            const auto room = static_cast<std::size_t>(outEnd_ - out);
            if (length + kCopyRoom <= room) {
                CopyMatchInWords(out, distance, length);
            } else if (length <= room) {
                CopyMatchByBytes(out, distance, length);
            } else {
                outcome = Outcome::kBroken;
                break;
            }
            out += length;
        } while (r.BytesLeft() >= kFastInRoom && out <= outLast);
        reader_ = r;
        out_ = out;
        return outcome;
    }

    BitReader reader_;
    std::uint8_t* const outBegin_;
    std::uint8_t* out_;
    std::uint8_t* const outEnd_;
    std::array<std::uint32_t, kPrecodeTableSize> precode_;
    std::array<std::uint32_t, kLitLenTableSize> litLen_;
    std::array<std::uint32_t, kDistTableSize> dist_;
};

}  // namespace

bool InflateRaw(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    Decoder decoder(input, output);
    return decoder.Run();
}

}  // namespace nv
