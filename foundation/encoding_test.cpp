/*
 * Checks both encodings against fixed texts, in each direction, and checks that decoding refuses
 * near misses. The Base64 table is used both ways, so a row proves the encoder's text and the
 * decoder's bytes at once. Refused texts are chosen to fail for different reasons: length,
 * alphabet, padding or leftover bits.
 */
#include "foundation/encoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nv {
namespace {

TEST(Base64, EncodesWithPadding) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // The lengths 0 to 6 pass through each possible remainder of three. FB FF BF splits into 62,
    // 63, 62, 63 and so reaches the last two digits of the alphabet. Rows with raw bytes give
    // their length, since a zero byte would otherwise end the literal.
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\xBF", 3), "+/+/"},
        {std::string("\0\0", 2), "AAA="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeBase64(c.bytes), c.text);
        const auto decoded = DecodeBase64ToString(c.text);
        // Stops the test here, because reading an optional without a value is undefined.
        ASSERT_TRUE(decoded.has_value()) << c.text;
        EXPECT_EQ(*decoded, c.bytes) << c.text;
    }
    // A long input has no line breaks.
    EXPECT_EQ(EncodeBase64(std::string(300, 'x')).find('\n'), std::string::npos);
    const std::vector<std::uint8_t> key(32, 0xAB);
    // 32 bytes are eleven started groups of three, so 44 characters.
    EXPECT_EQ(EncodeBase64(key).size(), 44u);
    EXPECT_EQ(EncodeBase64(key.data(), key.size()), EncodeBase64(key));
}

TEST(Base64, DecodingRefusesAnythingButTheCanonicalForm) {
    const std::string refused[] = {
        "Zg",      // no padding
        "Zg=",     // short padding
        "Zm9v\n",  // line break
        " Zm9v",   // blank
        "Zm 9v",
        "Zm9v-_==",  // URL-safe alphabet
        "Z===",      // too much padding
        "====",
        "Zg==Zg==",  // padding inside
        "Zh==",      // leftover bits not zero
        "Zm9=",     "Zm9v\xC3\xA9==",
    };
    for (const std::string& text : refused)
        EXPECT_FALSE(DecodeBase64(text).has_value()) << text;
    // Empty text is a success without bytes, unlike the refusals above, which have no value at
    // all.
    const auto empty = DecodeBase64("");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
    // 0x00 and 0x0F would lose digits if leading zeros were dropped.
    const std::vector<std::uint8_t> bytes = {0x00, 0x0F, 0xA5, 0xFF};
    EXPECT_EQ(EncodeHex(bytes), "000fa5ff");
    EXPECT_EQ(EncodeHex(std::string("\x01\xAB", 2)), "01ab");
    EXPECT_EQ(EncodeHex(bytes.data(), 0), "");
    EXPECT_EQ(DecodeHex("000fa5ff"), bytes);
    EXPECT_EQ(DecodeHex("000FA5FF"), bytes);
    const auto empty = DecodeHex("");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    // "0x00" has an even length and fails at the "x"; the texts with a blank are refused as well,
    // since nothing is trimmed.
    for (const char* text : {"0", "abc", "0g", "0x00", " 00", "00 "}) {
        EXPECT_FALSE(DecodeHex(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace nv
