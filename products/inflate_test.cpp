#include "products/inflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <iterator>
#include <string>

#include "testing/zip_builder.h"

namespace nv {
namespace {

using testzip::BitWriter;
using testzip::DynamicBlock;
using testzip::Literals;
using testzip::Symbol;

std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Inflates into a buffer of exactly `size` bytes; the text on success.
std::optional<std::string> Inflate(const std::string& stream, std::size_t size) {
    std::string out(size, '\0');
    if (!InflateRaw(Bytes(stream), {reinterpret_cast<std::uint8_t*>(out.data()), out.size()}))
        return std::nullopt;
    return out;
}

// Complete codes as a real compressor makes them: 226 symbols of 8 bits and
// 60 of 9 for literals and lengths, 2 of 4 bits and 28 of 5 for distances.
DynamicBlock UsualBlock(std::vector<Symbol> symbols) {
    DynamicBlock b;
    b.litLen.assign(286, 9);
    for (int s = 0; s < 226; ++s)
        b.litLen[s] = 8;
    b.dist.assign(30, 5);
    b.dist[0] = b.dist[1] = 4;
    b.symbols = std::move(symbols);
    return b;
}

// The code lengths as a real compressor sends them: runs of zeros with 17 and
// 18, runs of one length with 16 after the first.
std::vector<std::pair<int, int>> RunLengths(const std::vector<int>& lengths) {
    std::vector<std::pair<int, int>> out;
    std::size_t i = 0;
    while (i < lengths.size()) {
        const int l = lengths[i];
        std::size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == l)
            ++run;
        if (l == 0 && run >= 11) {
            const std::size_t r = std::min<std::size_t>(run, 138);
            out.push_back({18, static_cast<int>(r - 11)});
            i += r;
        } else if (l == 0 && run >= 3) {
            const std::size_t r = std::min<std::size_t>(run, 10);
            out.push_back({17, static_cast<int>(r - 3)});
            i += r;
        } else {
            out.push_back({l, 0});
            ++i;
            std::size_t left = run - 1;
            while (l != 0 && left >= 3) {
                const std::size_t r = std::min<std::size_t>(left, 6);
                out.push_back({16, static_cast<int>(r - 3)});
                i += r;
                left -= r;
            }
        }
    }
    return out;
}

// Only the symbols in use get a code (an incomplete code), sent with runs.
DynamicBlock SparseBlock(std::vector<Symbol> symbols) {
    DynamicBlock b;
    b.litLen.assign(286, 0);
    for (int s : {'a', 'b', 'c', 'x', '-'})
        b.litLen[s] = 4;
    for (int s = 256; s < 286; ++s)
        b.litLen[s] = 6;
    b.dist.assign(30, 0);
    b.dist[0] = b.dist[6] = b.dist[9] = 2;
    std::vector<int> all = b.litLen;
    all.insert(all.end(), b.dist.begin(), b.dist.end());
    b.lengthSymbols = RunLengths(all);
    b.symbols = std::move(symbols);
    return b;
}

std::string Final(const std::function<void(BitWriter&)>& write) {
    BitWriter w;
    write(w);
    return w.Bytes();
}

// The bytes that symbols stand for, a match expanded one byte at a time.
std::string Expand(const std::vector<Symbol>& symbols) {
    std::string out;
    for (const auto& s : symbols) {
        if (s.literal >= 0) {
            out.push_back(static_cast<char>(s.literal));
            continue;
        }
        for (int i = 0; i < s.length; ++i)
            out.push_back(out[out.size() - s.distance]);
    }
    return out;
}

// One code of each length from 1 to 14 and two of 15, for literals and
// lengths and for distances: complete codes whose long codes need a second
// look-up. Only the lengths 11-12 and 23-26 have codes; symbol 270 (23-26)
// and distance symbol 15 (193-256) have the last code of each.
DynamicBlock LongCodesBlock(std::vector<Symbol> symbols) {
    DynamicBlock b;
    b.litLen.assign(286, 0);
    const std::string shortToLong = "abcdefghijkl";
    for (std::size_t i = 0; i < shortToLong.size(); ++i)
        b.litLen[static_cast<unsigned char>(shortToLong[i])] = static_cast<int>(i) + 1;
    b.litLen[265] = 13;
    b.litLen['z'] = 14;
    b.litLen[256] = 15;
    b.litLen[270] = 15;
    b.dist.assign(30, 0);
    for (int i = 0; i < 14; ++i)
        b.dist[i] = i + 1;
    b.dist[14] = b.dist[15] = 15;
    b.symbols = std::move(symbols);
    return b;
}

TEST(Inflate, DecodesEachKindOfBlock) {
    const std::string text = "to be or not to be, that is the question";
    std::vector<Symbol> withMatches = Literals("abcabcabc-");
    withMatches.push_back(Symbol::Match(20, 10));  // reaches back over the whole text so far
    withMatches.push_back(Symbol::Lit('x'));
    withMatches.push_back(Symbol::Match(258, 1));  // overlapping copy of one byte
    std::string expected = "abcabcabc-abcabcabc-abcabcabc-x" + std::string(258, 'x');

    struct Case {
        const char* name;
        std::string stream;
        std::string output;
    } cases[] = {
        {"stored", testzip::StoredDeflate(text), text},
        {"empty stored", testzip::StoredDeflate(""), ""},
        {"fixed literals", testzip::FixedDeflate(text), text},
        {"fixed matches", Final([&](BitWriter& w) { testzip::PutFixedBlock(w, true, withMatches); }),
         expected},
        {"dynamic matches",
         Final([&](BitWriter& w) { testzip::PutDynamicBlock(w, true, UsualBlock(withMatches)); }), expected},
        {"dynamic, lengths sent in runs, incomplete codes",
         Final([&](BitWriter& w) { testzip::PutDynamicBlock(w, true, SparseBlock(withMatches)); }), expected},
        {"blocks in a row, matches across them", Final([&](BitWriter& w) {
             testzip::PutStoredBlock(w, false, "hello ");
             testzip::PutFixedBlock(w, false, {Symbol::Match(5, 6), Symbol::Lit(' ')});
             testzip::PutDynamicBlock(w, true, UsualBlock({Symbol::Match(12, 12)}));
         }),
         "hello hello hello hello "},
        {"bytes after the final block are ignored", testzip::StoredDeflate(text) + "trailing", text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Inflate(c.stream, c.output.size()), c.output);
        // The output buffer must be filled exactly.
        EXPECT_FALSE(Inflate(c.stream, c.output.size() + 1));
        if (!c.output.empty()) {
            EXPECT_FALSE(Inflate(c.stream, c.output.size() - 1));
        }
    }
}

TEST(Inflate, EveryShortenedStreamFails) {
    std::vector<Symbol> symbols = Literals("abcdefgh");
    symbols.push_back(Symbol::Match(100, 8));
    const std::string stream = Final([&](BitWriter& w) {
        testzip::PutStoredBlock(w, false, "stored part");
        testzip::PutDynamicBlock(w, false, UsualBlock(symbols));
        testzip::PutFixedBlock(w, true, Literals("end"));
    });
    const std::size_t size = 11 + 108 + 3;
    ASSERT_TRUE(Inflate(stream, size));
    for (std::size_t n = 0; n < stream.size(); ++n) {
        EXPECT_FALSE(Inflate(stream.substr(0, n), size)) << "cut to " << n << " bytes";
    }
}

TEST(Inflate, IncompleteCodeDecodesUntilAnUnassignedPatternOccurs) {
    // 'a' = 0, end of block = 10; the pattern 11 belongs to no symbol.
    DynamicBlock b;
    b.litLen.assign(257, 0);
    b.litLen['a'] = 1;
    b.litLen[256] = 2;
    b.dist = {0};
    b.symbols = Literals("aaa");
    const std::string good = Final([&](BitWriter& w) { testzip::PutDynamicBlock(w, true, b); });
    EXPECT_EQ(Inflate(good, 3), "aaa");

    // The same block with the unassigned pattern 11 where the end should be.
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    BitWriter w;
    w.Put(1, 1);
    w.Put(2, 2);
    w.Put(0, 5);
    w.Put(0, 5);
    w.Put(15, 4);
    for (int i : order)
        w.Put(b.precode[i], 3);
    const auto pre = testzip::CanonicalCodes(b.precode);
    for (int l : b.litLen)
        w.PutCode(pre[l], b.precode[l]);
    for (int l : b.dist)
        w.PutCode(pre[l], b.precode[l]);
    w.Put(0, 3);      // a a a
    w.PutCode(3, 2);  // 11
    w.Put(0, 16);
    EXPECT_FALSE(Inflate(w.Bytes(), 3));
}

TEST(Inflate, RefusesBrokenStreams) {
    std::vector<Symbol> tooFar = Literals("ab");
    tooFar.push_back(Symbol::Match(3, 3));

    // Three codes of one bit: a decoder that let the third overwrite the
    // first would read "b" and the end of the block.
    DynamicBlock overSubscribed;
    overSubscribed.litLen.assign(257, 0);
    overSubscribed.litLen['a'] = overSubscribed.litLen['b'] = overSubscribed.litLen[256] = 1;
    overSubscribed.dist = {0};
    overSubscribed.symbols = Literals("b");

    DynamicBlock noEnd = UsualBlock(Literals("x"));
    noEnd.litLen[256] = 0;

    // Well formed in every other way: one more code length is declared and sent (of length 0), so
    // only the limit on the number of codes refuses the stream.
    DynamicBlock tooManyLit = UsualBlock(Literals("a"));
    tooManyLit.litLen.push_back(0);
    DynamicBlock tooManyDist = UsualBlock(Literals("a"));
    tooManyDist.dist.push_back(0);

    DynamicBlock repeatFirst = UsualBlock({});
    repeatFirst.lengthSymbols = {{16, 0}};
    // The sparse block's lengths end in a run of 20 zeros; make it 138.
    DynamicBlock repeatPastEnd = SparseBlock(Literals("abc"));
    repeatPastEnd.lengthSymbols.back() = {18, 127};

    DynamicBlock overSubscribedPrecode = UsualBlock({});
    overSubscribedPrecode.precode.assign(19, 1);

    std::string storedBadNlen = testzip::StoredDeflate("abc");
    storedBadNlen[3] = 0;  // NLEN no longer the complement of LEN

    std::string storedTooLong = testzip::StoredDeflate("abc");
    storedTooLong.pop_back();

    struct Case {
        const char* name;
        std::string stream;
        std::size_t size;
    } cases[] = {
        {"empty input", "", 0},
        {"block type 3", Final([](BitWriter& w) {
             w.Put(7, 3);
             w.Put(0, 16);
         }),
         0},
        {"stored length not matching its complement", storedBadNlen, 3},
        {"stored bytes missing", storedTooLong, 3},
        {"distance before the start of the output",
         Final([&](BitWriter& w) { testzip::PutFixedBlock(w, true, tooFar); }), 5},
        {"distance before the start, far from the end of the output", Final([&](BitWriter& w) {
             std::vector<Symbol> s = tooFar;
             s.push_back(Symbol::Match(258, 1));
             for (int i = 0; i < 4; ++i)
                 s.push_back(Symbol::Match(258, 258));
             testzip::PutFixedBlock(w, true, s);
         }),
         5 + 5 * 258},
        {"match past the output", Final([&](BitWriter& w) {
             testzip::PutFixedBlock(w, true, {Symbol::Lit('a'), Symbol::Match(10, 1)});
         }),
         6},
        {"fixed length symbol 286", Final([](BitWriter& w) {
             w.Put(1, 1);
             w.Put(1, 2);
             w.PutCode(0xC6, 8);  // 286 in the fixed code
             w.Put(0, 16);
         }),
         1},
        {"fixed distance symbol 30", Final([](BitWriter& w) {
             w.Put(1, 1);
             w.Put(1, 2);
             w.PutCode(0x30 + 'a', 8);
             w.PutCode(1, 7);   // length 3 (symbol 257)
             w.PutCode(30, 5);  // distance symbol 30 has no code
             w.Put(0, 16);
         }),
         4},
        {"over-subscribed literal code",
         Final([&](BitWriter& w) { testzip::PutDynamicBlock(w, true, overSubscribed); }), 1},
        {"over-subscribed code-length code",
         Final([&](BitWriter& w) { testzip::PutDynamicBlock(w, true, overSubscribedPrecode); }), 0},
        {"end of block without a code",
         Final([&](BitWriter& w) { testzip::PutDynamicBlock(w, true, noEnd); }), 1},
        {"287 literal/length codes",
         Final([&](BitWriter& w) { testzip::PutDynamicBlock(w, true, tooManyLit); }), 1},
        {"31 distance codes", Final([&](BitWriter& w) { testzip::PutDynamicBlock(w, true, tooManyDist); }),
         1},
        {"repeat with no length before it",
         Final([&](BitWriter& w) { testzip::PutDynamicBlock(w, true, repeatFirst); }), 0},
        {"repeat past the last length",
         Final([&](BitWriter& w) { testzip::PutDynamicBlock(w, true, repeatPastEnd); }), 3},
        {"no final block", Final([](BitWriter& w) { testzip::PutStoredBlock(w, false, "abc"); }), 3},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Inflate(c.stream, c.size)) << c.name;
    }
}

