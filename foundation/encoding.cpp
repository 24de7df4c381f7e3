/*
 * Turns bytes into Base64 or hexadecimal text and back. The span and string_view encoders pass
 * their pointer and length to the pointer form, which does the work. Decoding goes digit by digit
 * through the two digit-value functions, whose -1 makes the whole call answer nothing, never a
 * partial result. No state is kept between calls.
 */
#include "foundation/encoding.h"

namespace nv {

namespace {

// A character's position is its digit value, so this order must agree with the ranges in
// Base64DigitValue or encoded text would not decode to the same bytes.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

int Base64DigitValue(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

int HexDigitValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

namespace {

// Only a view of the same memory: the pointer is good as long as the text behind it, and the
// length has to travel separately because bytes may be 0.
const std::uint8_t* AsBytes(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

}  // namespace

std::string EncodeBase64(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    // An empty span or view may carry a null pointer, so both cases end here before anything is
    // read.
    if (count == 0 || bytes == nullptr)
        return out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((count + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        // Three bytes form 24 bits, cut into four digits from the top. "foo" is 0x666F6F, which
        // gives 25, 38, 61, 47, that is "Zm9v".
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kBase64Alphabet[(group >> 18) & 63];
        out += kBase64Alphabet[(group >> 12) & 63];
        out += kBase64Alphabet[(group >> 6) & 63];
        out += kBase64Alphabet[group & 63];
    }
    const std::size_t rest = count - i;
    // One byte fills the first digit and the top two bits of the second; the other four bits are
    // zero, as DecodeBase64 demands. "f" (0x66) gives 25 and 32, so "Zg==".
    if (rest == 1) {
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        out += kBase64Alphabet[(group >> 18) & 63];
        out += kBase64Alphabet[(group >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        // Two bytes are 16 bits over three digits, so the last digit ends in two zero bits.
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out += kBase64Alphabet[(group >> 18) & 63];
        out += kBase64Alphabet[(group >> 12) & 63];
        out += kBase64Alphabet[(group >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string EncodeBase64(std::span<const std::uint8_t> bytes) {
    return EncodeBase64(bytes.data(), bytes.size());
}

std::string EncodeBase64(std::string_view bytes) {
    return EncodeBase64(AsBytes(bytes), bytes.size());
}

std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text) {
    std::vector<std::uint8_t> out;
    if (text.empty())
        return out;
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    // The length is at least 4 here, so looking two characters back stays inside the text. A third
    // "=" is not counted as padding and fails as a digit in the loop.
    if (text[text.size() - 1] == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    out.reserve(text.size() / 4 * 3);
    const std::size_t dataChars = text.size() - padding;
    // Never cleared: old bits move up and fall off the top of the unsigned value. Only the lowest
    // `bits` bits are still waiting to be written, at most 6 of them between rounds.
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < dataChars; ++i) {
        const int value = Base64DigitValue(static_cast<unsigned char>(text[i]));
        if (value < 0)
            return std::nullopt;  // also catches '=' before the end
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFF));
        }
    }
    // Only the canonical form: the bits left over after the last byte are zero,
    // so one byte string has exactly one accepted text.
    if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    return out;
}

// Keeps refused text (nothing) apart from empty text (an empty string). The result may hold zero
// bytes, so its size counts, not a terminator.
std::optional<std::string> DecodeBase64ToString(std::string_view text) {
    auto bytes = DecodeBase64(text);
    if (!bytes)
        return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::string EncodeHex(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    // With a null pointer the count is ignored and the result is empty.
    if (bytes == nullptr)
        return out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        out += kHexDigits[bytes[i] >> 4];
        out += kHexDigits[bytes[i] & 15];
    }
    return out;
}

std::string EncodeHex(std::span<const std::uint8_t> bytes) {
    return EncodeHex(bytes.data(), bytes.size());
}

std::string EncodeHex(std::string_view bytes) {
    return EncodeHex(AsBytes(bytes), bytes.size());
}

std::optional<std::vector<std::uint8_t>> DecodeHex(std::string_view text) {
    // The even length is also what keeps text[i + 1] in range in the loop below.
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigitValue(static_cast<unsigned char>(text[i]));
        const int low = HexDigitValue(static_cast<unsigned char>(text[i + 1]));
        if (high < 0 || low < 0)
            return std::nullopt;
        // The shift binds tighter than the "or": "a5" gives 10 << 4 | 5 = 165.
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return out;
}

}  // namespace nv
