/*
 * Exercises the encoding, trimming and reading of workstation ids on bytes in memory, so no file
 * is needed. Reader stands in for a file: it serves a string in pieces of a chosen size and can
 * fail at a chosen read. Expected ids are written out in full, which fixes the alphabet, the
 * missing padding and the bits of the last character.
 */
#include "foundation/workstation_id.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace nv {
namespace {

// Taking an array lets the tests pass braced lists, which then convert to the fixed-size span.
std::string Url16(std::array<std::uint8_t, 16> bytes) {
    return EncodeBase64Url16(bytes);
}

TEST(Base64Url16, KnownValues) {
    EXPECT_EQ(Url16({}), "AAAAAAAAAAAAAAAAAAAAAA");
    std::array<std::uint8_t, 16> ff;
    ff.fill(0xFF);
    // Every full group of six bits is 63, '_'. The last character holds two set bits followed by
    // four zeros, 48, which is 'w'.
    EXPECT_EQ(Url16(ff), "_____________________w");
    // Standard Base64 "ABEiM0RVZneImaq7zN3u/w==", URL-safe and unpadded.
    EXPECT_EQ(Url16({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE,
                     0xFB}),
              "ABEiM0RVZneImaq7zN3u-w");
}

TEST(Base64Url16, LastCharacterCarriesOnlyTwoBits) {
    std::array<std::uint8_t, 16> bytes{};
    for (int last : {0x00, 0x01, 0x02, 0x03, 0xFC, 0xFD, 0xFE, 0xFF}) {
        bytes[15] = static_cast<std::uint8_t>(last);
        const char end = Url16(bytes).back();
        // The low two bits pick the character: 0xFD ends in 01, so the id ends in 'Q'.
        EXPECT_EQ(end, "AQgw"[last & 3]) << last;
    }
}

TEST(WorkstationIdText, TrimsMarkAndWhiteSpace) {
    const std::string id = "ws_ABEiM0RVZneImaq7zN3u-w";
    const struct {
        const char* what;
        std::string bytes;
        std::optional<std::string> expected;
    } cases[] = {
        {"CR LF after the id", id + "\r\n", id},
        {"mark, spaces, id", "\xEF\xBB\xBF   " + id, id},
        {"tabs and form feeds around", "\t\f\v" + id + " \t", id},
        {"inner blanks kept", "a b", "a b"},
        {"partial mark kept", "\xEF\xBBid", "\xEF\xBBid"},
        {"mark only", "\xEF\xBB\xBF", std::nullopt},
        {"blank", " \t\r\n\v\f", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WorkstationIdFromFileBytes(c.bytes), c.expected) << c.what;
    }
}

// Reads from `content` in pieces of at most `piece` bytes; fails at read number `failAt`.
auto Reader(const std::string& content, std::size_t piece, int failAt = -1) {
    // The content is held by reference and has to outlive the reader. The position and the read
    // count live in the lambda itself, hence mutable.
    return [&content, piece, failAt, at = std::size_t{0}, reads = 0](
               char* buffer, std::size_t size) mutable -> std::optional<std::size_t> {
        // Reads are counted from 0, so the default of -1 matches none of them.
        if (reads++ == failAt)
            return std::nullopt;
        // Becomes 0 once the content is used up, which ReadFirstBytes takes as the end.
        const std::size_t n = std::min({size, piece, content.size() - at});
        content.copy(buffer, n, at);
        at += n;
        return n;
    };
}

TEST(WorkstationIdText, ReadsAtMostTheFirst4096Bytes) {
    std::string content;
    for (int i = 0; i < 5000; ++i)
        content.push_back(static_cast<char>('a' + i % 26));
    // Pieces of 512 reach 4,096 exactly. Pieces of 100 reach 4,100 after 41 reads, so four bytes
    // must be cut off. A piece of 4,095 is larger than the 512-byte chunk, so the chunk sets the
    // step.
    for (std::size_t piece : {std::size_t{512}, std::size_t{100}, std::size_t{4095}}) {
        std::optional<std::string> read = ReadFirstBytes(Reader(content, piece));
        ASSERT_TRUE(read.has_value()) << piece;
        EXPECT_EQ(*read, content.substr(0, 4096)) << piece;
    }
    const std::string small = "ws_short";
    EXPECT_EQ(ReadFirstBytes(Reader(small, 512)), small);
}

TEST(WorkstationIdText, FailedReadGivesNothing) {
    const std::string content(1500, 'x');
    EXPECT_FALSE(ReadFirstBytes(Reader(content, 512, 0)).has_value());
    // Two reads have already delivered 1,024 bytes when the third fails; they are discarded, not
    // returned as a short text.
    EXPECT_FALSE(ReadFirstBytes(Reader(content, 512, 2)).has_value());
}

TEST(WorkstationIdText, IdFromDigest) {
    std::string digest(32, '\0');
    // The last byte used: its two set bits become index 48, the final 'w'.
    digest[15] = '\x03';
    digest[16] = '\xFF';  // beyond the first 16 bytes: not used
    EXPECT_EQ(WorkstationIdFromDigest(digest), "ws_AAAAAAAAAAAAAAAAAAAAAw");
    EXPECT_FALSE(WorkstationIdFromDigest(std::string(15, 'x')).has_value());
}

}  // namespace
}  // namespace nv
