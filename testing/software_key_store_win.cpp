/*
 * Keeps named P-256 and RSA keys in memory and answers key store calls from them, failing on
 * demand. Making, planting or loading puts a shared entry in the map under an upper-cased name;
 * opening or making gives out a handle that shares that entry, so a deletion through one handle
 * reaches the others. P-256 work goes through BCrypt, RSA work through the fixture keys. One mutex
 * per store guards the map, the switches, the counters and the handles' state. Handles point back
 * at their store, which must outlive them. A scope object installs a pair of stores for a test.
 */
#include "testing/software_key_store.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

#include "foundation/encoding.h"
#include "foundation/random.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "testing/software_key_store_rsa.h"

namespace nv::testing {

// One key, shared by the map and its open handles. The algorithm decides which fields count: the
// two blobs for P-256, rsaIndex for RSA.
struct SoftwareKeyStore::Entry {
    KeyAlgorithm algorithm = KeyAlgorithm::EcdsaP256;
    std::uint32_t exportPolicy = 0;
    // Cleared on deletion, under the store's mutex; handles that still hold the entry see it here,
    // as they do not look in the map again.
    bool live = true;
    std::string eccPrivateBlob;  // "ECCPRIVATEBLOB" of a P-256 key
    std::string eccPublicBlob;   // "ECCPUBLICBLOB"
    std::size_t rsaIndex = 0;    // which fixture RSA key
};

namespace {

// Folds a name to the form the map is keyed by, so "k" and "K" are one key. The conversion works
// in place and keeps the length.
std::wstring Upper(std::wstring_view name) {
    std::wstring upper(name);
    if (!upper.empty())
        CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    return upper;
}

// Has the shape of HashFunction, so it can be handed straight to the OAEP functions.
std::optional<std::string> Sha256(std::string_view bytes) {
    Sha256Hasher hasher;
    if (!hasher.Update(bytes))
        return std::nullopt;
    return hasher.Finish();
}

std::optional<std::string> ExportBlob(BCRYPT_KEY_HANDLE key, const wchar_t* type) {
    ULONG size = 0;
    // With no buffer, the call only reports how many bytes the blob needs.
    if (!BCRYPT_SUCCESS(BCryptExportKey(key, nullptr, type, nullptr, 0, &size, 0))) {
        return std::nullopt;
    }
    std::string blob(size, '\0');
    if (!BCRYPT_SUCCESS(
            BCryptExportKey(key, nullptr, type, reinterpret_cast<PUCHAR>(blob.data()), size, &size, 0))) {
        return std::nullopt;
    }
    // The second call sets size to the bytes it really wrote.
    blob.resize(size);
    return blob;
}

// A fresh P-256 key pair, as its private and public blobs.
bool MakeEcdsaKey(std::string& privateBlob, std::string& publicBlob) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) {
        return false;
    }
    bool ok = false;
    BCRYPT_KEY_HANDLE key = nullptr;
    // A generated pair cannot be exported or used until it is finalized.
    if (BCRYPT_SUCCESS(BCryptGenerateKeyPair(algorithm, &key, 256, 0)) &&
        BCRYPT_SUCCESS(BCryptFinalizeKeyPair(key, 0))) {
        std::optional<std::string> priv = ExportBlob(key, BCRYPT_ECCPRIVATE_BLOB);
        std::optional<std::string> pub = ExportBlob(key, BCRYPT_ECCPUBLIC_BLOB);
        // The outputs are touched only when both exports worked, so a caller never gets half a
        // pair.
        if (priv && pub) {
            privateBlob = std::move(*priv);
            publicBlob = std::move(*pub);
            ok = true;
        }
    }
    // The handle exists even when finalizing failed, so it is released on that path too, before
    // its provider.
    if (key)
        BCryptDestroyKey(key);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return ok;
}

