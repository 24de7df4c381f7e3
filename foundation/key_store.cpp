#include "foundation/key_store.h"

#include <cstring>

namespace nv {
namespace {

// A key that may be used: its export policy reads as 0, or cannot be read at
// all (the platform crypto provider does not always answer for it).
bool Acceptable(StoredKey& key) {
    std::optional<std::uint32_t> policy = key.ExportPolicy();
    return !policy || *policy == 0;
}

FoundKey Take(std::unique_ptr<StoredKey> key, KeyStore* store) {
    FoundKey found;
    found.key = std::move(key);
    found.store = store;
    return found;
}

constexpr std::uint32_t kEcs1Magic = 0x31534345;  // "ECS1" read little-endian

std::uint32_t ReadLe32(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

}  // namespace

std::optional<FoundKey> OpenOrMakeKey(const KeyStoreList& stores, std::wstring_view name,
                                      KeyAlgorithm algorithm, bool make) {
    for (KeyStore* store : stores) {
        KeyAnswer answer = store->OpenKey(name);
        if (answer.status != KeyStatus::Opened || !answer.key)
            continue;
        if (Acceptable(*answer.key))
            return Take(std::move(answer.key), store);
        // Export allowed: never used. Deleting spends the handle either way.
        answer.key->Delete();
    }
    if (!make)
        return std::nullopt;

    for (KeyStore* store : stores) {
        KeyAnswer answer = store->OpenKey(name);
        if (answer.status == KeyStatus::NoStore)
            continue;
        if (answer.status == KeyStatus::Opened && answer.key) {
            if (Acceptable(*answer.key))
                return Take(std::move(answer.key), store);
            if (!answer.key->Delete())
                continue;
        } else if (answer.status != KeyStatus::Missing) {
            // The store could not say whether it holds the key (a TPM busy at logon): making one
            // here or in a later store could leave two keys of one name, between which the
            // device key would flip. Nothing is made this time.
            return std::nullopt;
        }
        KeyAnswer made = store->MakeKey(name, algorithm);
        if (made.status == KeyStatus::Opened && made.key)
            return Take(std::move(made.key), store);
        if (made.status == KeyStatus::Exists) {
            // Someone made the key between our look and our make. That key is the
            // one to use: deleting it, or making a second one in the next store,
            // would leave two keys of one name behind.
            KeyAnswer again = store->OpenKey(name);
            if (again.status == KeyStatus::Opened && again.key && Acceptable(*again.key)) {
                return Take(std::move(again.key), store);
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::wstring ChooseKeyName(std::wstring_view hookValue, std::size_t maxChars, std::wstring_view defaultName) {
    if (!hookValue.empty() && hookValue.size() <= maxChars)
        return std::wstring(hookValue);
    return std::wstring(defaultName);
}

std::optional<std::string> P256SpkiFromPublicBlob(std::string_view blob) {
    if (blob.size() < 72)
        return std::nullopt;
    if (ReadLe32(blob, 0) != kEcs1Magic || ReadLe32(blob, 4) != 32)
        return std::nullopt;
    std::string spki(reinterpret_cast<const char*>(kP256SpkiHeader), sizeof kP256SpkiHeader);
    spki.append(blob.substr(8, 64));
    return spki;
}

}  // namespace nv
