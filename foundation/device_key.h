// The keys of this computer and user: the device signing key (ECDSA P-256)
// with which the installer proves itself to the API, and the device
// encryption key (RSA-2048) that seals secrets kept on disk. Both are
// persisted and never exportable, in the TPM when the platform crypto
// provider can hold them, else in the software key storage provider.
// Implemented for Windows only; this header includes no Windows header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/key_store.h"
#include "foundation/sealed_blob.h"

namespace nv {

// An open key as the system hands it over: the key storage provider handle
// and the key handle (NCrypt handles, 0 when unset), owned by `held`, through
// which the key is also used. Close releases the key first, then its provider.
// A key of a store that has no system handles (a test store) leaves both 0.
struct KeyHandles {
    std::uintptr_t provider = 0;
    std::uintptr_t key = 0;
    std::unique_ptr<StoredKey> held;

    KeyHandles() = default;
    KeyHandles(KeyHandles&&) noexcept = default;
    KeyHandles& operator=(KeyHandles&&) noexcept = default;
    ~KeyHandles() { Close(); }

    void Close();
    bool IsOpen() const { return held != nullptr; }
};

// The device signing key's name: "Norvale Device Key", or NV_INSTALLER_DEVICE_KEY
// (through ReadTestHook) when it has 1 to 127 characters.
std::wstring DeviceKeyName();
// The device encryption key's name: "Norvale Device Encryption Key", or
// NV_DEVICE_SEAL_KEY when it has 1 to 255 characters.
std::wstring SealKeyName();

// An ECDSA P-256 key of this user by name: the device signing key, or an
// app's own key.
struct DeviceKey {
    std::wstring name;
    std::string storage;  // "tpm" or "software" once found or made

    explicit DeviceKey(std::wstring keyName) : name(std::move(keyName)) {}

    // Opens the key, or makes it when `make` is set. True with open handles
    // (earlier handles in `out` are released) and the store's label.
    bool OpenOrMake(bool make, KeyHandles& out, std::string& storageLabel);

    // Standard Base64 of the key's 91-byte P-256 SubjectPublicKeyInfo (124
    // characters). Opens the key, making it when missing, and records where it
    // is kept in `storage`.
    std::optional<std::string> PublicKeyBase64();

    // r followed by s (64 bytes) over a 32-byte digest, with the key opened
    // but never made.
    std::optional<std::string> SignDigest(std::string_view digest);
};

// The device encryption key, as DeviceKey::OpenOrMake; the storage byte is 1
// (TPM) or 2 (software).
bool OpenOrMakeSealKey(bool make, KeyHandles& out, std::uint8_t& storageByte);

// AES-256-GCM in place over `data`: when encrypting the 16-byte tag is
// written, when decrypting it is checked. `key` is 32 bytes, `nonce` 12.
bool AesGcm(bool encrypt, const std::uint8_t* key, const std::uint8_t* nonce, std::uint8_t* tag,
            std::string_view additionalData, std::uint8_t* data, std::size_t length);

// Seals bytes for this user and computer under a context label; makes the
// encryption key when there is none. None on any failure.
std::optional<SealedBlob> Seal(std::string_view plaintext, std::string_view context);

// Opens a sealed blob under the same context label. Never makes a key. None
// for a changed blob, another label, another user or computer, or any
// failure. The caller wipes the bytes it gets.
std::optional<std::string> Unseal(std::string_view blob, std::string_view context);

// Opens or makes a named key in the active stores, serialised with every
// other caller of this user for the same key name.
// With a storage byte given, the store of that byte is tried first.
std::optional<FoundKey> OpenOrMakeNamedKey(std::wstring_view name, KeyAlgorithm algorithm, bool make,
                                           std::optional<std::uint8_t> storageFirst = std::nullopt);

// The system's two key stores, in the order they are tried.
KeyStoreList SystemKeyStores();
// The stores every function here uses: the system's, or the ones a test set.
KeyStoreList ActiveKeyStores();
// Tests put their own stores in place of the system's (none: the system's
// again). The stores must outlive their use.
void SetKeyStoresForTests(std::optional<KeyStoreList> stores);

}  // namespace nv
