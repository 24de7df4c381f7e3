/*
 * Computes SHA-256 with CNG, either piece by piece or in one call for a string or a file.
 * Sha256Hasher carries the state: the constructor sets it up, Update feeds it, and Finish ends it.
 * One flag, ok_, guards both calls and is cleared by a failed update or by finishing. The free
 * functions each use a fresh hasher and turn any failure into an empty result.
 */
#include "foundation/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <vector>

#include "foundation/encoding.h"
#include "foundation/file_blocks.h"
#include "foundation/file_handles.h"

namespace nv {
namespace {

// Each BCryptHashData length is a 32-bit count; feed in pieces well inside it.
constexpr std::size_t kPiece = std::size_t{1} << 30;
constexpr DWORD kFileBlock = 1u << 20;

}  // namespace

// A failure at either step leaves ok_ false, and whichever handle was already stored is still
// released by the destructor.
Sha256Hasher::Sha256Hasher() {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        return;
    }
    algorithm_ = algorithm;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)))
        return;
    hash_ = hash;
    ok_ = true;
}

Sha256Hasher::~Sha256Hasher() {
    // The hash object goes before the provider it was created from.
    if (hash_ != nullptr)
        BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash_));
    if (algorithm_ != nullptr) {
        BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(algorithm_), 0);
    }
}

bool Sha256Hasher::Update(const void* data, std::size_t length) {
    if (!ok_)
        return false;
    auto* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
        // Keeps the cast to ULONG below lossless: 2.5 GiB goes in as two pieces of 1 GiB and one
        // of half a GiB.
        const std::size_t piece = std::min(length, kPiece);
        if (!BCRYPT_SUCCESS(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(hash_), const_cast<PUCHAR>(bytes),
                                           static_cast<ULONG>(piece), 0))) {
            ok_ = false;
            return false;
        }
        bytes += piece;
        length -= piece;
    }
    return true;
}

std::optional<std::string> Sha256Hasher::Finish() {
    if (!ok_)
        return std::nullopt;
    // Cleared before the system call, so the hasher is spent even if finishing fails.
    ok_ = false;
    std::string digest(32, '\0');
    if (!BCRYPT_SUCCESS(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(hash_),
                                         reinterpret_cast<PUCHAR>(digest.data()), 32, 0))) {
        return std::nullopt;
    }
    return digest;
}

std::optional<std::string> Sha256Hex(std::string_view bytes) {
    Sha256Hasher hasher;
    // Update also reports a hasher that failed to set up, even for empty input, so ok() needs no
    // separate check.
    if (!hasher.Update(bytes.data(), bytes.size()))
        return std::nullopt;
    auto digest = hasher.Finish();
    if (!digest)
        return std::nullopt;
    return EncodeHex(*digest);
}

std::optional<std::string> Sha256OfOpenFile(FileHandle file) {
    Sha256Hasher hasher;
    if (!ReadEachBlock(file, kFileBlock,
                       [&](const void* data, std::size_t size) { return hasher.Update(data, size); }))
        return std::nullopt;
    return hasher.Finish();
}

std::optional<std::string> Sha256HexOfFile(const std::wstring& path) {
    // Sharing only reads makes the open fail while another handle has write access, and keeps new
    // writers out until the digest is done.
    OwnedFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.Valid())
        return std::nullopt;
    std::optional<std::string> digest = Sha256OfOpenFile(file.Get());
    if (!digest)
        return std::nullopt;
    return EncodeHex(*digest);
}

}  // namespace nv
