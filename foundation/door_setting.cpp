/*
 * Validates and tidies the three parts of a door setting: its port, the address it binds to and
 * the address it announces. Text is split or trimmed first, then checked by small parsers that
 * work on characters alone and never touch the network. Functions that return a message use an
 * empty string for success. Normalise reduces the bind address to loopback or empty, and
 * DescribeDoorSetting relies on that form, so it should be given a normalised setting.
 */
#include "foundation/door_setting.h"

#include <algorithm>

#include "foundation/encoding.h"
#include "foundation/text.h"

namespace nv {
namespace {

constexpr std::string_view kThisComputerOnly = "127.0.0.1";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Only ':' and '0' before a final '1': the IPv6 loopback however it is written.
bool IsIpv6Loopback(std::string_view text) {
    if (text.empty() || text.back() != '1' || text.find('.') != std::string_view::npos)
        return false;
    // The last character is left out because it is the required '1'. The loop alone would also
    // pass a bare "1" or "0:1", so the final call checks the structure.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != ':' && text[i] != '0')
            return false;
    }
    return IsIpv6Literal(text);
}

}  // namespace

std::string TrimBlanks(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

bool IsDottedIpv4(std::string_view text) {
    int parts = 0;
    std::size_t pos = 0;
    while (true) {
        std::size_t dot = text.find('.', pos);
        std::string_view part =
            text.substr(pos, dot == std::string_view::npos ? text.size() - pos : dot - pos);
        // Catches a leading, doubled or trailing dot as an empty part; "1.2.3." fails on its
        // fourth. At most three digits also keeps value at 999 or less, so it cannot overflow.
        if (part.empty() || part.size() > 3)
            return false;
        int value = 0;
        for (char c : part) {
            if (!IsDigit(c))
                return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255)
            return false;
        if (++parts > 4)
            return false;
        if (dot == std::string_view::npos)
            break;
        pos = dot + 1;
    }
    return parts == 4;
}

bool IsIpv6Literal(std::string_view text) {
    if (text.size() < 2 || text.find(':') == std::string_view::npos)
        return false;
    std::size_t first = text.find("::");
    bool compressed = first != std::string_view::npos;
    // A second "::" is searched from the character after the first one's start, so ":::" counts
    // as two of them.
    if (compressed && text.find("::", first + 1) != std::string_view::npos)
        return false;
    // A colon at either end must be half of a "::"; a lone one would hide an empty group.
    if (text.front() == ':' && !text.starts_with("::"))
        return false;
    if (text.back() == ':' && !text.ends_with("::"))
        return false;

    int groups = 0;
    std::size_t pos = 0;
    // pos may equal the size after a trailing "::"; that round sees an empty last group and ends
    // the loop.
    while (pos <= text.size()) {
        std::size_t colon = text.find(':', pos);
        bool last = colon == std::string_view::npos;
        std::string_view group = text.substr(pos, last ? text.size() - pos : colon - pos);
        // After the checks above an empty group can only belong to the "::", so it is skipped and
        // not counted.
        if (!group.empty()) {
            if (last && group.find('.') != std::string_view::npos) {
                if (!IsDottedIpv4(group))
                    return false;
                groups += 2;
                break;
            }
            if (group.size() > 4)
                return false;
            for (char c : group) {
                if (HexDigitValue(static_cast<unsigned char>(c)) < 0)
                    return false;
            }
            ++groups;
        }
        if (last)
            break;
        pos = colon + 1;
    }
    // "::" must stand for at least one group, so at most seven may be written beside it; without
    // it all eight are required.
    return compressed ? groups < 8 : groups == 8;
}

bool IsPortText(std::string_view text) {
    // Five digits give at most 99999, which fits the integer. Leading zeros count towards the
    // limit: "00080" passes as 80, "000080" does not.
    if (text.empty() || text.size() > 5)
        return false;
    std::int32_t value = 0;
    for (char c : text) {
        if (!IsDigit(c))
            return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

std::string AddressErrorText(std::string_view address) {
    return FillPlaceholder(
        "'{address}' is not an address other computers can reach: a name or an address, and a port from 1 "
        "to 65535.",
        "address", address);
}

bool IsReachableAddress(std::string_view text) {
    if (text.empty() || text.size() > 260)
        return false;
    // The last colon separates the port, so "[::1]:80" gives host "[::1]". A bare "::1:80" fails
    // later, because a host without brackets may not contain colons.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size())
        return false;
    if (!IsPortText(text.substr(colon + 1)))
        return false;
    const std::string_view host = text.substr(0, colon);
    if (host.front() == '[') {
        return host.size() >= 3 && host.back() == ']' && IsIpv6Literal(host.substr(1, host.size() - 2));
    }
    for (char c : host) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !IsDigit(c) && c != '-' && c != '.' && c != '_')
            return false;
    }
    return true;
}

std::string NormaliseAnnouncedAddress(std::string_view address, std::int32_t port, std::string& out) {
    const std::string portText = std::to_string(port);
    // out is written even when an error is returned. address is read again afterwards, so it must
    // not be a view into out.
    out = std::string(address);
    if (address.starts_with("[")) {
        const std::size_t close = address.find(']');
        if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':')
            out += ":" + portText;
    } else {
        // One colon means the text brings its own port and stays as it is. Two or more mean a bare
        // IPv6 address, taken whole: with port 5801, "::1:80" becomes "[::1:80]:5801".
        const auto colons = std::count(address.begin(), address.end(), ':');
        if (colons == 0) {
            out += ":" + portText;
        } else if (colons >= 2) {
            if (!IsIpv6Literal(address))
                return AddressErrorText(address);
            out = "[" + std::string(address) + "]:" + portText;
        }
    }
    return IsReachableAddress(out) ? std::string() : AddressErrorText(address);
}