// Matches are copied a word at a time, overlapping ones (a distance below the
// word size) apart, and those close to the end of the output byte by byte.
TEST(Inflate, CopiesMatchesOfEveryShortDistanceExactly) {
    std::string varied;
    for (int i = 0; i < 64; ++i)
        varied.push_back(static_cast<char>('A' + (i * 7) % 26));
    // Bytes after the final block keep the decoder far from the end of its
    // input, so only the room left in the output decides how it copies.
    const std::string trailing(40, '\xFF');
    for (int distance = 1; distance <= 40; ++distance) {
        for (int length : {3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 41, 100, 258}) {
            for (std::size_t after : {0u, 5u, 64u}) {
                std::vector<Symbol> symbols = Literals(varied);
                symbols.push_back(Symbol::Match(length, distance));
                const std::vector<Symbol> tail = Literals(varied.substr(0, after));
                symbols.insert(symbols.end(), tail.begin(), tail.end());
                const std::string expected = Expand(symbols);
                const std::string stream =
                    Final([&](BitWriter& w) { testzip::PutFixedBlock(w, true, symbols); }) + trailing;
                EXPECT_EQ(Inflate(stream, expected.size()), expected)
                    << "distance " << distance << ", length " << length << ", " << after << " bytes after";
            }
        }
    }
}

