/*
 * Decides with the Windows crypto library whether a release carries the maker's signature.
 * VerifyRelease rebuilds the signed text, hashes it and tries the usable keys in list order
 * through VerifyWithKey; the first that verifies ends the search. An empty string is the only
 * acceptance, and a step that fails for one key just moves on to the next, so that errors end in a
 * refusal.
 */
#include "foundation/release.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>

#include "foundation/sha256.h"

namespace nv {
namespace {

// Verifies a P-256 signature (r || s) over a SHA-256 digest with one key in
// its DER form. Every handle is released before returning.
bool VerifyWithKey(const std::string& key, const std::string& digest, std::string& signature) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) {
        return false;
    }
    // ECCPUBLICBLOB: magic, key length in bytes, then X and Y.
    unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
    // 32 is the length of one coordinate; X and Y together fill the 64 bytes after the header.
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob, &header, sizeof(header));
    // The point starts at byte 27, after the DER header. The caller must have passed the key
    // through IsUsableReleaseKey, or this could read past its end.
    std::memcpy(blob + sizeof(header), key.data() + 27, 64);
    BCRYPT_KEY_HANDLE handle = nullptr;
    bool verified = false;
    if (BCRYPT_SUCCESS(
            BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle, blob, sizeof(blob), 0))) {
        verified = BCRYPT_SUCCESS(BCryptVerifySignature(
            handle, nullptr, reinterpret_cast<PUCHAR>(const_cast<char*>(digest.data())),
            static_cast<ULONG>(digest.size()), reinterpret_cast<PUCHAR>(signature.data()),
            static_cast<ULONG>(signature.size()), 0));
        // The key handle goes before the provider it was imported into.
        BCryptDestroyKey(handle);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return verified;
}

}  // namespace

std::string VerifyRelease(const ReleaseRecord& release, const ReleaseKeyList& keys) {
    // Asked before the signature, so that without keys the answer is the same for signed and
    // unsigned releases.
    if (keys.empty())
        return NoReleaseKeyText();
    if (release.signature.empty())
        return NotSignedText(release);
    const std::string text =
        ReleaseSignedText(release.code, release.version, release.platform, release.sha256);
    for (const std::string& key : keys) {
        if (!IsUsableReleaseKey(key))
            continue;
        auto signature = DecodeReleaseSignature(release.signature);
        // A malformed signature fails for every key and so ends in the text below the loop.
        if (!signature)
            continue;
        Sha256Hasher hasher;
        if (!hasher.Update(text))
            continue;
        auto digest = hasher.Finish();
        if (!digest || digest->size() != 32)
            continue;
        if (VerifyWithKey(key, *digest, *signature))
            return {};
    }
    return NotMakersSignatureText(release);
}

std::string VerifyRelease(const Product& release, const ReleaseKeyList& keys) {
    return VerifyRelease(ReleaseRecordOf(release), keys);
}

}  // namespace nv
