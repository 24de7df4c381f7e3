// Key stores: the places where this computer keeps the user's persisted,
// non-exportable keys (the TPM through the platform crypto provider, else the
// software key storage provider). The rules for finding or making a key are
// pure and run over this small interface, so they are the same for the real
// stores and for the software store that tests use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

enum class KeyAlgorithm {
    EcdsaP256,  // the device signing key and the per-app keys
    Rsa2048,    // the device encryption key
};

// One key, open in its store. Destroying it releases the key and its store.
class StoredKey {
public:
    virtual ~StoredKey() = default;

    // The key's "Export Policy"; none when it cannot be read as 4 bytes.
    virtual std::optional<std::uint32_t> ExportPolicy() = 0;

    // Deletes the key from its store. The object is spent afterwards, whatever
    // the answer.
    virtual bool Delete() = 0;

    // The public part as the system exports it: "ECCPUBLICBLOB" for an ECDSA
    // key, "RSAPUBLICBLOB" for an RSA key.
    virtual std::optional<std::string> PublicBlob() = 0;

    // ECDSA signature of a digest: r followed by s (64 bytes for P-256).
    virtual std::optional<std::string> SignDigest(std::string_view digest) = 0;

    // RSA-OAEP (SHA-256, empty label) with the public part, and its reverse
    // with the private part, which never leaves the store. The caller wipes
    // the plain bytes it is given.
    virtual std::optional<std::string> EncryptOaepSha256(std::string_view plain) = 0;
    virtual std::optional<std::string> DecryptOaepSha256(std::string_view wrapped) = 0;

    // The raw system handles behind the key (a provider and a key handle), for
    // callers that must talk to the system themselves; 0 for stores that have
    // none.
    virtual std::uintptr_t ProviderHandle() const { return 0; }
    virtual std::uintptr_t KeyHandle() const { return 0; }
};

enum class KeyStatus {
    Opened,   // the key is open
    Missing,  // the store answered: no key of that name
    NoStore,  // the store itself could not be opened
    Exists,   // making: a key of that name already exists
    Failed,   // any other failure
};

struct KeyAnswer {
    KeyStatus status = KeyStatus::Failed;
    std::unique_ptr<StoredKey> key;  // set only with KeyStatus::Opened
};

// One key storage provider.
class KeyStore {
public:
    virtual ~KeyStore() = default;

    virtual std::string Label() const = 0;         // "tpm" or "software"
    virtual std::uint8_t StorageByte() const = 0;  // 1 or 2
    virtual std::wstring ProviderName() const = 0;

    // Opens a per-user key of this name.
    virtual KeyAnswer OpenKey(std::wstring_view name) = 0;

    // Makes a persisted, non-exportable per-user key and finalizes it. A
    // failed finalize removes the half-made key, except when the store says
    // the name is taken (KeyStatus::Exists): that key belongs to someone else
    // and is left alone.
    virtual KeyAnswer MakeKey(std::wstring_view name, KeyAlgorithm algorithm) = 0;
};

// The stores in the order they are tried.
using KeyStoreList = std::vector<KeyStore*>;

struct FoundKey {
    std::unique_ptr<StoredKey> key;
    KeyStore* store = nullptr;  // the store that holds it
};

// Finds the named key in the stores (first pass), else makes it when `make`
// is set (second pass), under these rules: a key whose export policy reads
// as non-zero is never used but deleted; a key that exists in a later store
// is used even when an earlier store could hold a new one; a make that finds
// the name already taken reopens the key in that same store and never moves
// on to another store. A key is made only in a store whose open answered "missing": a store that
// could not tell ends the making with none. Callers serialise calls for one user and key name.
std::optional<FoundKey> OpenOrMakeKey(const KeyStoreList& stores, std::wstring_view name,
                                      KeyAlgorithm algorithm, bool make);

// The name given by a test hook when it has 1 to `maxChars` characters,
// else the default name.
std::wstring ChooseKeyName(std::wstring_view hookValue, std::size_t maxChars, std::wstring_view defaultName);

inline constexpr std::wstring_view kDefaultDeviceKeyName = L"Norvale Device Key";
inline constexpr std::wstring_view kDefaultSealKeyName = L"Norvale Device Encryption Key";
inline constexpr std::size_t kDeviceKeyNameMaxChars = 127;
inline constexpr std::size_t kSealKeyNameMaxChars = 255;

// The 27-byte DER header of a P-256 SubjectPublicKeyInfo with an
// uncompressed point; X and Y follow it.
inline constexpr std::uint8_t kP256SpkiHeader[27] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                                     0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                                     0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

// The 91-byte SubjectPublicKeyInfo of a P-256 "ECCPUBLICBLOB" (magic "ECS1",
// key length 32, X, Y); none when the blob is not one.
std::optional<std::string> P256SpkiFromPublicBlob(std::string_view blob);

}  // namespace nv
