/*
 * Checks sealing, the AES-GCM routine, key lookup and key naming by what callers can observe: blob
 * bytes, signatures, store labels and store counters. Tests that touch keys first create a
 * ScopedSoftwareKeyStores, then set failures or plant keys in its Tpm and Software stores, call
 * the code, and read back how many keys were made, deleted or kept. The setup has to come before
 * the call, because lookup goes through whichever stores are in force at that moment. A forwarding
 * store and a watch on freed memory extend this to the lifetime of the content key.
 */
#include "foundation/device_key.h"

#include <windows.h>

#include <bcrypt.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "foundation/encoding.h"
#include "foundation/sha256.h"
#include "testing/freed_blocks.h"
#include "testing/scoped_variable.h"
#include "testing/software_key_store.h"

namespace nv {
namespace {

using test::ScopedVariable;
using testing::ScopedSoftwareKeyStores;

constexpr char kSession[] = "Norvale.Installer.Session";

// A failed hash gives an empty string instead of an error, so a test that depends on the digest
// fails later, at its signature check.
std::string Digest(std::string_view text) {
    Sha256Hasher hasher;
    hasher.Update(text);
    return hasher.Finish().value_or("");
}

// Checks an r||s signature over a digest with a 91-byte P-256 public key.
bool VerifiesWith(const std::string& spki, const std::string& digest, const std::string& sig) {
    // 91 bytes are a 27-byte DER header followed by the 64 bytes of X and Y. Any other size,
    // including the empty string a failed decode leaves, counts as not verified, and it keeps
    // substr(27) below within range.
    if (spki.size() != 91)
        return false;
    // CNG wants its own header before the point: a four-byte magic for a P-256 public key, then
    // the coordinate length 32 as a little-endian 32-bit number. With X and Y the blob is 4 + 4 +
    // 64 = 72 bytes.
    std::string blob("ECS1", 4);
    // The explicit length 4 is needed because the text holds zero bytes; built from the bare
    // literal, the string would end after the first byte and shift the point by three.
    blob += std::string("\x20\0\0\0", 4);
    blob += spki.substr(27);
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) {
        return false;
    }
    bool ok = false;
    BCRYPT_KEY_HANDLE key = nullptr;
    if (BCRYPT_SUCCESS(BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key,
                                           reinterpret_cast<PUCHAR>(blob.data()),
                                           static_cast<ULONG>(blob.size()), 0))) {
        ok = BCRYPT_SUCCESS(BCryptVerifySignature(
            key, nullptr, reinterpret_cast<PUCHAR>(const_cast<char*>(digest.data())),
            static_cast<ULONG>(digest.size()), reinterpret_cast<PUCHAR>(const_cast<char*>(sig.data())),
            static_cast<ULONG>(sig.size()), 0));
        // The key goes before the provider it was imported through, and it is destroyed only on
        // the path where the import succeeded.
        BCryptDestroyKey(key);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return ok;
}

std::optional<std::string> DecodedKey(const std::string& base64) {
    return DecodeBase64ToString(base64);
}

// ---- Sealing and opening

TEST(SealedBlob, OpensUnderItsOwnContext) {
    ScopedSoftwareKeyStores stores;
    std::optional<SealedBlob> blob = Seal("refresh-token-42", kSession);
    ASSERT_TRUE(blob.has_value());
    EXPECT_EQ(blob->substr(0, 6), "NVSEAL");
    // Byte 6 is the format version and byte 7 the StorageByte of the store whose key wrapped the
    // content key.
    EXPECT_EQ((*blob)[6], 1);
    EXPECT_EQ((*blob)[7], 1);  // sealed with a key in the TPM store
    // The fixed part is 6 + 1 + 1 bytes of tag, version and storage, 2 of length, 256 of RSA-2048
    // wrapped key, 12 of nonce and 16 of GCM tag, 294 in all. GCM adds no padding, so 16 bytes of
    // text add exactly 16.
    EXPECT_EQ(blob->size(), 294u + 16);
    EXPECT_EQ(blob->find("refresh-token-42"), std::string::npos);
    EXPECT_EQ(Unseal(*blob, kSession), "refresh-token-42");
}

TEST(SealedBlob, EmptyPlaintextOpensToAnEmptyValue) {
    ScopedSoftwareKeyStores stores;
    std::optional<SealedBlob> blob = Seal("", kSession);
    ASSERT_TRUE(blob.has_value());
    EXPECT_EQ(blob->size(), 294u);
    std::optional<std::string> opened = Unseal(*blob, kSession);
    // An opened empty value and a failed opening differ only in has_value(), so callers must test
    // that and not emptiness.
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->empty());
}

