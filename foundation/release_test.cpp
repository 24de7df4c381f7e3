/*
 * Checks the parts of the release check that need no signing: the signed text, the signature
 * decoder, the key form, the built-in key list and the refusal sentences. The tests start from one
 * good value and spoil it in one place at a time, so that a refusal points to a single rule. The
 * key tests read the build's real key table and need its first entry to be usable.
 */
#include "foundation/release.h"

#include <gtest/gtest.h>

#include <string>

#include "config/build_config.h"
#include "foundation/encoding.h"

namespace nv {
namespace {

std::string SixtyFourBytes() {
    std::string bytes;
    // Gives 1, 8, 15 and so on, cut to 8 bits: 64 different values, with some above 127 to
    // exercise negative chars.
    for (int i = 0; i < 64; ++i)
        bytes.push_back(static_cast<char>(i * 7 + 1));
    return bytes;
}

TEST(ReleaseSignedText, IsTheFieldsOnLinesAfterTheTag) {
    EXPECT_EQ(ReleaseSignedText("brenvik.core", "2.1.0", "win-x64", "ab12"),
              "nv-release-v1\nbrenvik.core\n2.1.0\nwin-x64\nab12\n");
    // Fields are used byte for byte: no trimming, no case change.
    EXPECT_EQ(ReleaseSignedText(" A", "", "x\r", ""), "nv-release-v1\n A\n\nx\r\n\n");
}

TEST(DecodeReleaseSignature, AcceptsOnlyThePaddedStandardForm) {
    const std::string bytes = SixtyFourBytes();
    const std::string good = EncodeBase64(bytes);
    // The cases below change fixed positions, so the length and the padding are made sure of
    // first.
    ASSERT_EQ(good.size(), 88u);
    ASSERT_EQ(good.substr(86), "==");
    EXPECT_EQ(DecodeReleaseSignature(good), bytes);

    std::string nonZeroTail = good;
    // Position 85 carries 2 bits of the 64th byte and 4 spare bits that must be 0.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Keeps the two data bits and sets a spare one. The last byte is 442 - 256 = 186, so position
    // 85 is 'g' (32) and becomes 'h' (33): a lax decoder would give the same 64 bytes for both
    // texts.
    nonZeroTail[85] = alphabet[(alphabet.find(good[85]) & 0x30) | 0x01];
    std::string urlSafe = good;
    urlSafe[10] = '-';
    std::string spaced = good;
    spaced[40] = ' ';
    std::string innerPad = good;
    innerPad[20] = '=';
    // Wrong lengths, wrong padding, non-zero spare bits and foreign characters; the 63-byte
    // signature encodes to 84 characters and already fails on length.
    const std::string refused[] = {
        "",
        good.substr(0, 87),
        good + "=",
        good.substr(0, 87) + "A",
        good.substr(0, 86) + "A=",
        EncodeBase64(bytes.substr(0, 63)),
        nonZeroTail,
        urlSafe,
        spaced,
        innerPad,
        std::string(88, '='),
    };
    for (const std::string& text : refused) {
        EXPECT_FALSE(DecodeReleaseSignature(text).has_value()) << text;
    }
}

TEST(IsUsableReleaseKey, WantsTheP256HeaderAndLength) {
    // at() throws on an empty table, which fails the test instead of reading a missing key.
    const std::string key = LoadBuiltInReleaseKeys().at(0);
    EXPECT_TRUE(IsUsableReleaseKey(key));
    EXPECT_FALSE(IsUsableReleaseKey(key.substr(0, 90)));
    // One byte too many, 92, is refused just as 90 is.
    EXPECT_FALSE(IsUsableReleaseKey(key + '\0'));
    std::string otherCurve = key;
    otherCurve[22] = 0x08;  // last byte of the curve's object id
    EXPECT_FALSE(IsUsableReleaseKey(otherCurve));
    std::string compressed = key;
    // Byte 26 is the last of the header and marks the point's form; 0x02 announces a compressed
    // point, which has no Y.
    compressed[26] = 0x02;
    EXPECT_FALSE(IsUsableReleaseKey(compressed));
}

TEST(BuiltInReleaseKeys, AreTheTablesUsableKeysMadeOnce) {
    const ReleaseKeyList loaded = LoadBuiltInReleaseKeys();
    // The sizes agree only when no table entry was skipped as empty.
    ASSERT_EQ(loaded.size(), BuildReleaseKeyTable().size());
    ASSERT_EQ(loaded.size(), 2u);
    for (const std::string& key : loaded)
        EXPECT_TRUE(IsUsableReleaseKey(key));
    EXPECT_NE(loaded[0], loaded[1]);
    // The same address twice shows that the list is made once and not copied for each call.
    EXPECT_EQ(&BuiltInReleaseKeys(), &BuiltInReleaseKeys());
    EXPECT_EQ(BuiltInReleaseKeys(), loaded);
}

TEST(ReleaseRefusalTexts, NameTheReleaseWhenItHasAName) {
    // Filled in member order: code, name, version, platform, then an empty sha256 and signature,
    // which the texts do not use.
    ReleaseRecord named{"brenvik.core", "Brenvik Core", "2.1", "win-x64", "", ""};
    ReleaseRecord unnamed = named;
    unnamed.name.clear();
    EXPECT_EQ(NotSignedText(named),
              "Brenvik Core 2.1 is not signed by Norvale, so it was refused. Nothing was changed.");
    EXPECT_EQ(NotSignedText(unnamed),
              "The download is not signed by Norvale, so it was refused. Nothing was changed.");
    EXPECT_EQ(NotMakersSignatureText(named),
              "The signature of Brenvik Core 2.1 is not Norvale's, so it was refused. "
              "Nothing was changed.");
    EXPECT_EQ(NotMakersSignatureText(unnamed),
              "The download's signature is not Norvale's, so it was refused. Nothing was changed.");
    EXPECT_EQ(NoReleaseKeyText(),
              "This installer knows no Norvale release key, so it installs nothing it downloads. "
              "Nothing was changed. Please download the installer again from " +
                  std::string(BuildMakerWebSite()) + ".");
}

}  // namespace
}  // namespace nv
