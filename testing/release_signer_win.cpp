/*
 * Builds P-256 key pairs and signs release texts with them through BCrypt. Built-in and fresh keys
 * both pass through FromPrivateParts, so they have the same two forms. Signing runs from
 * SignedInstallerEntry through SignedProduct and SignRelease to SignReleaseText, where the text
 * becomes a SHA-256 digest, then a raw signature, then Base64. Failures come back as empty
 * strings, so a caller has to check for them.
 */
#include "testing/release_signer.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>

#include "foundation/encoding.h"
#include "foundation/key_store.h"
#include "foundation/release.h"
#include "foundation/sha256.h"
#include "testing/keys/release_test_keys.h"

namespace nv {
namespace {

// X, Y and d (96 bytes) as a P-256 key pair in both forms the tests need.
TestReleaseKey FromPrivateParts(const unsigned char* parts) {
    TestReleaseKey key;
    key.publicKey.assign(reinterpret_cast<const char*>(kP256SpkiHeader), sizeof(kP256SpkiHeader));
    // Only X and Y go into the public key: 64 bytes after a header that supplies the other 27 of
    // the 91.
    key.publicKey.append(reinterpret_cast<const char*>(parts), 64);
    // 32 is the length of one number in bytes; X, Y and d follow the header in that order, 3 x 32
    // = 96 bytes.
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 32};
    key.privateBlob.assign(reinterpret_cast<const char*>(&header), sizeof(header));
    key.privateBlob.append(reinterpret_cast<const char*>(parts), 96);
    return key;
}

class Algorithm {
public:
    Algorithm() {
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle_, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) {
            // Null marks the failure for callers of Get() and keeps the destructor from closing a
            // handle that was never opened.
            handle_ = nullptr;
        }
    }
    ~Algorithm() {
        if (handle_ != nullptr)
            BCryptCloseAlgorithmProvider(handle_, 0);
    }
    BCRYPT_ALG_HANDLE Get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

class Key {
public:
    ~Key() {
        if (handle_ != nullptr)
            BCryptDestroyKey(handle_);
    }
    // For one call that fills the handle: a second would overwrite the first key's handle, which
    // would then never be destroyed.
    BCRYPT_KEY_HANDLE* Out() { return &handle_; }
    BCRYPT_KEY_HANDLE Get() const { return handle_; }

private:
    BCRYPT_KEY_HANDLE handle_ = nullptr;
};

}  // namespace

const TestReleaseKey& BuiltInTestReleaseKey(int index) {
    // Both keys are built once, at the first call, and live until the program ends, so the
    // returned reference stays valid. An index other than 1 gives the first key.
    static const TestReleaseKey first = FromPrivateParts(testing_keys::kReleaseKey1Private);
    static const TestReleaseKey second = FromPrivateParts(testing_keys::kReleaseKey2Private);
    return index == 1 ? second : first;
}

TestReleaseKey MakeTestReleaseKey() {
    Algorithm algorithm;
    // Declared after the algorithm so that it is destroyed first, before the provider closes.
    Key key;
    if (algorithm.Get() == nullptr ||
        !BCRYPT_SUCCESS(BCryptGenerateKeyPair(algorithm.Get(), key.Out(), 256, 0)) ||
        !BCRYPT_SUCCESS(BCryptFinalizeKeyPair(key.Get(), 0))) {
        return {};
    }
    unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 96] = {};
    ULONG written = 0;
    if (!BCRYPT_SUCCESS(
            BCryptExportKey(key.Get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob, sizeof(blob), &written, 0)) ||
        written != sizeof(blob)) {
        return {};
    }
    // Past the 8-byte header the blob holds X, Y and d, just as FromPrivateParts expects them.
    return FromPrivateParts(blob + sizeof(BCRYPT_ECCKEY_BLOB));
}

std::string SignReleaseText(std::string_view text, const TestReleaseKey& key) {
    Sha256Hasher hasher;
    hasher.Update(text);
    auto digest = hasher.Finish();
    Algorithm algorithm;
    Key handle;
    // A key with an empty blob, as a failed MakeTestReleaseKey leaves it, fails at the import and
    // gives an empty signature.
    if (!digest || algorithm.Get() == nullptr ||
        !BCRYPT_SUCCESS(
            BCryptImportKeyPair(algorithm.Get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, handle.Out(),
                                reinterpret_cast<PUCHAR>(const_cast<char*>(key.privateBlob.data())),
                                static_cast<ULONG>(key.privateBlob.size()), 0))) {
        return {};
    }
    unsigned char signature[64] = {};
    ULONG written = 0;
    if (!BCRYPT_SUCCESS(BCryptSignHash(handle.Get(), nullptr, reinterpret_cast<PUCHAR>(digest->data()),
                                       static_cast<ULONG>(digest->size()), signature, sizeof(signature),
                                       &written, 0)) ||
        written != sizeof(signature)) {
        return {};
    }
    // The 64 bytes are r and s, 32 each; Base64 turns them into 22 groups of four characters, 88
    // in all.
    return EncodeBase64(signature, sizeof(signature));
}

std::string SignRelease(const Product& product, const TestReleaseKey& key) {
    // Only these four fields are covered, so they must be final before signing; changing another
    // field leaves the signature valid.
    return SignReleaseText(ReleaseSignedText(product.code, product.version, product.platform, product.sha256),
                           key);
}

Product SignedProduct(Product product, const TestReleaseKey& key) {
    product.signature = SignRelease(product, key);
    return product;
}

Product SignedInstallerEntry(const std::wstring& program, const std::string& version) {
    Product entry;
    entry.code = "installer";
    entry.version = version;
    entry.platform = "win-x64";
    // The hash is of the file as it is now, so the program must have its final contents. An
    // unreadable file gives an empty hash, and the entry is still signed.
    entry.sha256 = Sha256HexOfFile(program).value_or("");
    return SignedProduct(entry);
}

}  // namespace nv