TEST(SealedBlob, AnyChangedByteFailsToOpen) {
    ScopedSoftwareKeyStores stores;
    std::optional<SealedBlob> blob = Seal("abc", kSession);
    ASSERT_TRUE(blob.has_value());
    // Shows that the untouched blob opens, so each failure below comes from the changed byte and
    // not from a broken setup.
    ASSERT_EQ(Unseal(*blob, kSession), "abc");
    // Every byte: tag, version, storage byte, length, wrapped key, nonce, GCM tag, ciphertext.
    for (std::size_t at = 0; at < blob->size(); ++at) {
        std::string changed = *blob;
        // Flipping the lowest bit changes every byte whatever its value; the storage byte 1, for
        // instance, becomes 0, which is neither store's byte.
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        EXPECT_FALSE(Unseal(changed, kSession).has_value()) << "byte " << at;
    }
    // Length is checked both ways: one byte added at the end and one byte cut off must fail just
    // as a changed byte does.
    EXPECT_FALSE(Unseal(*blob + "x", kSession).has_value());
    EXPECT_FALSE(Unseal(blob->substr(0, blob->size() - 1), kSession).has_value());
}

TEST(SealedBlob, AnotherContextFailsToOpen) {
    ScopedSoftwareKeyStores stores;
    std::optional<SealedBlob> blob = Seal("{\"accessToken\":\"t\"}", "Norvale.AppSignIn.brenvik.desk");
    ASSERT_TRUE(blob.has_value());
    // The first two names differ from the sealing context by one character more and one less,
    // which catches a comparison that stops at a common prefix.
    for (const char* other : {"Norvale.AppSignIn.brenvik.deskx", "Norvale.AppSignIn.brenvik.des",
                              "Norvale.AppSignIn.other", "", kSession}) {
        EXPECT_FALSE(Unseal(*blob, other).has_value()) << other;
    }
    // The right context still works after the failed tries, so a failed opening has no lasting
    // effect on the key.
    EXPECT_TRUE(Unseal(*blob, "Norvale.AppSignIn.brenvik.desk").has_value());
}

TEST(SealedBlob, DoesNotOpenOnceTheKeyIsMadeAgain) {
    ScopedSoftwareKeyStores stores;
    std::optional<SealedBlob> blob = Seal("secret", kSession);
    ASSERT_TRUE(blob.has_value());
    std::optional<FoundKey> key = OpenOrMakeNamedKey(SealKeyName(), KeyAlgorithm::Rsa2048, false);
    ASSERT_TRUE(key.has_value());
    ASSERT_TRUE(key->key->Delete());
    // Without this second seal the opening below would fail merely because no key exists. With it,
    // a key of the right name is found but is a different RSA pair, so the old wrapped key cannot
    // be recovered.
    ASSERT_TRUE(Seal("other", kSession).has_value());  // makes a new encryption key
    EXPECT_FALSE(Unseal(*blob, kSession).has_value());
}

