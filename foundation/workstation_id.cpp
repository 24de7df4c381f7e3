/*
 * Turns bytes into workstation ids, without touching the system itself. For an existing id,
 * ReadFirstBytes gathers the text through a caller's read function and WorkstationIdFromFileBytes
 * trims it. For a new one, WorkstationIdFromDigest encodes the start of a digest.
 */
#include "foundation/workstation_id.h"

namespace nv {
namespace {

constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool IsBlank(char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

}  // namespace

std::string EncodeBase64Url16(std::span<const std::uint8_t, 16> bytes) {
    std::string text;
    text.reserve(22);
    // Fifteen bytes make five groups of three, each giving four characters. The sixteenth byte is
    // left for the two characters after the loop.
    for (std::size_t i = 0; i < 15; i += 3) {
        const std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16 |
                                    static_cast<std::uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2];
        text.push_back(kUrlAlphabet[(group >> 18) & 0x3F]);
        text.push_back(kUrlAlphabet[(group >> 12) & 0x3F]);
        text.push_back(kUrlAlphabet[(group >> 6) & 0x3F]);
        text.push_back(kUrlAlphabet[group & 0x3F]);
    }
    text.push_back(kUrlAlphabet[bytes[15] >> 2]);
    // The last two bits become the top of a 6-bit index, which can only be 0, 16, 32 or 48: 'A',
    // 'Q', 'g' or 'w'.
    text.push_back(kUrlAlphabet[(bytes[15] & 0x03) << 4]);
    return text;
}

std::optional<std::string> ReadFirstBytes(
    const std::function<std::optional<std::size_t>(char*, std::size_t)>& read) {
    std::string text;
    char chunk[kWorkstationIdReadChunk];
    for (;;) {
        std::optional<std::size_t> got = read(chunk, sizeof chunk);
        if (!got)
            return std::nullopt;
        if (*got == 0)
            break;
        // Tested after the read, so once 4,096 bytes are held one more read is made. Its bytes are
        // dropped, but its failure still gives none.
        if (text.size() >= kWorkstationIdMaxBytes)
            break;
        // Never takes more than the chunk holds, even if the reader reports a larger count.
        text.append(chunk, *got < sizeof chunk ? *got : sizeof chunk);
    }
    // A short read may have carried the text past the limit.
    if (text.size() > kWorkstationIdMaxBytes)
        text.resize(kWorkstationIdMaxBytes);
    return text;
}

std::optional<std::string> WorkstationIdFromFileBytes(std::string_view bytes) {
    // Removed before the blanks, so a mark that follows a space stays in the text.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    while (!bytes.empty() && IsBlank(bytes.front()))
        bytes.remove_prefix(1);
    while (!bytes.empty() && IsBlank(bytes.back()))
        bytes.remove_suffix(1);
    if (bytes.empty())
        return std::nullopt;
    return std::string(bytes);
}

std::optional<std::string> WorkstationIdFromDigest(std::string_view digest) {
    if (digest.size() < 16)
        return std::nullopt;
    return "ws_" + EncodeBase64Url16(std::span<const std::uint8_t, 16>(
                       reinterpret_cast<const std::uint8_t*>(digest.data()), 16));
}

}  // namespace nv