// Imports the key anew for each signature, so an entry holds plain bytes and no BCrypt handle that
// would need closing.
std::optional<std::string> SignWithBlob(const std::string& privateBlob, std::string_view digest) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) {
        return std::nullopt;
    }
    std::optional<std::string> signature;
    BCRYPT_KEY_HANDLE key = nullptr;
    // The import takes a non-const pointer, hence a copy of the caller's blob.
    std::string blob = privateBlob;
    if (BCRYPT_SUCCESS(BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPRIVATE_BLOB, &key,
                                           reinterpret_cast<PUCHAR>(blob.data()),
                                           static_cast<ULONG>(blob.size()), 0))) {
        // A P-256 signature from BCrypt is r then s, 32 bytes each, so 64 bytes with no DER around
        // them.
        std::string out(64, '\0');
        ULONG got = 0;
        if (BCRYPT_SUCCESS(BCryptSignHash(
                key, nullptr, reinterpret_cast<PUCHAR>(const_cast<char*>(digest.data())),
                static_cast<ULONG>(digest.size()), reinterpret_cast<PUCHAR>(out.data()), 64, &got, 0)) &&
            got == 64) {
            signature = std::move(out);
        }
        BCryptDestroyKey(key);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return signature;
}

// RSA keys are handed out in turn, so that a key made again is another key.
std::atomic<std::size_t> nextRsaKey{0};

}  // namespace

// A handle to one stored key. It stops working when it is spent itself or when the shared entry
// was deleted through another handle; each operation checks both under the store's mutex.
class SoftwareStoredKey final : public StoredKey {
public:
    SoftwareStoredKey(SoftwareKeyStore* store, std::wstring name,
                      std::shared_ptr<SoftwareKeyStore::Entry> entry)
        : store_(store), name_(std::move(name)), entry_(std::move(entry)) {}

    std::optional<std::uint32_t> ExportPolicy() override {
        std::lock_guard<std::mutex> lock(store_->mutex_);
        if (!Live() || store_->policyUnreadable_)
            return std::nullopt;
        return entry_->exportPolicy;
    }

    bool Delete() override {
        std::lock_guard<std::mutex> lock(store_->mutex_);
        if (!Live())
            return false;
        // Spent before the failure switch is looked at: a failed deletion uses up this handle,
        // while the key stays in the store and other handles to it go on working.
        spent_ = true;
        if (store_->deleteFails_)
            return false;
        entry_->live = false;
        store_->keys_.erase(name_);
        ++store_->deleted_;
        return true;
    }

    std::optional<std::string> PublicBlob() override {
        std::lock_guard<std::mutex> lock(store_->mutex_);
        if (!Live())
            return std::nullopt;
        if (entry_->algorithm == KeyAlgorithm::EcdsaP256)
            return entry_->eccPublicBlob;
        return RsaPublicBlob(FixtureRsaKeyAt(entry_->rsaIndex));
    }

    std::optional<std::string> SignDigest(std::string_view digest) override {
        std::string privateBlob;
        {
            // The blob is copied under the lock and used after it, so signing does not hold up the
            // store. A deletion that comes after the copy does not stop this signature.
            std::lock_guard<std::mutex> lock(store_->mutex_);
            if (!Live() || entry_->algorithm != KeyAlgorithm::EcdsaP256)
                return std::nullopt;
            privateBlob = entry_->eccPrivateBlob;
        }
        return SignWithBlob(privateBlob, digest);
    }

    std::optional<std::string> EncryptOaepSha256(std::string_view plain) override {
        const FixtureRsaKey* key = RsaKey();
        if (!key)
            return std::nullopt;
        // OAEP mixes this seed in, so wrapping the same bytes twice gives different results. With
        // a 256-byte modulus and a 32-byte hash, the padding leaves room for 256 - 2 * 32 - 2 =
        // 190 bytes of message.
        std::string seed(32, '\0');
        if (!FillRandom(seed.data(), seed.size())) {
            return std::nullopt;
        }
        std::optional<std::string> encoded = OaepEncode(plain, key->modulus.size(), seed, Sha256);
        if (!encoded)
            return std::nullopt;
        // 65537 in big-endian bytes: 1 * 65536 + 0 * 256 + 1.
        const std::string exponent{'\x01', '\x00', '\x01'};
        return RsaModPow(*encoded, exponent, key->modulus);
    }

