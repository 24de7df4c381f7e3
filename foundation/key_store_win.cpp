// The system's key stores through NCrypt: the platform crypto provider (the
// TPM) and the software key storage provider.
#include <windows.h>

#include <bcrypt.h>
#include <ncrypt.h>

#include <vector>

#include "foundation/device_key.h"
#include "foundation/text.h"

namespace nv {
namespace {

// The system's RSA algorithm pseudo-handle (MinGW's headers lack its name).
const BCRYPT_ALG_HANDLE kRsaAlgorithm = reinterpret_cast<BCRYPT_ALG_HANDLE>(0xe1);

constexpr wchar_t kPlatformProvider[] = L"Microsoft Platform Crypto Provider";
constexpr wchar_t kSoftwareProvider[] = L"Microsoft Software Key Storage Provider";

// Encryption and decryption both take their padding from here, because OAEP only unwraps when the
// hash and the label (none here) are the same on both sides.
BCRYPT_OAEP_PADDING_INFO OaepSha256() {
    BCRYPT_OAEP_PADDING_INFO padding{};
    padding.pszAlgId = BCRYPT_SHA256_ALGORITHM;
    padding.pbLabel = nullptr;
    padding.cbLabel = 0;
    return padding;
}

// Owns one open key together with the provider handle it was opened through, and frees both. A
// `key_` of 0 means the key is gone: the methods that use the key then fail without calling
// NCrypt.
class NcryptStoredKey final : public StoredKey {
public:
    NcryptStoredKey(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key) : provider_(provider), key_(key) {}
    ~NcryptStoredKey() override {
        // The key goes before the provider it came from. After Delete `key_` is 0, so only the
        // provider is left to free.
        if (key_)
            NCryptFreeObject(key_);
        if (provider_)
            NCryptFreeObject(provider_);
    }
    // A copy would free the same two handles a second time.
    NcryptStoredKey(const NcryptStoredKey&) = delete;
    NcryptStoredKey& operator=(const NcryptStoredKey&) = delete;

    // An empty answer means the policy could not be read. That differs from a policy of 0, which
    // is a real value and permits no export.
    std::optional<std::uint32_t> ExportPolicy() override {
        if (!key_)
            return std::nullopt;
        DWORD policy = 0;
        DWORD got = 0;
        SECURITY_STATUS status = NCryptGetProperty(key_, NCRYPT_EXPORT_POLICY_PROPERTY,
                                                   reinterpret_cast<PBYTE>(&policy), sizeof policy, &got, 0);
        if (status != ERROR_SUCCESS || got != sizeof policy)
            return std::nullopt;
        return policy;
    }

    bool Delete() override {
        if (!key_)
            return false;
        SECURITY_STATUS status = NCryptDeleteKey(key_, 0);
        // A successful delete frees the handle; a failed one leaves it to us.
        if (status != ERROR_SUCCESS)
            NCryptFreeObject(key_);
        // Cleared whether or not the delete worked, since the handle is gone either way. The
        // destructor then does not free it again, and a failed delete cannot be retried through
        // this object.
        key_ = 0;
        return status == ERROR_SUCCESS;
    }

    // Exports the public half in two calls: one without a buffer to learn the size, one to fill
    // it. EncryptOaepSha256 builds on this blob.
    std::optional<std::string> PublicBlob() override {
        if (!key_)
            return std::nullopt;
        // IsRsa also answers false when the algorithm group cannot be read, so in that case the
        // ECC form is asked for.
        const wchar_t* type = IsRsa() ? BCRYPT_RSAPUBLIC_BLOB : BCRYPT_ECCPUBLIC_BLOB;
        DWORD size = 0;
        if (NCryptExportKey(key_, 0, type, nullptr, nullptr, 0, &size, 0) != ERROR_SUCCESS || size == 0) {
            return std::nullopt;
        }
        std::string blob(size, '\0');
        if (NCryptExportKey(key_, 0, type, nullptr, reinterpret_cast<PBYTE>(blob.data()), size, &size, 0) !=
            ERROR_SUCCESS) {
            return std::nullopt;
        }
        // The second call writes the byte count it really used into `size`, which may be less than
        // the first one announced.
        blob.resize(size);
        return blob;
    }

    // Signs a digest the caller has already computed; nothing is hashed here. The result is the
    // raw P-256 form, 32 bytes of r followed by 32 bytes of s, not a DER structure. Any other
    // signature length counts as failure.
    std::optional<std::string> SignDigest(std::string_view digest) override {
        if (!key_ || digest.size() > MAXDWORD)
            return std::nullopt;
        std::string signature(64, '\0');
        DWORD got = 0;
        SECURITY_STATUS status =
            NCryptSignHash(key_, nullptr, reinterpret_cast<PBYTE>(const_cast<char*>(digest.data())),
                           static_cast<DWORD>(digest.size()), reinterpret_cast<PBYTE>(signature.data()),
                           static_cast<DWORD>(signature.size()), &got, 0);
        if (status != ERROR_SUCCESS || got != 64)
            return std::nullopt;
        return signature;
    }

