/*
 * Finds or makes named keys in a list of key stores and uses them to sign digests and to seal
 * small secrets. Key lookups go through OpenOrMakeNamedKey, which holds a per-user, per-name mutex
 * while it searches the active stores; HandOver then moves the found key into a KeyHandles that
 * owns it. Seal encrypts the text with a fresh AES key and wraps that key with the RSA key; Unseal
 * reverses this and must be given the same context. Failures come back as false or an empty
 * optional, and the content key is wiped on both paths.
 */
#include <windows.h>

#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "foundation/device_key.h"
#include "foundation/encoding.h"
#include "foundation/locations.h"
#include "foundation/random.h"
#include "foundation/sha256.h"
#include "foundation/text.h"

namespace nv {
namespace {

// The system's AES-GCM algorithm pseudo-handle (MinGW's headers lack its name).
const BCRYPT_ALG_HANDLE kAesGcmAlgorithm = reinterpret_cast<BCRYPT_ALG_HANDLE>(0x1e1);

// Making a key in the TPM can take seconds; a holder that keeps the lock far
// longer is not waited for (a make then finds the name taken and reopens it).
constexpr DWORD kKeyLockWaitMs = 120000;

// Guards the optional list in TestStores(), which ActiveKeyStores reads and SetKeyStoresForTests
// replaces, possibly on different threads.
std::mutex& TestStoresMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<KeyStoreList>& TestStores() {
    static std::optional<KeyStoreList> stores;
    return stores;
}

// Gives the SID as text, or an empty string when any step fails; KeyNameLock then makes no mutex.
std::wstring CurrentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    std::wstring sid;
    DWORD size = 0;
    // Called without a buffer only to learn the size; its failure is expected, and a size still 0
    // means there is nothing to read.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size > 0) {
        std::vector<unsigned char> buffer(size);
        if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
            wchar_t* text = nullptr;
            if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
                sid = text;
                LocalFree(text);
            }
        }
    }
    CloseHandle(token);
    return sid;
}

// Serialises finding and making one key among all processes of this user:
// without it two first callers could both find nothing and both make a key.
// Key names are compared without case by the stores, so the lock is too.
class KeyNameLock {
public:
    // Each early return leaves owned_ false, and the caller goes on without the lock: it orders
    // the callers but is no condition for reaching a key.
    explicit KeyNameLock(std::wstring_view keyName) {
        const std::wstring sid = CurrentUserSid();
        if (sid.empty())
            return;
        std::wstring upper(keyName);
        if (!upper.empty())
            CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
        // The digest gives the mutex name a fixed length and keeps out backslashes, which Windows
        // does not accept in an object name after its prefix.
        std::optional<std::string> digest = Sha256Hex(WideToUtf8(upper));
        if (!digest)
            return;
        const std::wstring name = L"Local\\Norvale.Installer.KeyLock." + sid + L"." + Utf8ToWide(*digest);
        // Only this user and the system may take it, and a medium label lets the
        // user's ordinary copy take what its elevated copy made.
        const std::wstring sddl = L"D:(A;;GA;;;" + sid + L")(A;;GA;;;SY)S:(ML;;NW;;;ME)";
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                  nullptr)) {
            return;
        }
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
        mutex_ = CreateMutexW(&attributes, FALSE, name.c_str());
        LocalFree(descriptor);
        if (!mutex_)
            return;
        const DWORD wait = WaitForSingleObject(mutex_, kKeyLockWaitMs);
        // An abandoned mutex also belongs to this thread now: its last holder ended without
        // releasing it. After a timeout owned_ stays false, so the destructor closes the handle
        // but does not release a mutex it does not hold.
        owned_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
    ~KeyNameLock() {
        if (owned_)
            ReleaseMutex(mutex_);
        if (mutex_)
            CloseHandle(mutex_);
    }
    KeyNameLock(const KeyNameLock&) = delete;
    KeyNameLock& operator=(const KeyNameLock&) = delete;

private:
    HANDLE mutex_ = nullptr;
    bool owned_ = false;
};

void HandOver(FoundKey found, KeyHandles& out) {
    out.Close();
    out.provider = found.key->ProviderHandle();
    out.key = found.key->KeyHandle();
    out.held = std::move(found.key);
}

// An offset equal to the text's size is allowed and gives the end pointer, as happens when an
// empty secret is sealed.
std::uint8_t* Bytes(std::string& text, std::size_t offset) {
    return reinterpret_cast<std::uint8_t*>(text.data()) + offset;
}

}  // namespace

void KeyHandles::Close() {
    // The held key frees its key handle first, then its provider handle.
    held.reset();
    provider = 0;
    key = 0;
}

std::wstring DeviceKeyName() {
    return ChooseKeyName(ReadTestHook(L"NV_INSTALLER_DEVICE_KEY"), kDeviceKeyNameMaxChars,
                         kDefaultDeviceKeyName);
}

