// Byte-to-text encodings used across the program: standard Base64 (RFC 4648
// alphabet, "=" padding, no line breaks) and lower-case hexadecimal. This is
// the one implementation; pure code, so it runs on any thread and any build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

// The value (0..63) of one digit of the standard Base64 alphabet, or -1 for any other byte.
int Base64DigitValue(unsigned char c);
// The value (0..15) of one hexadecimal digit of either case, or -1 for any other byte.
int HexDigitValue(unsigned char c);

// Standard Base64 with padding and no line breaks; empty input gives "".
std::string EncodeBase64(const std::uint8_t* bytes, std::size_t count);
std::string EncodeBase64(std::span<const std::uint8_t> bytes);
std::string EncodeBase64(std::string_view bytes);

// Strict decoding of the form EncodeBase64 writes: the length is a multiple of
// four, every character is in the standard alphabet, "=" appears only as one
// or two final padding characters, and the unused bits of the last character
// are zero. White space, the URL-safe alphabet or missing padding give nothing.
// The empty text decodes to no bytes.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);
// The same, giving the bytes as a byte string (for Base64 that carries text).
std::optional<std::string> DecodeBase64ToString(std::string_view text);

// Two lower-case hexadecimal digits per byte, high nibble first.
std::string EncodeHex(const std::uint8_t* bytes, std::size_t count);
std::string EncodeHex(std::span<const std::uint8_t> bytes);
std::string EncodeHex(std::string_view bytes);

// Even number of hexadecimal digits of either case; anything else gives nothing.
std::optional<std::vector<std::uint8_t>> DecodeHex(std::string_view text);

}  // namespace nv
