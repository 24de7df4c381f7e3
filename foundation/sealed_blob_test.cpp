/*
 * Pins the sealed blob's byte layout without any real encryption. FormedBlob joins a header from
 * MakeSealHeader to filler bytes, and the tests parse the result, damage copies of it or cut it
 * short. Expected offsets are written as plain numbers rather than taken from the layout
 * constants, so a changed constant shows up as a failure.
 */
#include "foundation/sealed_blob.h"

#include <gtest/gtest.h>

#include <string>

namespace nv {
namespace {

// A well-formed blob around a wrapped key of `wrappedLength` bytes and
// `textLength` bytes of ciphertext; the crypto parts are filler.
std::string FormedBlob(std::size_t wrappedLength, std::size_t textLength, std::uint8_t storage = 2) {
    // The fillers differ by part (W, N, T, C), so an offset that is off by one picks up a wrong
    // letter.
    std::optional<std::string> header = MakeSealHeader(storage, std::string(wrappedLength, 'W'));
    EXPECT_TRUE(header.has_value());
    return header.value_or("") + std::string(12, 'N') + std::string(16, 'T') + std::string(textLength, 'C');
}

TEST(SealedBlobFormat, HeaderLayout) {
    // 0x0123 is 291 and has two different non-zero bytes, so swapping the low and high byte of L
    // would be noticed.
    std::optional<std::string> header = MakeSealHeader(1, std::string(0x0123, 'k'));
    ASSERT_TRUE(header.has_value());
    ASSERT_EQ(header->size(), 10u + 0x0123);
    EXPECT_EQ(header->substr(0, 6), "NVSEAL");
    EXPECT_EQ(static_cast<std::uint8_t>((*header)[6]), 1);     // version
    EXPECT_EQ(static_cast<std::uint8_t>((*header)[7]), 1);     // storage byte
    EXPECT_EQ(static_cast<std::uint8_t>((*header)[8]), 0x23);  // L, little-endian
    EXPECT_EQ(static_cast<std::uint8_t>((*header)[9]), 0x01);
    EXPECT_EQ(header->substr(10), std::string(0x0123, 'k'));
}

TEST(SealedBlobFormat, WrappedKeyMustFitTheLengthField) {
    EXPECT_TRUE(MakeSealHeader(2, std::string(65535, 'k')).has_value());
    EXPECT_FALSE(MakeSealHeader(2, std::string(65536, 'k')).has_value());
    EXPECT_FALSE(MakeSealHeader(2, "").has_value());
}

TEST(SealedBlobFormat, ParsesPartsOfAFormedBlob) {
    const std::string blob = FormedBlob(256, 5, 2);
    std::optional<SealedBlobParts> parts = ParseSealedBlob(blob);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->storageByte, 2);
    EXPECT_EQ(parts->wrappedKey, std::string(256, 'W'));
    // With L = 256: 10 + 256 = 266 for the nonce, 12 more for the tag, and 16 more for the text.
    EXPECT_EQ(parts->nonceOffset, 266u);
    EXPECT_EQ(parts->tagOffset, 278u);
    EXPECT_EQ(parts->textOffset, 294u);
    EXPECT_EQ(blob.substr(parts->textOffset), "CCCCC");
}

TEST(SealedBlobFormat, EmptyTextIsExactly38PlusL) {
    // No ciphertext at all is still well formed: the text offset then equals the blob's size, the
    // smallest size the parser accepts for this L.
    const std::string blob = FormedBlob(256, 0);
    EXPECT_EQ(blob.size(), 294u);
    std::optional<SealedBlobParts> parts = ParseSealedBlob(blob);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->textOffset, blob.size());
}

TEST(SealedBlobFormat, RefusesMalformedBlobs) {
    const std::string good = FormedBlob(256, 4);
    std::string version2 = good;
    version2[6] = 2;
    std::string pastEnd = good;
    // Byte 8 is already 0 for L = 256, so this alone makes L 512. The parser then wants 550 bytes
    // and the blob has 298.
    pastEnd[9] = 0x02;  // L = 512, beyond the blob
    std::string otherTag = good;
    otherTag[0] = 'M';
    // The nine-byte case passes its length explicitly because it ends in a zero byte, which would
    // otherwise end the literal early. The 293-byte case is one below 38 + 256.
    const struct {
        const char* what;
        std::string blob;
    } cases[] = {
        {"empty", ""},
        {"tag only", "NVSEAL"},
        {"nine bytes", std::string("NVSEAL\x01\x02\x00", 9)},
        {"version 2", version2},
        {"length past the end", pastEnd},
        {"one byte short of 38+L", good.substr(0, 293)},
        {"another tag", otherTag},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ParseSealedBlob(c.blob).has_value()) << c.what;
    }
}

TEST(SealedBlobFormat, StorageByteIsNotJudged) {
    EXPECT_TRUE(ParseSealedBlob(FormedBlob(256, 1, 9)).has_value());
}

TEST(SealedBlobFormat, AdditionalDataIsHeaderThenContext) {
    // A four-byte wrapped key makes the header 14 bytes, so nonce, tag and ciphertext must not
    // show up in the result.
    const std::string blob = FormedBlob(4, 3);
    EXPECT_EQ(SealAdditionalData(blob, 4, "Ctx"), blob.substr(0, 14) + "Ctx");
    EXPECT_EQ(SealAdditionalData(blob, 4, ""), blob.substr(0, 14));
}

}  // namespace
}  // namespace nv