TEST(Inflate, DecodesCodesLongerThanTheTableRoot) {
    std::vector<Symbol> symbols = Literals("abcdefghijklzzlkjihgfedcba");
    for (int i = 0; i < 16; ++i) {
        const std::vector<Symbol> more = Literals("zlkjabcz");
        symbols.insert(symbols.end(), more.begin(), more.end());
        symbols.push_back(Symbol::Match(11, 1));
    }
    for (int i = 0; i < 30; ++i) {
        for (Symbol s : {Symbol::Match(11, 150), Symbol::Lit('z'), Symbol::Match(24, 200), Symbol::Lit('l'),
                         Symbol::Match(12, 97), Symbol::Match(26, 5), Symbol::Lit('a')}) {
            symbols.push_back(s);
        }
    }
    const DynamicBlock block = LongCodesBlock(symbols);
    const std::string expected = Expand(symbols);
    EXPECT_EQ(
        Inflate(Final([&](BitWriter& w) { testzip::PutDynamicBlock(w, true, block); }), expected.size()),
        expected);

    // The same stream under a header that leaves the last code of one code
    // unassigned: it fails where the first match with that code occurs,
    // hundreds of symbols in.
    for (std::size_t unassigned : {std::size_t{270}, block.litLen.size() + 15}) {
        SCOPED_TRACE(unassigned);
        std::vector<int> lengths = block.litLen;
        lengths.insert(lengths.end(), block.dist.begin(), block.dist.end());
        lengths[unassigned] = 0;
        DynamicBlock incomplete = block;
        for (int l : lengths)
            incomplete.lengthSymbols.push_back({l, 0});
        EXPECT_FALSE(Inflate(Final([&](BitWriter& w) { testzip::PutDynamicBlock(w, true, incomplete); }),
                             expected.size()));
    }
}

