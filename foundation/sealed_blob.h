// The sealed blob: bytes sealed for this Windows user on this computer under a
// context label. A fresh AES-256-GCM content key encrypts the bytes; the
// device encryption key wraps the content key with RSA-OAEP. The header (and
// the context label) are authenticated, so a blob opens only unchanged and
// only under the label it was sealed with. This file is the byte layout; the
// sealing itself is in device_key.h.
//
//   offset   size  content
//   0        6     "NVSEAL"
//   6        1     format version, 1
//   7        1     storage of the encryption key: 1 TPM, 2 software
//   8        2     L, the wrapped key's length, little-endian
//   10       L     the wrapped 32-byte content key
//   10+L     12    GCM nonce
//   22+L     16    GCM tag
//   38+L     n     ciphertext, as long as the plaintext
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nv {

// A sealed blob's bytes.
using SealedBlob = std::string;

inline constexpr std::string_view kSealTag = "NVSEAL";
inline constexpr std::uint8_t kSealVersion = 1;
inline constexpr std::size_t kSealContentKeySize = 32;
inline constexpr std::size_t kSealNonceSize = 12;
inline constexpr std::size_t kSealTagSize = 16;
inline constexpr std::size_t kSealFixedHeaderSize = 10;  // tag, version, storage, L

// The blob's parts, pointing into the bytes it was read from.
struct SealedBlobParts {
    std::uint8_t storageByte = 0;
    std::string_view wrappedKey;
    std::size_t nonceOffset = 0;  // 10 + L
    std::size_t tagOffset = 0;    // 22 + L
    std::size_t textOffset = 0;   // 38 + L; the ciphertext runs to the end
};

// The header of a new blob: tag, version, storage byte, L and the wrapped
// key. None when the wrapped key is empty or longer than 65,535 bytes.
std::optional<std::string> MakeSealHeader(std::uint8_t storageByte, std::string_view wrappedKey);

// Checks the layout, in this order: at least 7 bytes beginning "NVSEAL"; at
// least 10 bytes with version 1; at least 38 + L bytes. The storage byte is
// reported but not judged.
std::optional<SealedBlobParts> ParseSealedBlob(std::string_view blob);

// The data GCM authenticates: the blob's first 10 + L bytes followed directly
// by the context label's bytes (no terminator, no length).
std::string SealAdditionalData(std::string_view blob, std::size_t wrappedKeyLength, std::string_view context);

}  // namespace nv
