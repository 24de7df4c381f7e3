#include "linux/known_hosts.h"

#include "foundation/encoding.h"
#include "foundation/text.h"

#include <cstddef>

namespace nv {

namespace {

bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (AsciiLower(text[i]) != AsciiLower(prefix[i]))
            return false;
    }
    return true;
}

// Calls `take` for each line of the text cut at line feeds; the last line
// needs none, and a final line feed makes no empty line after it.
template <typename Take>
void ForEachLine(std::string_view text, Take take) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        take(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

std::string Base64Unpadded(std::span<const std::uint8_t> bytes) {
    std::string text = EncodeBase64(bytes);
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return text;
}

std::optional<std::vector<std::uint8_t>> DecodeKeyBlob(std::string_view blob) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(blob.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int bitCount = 0;
    std::size_t padding = 0;
    for (const char c : blob) {
        if (c == '=') {
            if (++padding > 2)
                return std::nullopt;
            continue;
        }
        const int value = Base64DigitValue(static_cast<unsigned char>(c));
        if (value < 0 || padding > 0)
            return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes.push_back(static_cast<std::uint8_t>(bits >> bitCount));
            bits &= (1u << bitCount) - 1;
        }
    }
    if (bytes.empty())
        return std::nullopt;
    return bytes;
}

std::vector<HostKey> ParseKnownHosts(std::string_view text) {
    std::vector<HostKey> keys;
    ForEachLine(text, [&](std::string_view line) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#' || line.front() == '@')
            return;
        std::string_view fields[3];
        std::size_t count = 0;
        std::size_t i = 0;
        while (count < 3) {
            i = line.find_first_not_of(" \t", i);
            if (i == std::string_view::npos)
                break;
            std::size_t end = line.find_first_of(" \t", i);
            if (end == std::string_view::npos)
                end = line.size();
            fields[count++] = line.substr(i, end - i);
            i = end;
        }
        if (count < 3)
            return;
        const std::string_view type = fields[1];
        const std::string_view blob = fields[2];
        if (!type.starts_with("ssh-") && !type.starts_with("ecdsa-") && !type.starts_with("sk-"))
            return;
        if (!DecodeKeyBlob(blob))
            return;
        keys.push_back(HostKey{std::string(type), std::string(blob)});
    });
    return keys;
}

std::string KnownHostsHostToken(std::string_view host, std::int32_t port) {
    if (port == 22)
        return std::string(host);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

std::string MakeKnownHostsLine(std::string_view host, std::int32_t port, const HostKey& key) {
    return KnownHostsHostToken(host, port) + " " + key.type + " " + key.blob;
}

std::string RewriteKnownHosts(std::string_view text, std::string_view host, std::int32_t port,
                              const HostKey& key) {
    const std::string token = KnownHostsHostToken(host, port) + " ";
    std::string result;
    result.reserve(text.size() + 128);
    ForEachLine(text, [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || StartsWithIgnoringAsciiCase(line, token))
            return;
        result.append(line);
        result.push_back('\n');
    });
    if (!key.Empty()) {
        result += MakeKnownHostsLine(host, port, key);
        result.push_back('\n');
    }
    return result;
}

}  // namespace nv

namespace nv {

std::string OfferedLoginMethods(const std::vector<std::string>& lines) {
    static constexpr std::string_view kDenied = "Permission denied (";
    for (const std::string& line : lines) {
        const std::size_t at = line.find(kDenied);
        if (line.size() <= 18 || at == std::string::npos)
            continue;
        const std::size_t start = at + kDenied.size();
        const std::size_t close = line.find(')', start);
        return line.substr(start, close == std::string::npos ? std::string::npos : close - start);
    }
    return {};
}

}  // namespace nv