TEST(SealedBlob, OpeningNeverMakesAKey) {
    ScopedSoftwareKeyStores stores;
    std::string blob;
    {
        // The inner stores replace the outer ones only until the closing brace. The blob is then a
        // well-formed one whose key the outer stores have never held.
        ScopedSoftwareKeyStores elsewhere;  // another user's stores
        blob = Seal("secret", kSession).value_or("");
    }
    ASSERT_FALSE(blob.empty());
    EXPECT_FALSE(Unseal(blob, kSession).has_value());
    // At least one caller reached the TPM store, so the zero key count below means it was asked
    // and made nothing, not that the opening gave up earlier.
    EXPECT_GE(stores.Tpm().MostCallersAtOnce(), 1);  // this user's stores were asked
    EXPECT_EQ(stores.Tpm().KeyCount() + stores.Software().KeyCount(), 0u);
}

TEST(SealedBlob, SoftwareStoreWhenTheTpmCannotBeUsed) {
    ScopedSoftwareKeyStores stores;
    stores.Tpm().SetAvailable(false);
    std::optional<SealedBlob> blob = Seal("x", kSession);
    ASSERT_TRUE(blob.has_value());
    // 2 is the software store's StorageByte; the blob records it so that Unseal knows where to
    // look.
    EXPECT_EQ((*blob)[7], 2);
    EXPECT_TRUE(stores.Software().HasKey(SealKeyName()));
    EXPECT_EQ(Unseal(*blob, kSession), "x");
}

// A blob sealed in the software store while the TPM could not be used opens with that store's key,
// even when the TPM holds a key of the same name by now.
TEST(SealedBlob, OpensWithTheKeyOfTheStoreItNames) {
    ScopedSoftwareKeyStores stores;
    stores.Tpm().SetAvailable(false);
    std::optional<SealedBlob> blob = Seal("x", kSession);
    ASSERT_TRUE(blob.has_value());
    ASSERT_EQ((*blob)[7], 2);
    stores.Tpm().SetAvailable(true);
    // The planted key shares the name but is another pair. An opening that took the first store
    // holding the name would pick this one and fail to unwrap.
    ASSERT_TRUE(stores.Tpm().PlantKey(SealKeyName(), KeyAlgorithm::Rsa2048, 0));
    EXPECT_EQ(Unseal(*blob, kSession), "x");
}

TEST(SealedBlob, NoStoreNoSeal) {
    ScopedSoftwareKeyStores stores;
    stores.Tpm().SetAvailable(false);
    // The software store can still be asked but cannot create a key, so there is nothing to wrap
    // the content key with and Seal must report failure rather than return an unprotected blob.
    stores.Software().SetMakeFails(true);
    EXPECT_FALSE(Seal("x", kSession).has_value());
}

// Stands between the code and a store: every call into a key runs with the freed-block watch
// paused (the store stands for another process, whose memory is not ours to wipe), and the plain
// content key a seal wraps or an unseal unwraps becomes a needle of the watch.
class ContentKeyWatchingStore final : public KeyStore {
public:
    explicit ContentKeyWatchingStore(KeyStore& inner) : inner_(inner) {}
    // Borrowed and null outside a watched phase. It must be reset before the watch it points to
    // leaves its scope.
    test::FreedBlockWatch* watch = nullptr;
    // Counts over the whole life of the store: one for the seal, and two once the unseal has
    // followed.
    int contentKeysSeen = 0;