// A fault hundreds of bytes before the end of the input, where the decoder
// takes several symbols per check of its bounds.
TEST(Inflate, RefusesFaultsFarFromTheEndOfTheInput) {
    std::vector<Symbol> longRun = Literals("a");
    for (int i = 0; i < 60; ++i)
        longRun.push_back(Symbol::Match(258, 1));
    const std::size_t longRunSize = 1 + 60 * 258;

    std::vector<Symbol> tooFar = Literals("ab");
    tooFar.push_back(Symbol::Match(3, 3));
    tooFar.insert(tooFar.end(), longRun.begin(), longRun.end());

    std::vector<Symbol> manyLiterals = Literals(std::string(400, 'q'));

    struct Case {
        const char* name;
        std::vector<Symbol> symbols;
        std::size_t size;
    } cases[] = {
        {"distance before the start of the output", tooFar, 5 + longRunSize},
        {"match past the output", longRun, 1 + 5 * 258 + 100},
        {"literals past the output", manyLiterals, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fixed = Final([&](BitWriter& w) { testzip::PutFixedBlock(w, true, c.symbols); });
        const std::string dynamic =
            Final([&](BitWriter& w) { testzip::PutDynamicBlock(w, true, UsualBlock(c.symbols)); });
        EXPECT_FALSE(Inflate(fixed, c.size));
        EXPECT_FALSE(Inflate(dynamic, c.size));
    }
}

// Streams made by real compressors (zlib through Python, at its strongest
// and its default level) over text and over binary data.
TEST(Inflate, DecodesStreamsOfARealCompressor) {
    const std::string dir = std::string(NV_SOURCE_DIR) + "/products/testdata/";
    auto read = [&](const std::string& name) {
        std::ifstream f(dir + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    for (const char* name : {"text", "binary"}) {
        SCOPED_TRACE(name);
        const std::string original = read(std::string(name) + ".bin");
        ASSERT_GT(original.size(), 10000u);
        for (const char* level : {"1", "9"}) {
            const std::string stream = read(std::string(name) + ".level" + level + ".deflate");
            ASSERT_FALSE(stream.empty());
            EXPECT_EQ(Inflate(stream, original.size()), original) << "level " << level;
        }
    }
}

}  // namespace
}  // namespace nv
