/*
 * Builds and reads the byte layout around a sealed blob, doing no cryptography itself.
 * MakeSealHeader writes the fields that ParseSealedBlob reads back at the same fixed offsets, so
 * the two must change together. Nothing is kept between calls, and the parsed key is a view into
 * the caller's bytes, which must outlive it.
 */
#include "foundation/sealed_blob.h"

namespace nv {

std::optional<std::string> MakeSealHeader(std::uint8_t storageByte, std::string_view wrappedKey) {
    if (wrappedKey.empty() || wrappedKey.size() > 0xFFFF)
        return std::nullopt;
    std::string header(kSealTag);
    header.push_back(static_cast<char>(kSealVersion));
    header.push_back(static_cast<char>(storageByte));
    header.push_back(static_cast<char>(wrappedKey.size() & 0xFF));
    header.push_back(static_cast<char>((wrappedKey.size() >> 8) & 0xFF));
    header.append(wrappedKey);
    return header;
}

std::optional<SealedBlobParts> ParseSealedBlob(std::string_view blob) {
    if (blob.size() < kSealTag.size() + 1 || blob.substr(0, kSealTag.size()) != kSealTag) {
        return std::nullopt;
    }
    if (blob.size() < kSealFixedHeaderSize || static_cast<std::uint8_t>(blob[6]) != kSealVersion) {
        return std::nullopt;
    }
    // Each byte goes through uint8_t first because char may be signed: 0x80 would otherwise
    // sign-extend and fill the high bits of the length.
    const std::size_t wrappedLength = static_cast<std::size_t>(static_cast<std::uint8_t>(blob[8])) |
                                      static_cast<std::size_t>(static_cast<std::uint8_t>(blob[9])) << 8;
    // For L = 256 this gives 10 + 256 + 12 + 16 = 294. L is at most 65,535, so the sum cannot
    // overflow.
    const std::size_t textOffset = kSealFixedHeaderSize + wrappedLength + kSealNonceSize + kSealTagSize;
    if (blob.size() < textOffset)
        return std::nullopt;
    SealedBlobParts parts;
    parts.storageByte = static_cast<std::uint8_t>(blob[7]);
    parts.wrappedKey = blob.substr(kSealFixedHeaderSize, wrappedLength);
    parts.nonceOffset = kSealFixedHeaderSize + wrappedLength;
    parts.tagOffset = parts.nonceOffset + kSealNonceSize;
    parts.textOffset = textOffset;
    return parts;
}

std::string SealAdditionalData(std::string_view blob, std::size_t wrappedKeyLength,
                               std::string_view context) {
    std::string data(blob.substr(0, kSealFixedHeaderSize + wrappedKeyLength));
    data.append(context);
    return data;
}

}  // namespace nv