    // Encrypts with the public half only: the key is exported and imported into BCrypt, so the
    // stored private key takes no part. DecryptOaepSha256 is the counterpart that needs it.
    std::optional<std::string> EncryptOaepSha256(std::string_view plain) override {
        std::optional<std::string> blob = PublicBlob();
        if (!blob || plain.size() > MAXDWORD)
            return std::nullopt;
        // From the import on, this handle has to be destroyed on every path. Results are therefore
        // collected in `wrapped` and the function leaves through one exit at the end.
        BCRYPT_KEY_HANDLE publicKey = nullptr;
        if (!BCRYPT_SUCCESS(BCryptImportKeyPair(kRsaAlgorithm, nullptr, BCRYPT_RSAPUBLIC_BLOB, &publicKey,
                                                reinterpret_cast<PUCHAR>(blob->data()),
                                                static_cast<ULONG>(blob->size()), 0))) {
            return std::nullopt;
        }
        BCRYPT_OAEP_PADDING_INFO padding = OaepSha256();
        PUCHAR input = reinterpret_cast<PUCHAR>(const_cast<char*>(plain.data()));
        ULONG size = 0;
        std::optional<std::string> wrapped;
        // The call without an output buffer only reports the size. For a 2048-bit key that is 256
        // bytes, whatever the length of the plain text.
        if (BCRYPT_SUCCESS(BCryptEncrypt(publicKey, input, static_cast<ULONG>(plain.size()), &padding,
                                         nullptr, 0, nullptr, 0, &size, BCRYPT_PAD_OAEP)) &&
            size > 0) {
            std::string out(size, '\0');
            if (BCRYPT_SUCCESS(BCryptEncrypt(publicKey, input, static_cast<ULONG>(plain.size()), &padding,
                                             nullptr, 0, reinterpret_cast<PUCHAR>(out.data()), size, &size,
                                             BCRYPT_PAD_OAEP))) {
                out.resize(size);
                wrapped = std::move(out);
            }
        }
        BCryptDestroyKey(publicKey);
        return wrapped;
    }

    // Unwraps through the key store, so the private key stays behind its handle. The fixed buffer
    // is ample for a 2048-bit key: OAEP with SHA-256 leaves at most 256 - 2 * 32 - 2 = 190 bytes
    // of plain text.
    std::optional<std::string> DecryptOaepSha256(std::string_view wrapped) override {
        if (!key_ || wrapped.size() > MAXDWORD)
            return std::nullopt;
        BCRYPT_OAEP_PADDING_INFO padding = OaepSha256();
        unsigned char buffer[512] = {};
        DWORD got = 0;
        SECURITY_STATUS status = NCryptDecrypt(
            key_, reinterpret_cast<PBYTE>(const_cast<char*>(wrapped.data())),
            static_cast<DWORD>(wrapped.size()), &padding, buffer, sizeof buffer, &got, NCRYPT_PAD_OAEP_FLAG);
        std::optional<std::string> plain;
        // An empty plain text is a success and gives an empty string; only a failure gives no
        // value.
        if (status == ERROR_SUCCESS && got <= sizeof buffer) {
            plain.emplace(reinterpret_cast<const char*>(buffer), got);
        }
        // Runs after success and failure alike, so the plain text does not linger on the stack.
        // The returned string is a separate copy.
        WipeBytes(buffer, sizeof buffer);
        return plain;
    }

    // Both handles stay owned by this object: callers must not free them or use them after it is
    // destroyed.
    std::uintptr_t ProviderHandle() const override { return provider_; }
    std::uintptr_t KeyHandle() const override { return key_; }

private:
    bool IsRsa() const {
        wchar_t group[32] = {};
        DWORD got = 0;
        // One character of the zeroed buffer is held back from the call, so 31 can be written and
        // the text is terminated even if the property fills its room.
        if (NCryptGetProperty(key_, NCRYPT_ALGORITHM_GROUP_PROPERTY, reinterpret_cast<PBYTE>(group),
                              sizeof group - sizeof(wchar_t), &got, 0) != ERROR_SUCCESS) {
            return false;
        }
        return std::wstring_view(group) == NCRYPT_RSA_ALGORITHM_GROUP;
    }

    NCRYPT_PROV_HANDLE provider_ = 0;
    NCRYPT_KEY_HANDLE key_ = 0;
};

// One provider seen as a key store. It keeps no handle between calls: OpenKey and MakeKey each
// open the provider anew, hand it to the NcryptStoredKey on success and free it themselves on
// failure.
class NcryptKeyStore final : public KeyStore {
public:
    NcryptKeyStore(const wchar_t* provider, const char* label, std::uint8_t storageByte)
        : provider_(provider), label_(label), storageByte_(storageByte) {}

    std::string Label() const override { return label_; }
    std::uint8_t StorageByte() const override { return storageByte_; }
    std::wstring ProviderName() const override { return provider_; }