std::wstring SealKeyName() {
    return ChooseKeyName(ReadTestHook(L"NV_DEVICE_SEAL_KEY"), kSealKeyNameMaxChars, kDefaultSealKeyName);
}

// Returns a copy of the list taken under the mutex, so a caller may reorder its own list without
// touching the one a test set.
KeyStoreList ActiveKeyStores() {
    std::lock_guard<std::mutex> lock(TestStoresMutex());
    if (TestStores())
        return *TestStores();
    return SystemKeyStores();
}

void SetKeyStoresForTests(std::optional<KeyStoreList> stores) {
    std::lock_guard<std::mutex> lock(TestStoresMutex());
    TestStores() = std::move(stores);
}

std::optional<FoundKey> OpenOrMakeNamedKey(std::wstring_view name, KeyAlgorithm algorithm, bool make,
                                           std::optional<std::uint8_t> storageFirst) {
    // Held until the function returns, so that the search and a possible make are one step for
    // others waiting on the same name.
    KeyNameLock lock(name);
    KeyStoreList stores = ActiveKeyStores();
    if (storageFirst) {
        // Stable, so the other stores keep their order: bytes 1, 2 with storageFirst 2 become 2,
        // 1. When no store has that byte, the order stays as it was.
        std::stable_partition(stores.begin(), stores.end(),
                              [&](KeyStore* store) { return store->StorageByte() == *storageFirst; });
    }
    return OpenOrMakeKey(stores, name, algorithm, make);
}

bool DeviceKey::OpenOrMake(bool make, KeyHandles& out, std::string& storageLabel) {
    std::optional<FoundKey> found = OpenOrMakeNamedKey(name, KeyAlgorithm::EcdsaP256, make);
    if (!found)
        return false;
    storageLabel = found->store->Label();
    HandOver(std::move(*found), out);
    return true;
}

std::optional<std::string> DeviceKey::PublicKeyBase64() {
    KeyHandles handles;
    std::string label;
    if (!OpenOrMake(true, handles, label))
        return std::nullopt;
    // Set as soon as the key is open, so `storage` is filled even when reading or encoding the
    // public key fails afterwards.
    storage = label;
    std::optional<std::string> blob = handles.held->PublicBlob();
    if (!blob)
        return std::nullopt;
    std::optional<std::string> spki = P256SpkiFromPublicBlob(*blob);
    if (!spki)
        return std::nullopt;
    std::string text = EncodeBase64(*spki);
    if (text.empty())
        return std::nullopt;
    return text;
}

std::optional<std::string> DeviceKey::SignDigest(std::string_view digest) {
    KeyHandles handles;
    std::string label;
    if (!OpenOrMake(false, handles, label))
        return std::nullopt;
    std::optional<std::string> signature = handles.held->SignDigest(digest);
    // r and s take 32 bytes each; a signature of another size is treated as a failure rather than
    // passed on.
    if (!signature || signature->size() != 64)
        return std::nullopt;
    return signature;
}

bool OpenOrMakeSealKey(bool make, KeyHandles& out, std::uint8_t& storageByte) {
    std::optional<FoundKey> found = OpenOrMakeNamedKey(SealKeyName(), KeyAlgorithm::Rsa2048, make);
    if (!found)
        return false;
    storageByte = found->store->StorageByte();
    HandOver(std::move(*found), out);
    return true;
}

bool AesGcm(bool encrypt, const std::uint8_t* key, const std::uint8_t* nonce, std::uint8_t* tag,
            std::string_view additionalData, std::uint8_t* data, std::size_t length) {
    // The system call takes 32-bit lengths; a larger size would be cut short by the casts below.
    if (length > MAXDWORD || additionalData.size() > MAXDWORD)
        return false;
    BCRYPT_KEY_HANDLE keyObject = nullptr;
    if (!BCRYPT_SUCCESS(BCryptGenerateSymmetricKey(kAesGcmAlgorithm, &keyObject, nullptr, 0,
                                                   const_cast<PUCHAR>(key), 32, 0))) {
        return false;
    }
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = const_cast<PUCHAR>(nonce);
    info.cbNonce = 12;
    info.pbAuthData = reinterpret_cast<PUCHAR>(const_cast<char*>(additionalData.data()));
    info.cbAuthData = static_cast<ULONG>(additionalData.size());
    info.pbTag = tag;
    info.cbTag = 16;
    // One spare byte keeps the scratch pointer valid for empty data.
    std::vector<std::uint8_t> scratch(length + 1, 0);
    ULONG done = 0;
    const ULONG size = static_cast<ULONG>(length);
    // The result goes to scratch, and `data` is overwritten only after success: when the tag does
    // not match, the caller's bytes are unchanged. The nonce travels in `info`, hence the null IV.
    NTSTATUS status =
        encrypt ? BCryptEncrypt(keyObject, data, size, &info, nullptr, 0, scratch.data(), size, &done, 0)
                : BCryptDecrypt(keyObject, data, size, &info, nullptr, 0, scratch.data(), size, &done, 0);
    BCryptDestroyKey(keyObject);
    const bool ok = BCRYPT_SUCCESS(status) && done == size;
    if (ok && length > 0)
        std::copy(scratch.begin(), scratch.begin() + length, data);
    // After a decryption scratch holds the plaintext, so it is wiped on success and failure alike.
    WipeBytes(scratch.data(), scratch.size());
    return ok;
}