    std::string Label() const override { return inner_.Label(); }
    std::uint8_t StorageByte() const override { return inner_.StorageByte(); }
    std::wstring ProviderName() const override { return inner_.ProviderName(); }
    KeyAnswer OpenKey(std::wstring_view name) override { return Watched(inner_.OpenKey(name)); }
    KeyAnswer MakeKey(std::wstring_view name, KeyAlgorithm algorithm) override {
        return Watched(inner_.MakeKey(name, algorithm));
    }

private:
    class Key final : public StoredKey {
    public:
        Key(ContentKeyWatchingStore& store, std::unique_ptr<StoredKey> inner)
            : store_(store), inner_(std::move(inner)) {}
        // These four calls pass straight through. Only the two RSA calls below carry the content
        // key, so only they pause the watch and report what they saw.
        std::optional<std::uint32_t> ExportPolicy() override { return inner_->ExportPolicy(); }
        bool Delete() override { return inner_->Delete(); }
        std::optional<std::string> PublicBlob() override { return inner_->PublicBlob(); }
        std::optional<std::string> SignDigest(std::string_view digest) override {
            return inner_->SignDigest(digest);
        }
        std::optional<std::string> EncryptOaepSha256(std::string_view plain) override {
            test::FreedBlockWatch::Paused paused;
            // The needle is registered while the caller still holds its plain copy, so a later
            // free of that copy without wiping is caught.
            store_.Saw(plain);
            return inner_->EncryptOaepSha256(plain);
        }
        std::optional<std::string> DecryptOaepSha256(std::string_view wrapped) override {
            test::FreedBlockWatch::Paused paused;
            // The key is reported before it is handed back, so the watch already knows it when the
            // caller releases its own copy. A failed unwrap has no plain key to report and is
            // passed on unchanged.
            std::optional<std::string> plain = inner_->DecryptOaepSha256(wrapped);
            if (plain)
                store_.Saw(*plain);
            return plain;
        }

    private:
        // A wrapped key reports back through this reference, so it must not outlive the store that
        // handed it out.
        ContentKeyWatchingStore& store_;
        std::unique_ptr<StoredKey> inner_;
    };

    KeyAnswer Watched(KeyAnswer answer) {
        // Only an answer that holds a key is wrapped; any other keeps its contents, so lookup sees
        // the same outcome as it would from the inner store.
        if (answer.key)
            answer.key = std::make_unique<Key>(*this, std::move(answer.key));
        return answer;
    }
    void Saw(std::string_view contentKey) {
        ++contentKeysSeen;
        if (watch)
            watch->AddNeedle(contentKey);
    }

    // Borrowed: the store passed to the constructor has to live longer than this wrapper.
    KeyStore& inner_;
};

// The content key is a secret of its own: whoever finds it in freed memory opens the blob.
TEST(SealedBlob, TheContentKeyIsWipedBeforeItsMemoryIsFreed) {
    ScopedSoftwareKeyStores stores;
    ContentKeyWatchingStore store(stores.Tpm());
    // Only the watching store is offered, so both the seal and the unseal must go through it.
    SetKeyStoresForTests(KeyStoreList{&store});
    std::optional<SealedBlob> blob;
    {
        test::FreedBlockWatch watch;
        store.watch = &watch;
        blob = Seal("refresh-token-42", kSession);
        // Detached before the counts are read and before the watch is destroyed, so no later call
        // can add a needle to it.
        store.watch = nullptr;
        EXPECT_EQ(store.contentKeysSeen, 1);
        EXPECT_EQ(watch.BlocksHoldingANeedle(), 0) << "sealing left the content key in freed memory";
    }
    ASSERT_TRUE(blob.has_value());
    {
        // The unseal gets a watch of its own, so blocks freed during the seal cannot be counted
        // against it.
        test::FreedBlockWatch watch;
        store.watch = &watch;
        EXPECT_EQ(Unseal(*blob, kSession), "refresh-token-42");
        store.watch = nullptr;
        EXPECT_EQ(store.contentKeysSeen, 2);
        EXPECT_EQ(watch.BlocksHoldingANeedle(), 0) << "opening left the content key in freed memory";
    }
    // The list is pointed back at the scoped stores because the local wrapper is destroyed before
    // them, being declared later.
    SetKeyStoresForTests(KeyStoreList{&stores.Tpm(), &stores.Software()});
}

// ---- AES-256-GCM

