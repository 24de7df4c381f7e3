#include "linux/own_key.h"

#include "foundation/encoding.h"
#include "linux/known_hosts.h"

namespace nv {

std::string FirstLineTrimmed(std::string_view text) {
    std::string line(text.substr(0, text.find('\n')));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

std::string KeyBlobOfLine(std::string_view line) {
    static constexpr std::string_view kPrefix = "ssh-ed25519 ";
    if (line.substr(0, kPrefix.size()) != kPrefix)
        return {};
    const std::string_view rest = line.substr(kPrefix.size());
    const std::string blob(rest.substr(0, rest.find_first_of(" \t\r\n")));
    auto bytes = DecodeKeyBlob(blob);
    if (!bytes)
        return {};
    return blob;
}

bool IsEncryptedOpensshKey(std::string_view text) {
    static constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    static constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
    const std::size_t begin = text.find(kBegin);
    const std::size_t end = text.find(kEnd);
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin + kBegin.size())
        return false;
    std::string body;
    for (const char c : text.substr(begin + kBegin.size(), end - begin - kBegin.size())) {
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t')
            body += c;
    }
    auto bytes = DecodeBase64(body);
    WipeBytes(body.data(), body.size());
    if (!bytes)
        return false;
    static constexpr std::string_view kMagic("openssh-key-v1\0", 15);
    bool encrypted = false;
    if (bytes->size() >= 20 && std::string_view(reinterpret_cast<const char*>(bytes->data()), 15) == kMagic) {
        const std::uint32_t length = (std::uint32_t{(*bytes)[15]} << 24) |
                                     (std::uint32_t{(*bytes)[16]} << 16) |
                                     (std::uint32_t{(*bytes)[17]} << 8) | std::uint32_t{(*bytes)[18]};
        if (length >= 1 && length <= 63 && bytes->size() >= 19 + length) {
            const std::string_view cipher(reinterpret_cast<const char*>(bytes->data()) + 19, length);
            encrypted = cipher != "none";
        }
    }
    WipeBytes(bytes->data(), bytes->size());
    return encrypted;
}

std::string CleanCommentPart(std::wstring_view name) {
    std::string clean;
    for (const wchar_t c : name.substr(0, 40)) {
        const bool keep = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                          c == L'.' || c == L'_' || c == L'-';
        clean += keep ? static_cast<char>(c) : '-';
    }
    return clean.empty() ? "unknown" : clean;
}

std::string LinkInTheWayText(std::string_view pathUtf8) {
    return "This computer's ssh key is not used: a link stands where its file " + std::string(pathUtf8) +
           " is kept, and the installer neither follows nor replaces it. The password is asked instead; "
           "remove "
           "that link to let the installer use its own key.";
}

std::string TellKeyStaysOnServer(std::string_view host, std::string_view user, std::string_view publicLine) {
    const std::string blob = KeyBlobOfLine(publicLine);
    if (blob.empty())
        return {};
    const std::size_t blobEnd = std::string_view("ssh-ed25519 ").size() + blob.size();
    std::string comment;
    if (const std::size_t blank = publicLine.find(' ', blobEnd); blank != std::string_view::npos)
        comment = std::string(publicLine.substr(blank + 1));
    std::string text =
        "This computer's ssh key stays on " + std::string(host) + ": to take it off, remove the line";
    if (!comment.empty())
        text += " that ends with \"" + comment + "\"";
    text += " from ~/.ssh/authorized_keys of " + std::string(user) +
            " there. (Remove... takes it off itself while the installer can still log in.)";
    return text;
}

}  // namespace nv
