// A key store held in memory, standing in for the system's key storage
// providers in tests (under Wine the system stores never keep a key). It
// signs with real P-256 keys and wraps with RSA-OAEP SHA-256 over a few fixed
// RSA keys, so what it seals is the same format the system's stores give.
// Tests can tell it to be unavailable, to fail making, finalizing or
// deleting, to hide the export policy, to find a name taken by a concurrent
// maker, and can plant keys left by an earlier run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/device_key.h"
#include "foundation/key_store.h"

namespace nv::testing {

class SoftwareKeyStore final : public KeyStore {
public:
    SoftwareKeyStore(std::string label, std::uint8_t storageByte, std::wstring providerName);
    ~SoftwareKeyStore() override;

    std::string Label() const override { return label_; }
    std::uint8_t StorageByte() const override { return storageByte_; }
    std::wstring ProviderName() const override { return providerName_; }
    KeyAnswer OpenKey(std::wstring_view name) override;
    KeyAnswer MakeKey(std::wstring_view name, KeyAlgorithm algorithm) override;

    // What the store can be told.
    void SetAvailable(bool available);  // false: the store cannot be opened
    void SetOpenFails(bool fails);      // opening fails without saying the key is missing (busy)
    void SetMakeFails(bool fails);      // creating a key fails
    void SetFinalizeFails(bool fails);  // finalizing fails; the half-made key is removed
    void SetDeleteFails(bool fails);    // deleting a key fails
    void SetExportPolicyUnreadable(bool unreadable);
    // The next make finds the name taken: another process made the key (with
    // export policy 0) just before this one.
    void TakeNameOnNextMake();

    // A key as an earlier run left it.
    bool PlantKey(std::wstring_view name, KeyAlgorithm algorithm, std::uint32_t exportPolicy);

    bool HasKey(std::wstring_view name) const;
    std::optional<std::uint32_t> ExportPolicyOf(std::wstring_view name) const;
    int MadeCount() const;  // keys made through MakeKey
    int DeletedCount() const;
    // How many keys the store holds.
    std::size_t KeyCount() const;

    // The keys as text, one line each, and back (replacing the keys held): how a test program keeps
    // its keys from one run to the next, as the system's stores do. Load is false for text that
    // is not a saved store; nothing is changed then.
    std::string SaveKeys() const;
    bool LoadKeys(std::string_view text);
    // The most callers that were inside OpenKey or MakeKey at one time.
    int MostCallersAtOnce() const;

    struct Entry;

private:
    std::shared_ptr<Entry> NewEntry(KeyAlgorithm algorithm, std::uint32_t exportPolicy);

    const std::string label_;
    const std::uint8_t storageByte_;
    const std::wstring providerName_;

    mutable std::mutex mutex_;
    std::map<std::wstring, std::shared_ptr<Entry>> keys_;  // by upper-case name
    bool available_ = true;
    bool openFails_ = false;
    bool makeFails_ = false;
    bool finalizeFails_ = false;
    bool deleteFails_ = false;
    bool policyUnreadable_ = false;
    bool takeNameOnNextMake_ = false;
    int made_ = 0;
    int deleted_ = 0;
    int inside_ = 0;
    int mostInside_ = 0;

    class Visit;

    friend class SoftwareStoredKey;
};

// Puts a "tpm" store (1) and a "software" store (2) in place of the system's
// for as long as it lives. Scopes nest: when an inner one ends, the stores of
// the one around it are in place again (not the system's).
class ScopedSoftwareKeyStores {
public:
    ScopedSoftwareKeyStores();
    ~ScopedSoftwareKeyStores();
    ScopedSoftwareKeyStores(const ScopedSoftwareKeyStores&) = delete;
    ScopedSoftwareKeyStores& operator=(const ScopedSoftwareKeyStores&) = delete;

    SoftwareKeyStore& Tpm() { return tpm_; }
    SoftwareKeyStore& Software() { return software_; }

private:
    SoftwareKeyStore tpm_;
    SoftwareKeyStore software_;
    ScopedSoftwareKeyStores* outer_ = nullptr;
};

}  // namespace nv::testing
