/*
 * Checks two pure helpers on plain values, without opening a key store. The first chooses between
 * a hook's key name and the default by length alone. The second turns a Windows ECC public blob
 * into a subject public key info, and its inputs come from a builder whose body bytes count
 * upward, so a shifted or swapped coordinate shows in the result.
 */
#include "foundation/key_store.h"

#include <gtest/gtest.h>

#include <string>

namespace nv {
namespace {

TEST(KeyNames, HookIsUsedOnlyWithinItsBounds) {
    const struct {
        std::size_t length;
        std::size_t max;
        bool used;
    } cases[] = {
        {0, kDeviceKeyNameMaxChars, false},  {1, kDeviceKeyNameMaxChars, true},
        {127, kDeviceKeyNameMaxChars, true}, {128, kDeviceKeyNameMaxChars, false},
        {255, kSealKeyNameMaxChars, true},   {256, kSealKeyNameMaxChars, false},
    };
    for (const auto& c : cases) {
        const std::wstring hook(c.length, L'k');
        const std::wstring chosen = ChooseKeyName(hook, c.max, kDefaultDeviceKeyName);
        EXPECT_EQ(chosen, c.used ? hook : std::wstring(kDefaultDeviceKeyName))
            << c.length << " of at most " << c.max;
    }
}

// Builds 72 bytes: magic and length, each low byte first, then 64 body bytes of 1 to 64. The body
// ignores `length`, so a length of 48 changes the header only.
std::string EccPublicBlob(std::uint32_t magic, std::uint32_t length) {
    std::string blob;
    for (int i = 0; i < 4; ++i)
        blob.push_back(static_cast<char>(magic >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        blob.push_back(static_cast<char>(length >> (8 * i)));
    for (int i = 0; i < 64; ++i)
        blob.push_back(static_cast<char>(i + 1));
    return blob;
}

TEST(PublicKeyForm, P256BlobBecomesSubjectPublicKeyInfo) {
    std::optional<std::string> spki = P256SpkiFromPublicBlob(EccPublicBlob(0x31534345, 32));
    ASSERT_TRUE(spki.has_value());
    // 27 header bytes and the 64 bytes of X and Y make 91.
    ASSERT_EQ(spki->size(), 91u);
    EXPECT_EQ(spki->substr(0, 27), std::string(reinterpret_cast<const char*>(kP256SpkiHeader), 27));
    EXPECT_EQ(static_cast<unsigned char>((*spki)[27]), 1);   // X begins at blob byte 8
    EXPECT_EQ(static_cast<unsigned char>((*spki)[90]), 64);  // Y ends at blob byte 71
}

TEST(PublicKeyForm, RefusesOtherBlobs) {
    EXPECT_FALSE(P256SpkiFromPublicBlob(EccPublicBlob(0x31534345, 48)).has_value());  // P-384 size
    EXPECT_FALSE(P256SpkiFromPublicBlob(EccPublicBlob(0x314B4345, 32)).has_value());  // "ECK1"
    // The header is intact here; the blob is one byte short of 8 + 64.
    EXPECT_FALSE(P256SpkiFromPublicBlob(EccPublicBlob(0x31534345, 32).substr(0, 71)).has_value());
}

}  // namespace
}  // namespace nv