TEST(AesGcmCipher, KnownAnswersOfTheStandardVectors) {
    // All-zero key and nonce: empty text, and one zero block.
    const std::uint8_t key[32] = {};
    const std::uint8_t nonce[12] = {};
    std::uint8_t tag[16];
    // C++ has no arrays of length zero, so one unused byte supplies a valid pointer while the
    // length 0 says there is no text.
    std::uint8_t none[1] = {};
    ASSERT_TRUE(AesGcm(true, key, nonce, tag, "", none, 0));
    EXPECT_EQ(EncodeHex(tag, 16), "530f8afbc74536b9a963b4f1c4cb738b");
    std::uint8_t block[16] = {};
    ASSERT_TRUE(AesGcm(true, key, nonce, tag, "", block, 16));
    EXPECT_EQ(EncodeHex(block, 16), "cea7403d4d606b6e074ec5d3baf39d18");
    EXPECT_EQ(EncodeHex(tag, 16), "d0d1c8a799996bf0265b98b5d48ab919");
    // The same buffer goes in as ciphertext and comes out as plain text, and the tag is now an
    // input to be checked rather than an output.
    ASSERT_TRUE(AesGcm(false, key, nonce, tag, "", block, 16));
    EXPECT_EQ(EncodeHex(block, 16), std::string(32, '0'));
}

TEST(AesGcmCipher, WrongTagOrDataLeavesTheDataAsItWas) {
    const std::uint8_t key[32] = {7};
    const std::uint8_t nonce[12] = {9};
    std::uint8_t tag[16];
    std::uint8_t data[5] = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_TRUE(AesGcm(true, key, nonce, tag, "aad", data, 5));
    // Encryption worked in place, so data now holds ciphertext. This copy is what the buffer must
    // still equal after a refused decryption.
    std::uint8_t cipher[5];
    std::copy(data, data + 5, cipher);
    // The associated data differs in its last letter only; it is not encrypted, but the tag covers
    // it.
    EXPECT_FALSE(AesGcm(false, key, nonce, tag, "aae", data, 5));
    EXPECT_TRUE(std::equal(data, data + 5, cipher));
    tag[0] ^= 1;
    EXPECT_FALSE(AesGcm(false, key, nonce, tag, "aad", data, 5));
    // A second XOR with 1 restores the tag, and the decryption that follows works only if the
    // refused tries left data intact.
    tag[0] ^= 1;
    ASSERT_TRUE(AesGcm(false, key, nonce, tag, "aad", data, 5));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 5), "hello");
}

// ---- Finding and making keys

TEST(DeviceKeys, MadeInTheTpmFirstAndFoundAgain) {
    ScopedSoftwareKeyStores stores;
    DeviceKey key(DeviceKeyName());
    std::optional<std::string> first = key.PublicKeyBase64();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(key.storage, "tpm");
    // Base64 turns 91 bytes into 31 groups of four, 124 characters. The last group carries a
    // single byte, hence the two padding signs at position 122.
    EXPECT_EQ(first->size(), 124u);
    EXPECT_EQ(first->substr(122), "==");
    std::optional<std::string> der = DecodedKey(*first);
    ASSERT_TRUE(der.has_value());
    EXPECT_EQ(der->substr(0, 27), std::string(reinterpret_cast<const char*>(kP256SpkiHeader), 27));

    // A new object with the same name must find the stored key: the text is equal and the made
    // count stays at 1.
    EXPECT_EQ(DeviceKey(DeviceKeyName()).PublicKeyBase64(), first);
    EXPECT_EQ(stores.Tpm().MadeCount(), 1);
    EXPECT_EQ(stores.Software().KeyCount(), 0u);
}

