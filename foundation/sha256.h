// SHA-256 through the system's CNG primitives. Downloads, release signatures,
// proof messages, certificate pins, zip entries and the workstation id all
// hash through here. Implemented for Windows only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/file_handles.h"

namespace nv {

// One digest in progress. Owns its provider and hash object.
class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    bool ok() const { return ok_; }

    // Feeds bytes of any length (split into pieces the system accepts).
    // False when the hasher is not ok or the system refused a piece; a failure
    // leaves the hasher unusable.
    bool Update(const void* data, std::size_t length);
    bool Update(std::string_view bytes) { return Update(bytes.data(), bytes.size()); }

    // The 32-byte digest. A hasher finishes once: a second call gives nothing.
    std::optional<std::string> Finish();

private:
    void* algorithm_ = nullptr;  // BCRYPT_ALG_HANDLE
    void* hash_ = nullptr;       // BCRYPT_HASH_HANDLE
    bool ok_ = false;
};

// 64 lower-case hexadecimal digits of the digest of `bytes`.
std::optional<std::string> Sha256Hex(std::string_view bytes);

// The 32-byte digest of an open file's bytes, from its first byte to its end
// (read at explicit offsets; the handle needs read access). Callers that hold
// a checked file hash it through its handle.
std::optional<std::string> Sha256OfOpenFile(FileHandle file);

// 64 lower-case hexadecimal digits of the digest of a file's bytes, through a
// plain open with read sharing only.
std::optional<std::string> Sha256HexOfFile(const std::wstring& path);

}  // namespace nv
