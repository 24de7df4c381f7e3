/*
 * Holds the stateless decisions and conversions the WinHTTP client relies on around a request.
 * BuildHeaderText runs before a connection is opened, ChoosePins and then DigestMatchesPins run in
 * the status callback before the request goes out, and the number parsers read the answer's head.
 * Refused or unreadable input shows in the returned value, such as an empty optional, an empty
 * view, zero or false, so callers must test for it.
 */
#include "foundation/http_rules.h"

#include <cstring>
#include <limits>

#include "foundation/text.h"

namespace nv {

namespace {

// The length 3 is given explicitly because a view built from the bare literal would end at its NUL
// and search for CR and LF only.
bool HoldsLineBreakOrNul(std::wstring_view text) {
    return text.find_first_of(std::wstring_view(L"\r\n\0", 3)) != std::wstring_view::npos;
}

}  // namespace

std::wstring_view HostWithoutTrailingDots(std::wstring_view host) {
    while (!host.empty() && host.back() == L'.')
        host.remove_suffix(1);
    return host;
}

bool SameHostName(std::wstring_view first, std::wstring_view second) {
    first = HostWithoutTrailingDots(first);
    second = HostWithoutTrailingDots(second);
    return EqualsIgnoringAsciiCase(first, second);
}

PinChoice ChoosePins(std::wstring_view urlHost, const PinSet* pins, bool relaxed,
                     std::wstring_view builtInHost) {
    // Must come first: without pins an empty host could fall through to None, and the status
    // callback skips the digest check on None.
    if (urlHost.empty())
        return pins ? PinChoice::PinSet : PinChoice::BuiltIn;
    if (pins && SameHostName(urlHost, pins->host))
        return PinChoice::PinSet;
    // Stands before the built-in comparison, so a relaxed request that reaches the built-in host
    // is still judged by the caller's pins.
    if (pins && relaxed)
        return PinChoice::PinSet;
    if (SameHostName(urlHost, builtInHost))
        return PinChoice::BuiltIn;
    return PinChoice::None;
}

bool DigestMatchesPins(std::string_view digest, const std::vector<std::string>& pins) {
    // An empty digest, which stands for an absent certificate or a failed hash, stops here and
    // cannot equal an empty pin.
    if (digest.size() != 64)
        return false;
    for (const std::string& pin : pins) {
        if (EqualsIgnoringAsciiCase(digest, pin))
            return true;
    }
    return false;
}

std::string PinRejectedLogLine(std::string_view hostUtf8, std::string_view digest) {
    std::string line = "http: ";
    line.append(hostUtf8);
    line += " presented a certificate that is not pinned (SHA-256 ";
    line.append(digest.empty() ? std::string_view("none") : digest);
    line += "): nothing was sent";
    return line;
}

std::optional<std::wstring> BuildHeaderText(
    const std::vector<std::pair<std::wstring, std::wstring>>& headers) {
    std::wstring text;
    for (const auto& [name, value] : headers) {
        if (HoldsLineBreakOrNul(name) || HoldsLineBreakOrNul(value)) {
            // Pairs before the refused one are already in the text and may hold a token.
            WipeWideString(text);
            return std::nullopt;
        }
        // The 4 counts ": " and CR LF: "Accept" with "application/json" needs 6 + 16 + 4 = 26.
        std::size_t needed = text.size() + name.size() + value.size() + 4;
        if (text.capacity() < needed) {
            // Header values carry tokens: grow by hand so no copy is left in freed memory.
            std::wstring grown;
            grown.reserve(needed * 2);
            grown.append(text);
            // Wiped before the swap, because grown then owns the old buffer and frees it at the
            // end of this block.
            WipeWideString(text);
            text.swap(grown);
        }
        text += name;
        text += L": ";
        text += value;
        text += L"\r\n";
    }
    return text;
}

std::string_view HttpErrorPhrase(std::uint32_t code) {
    switch (code) {
        case 12002:
            return "the server did not answer in time";
        case 12005:
            return "the address is not valid";
        case 12007:
            return "the server's name could not be found";
        case 12029:
            return "the server could not be reached";
        case 12030:
            return "the connection to the server failed";
        // The certificate and TLS family: 12175 is the table's; Windows and Wine report the same kind
        // of failure under the others (a self-signed certificate gives 12157 under Wine).
        case 12037:  // certificate date invalid
        case 12038:  // certificate name invalid
        case 12044:  // client certificate needed
        case 12045:  // unknown certificate authority
        case 12057:  // revocation check failed
        case 12157:  // secure channel error
        case 12169:  // invalid certificate
        case 12170:  // certificate revoked
        case 12175:  // secure failure
        case 12179:  // certificate not for server use
        case 12188:  // secure failure at the proxy
            return "the server's certificate or TLS is not accepted";
        // HttpErrorText turns the empty view into its general phrase.
        default:
            return {};
    }
}

std::uint64_t ParseContentLength(std::wstring_view text) {
    while (!text.empty() && (text.front() == L' ' || text.front() == L'\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t'))
        text.remove_suffix(1);
    if (text.empty())
        return 0;
    std::uint64_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return 0;
        std::uint64_t digit = static_cast<std::uint64_t>(c - L'0');
        // Tested before multiplying, so the value never wraps. With 1844674407370955161 read so
        // far, a next digit 5 gives the bound 1844674407370955161 and passes; a 6 lowers the bound
        // to 1844674407370955160 and yields 0.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

std::int64_t FileTimeToUnixSeconds(std::uint64_t fileTime) {
    // The division drops fractions of a second and makes the number small enough for the signed
    // cast; 11644473600 is the seconds from 1601 to 1970. Earlier times come out negative.
    return static_cast<std::int64_t>(fileTime / 10000000ULL) - 11644473600LL;
}

std::string DownloadTooLongText(std::uint64_t expected) {
    return "the download is longer than the expected " + std::to_string(expected) + " bytes";
}

std::string DownloadSizeText(std::uint64_t count, std::uint64_t expected) {
    return "the download is " + std::to_string(count) + " bytes, expected " + std::to_string(expected);
}

}  // namespace nv