TEST(DeviceKeys, SignatureVerifiesWithThePublicKey) {
    ScopedSoftwareKeyStores stores;
    DeviceKey key(DeviceKeyName());
    EXPECT_FALSE(key.SignDigest(Digest("m")).has_value());  // signing never makes the key
    std::optional<std::string> publicKey = key.PublicKeyBase64();
    ASSERT_TRUE(publicKey.has_value());
    const std::string digest = Digest("nv proof message");
    std::optional<std::string> signature = key.SignDigest(digest);
    ASSERT_TRUE(signature.has_value());
    // r and s take 32 bytes each at fixed width, which is the raw form that VerifiesWith passes to
    // CNG.
    ASSERT_EQ(signature->size(), 64u);
    const std::string der = DecodedKey(*publicKey).value_or("");
    EXPECT_TRUE(VerifiesWith(der, digest, *signature));
    // The counterpart of the check above: a verifier that accepted everything would fail here.
    EXPECT_FALSE(VerifiesWith(der, Digest("another message"), *signature));
}

TEST(DeviceKeys, OpenOrMakeHandsOverHandlesAndLabel) {
    ScopedSoftwareKeyStores stores;
    stores.Tpm().SetAvailable(false);
    DeviceKey key(L"Norvale.App.brenvik.desk");
    KeyHandles handles;
    std::string label;
    // With make false a missing key is an ordinary "no", and the handles must stay closed.
    EXPECT_FALSE(key.OpenOrMake(false, handles, label));
    EXPECT_FALSE(handles.IsOpen());
    ASSERT_TRUE(key.OpenOrMake(true, handles, label));
    EXPECT_EQ(label, "software");
    EXPECT_TRUE(handles.IsOpen());
    handles.Close();
    EXPECT_FALSE(handles.IsOpen());
    EXPECT_EQ(handles.key, 0u);
    EXPECT_EQ(handles.provider, 0u);
}

// Policy0 is planted with export policy 0 and is usable; ExportAllowed is planted with policy 1
// and must be deleted or passed over unless the policy cannot be read.
enum class Plant { None, Policy0, ExportAllowed };

struct StoreCase {
    const char* what;
    Plant tpmKey;
    Plant softwareKey;
    bool make;
    // Sets the failures of one row, and runs after planting so that they affect the lookup and not
    // the setup.
    std::function<void(ScopedSoftwareKeyStores&)> tell;
    const char* expectedLabel;  // nullptr: no key
    int tpmMade;
    int softwareMade;
    int deleted;
    bool exportableMayStay = false;  // a store could not delete it, or could not tell
};

