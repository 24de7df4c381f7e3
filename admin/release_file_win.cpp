/*
 * Stores an installer's signed entry as JSON beside the program, reads it back only if it passes
 * the checks, and keeps one entry in memory for the process. KeepOwnSignedEntry joins these parts:
 * it finds the list entry whose digest is that of the running file, keeps it in memory and
 * rewrites the file on disk if that does not match. Reading and recognising both check signatures
 * against the same key list, which is fixed at its first use.
 */
#include "admin/release_file.h"

#include <windows.h>

#include <mutex>
#include <utility>

#include "admin/admin_paths.h"
#include "foundation/encoding.h"
#include "foundation/json.h"
#include "foundation/locations.h"
#include "foundation/product.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/text.h"

namespace nv {

namespace {

constexpr std::size_t kReleaseFileLimit = 4096;

std::mutex& OwnEntryLock() {
    static std::mutex lock;
    return lock;
}

std::optional<Product>& OwnEntrySlot() {
    static std::optional<Product> slot;
    return slot;
}

// A usable hook key stands alone and the built-in keys are then not accepted. An empty key, one
// over 256 characters or one that does not decode falls back to the built-in list.
ReleaseKeyList DecideTrustedKeys() {
    if (IsElevated()) {
        const std::string key = WideToUtf8(ReadTestHook(L"NV_INSTALLER_RELEASE_KEY"));
        if (!key.empty() && key.size() <= 256) {
            if (std::optional<std::string> decoded = DecodeBase64ToString(key); decoded && !decoded->empty())
                return {*decoded};
        }
    }
    return BuiltInReleaseKeys();
}

}  // namespace

const ReleaseKeyList& TrustedReleaseKeys() {
    static const ReleaseKeyList keys = DecideTrustedKeys();
    return keys;
}

bool WriteReleaseFile(const std::wstring& program, const Product& entry) {
    Json object = Json::MakeObject();
    object.Set("code", Json::FromText(entry.code));
    object.Set("version", Json::FromText(entry.version));
    object.Set("platform", Json::FromText(entry.platform));
    object.Set("sha256", Json::FromText(entry.sha256));
    object.Set("signature", Json::FromText(entry.signature));
    return WriteFileAtomically(program + L".release", object.Dump());
}

bool ReadReleaseFile(const std::wstring& program, const std::string& expectedVersion, Product& entry) {
    // The size is asked of the handle first: an oversized file is refused before it is read.
    std::string bytes;
    OwnedFileHandle file(SafeOpenFile(program + L".release", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      OpenKind::OpenExisting));
    if (!file.Valid() || !ReadOpenFileWithin(file.Get(), kReleaseFileLimit, bytes))
        return false;
    const std::optional<Json> parsed = Json::Parse(bytes);
    if (!parsed || !parsed->IsObject())
        return false;
    // Filled apart from `entry`, so a refusal at any check leaves the caller's object as it was.
    Product read;
    read.code = parsed->GetString("code");
    read.version = parsed->GetString("version");
    read.platform = parsed->GetString("platform");
    read.sha256 = parsed->GetString("sha256");
    read.signature = parsed->GetString("signature");
    // The code is compared with case, so "Installer" is refused. An empty expected version lets
    // every version through to the signature check.
    if (read.code != kInstallerCode || (!expectedVersion.empty() && read.version != expectedVersion))
        return false;
    // VerifyRelease answers with a text, and an empty one means the entry passed.
    if (!VerifyRelease(read, TrustedReleaseKeys()).empty())
        return false;
    entry = std::move(read);
    return true;
}

bool KeepOwnSignedEntry(std::span<const Product> products, const std::wstring& runningFile,
                        const std::string& ownVersion) {
    // Unset means not hashed yet, while an empty string means hashing failed. The file is thus
    // read at most once, and only when an entry has passed the cheaper checks.
    std::optional<std::string> runningSha256;
    for (const Product& product : products) {
        if (product.code != kInstallerCode || product.version != ownVersion ||
            product.platform.starts_with("linux-"))
            continue;
        if (!VerifyRelease(product, TrustedReleaseKeys()).empty())
            continue;
        if (!runningSha256)
            runningSha256 = Sha256HexOfFile(runningFile).value_or("");
        // The test for empty keeps an unreadable file from matching an entry without a digest.
        if (runningSha256->empty() || *runningSha256 != product.sha256)
            continue;
        SetOwnSignedEntry(product);
        Product onDisk;
        // The file is left alone when it reads back with this digest. The true below speaks for
        // the entry in memory, whether or not the file could be written.
        if (!ReadReleaseFile(runningFile, ownVersion, onDisk) || onDisk.sha256 != product.sha256)
            WriteReleaseFile(runningFile, product);
        return true;
    }
    return false;
}

void SetOwnSignedEntry(std::optional<Product> entry) {
    // Declared outside the block so that the replaced entry is destroyed after the lock is
    // released.
    std::optional<Product> old;
    {
        std::lock_guard<std::mutex> guard(OwnEntryLock());
        old = std::exchange(OwnEntrySlot(), std::move(entry));
    }
}

std::optional<Product> OwnSignedEntry() {
    std::lock_guard<std::mutex> guard(OwnEntryLock());
    // The copy is made before the guard is destroyed, so a writer cannot change the entry halfway
    // through.
    return OwnEntrySlot();
}

}  // namespace nv