    KeyAnswer OpenKey(std::wstring_view name) override {
        KeyAnswer answer;
        NCRYPT_PROV_HANDLE provider = 0;
        if (NCryptOpenStorageProvider(&provider, provider_, 0) != ERROR_SUCCESS) {
            answer.status = KeyStatus::NoStore;
            return answer;
        }
        // A string_view need not end in a zero, which NCrypt's name parameter requires, hence the
        // copy.
        const std::wstring keyName(name);
        NCRYPT_KEY_HANDLE key = 0;
        // Per-user key: no legacy key type, no machine-key flag.
        SECURITY_STATUS status = NCryptOpenKey(provider, &key, keyName.c_str(), 0, 0);
        if (status != ERROR_SUCCESS) {
            NCryptFreeObject(provider);
            // Only this code means that no key has the name. Other errors stay apart as Failed, so
            // that a fault is not taken for an absent key.
            answer.status = status == NTE_BAD_KEYSET ? KeyStatus::Missing : KeyStatus::Failed;
            return answer;
        }
        answer.status = KeyStatus::Opened;
        answer.key = std::make_unique<NcryptStoredKey>(provider, key);
        return answer;
    }

    // Creates, configures and then finalizes the key. The order matters: length, usage and export
    // policy have to be set before NCryptFinalizeKey, which generates the key and makes it usable.
    KeyAnswer MakeKey(std::wstring_view name, KeyAlgorithm algorithm) override {
        KeyAnswer answer;
        NCRYPT_PROV_HANDLE provider = 0;
        if (NCryptOpenStorageProvider(&provider, provider_, 0) != ERROR_SUCCESS) {
            answer.status = KeyStatus::NoStore;
            return answer;
        }
        const std::wstring keyName(name);
        const wchar_t* algorithmName =
            algorithm == KeyAlgorithm::Rsa2048 ? NCRYPT_RSA_ALGORITHM : NCRYPT_ECDSA_P256_ALGORITHM;
        NCRYPT_KEY_HANDLE key = 0;
        SECURITY_STATUS status =
            NCryptCreatePersistedKey(provider, &key, algorithmName, keyName.c_str(), 0, 0);
        // No overwrite flag is passed, so a key already holding the name is left untouched and
        // reported as Exists.
        if (status != ERROR_SUCCESS) {
            NCryptFreeObject(provider);
            answer.status = status == NTE_EXISTS ? KeyStatus::Exists : KeyStatus::Failed;
            return answer;
        }
        // The results of the settings are not judged: a store that refuses one
        // still gives a usable key, and the export policy is checked on opening.
        if (algorithm == KeyAlgorithm::Rsa2048) {
            // Only RSA needs a length; the P-256 algorithm name already fixes the size.
            DWORD length = 2048;
            NCryptSetProperty(key, NCRYPT_LENGTH_PROPERTY, reinterpret_cast<PBYTE>(&length), sizeof length,
                              0);
            // Restricts the RSA key to decryption, the one private operation DecryptOaepSha256
            // needs.
            DWORD usage = NCRYPT_ALLOW_DECRYPT_FLAG;
            NCryptSetProperty(key, NCRYPT_KEY_USAGE_PROPERTY, reinterpret_cast<PBYTE>(&usage), sizeof usage,
                              0);
        }
        // No flag set means the private key may not be exported in any form. The persist flag
        // stores the policy with the key, so a later OpenKey can read it back through
        // ExportPolicy.
        DWORD exportPolicy = 0;
        NCryptSetProperty(key, NCRYPT_EXPORT_POLICY_PROPERTY, reinterpret_cast<PBYTE>(&exportPolicy),
                          sizeof exportPolicy, NCRYPT_PERSIST_FLAG);
        status = NCryptFinalizeKey(key, 0);
        if (status == ERROR_SUCCESS) {
            answer.status = KeyStatus::Opened;
            answer.key = std::make_unique<NcryptStoredKey>(provider, key);
            return answer;
        }
        if (status == NTE_EXISTS) {
            // Another caller's key took the name: deleting through this handle
            // could remove that key, so the half-made one is only let go.
            NCryptFreeObject(key);
            answer.status = KeyStatus::Exists;
        } else {
            // Removes what a failed finalize may have left under the name. A successful delete has
            // already freed the handle, so it is freed here only after a failed one.
            if (NCryptDeleteKey(key, 0) != ERROR_SUCCESS)
                NCryptFreeObject(key);
            answer.status = KeyStatus::Failed;
        }
        NCryptFreeObject(provider);
        return answer;
    }

private:
    // Both pointers are kept, not copied, so the texts must outlive the store; SystemKeyStores
    // passes constants and literals.
    const wchar_t* provider_;
    const char* label_;
    std::uint8_t storageByte_;
};

}  // namespace

// The list holds pointers, so the stores are static: they are built on the first call and shared
// by later ones. The TPM store comes before the software store.
KeyStoreList SystemKeyStores() {
    static NcryptKeyStore platform(kPlatformProvider, "tpm", 1);
    static NcryptKeyStore software(kSoftwareProvider, "software", 2);
    return KeyStoreList{&platform, &software};
}

}  // namespace nv