std::vector<std::string> SplitAnnouncedList(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // The end of the text acts as a final separator, and testing it first keeps text[i] in
        // range. Neighbouring separators give no empty pieces, so "a, b;" yields "a" and "b".
        const bool cut = i == text.size() || IsBlank(text[i]) || text[i] == ',' || text[i] == ';';
        if (!cut)
            continue;
        if (i > start)
            pieces.emplace_back(text.substr(start, i - start));
        start = i + 1;
    }
    return pieces;
}

std::string ParseDoorPortText(std::string_view text, DoorSetting& setting) {
    const std::string trimmed = TrimBlanks(text);
    // The range check comes before the conversion, so std::stoi cannot throw, and on failure
    // setting.port keeps its old value.
    if (!IsPortText(trimmed))
        return kPortRangeText;
    setting.port = std::stoi(trimmed);
    return {};
}

std::string DescribeDoorSetting(const DoorSetting& setting) {
    // The port is spelled out in this sentence, so it has to be kept in step with kDefaultDoorPort
    // by hand.
    if (setting.port == kDefaultDoorPort && setting.bind.empty() && setting.announced.empty())
        return "Data door: port 5801, any computer";
    constexpr std::string_view kDot = " \xC2\xB7 ";  // U+00B7 MIDDLE DOT between blanks
    std::string text = "Data door: port " + std::to_string(setting.port);
    text += kDot;
    text += setting.bind == kThisComputerOnly ? "this computer only" : "any computer";
    if (!setting.announced.empty()) {
        text += kDot;
        text += "announced as ";
        text += setting.announced;
    }
    return text;
}

void DoorSetting::Normalise(std::int32_t& port, std::string& bind, std::string& announced) {
    // Only 0 is replaced; any other value, even one out of range, is left for the caller to check.
    if (port == 0)
        port = kDefaultDoorPort;
    std::string trimmed = TrimBlanks(bind);
    if (IsDottedIpv4(trimmed)) {
        bind = trimmed.starts_with("127.") ? std::string(kThisComputerOnly) : std::string();
    } else if (IsIpv6Loopback(trimmed)) {
        bind = std::string(kThisComputerOnly);
    } else {
        bind.clear();
    }
    // Other computers cannot reach a loopback door, so an announced address would mislead them.
    // This must follow the bind step, which settles the form compared here.
    if (bind == kThisComputerOnly)
        announced.clear();
}

void DoorSetting::Normalise() {
    Normalise(port, bind, announced);
}

}  // namespace nv
