#include "testing/software_key_store.h"

#include <gtest/gtest.h>

#include "foundation/encoding.h"
#include "foundation/sha256.h"
#include "testing/software_key_store_rsa.h"

namespace nv::testing {
namespace {

std::string Hex(std::string_view hex) {
    std::optional<std::vector<std::uint8_t>> bytes = DecodeHex(hex);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::optional<std::string> Sha256(std::string_view bytes) {
    Sha256Hasher hasher;
    if (!hasher.Update(bytes))
        return std::nullopt;
    return hasher.Finish();
}

// A ciphertext made by a standard tool with RSA-OAEP, SHA-256 for the hash and
// MGF1, empty label, under fixture key 0: the store opens what a real RSA-OAEP
// implementation seals, so its blobs are the system stores' format.
TEST(SoftwareRsa, OpensStandardOaepSha256) {
    const std::string wrapped =
        Hex("ba0b371d1a6fbe3b68e2eb01f2efc9cd06975a332fd8f510d5f294b5b9ce1c91"
            "0c112aed31a01969e00ac176f384ba10900e2d3297a5b3309a05999df114df8c"
            "fdbcd311a2553be7b30bb624180cddf92b25934f382c326c4e72667c6d3466c3"
            "d410ff90722c2b0d70fab035321ed4c3101dd89f205ebadac895fc5842a68b00"
            "7fca02fe81cfcde484374f29e790e54bd4c0610b8795cf9cadec41edb7512cc5"
            "862f298d02342526aea690a7b4445453eb6a79745e6d464c31548356f7f1eebb"
            "8d6645aa27f703a55d04ce59d414c6acf9ed4e5e2b27a0ac542b9ebf53b0df20"
            "735660d4d092fcda5e0c32efc9837610a2c7e311942c86346a8292134736b932");
    const FixtureRsaKey& key = FixtureRsaKeyAt(0);
    std::optional<std::string> encoded = RsaModPow(wrapped, key.privateExponent, key.modulus);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(OaepDecode(*encoded, Sha256), "0123456789abcdef0123456789ABCDEF");
    // Any changed bit of the encoding is refused.
    std::string changed = *encoded;
    changed[100] ^= 0x40;
    EXPECT_FALSE(OaepDecode(changed, Sha256).has_value());
}

TEST(SoftwareRsa, WrapsAndUnwrapsThroughTheStore) {
    SoftwareKeyStore store("software", 2, L"Microsoft Software Key Storage Provider");
    KeyAnswer made = store.MakeKey(L"Seal", KeyAlgorithm::Rsa2048);
    ASSERT_EQ(made.status, KeyStatus::Opened);
    const std::string contentKey(32, '\x5a');
    std::optional<std::string> wrapped = made.key->EncryptOaepSha256(contentKey);
    ASSERT_TRUE(wrapped.has_value());
    EXPECT_EQ(wrapped->size(), 256u);
    EXPECT_NE(made.key->EncryptOaepSha256(contentKey), wrapped);  // a fresh seed each time
    EXPECT_EQ(made.key->DecryptOaepSha256(*wrapped), contentKey);
    // The public blob is "RSA1", 2048 bits, exponent 65537.
    std::optional<std::string> blob = made.key->PublicBlob();
    ASSERT_TRUE(blob.has_value());
    EXPECT_EQ(blob->substr(0, 8), std::string("RSA1\x00\x08\x00\x00", 8));
    EXPECT_EQ(blob->size(), 24u + 3 + 256);
}

TEST(SoftwareKeyStoreDouble, DeletedKeyIsGoneForEveryHandle) {
    SoftwareKeyStore store("tpm", 1, L"Microsoft Platform Crypto Provider");
    KeyAnswer made = store.MakeKey(L"K", KeyAlgorithm::EcdsaP256);
    ASSERT_EQ(made.status, KeyStatus::Opened);
    KeyAnswer other = store.OpenKey(L"k");  // names are compared without case
    ASSERT_EQ(other.status, KeyStatus::Opened);
    EXPECT_EQ(store.MakeKey(L"K", KeyAlgorithm::EcdsaP256).status, KeyStatus::Exists);
    ASSERT_TRUE(made.key->Delete());
    EXPECT_FALSE(other.key->SignDigest(std::string(32, 'd')).has_value());
    EXPECT_EQ(store.OpenKey(L"K").status, KeyStatus::Missing);
}

TEST(SoftwareKeyStoreDouble, InnerScopeGivesBackTheOuterStores) {
    {
        ScopedSoftwareKeyStores outer;
        {
            ScopedSoftwareKeyStores inner;
            EXPECT_EQ(ActiveKeyStores(), (KeyStoreList{&inner.Tpm(), &inner.Software()}));
        }
        EXPECT_EQ(ActiveKeyStores(), (KeyStoreList{&outer.Tpm(), &outer.Software()}));
    }
    EXPECT_EQ(ActiveKeyStores(), SystemKeyStores());
}

// A store saved and loaded into another holds the same keys: what one signed or sealed, the other
// verifies or opens, as a program's next run does with the system's stores.
TEST(SoftwareKeyStoreFile, KeysSurviveASaveAndALoad) {
    SoftwareKeyStore first("tpm", 1, L"Microsoft Platform Crypto Provider");
    KeyAnswer signer = first.MakeKey(L"Device Key", KeyAlgorithm::EcdsaP256);
    KeyAnswer sealer = first.MakeKey(L"Seal Key", KeyAlgorithm::Rsa2048);
    ASSERT_EQ(signer.status, KeyStatus::Opened);
    ASSERT_EQ(sealer.status, KeyStatus::Opened);
    const std::optional<std::string> wrapped = sealer.key->EncryptOaepSha256("kept secret");
    ASSERT_TRUE(wrapped);

    SoftwareKeyStore second("tpm", 1, L"Microsoft Platform Crypto Provider");
    ASSERT_TRUE(second.LoadKeys(first.SaveKeys()));
    EXPECT_EQ(second.KeyCount(), 2u);
    KeyAnswer signerAgain = second.OpenKey(L"DEVICE KEY");
    KeyAnswer sealerAgain = second.OpenKey(L"Seal Key");
    ASSERT_EQ(signerAgain.status, KeyStatus::Opened);
    ASSERT_EQ(sealerAgain.status, KeyStatus::Opened);
    EXPECT_EQ(signerAgain.key->PublicBlob(), signer.key->PublicBlob());
    EXPECT_EQ(sealerAgain.key->DecryptOaepSha256(*wrapped), "kept secret");

    // Text that is no saved store changes nothing.
    EXPECT_FALSE(second.LoadKeys("not a store\n"));
    EXPECT_EQ(second.KeyCount(), 2u);
}

}  // namespace
}  // namespace nv::testing