    std::optional<std::string> DecryptOaepSha256(std::string_view wrapped) override {
        const FixtureRsaKey* key = RsaKey();
        // A wrapped key is as long as the modulus; other lengths are refused before any
        // arithmetic.
        if (!key || wrapped.size() != key->modulus.size())
            return std::nullopt;
        std::optional<std::string> encoded = RsaModPow(wrapped, key->privateExponent, key->modulus);
        if (!encoded)
            return std::nullopt;
        return OaepDecode(*encoded, Sha256);
    }

private:
    // The caller must hold the store's mutex.
    bool Live() const { return !spent_ && entry_->live; }

    // Takes the mutex itself, so it must not be called with the lock held. Null for a dead handle
    // or a P-256 key.
    const FixtureRsaKey* RsaKey() {
        std::lock_guard<std::mutex> lock(store_->mutex_);
        if (!Live() || entry_->algorithm != KeyAlgorithm::Rsa2048)
            return nullptr;
        // Points into the fixed key set and not into the entry, so callers may use it after the
        // lock is gone.
        return &FixtureRsaKeyAt(entry_->rsaIndex);
    }

    SoftwareKeyStore* store_;
    std::wstring name_;
    // Keeps the entry readable after it has left the map.
    std::shared_ptr<SoftwareKeyStore::Entry> entry_;
    bool spent_ = false;
};

// Counts the callers inside the store, to show whether callers were serialised.
class SoftwareKeyStore::Visit {
public:
    explicit Visit(SoftwareKeyStore& store) : store_(store) {
        std::lock_guard<std::mutex> lock(store_.mutex_);
        // Counts this caller first, then raises the peak: a second caller arriving while one is
        // inside makes both numbers at least 2.
        store_.mostInside_ = std::max(store_.mostInside_, ++store_.inside_);
    }
    ~Visit() {
        std::lock_guard<std::mutex> lock(store_.mutex_);
        --store_.inside_;
    }

private:
    SoftwareKeyStore& store_;
};

SoftwareKeyStore::SoftwareKeyStore(std::string label, std::uint8_t storageByte, std::wstring providerName)
    : label_(std::move(label)), storageByte_(storageByte), providerName_(std::move(providerName)) {}

SoftwareKeyStore::~SoftwareKeyStore() = default;

// Uses no member of the store, so it can run with or without the mutex. Null when BCrypt could not
// make the P-256 key.
std::shared_ptr<SoftwareKeyStore::Entry> SoftwareKeyStore::NewEntry(KeyAlgorithm algorithm,
                                                                    std::uint32_t exportPolicy) {
    auto entry = std::make_shared<Entry>();
    entry->algorithm = algorithm;
    entry->exportPolicy = exportPolicy;
    if (algorithm == KeyAlgorithm::EcdsaP256) {
        if (!MakeEcdsaKey(entry->eccPrivateBlob, entry->eccPublicBlob))
            return nullptr;
    } else {
        // The counter is shared by all stores and atomic, since two stores, or two callers outside
        // the lock, may reach it at once. The remainder wraps it: with n fixture keys, the key
        // after number n - 1 is number 0 again.
        entry->rsaIndex = nextRsaKey++ % FixtureRsaKeyCount();
    }
    return entry;
}

KeyAnswer SoftwareKeyStore::OpenKey(std::wstring_view name) {
    // Must be declared before the lock: it is then destroyed after the lock is released, and its
    // destructor takes the same mutex, which would otherwise deadlock.
    Visit visit(*this);
    // Give another caller the chance to come in, as a real store's disk or TPM would.
    std::this_thread::yield();
    KeyAnswer answer;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!available_) {
        answer.status = KeyStatus::NoStore;
        return answer;
    }
    if (openFails_) {
        answer.status = KeyStatus::Failed;
        return answer;
    }
    auto found = keys_.find(Upper(name));
    if (found == keys_.end()) {
        answer.status = KeyStatus::Missing;
        return answer;
    }
    answer.status = KeyStatus::Opened;
    // The handle gets the folded name from the map, the form Delete needs to erase it.
    answer.key = std::make_unique<SoftwareStoredKey>(this, found->first, found->second);
    return answer;
}