std::optional<SealedBlob> Seal(std::string_view plaintext, std::string_view context) {
    KeyHandles handles;
    std::uint8_t storageByte = 0;
    if (!OpenOrMakeSealKey(true, handles, storageByte))
        return std::nullopt;

    std::string contentKey(kSealContentKeySize, '\0');
    std::optional<SealedBlob> sealed;
    // Runs once; the loop only lets each failed step break out to the wipe of the content key
    // below.
    do {
        if (!FillRandom(contentKey.data(), contentKey.size()))
            break;
        std::optional<std::string> wrapped = handles.held->EncryptOaepSha256(contentKey);
        if (!wrapped)
            break;
        std::optional<std::string> header = MakeSealHeader(storageByte, *wrapped);
        if (!header)
            break;
        SealedBlob blob = std::move(*header);
        // The blob is header, nonce, tag, text. With a 300-byte header and the 12-byte nonce and
        // 16-byte tag that AesGcm uses, the nonce starts at 300, the tag at 312 and the text at
        // 328.
        const std::size_t nonceOffset = blob.size();
        const std::size_t tagOffset = nonceOffset + kSealNonceSize;
        const std::size_t textOffset = tagOffset + kSealTagSize;
        // Resized to its full length before any pointer into it is taken, because growing the
        // string may move its bytes.
        blob.resize(textOffset + plaintext.size(), '\0');
        if (!FillRandom(Bytes(blob, nonceOffset), kSealNonceSize))
            break;
        std::copy(plaintext.begin(), plaintext.end(), blob.begin() + textOffset);
        // Unseal must rebuild exactly these bytes, or the tag check fails; that is how another
        // context label is refused.
        const std::string additional = SealAdditionalData(blob, wrapped->size(), context);
        if (!AesGcm(true, Bytes(contentKey, 0), Bytes(blob, nonceOffset), Bytes(blob, tagOffset), additional,
                    Bytes(blob, textOffset), plaintext.size())) {
            // AesGcm leaves its input in place when it fails, so the blob still holds the
            // plaintext copied in above.
            WipeBytes(blob.data(), blob.size());
            break;
        }
        sealed = std::move(blob);
    } while (false);
    WipeBytes(contentKey.data(), contentKey.size());
    return sealed;
}

std::optional<std::string> Unseal(std::string_view blob, std::string_view context) {
    std::optional<SealedBlobParts> parts = ParseSealedBlob(blob);
    if (!parts)
        return std::nullopt;
    // The blob names the store its key was made in: that store is asked first, so that a key of the
    // same name in another store (left by an earlier run) does not hide the right one.
    KeyHandles handles;
    std::optional<FoundKey> found =
        OpenOrMakeNamedKey(SealKeyName(), KeyAlgorithm::Rsa2048, false, parts->storageByte);
    if (!found)
        return std::nullopt;
    HandOver(std::move(*found), handles);

    std::optional<std::string> contentKey = handles.held->DecryptOaepSha256(parts->wrappedKey);
    if (!contentKey)
        return std::nullopt;
    std::optional<std::string> plaintext;
    // AesGcm reads 32 bytes from the key pointer without a length of its own, so the unwrapped
    // key's size is checked first.
    if (contentKey->size() == kSealContentKeySize) {
        // Decryption is in place and `blob` is a read-only view, so it runs on a copy, which is
        // wiped once the plaintext is taken out.
        std::string work(blob);
        const std::string additional = SealAdditionalData(work, parts->wrappedKey.size(), context);
        if (AesGcm(false, Bytes(*contentKey, 0), Bytes(work, parts->nonceOffset),
                   Bytes(work, parts->tagOffset), additional, Bytes(work, parts->textOffset),
                   work.size() - parts->textOffset)) {
            // A blob sealed from empty text gives an empty string here, which differs from the
            // empty optional of a failure.
            plaintext = work.substr(parts->textOffset);
        }
        WipeBytes(work.data(), work.size());
    }
    WipeBytes(contentKey->data(), contentKey->size());
    return plaintext;
}

}  // namespace nv