TEST(DeviceKeys, WhichStoreGivesTheKey) {
    auto nothing = [](ScopedSoftwareKeyStores&) {};
    // Take the row with an exportable software key and make set: the key is deleted (1), a new one
    // is made in the TPM (1), none in software (0), and the label is "tpm". Planted keys do not
    // count as made.
    const StoreCase cases[] = {
        {"nothing, no make", Plant::None, Plant::None, false, nothing, nullptr, 0, 0, 0},
        {"nothing, make", Plant::None, Plant::None, true, nothing, "tpm", 1, 0, 0},
        {"software key is used as is", Plant::None, Plant::Policy0, true, nothing, "software", 0, 0, 0},
        {"exportable software key replaced in the TPM", Plant::None, Plant::ExportAllowed, true, nothing,
         "tpm", 1, 0, 1},
        {"exportable TPM key deleted, none made", Plant::ExportAllowed, Plant::None, false, nothing, nullptr,
         0, 0, 1},
        {"exportable TPM key, software key used", Plant::ExportAllowed, Plant::Policy0, false, nothing,
         "software", 0, 0, 1},
        {"unreadable policy is accepted", Plant::ExportAllowed, Plant::None, false,
         [](ScopedSoftwareKeyStores& s) { s.Tpm().SetExportPolicyUnreadable(true); }, "tpm", 0, 0, 0, true},
        {"TPM cannot make", Plant::None, Plant::None, true,
         [](ScopedSoftwareKeyStores& s) { s.Tpm().SetMakeFails(true); }, "software", 0, 1, 0},
        {"TPM cannot say whether it holds the key (busy): none made anywhere", Plant::None, Plant::None, true,
         [](ScopedSoftwareKeyStores& s) {
             // A failed open is not the same as "no such key". Going on to the software store
             // could create a second key of the name, so the row expects no key and nothing made
             // in either store.
             s.Tpm().SetOpenFails(true);
             s.Tpm().SetMakeFails(true);
         },
         nullptr, 0, 0, 0},
        {"TPM cannot finalize", Plant::None, Plant::None, true,
         [](ScopedSoftwareKeyStores& s) { s.Tpm().SetFinalizeFails(true); }, "software", 0, 1, 0},
        {"undeletable exportable TPM key: TPM passed over", Plant::ExportAllowed, Plant::None, true,
         [](ScopedSoftwareKeyStores& s) { s.Tpm().SetDeleteFails(true); }, "software", 0, 1, 0, true},
        {"no store at all", Plant::None, Plant::None, true,
         [](ScopedSoftwareKeyStores& s) {
             s.Tpm().SetAvailable(false);
             s.Software().SetAvailable(false);
         },
         nullptr, 0, 0, 0},
    };
    const std::wstring name = L"Norvale Device Key";
    for (const StoreCase& c : cases) {
        // Fresh stores for each row keep the counters and planted keys of one row out of the next.
        ScopedSoftwareKeyStores stores;
        if (c.tpmKey != Plant::None) {
            stores.Tpm().PlantKey(name, KeyAlgorithm::EcdsaP256, c.tpmKey == Plant::Policy0 ? 0 : 1);
        }
        if (c.softwareKey != Plant::None) {
            stores.Software().PlantKey(name, KeyAlgorithm::EcdsaP256,
                                       c.softwareKey == Plant::Policy0 ? 0 : 1);
        }
        c.tell(stores);
        KeyHandles handles;
        std::string label;
        const bool found = DeviceKey(name).OpenOrMake(c.make, handles, label);
        EXPECT_EQ(found, c.expectedLabel != nullptr) << c.what;
        if (found && c.expectedLabel) {
            EXPECT_EQ(label, c.expectedLabel) << c.what;
        }
        EXPECT_EQ(stores.Tpm().MadeCount(), c.tpmMade) << c.what;
        EXPECT_EQ(stores.Software().MadeCount(), c.softwareMade) << c.what;
        // Deletions are summed over both stores, so a row states how many keys went, not where.
        EXPECT_EQ(stores.Tpm().DeletedCount() + stores.Software().DeletedCount(), c.deleted) << c.what;
        // A key with export allowed is never left in a store that could delete it.
        for (auto* store : {&stores.Tpm(), &stores.Software()}) {
            if (store->HasKey(name) && !c.exportableMayStay) {
                EXPECT_EQ(store->ExportPolicyOf(name), 0u) << c.what << " in " << store->Label();
            }
        }
    }
}

TEST(DeviceKeys, NameTakenWhileMakingReopensThatKey) {
    ScopedSoftwareKeyStores stores;
    stores.Tpm().TakeNameOnNextMake();  // another process makes the key just before us
    DeviceKey key(DeviceKeyName());
    KeyHandles handles;
    std::string label;
    ASSERT_TRUE(key.OpenOrMake(true, handles, label));
    EXPECT_EQ(label, "tpm");
    EXPECT_EQ(stores.Tpm().KeyCount(), 1u);
    EXPECT_EQ(stores.Tpm().DeletedCount(), 0);
    EXPECT_EQ(stores.Software().KeyCount(), 0u);  // no second key of the name
    // The handles are that other process's key.
    std::optional<std::string> signature = handles.held->SignDigest(Digest("x"));
    ASSERT_TRUE(signature.has_value());
    EXPECT_TRUE(
        VerifiesWith(DecodedKey(DeviceKey(DeviceKeyName()).PublicKeyBase64().value_or("")).value_or(""),
                     Digest("x"), *signature));
}