KeyAnswer SoftwareKeyStore::MakeKey(std::wstring_view name, KeyAlgorithm algorithm) {
    Visit visit(*this);
    KeyAnswer answer;
    const std::wstring upper = Upper(name);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!available_) {
            answer.status = KeyStatus::NoStore;
            return answer;
        }
        if (makeFails_)
            return answer;
        // Plays another program that takes the name just before this call. The flag works once,
        // and the key it plants makes the check below answer Exists; that key is not counted as
        // made.
        if (takeNameOnNextMake_) {
            takeNameOnNextMake_ = false;
            if (auto other = NewEntry(algorithm, 0))
                keys_[upper] = std::move(other);
        }
        if (keys_.count(upper)) {
            answer.status = KeyStatus::Exists;
            return answer;
        }
        // Comes after the name check, so a taken name still answers Exists while this switch is
        // on.
        if (finalizeFails_)
            return answer;
    }
    // Making a P-256 key takes a moment; it is done outside the lock, as a
    // real store would let another caller in meanwhile.
    std::shared_ptr<Entry> entry = NewEntry(algorithm, 0);
    if (!entry)
        return answer;
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked again because the lock was let go: of two callers making the same name at once, the
    // first back stores its key, and the other gets Exists and its new key is dropped.
    if (keys_.count(upper)) {
        answer.status = KeyStatus::Exists;
        return answer;
    }
    keys_[upper] = entry;
    ++made_;
    answer.status = KeyStatus::Opened;
    answer.key = std::make_unique<SoftwareStoredKey>(this, upper, entry);
    return answer;
}

void SoftwareKeyStore::SetAvailable(bool available) {
    std::lock_guard<std::mutex> lock(mutex_);
    available_ = available;
}
void SoftwareKeyStore::SetOpenFails(bool fails) {
    std::lock_guard<std::mutex> lock(mutex_);
    openFails_ = fails;
}

void SoftwareKeyStore::SetMakeFails(bool fails) {
    std::lock_guard<std::mutex> lock(mutex_);
    makeFails_ = fails;
}
void SoftwareKeyStore::SetFinalizeFails(bool fails) {
    std::lock_guard<std::mutex> lock(mutex_);
    finalizeFails_ = fails;
}
void SoftwareKeyStore::SetDeleteFails(bool fails) {
    std::lock_guard<std::mutex> lock(mutex_);
    deleteFails_ = fails;
}
void SoftwareKeyStore::SetExportPolicyUnreadable(bool unreadable) {
    std::lock_guard<std::mutex> lock(mutex_);
    policyUnreadable_ = unreadable;
}
// Stays armed until a MakeKey call gets past the availability and failure switches.
void SoftwareKeyStore::TakeNameOnNextMake() {
    std::lock_guard<std::mutex> lock(mutex_);
    takeNameOnNextMake_ = true;
}

// Puts a key in place without regard to the switches or the made count, and replaces one of the
// same name where MakeKey would refuse.
bool SoftwareKeyStore::PlantKey(std::wstring_view name, KeyAlgorithm algorithm, std::uint32_t exportPolicy) {
    std::shared_ptr<Entry> entry = NewEntry(algorithm, exportPolicy);
    if (!entry)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    keys_[Upper(name)] = std::move(entry);
    return true;
}

bool SoftwareKeyStore::HasKey(std::wstring_view name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_.count(Upper(name)) != 0;
}

// Reads the entry directly, so it answers even while handles are told that the policy is
// unreadable.
std::optional<std::uint32_t> SoftwareKeyStore::ExportPolicyOf(std::wstring_view name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = keys_.find(Upper(name));
    if (found == keys_.end())
        return std::nullopt;
    return found->second->exportPolicy;
}

int SoftwareKeyStore::MadeCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return made_;
}

int SoftwareKeyStore::DeletedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deleted_;
}

int SoftwareKeyStore::MostCallersAtOnce() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mostInside_;
}

std::size_t SoftwareKeyStore::KeyCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_.size();
}

// Writes one line of six fields per key. Names are in hex because a space in one would split the
// field, and "-" stands for an empty blob so that no field goes missing. An RSA key "S" with
// policy 0 and fixture key 1 becomes "53 rsa 0 1 - -".
std::string SoftwareKeyStore::SaveKeys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const auto& [name, entry] : keys_) {
        text += EncodeHex(WideToUtf8(name)) + " " +
                (entry->algorithm == KeyAlgorithm::EcdsaP256 ? "ecdsa" : "rsa") + " " +
                std::to_string(entry->exportPolicy) + " " + std::to_string(entry->rsaIndex) + " " +
                (entry->eccPrivateBlob.empty() ? "-" : EncodeHex(entry->eccPrivateBlob)) + " " +
                (entry->eccPublicBlob.empty() ? "-" : EncodeHex(entry->eccPublicBlob)) + "\n";
    }
    return text;
}

// Builds a separate map and swaps it in only after the last line was read, so a bad line leaves
// the store as it was. Empty text is valid and empties the store.
bool SoftwareKeyStore::LoadKeys(std::string_view text) {
    std::map<std::wstring, std::shared_ptr<Entry>> keys;
    std::istringstream lines{std::string(text)};
    std::string line;
    const auto bytes = [](const std::string& hex) -> std::optional<std::string> {
        if (hex == "-")
            return std::string();
        auto decoded = DecodeHex(hex);
        if (!decoded)
            return std::nullopt;
        return std::string(decoded->begin(), decoded->end());
    };
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, algorithm, priv, pub;
        std::uint32_t policy = 0;
        std::size_t rsaIndex = 0;
        // "not a store" fails here: "not" and "a" pass as name and algorithm, but "store" is no
        // number for the policy.
        if (!(fields >> name >> algorithm >> policy >> rsaIndex >> priv >> pub) ||
            (algorithm != "ecdsa" && algorithm != "rsa")) {
            return false;
        }
        auto entry = std::make_shared<Entry>();
        entry->algorithm = algorithm == "ecdsa" ? KeyAlgorithm::EcdsaP256 : KeyAlgorithm::Rsa2048;
        entry->exportPolicy = policy;
        // Keeps the index within the fixture set whatever number the text holds.
        entry->rsaIndex = rsaIndex % FixtureRsaKeyCount();
        const auto nameBytes = bytes(name);
        const auto privateBlob = bytes(priv);
        const auto publicBlob = bytes(pub);
        if (!nameBytes || !privateBlob || !publicBlob)
            return false;
        entry->eccPrivateBlob = *privateBlob;
        entry->eccPublicBlob = *publicBlob;
        // The name is not folded again, so it must be upper-cased already, as SaveKeys writes it.
        // Of two lines with one name, the later wins.
        keys[Utf8ToWide(*nameBytes)] = std::move(entry);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Handles opened earlier keep their old entries.
    keys_ = std::move(keys);
    return true;
}

namespace {

// The innermost scope alive; scopes are made and ended on a test's own thread.
ScopedSoftwareKeyStores* innermostScope = nullptr;

}  // namespace

ScopedSoftwareKeyStores::ScopedSoftwareKeyStores()
    : tpm_("tpm", 1, L"Microsoft Platform Crypto Provider"),
      software_("software", 2, L"Microsoft Software Key Storage Provider"),
      outer_(innermostScope) {
    innermostScope = this;
    // The TPM store comes first in the list.
    SetKeyStoresForTests(KeyStoreList{&tpm_, &software_});
}

// Scopes must end in the reverse order of their making, as this puts back whatever was innermost
// when it began. The list is replaced while this scope's stores still exist, so it never points at
// destroyed ones.
ScopedSoftwareKeyStores::~ScopedSoftwareKeyStores() {
    innermostScope = outer_;
    if (outer_) {
        SetKeyStoresForTests(KeyStoreList{&outer_->tpm_, &outer_->software_});
    } else {
        // With no outer scope left, the system's own stores are active again.
        SetKeyStoresForTests(std::nullopt);
    }
}

}  // namespace nv::testing