TEST(DeviceKeys, FirstCallersAtOnceShareOneKey) {
    ScopedSoftwareKeyStores stores;
    constexpr int kCallers = 8;
    // Sized before any thread starts, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<std::optional<std::string>> keys(kCallers);
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int i = 0; i < kCallers; ++i) {
        threads.emplace_back([&, i] {
            // Threads wait here until all are started, which makes their first lookups overlap as
            // far as possible.
            while (!go)
                std::this_thread::yield();
            keys[i] = DeviceKey(DeviceKeyName()).PublicKeyBase64();
        });
    }
    go = true;
    for (auto& t : threads)
        t.join();
    std::set<std::string> distinct;
    for (const auto& k : keys) {
        // An ASSERT leaves the test at once, so it comes after the joins; destroying a thread that
        // is still joinable would end the process.
        ASSERT_TRUE(k.has_value());
        distinct.insert(*k);
    }
    EXPECT_EQ(distinct.size(), 1u);
    EXPECT_EQ(stores.Tpm().KeyCount(), 1u);
    EXPECT_EQ(stores.Software().KeyCount(), 0u);
    EXPECT_EQ(stores.Tpm().DeletedCount(), 0);
    // One caller at a time looked for and made the key.
    EXPECT_EQ(stores.Tpm().MostCallersAtOnce(), 1);
    EXPECT_EQ(stores.Software().MostCallersAtOnce(), 1);
}

TEST(DeviceKeys, SystemStoresAreTriedTpmFirst) {
    // Uses the real store list without opening a key, so it only pins down order, names and
    // storage bytes. Sealed blobs carry those bytes, so changing them would leave existing blobs
    // unopenable.
    const KeyStoreList stores = SystemKeyStores();
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[0]->ProviderName(), L"Microsoft Platform Crypto Provider");
    EXPECT_EQ(stores[0]->Label(), "tpm");
    EXPECT_EQ(stores[0]->StorageByte(), 1);
    EXPECT_EQ(stores[1]->ProviderName(), L"Microsoft Software Key Storage Provider");
    EXPECT_EQ(stores[1]->Label(), "software");
    EXPECT_EQ(stores[1]->StorageByte(), 2);
}

// ---- Key names

TEST(DeviceKeys, KeyNameHooksWithinBounds) {
    {
        // 128 characters are one too many, so the default name is used; the block below shows that
        // 127 are accepted. The sealing key name has its own limit, 255 accepted and 256 refused.
        ScopedVariable hook(L"NV_INSTALLER_DEVICE_KEY", std::wstring(128, L'd'));
        EXPECT_EQ(DeviceKeyName(), L"Norvale Device Key");
    }
    {
        ScopedVariable hook(L"NV_INSTALLER_DEVICE_KEY", std::wstring(127, L'd'));
        EXPECT_EQ(DeviceKeyName(), std::wstring(127, L'd'));
    }
    {
        ScopedVariable hook(L"NV_DEVICE_SEAL_KEY", std::wstring(256, L's'));
        EXPECT_EQ(SealKeyName(), L"Norvale Device Encryption Key");
    }
    {
        ScopedVariable hook(L"NV_DEVICE_SEAL_KEY", std::wstring(255, L's'));
        EXPECT_EQ(SealKeyName(), std::wstring(255, L's'));
    }
}

TEST(DeviceKeys, SealingUsesTheHookedKeyName) {
    ScopedSoftwareKeyStores stores;
    ScopedVariable hook(L"NV_DEVICE_SEAL_KEY", L"Test Seal Key 7");
    ASSERT_TRUE(Seal("x", kSession).has_value());
    // Checking both names shows that the hooked name replaces the default instead of being used
    // next to it.
    EXPECT_TRUE(stores.Tpm().HasKey(L"Test Seal Key 7"));
    EXPECT_FALSE(stores.Tpm().HasKey(L"Norvale Device Encryption Key"));
}

}  // namespace
}  // namespace nv
