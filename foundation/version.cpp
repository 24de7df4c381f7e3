/*
 * Tests texts for the forms of product codes and versions, and puts versions in order.
 * CompareVersions cuts both texts with SplitVersion, compares the numeric parts, and only when
 * these tie looks at the pre-release texts, which SplitOnDots cuts up and CompareIdentifiers ranks
 * piece by piece. It does not ask IsVersion or IsLooseVersion first: SplitVersion takes any text
 * and stops at the first byte that does not fit, so malformed versions still get a place in the
 * order. No state is kept between calls.
 */
#include "foundation/version.h"

#include <algorithm>
#include <limits>

namespace nv {

namespace {

// Compares with ASCII ranges, so the answer does not depend on the locale. Callers cast to
// unsigned char first, which keeps bytes from 0x80 up from turning negative.
bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool IsLower(unsigned char c) {
    return c >= 'a' && c <= 'z';
}
bool IsLetter(unsigned char c) {
    return IsLower(c) || (c >= 'A' && c <= 'Z');
}

// An identifier of a pre-release text counts as a number only while its value
// is sure to fit: 1 to 18 digits.
bool IsNumericIdentifier(std::string_view id) {
    // all_of is true for an empty range, so an empty identifier, as in "rc..1", has to be turned
    // away here. It is then ranked as text.
    if (id.empty() || id.size() > 18)
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return IsDigit(static_cast<unsigned char>(c)); });
}

// Has no overflow check of its own and relies on IsNumericIdentifier having limited the text to 18
// digits. Leading zeros vanish: "01" and "1" both give 1.
std::uint64_t NumberOf(std::string_view digits) {
    std::uint64_t value = 0;
    for (char c : digits)
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

// Two numbers compare by value, so 2 comes before 10. A number ranks below a text, so "1" comes
// before "beta". Two texts compare byte by byte.
int CompareIdentifiers(std::string_view a, std::string_view b) {
    const bool aNumeric = IsNumericIdentifier(a);
    const bool bNumeric = IsNumericIdentifier(b);
    if (aNumeric && bNumeric) {
        const std::uint64_t x = NumberOf(a), y = NumberOf(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (aNumeric)
        return -1;
    if (bNumeric)
        return 1;
    // std::string_view compares as unsigned bytes through char_traits<char>.
    const int order = a.compare(b);
    // compare promises only the sign of its result. CompareVersions hands this value on unchanged,
    // so it is brought down to -1, 0 or 1.
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

bool IsProductCode(std::string_view text) {
    if (text.empty() || text.size() > 64)
        return false;
    const unsigned char first = static_cast<unsigned char>(text[0]);
    if (!IsLower(first) && !IsDigit(first))
        return false;
    if (text.back() == '.' || text.find("..") != std::string_view::npos)
        return false;
    return std::all_of(text.begin(), text.end(), [](char ch) {
        const unsigned char c = static_cast<unsigned char>(ch);
        return IsLower(c) || IsDigit(c) || c == '-' || c == '.' || c == '_';
    });
}

bool IsManifestProductCode(std::string_view text) {
    return IsProductCode(text);
}

bool IsLooseVersion(std::string_view text) {
    if (text.empty() || text.size() > 40)
        return false;
    if (!IsDigit(static_cast<unsigned char>(text[0])))
        return false;
    return std::all_of(text.begin(), text.end(), [](char ch) {
        const unsigned char c = static_cast<unsigned char>(ch);
        return IsLetter(c) || IsDigit(c) || c == '+' || c == '-' || c == '.';
    });
}

bool IsVersion(std::string_view text) {
    if (text.empty())
        return false;
    std::size_t pos = 0;
    int parts = 0;
    // Each pass reads one run of digits and the dot after it. "1.0-rc.1" reads 1 and 0, leaves the
    // loop at '-', and has "rc.1" checked as its suffix. "1..2" fails because its second run is
    // empty.
    while (true) {
        const std::size_t start = pos;
        while (pos < text.size() && IsDigit(static_cast<unsigned char>(text[pos])))
            ++pos;
        if (pos == start)
            return false;
        if (++parts > 4)
            return false;
        if (pos == text.size())
            return true;
        if (text[pos] != '.')
            break;
        ++pos;
        if (pos == text.size())
            return false;  // a trailing '.'
    }
    if (text[pos] != '-' && text[pos] != '+')
        return false;
    const std::string_view suffix = text.substr(pos + 1);
    if (suffix.empty() || suffix.size() > 40)
        return false;
    // '+' is not allowed within the suffix, so a version has either '-' or '+' as its opener and
    // "1.0-rc+b" is refused.
    return std::all_of(suffix.begin(), suffix.end(), [](char ch) {
        const unsigned char c = static_cast<unsigned char>(ch);
        return IsLetter(c) || IsDigit(c) || c == '-' || c == '.';
    });
}

void SplitVersion(std::string_view version, std::vector<std::uint64_t>& parts, std::string& preRelease) {
    parts.clear();
    preRelease.clear();
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
    std::size_t pos = 0;
    while (true) {
        const std::size_t start = pos;
        std::uint64_t value = 0;
        bool overflow = false;
        while (pos < version.size() && IsDigit(static_cast<unsigned char>(version[pos]))) {
            const std::uint64_t digit = static_cast<std::uint64_t>(version[pos] - '0');
            // Asks whether value * 10 + digit would pass the limit without computing it. For
            // 18446744073709551616 the last digit is 6, (limit - 6) / 10 is 1844674407370955160,
            // and value is already one more than that. With a last digit of 5 the number just
            // fits.
            if (value > (kLargest - digit) / 10)
                overflow = true;
            if (!overflow)
                value = value * 10 + digit;
            // Moves on after an overflow too, so the whole run is consumed and the parts behind it
            // are still read: "18446744073709551616.3" gives the largest value, then 3.
            ++pos;
        }
        // An empty run ends the numeric parts without adding one: "1..2" gives only 1, and "v2.0"
        // gives none.
        if (pos == start)
            break;
        parts.push_back(overflow ? kLargest : value);
        if (pos < version.size() && version[pos] == '.') {
            ++pos;
            continue;
        }
        break;
    }
    if (pos < version.size() && version[pos] == '-') {
        const std::string_view rest = version.substr(pos + 1);
        // Without a '+', find gives npos and substr takes all the rest.
        preRelease.assign(rest.substr(0, rest.find('+')));
    }
}

std::vector<std::string> SplitOnDots(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, dot - start));
        // May equal the text's size after a trailing dot. find then gives npos and substr an empty
        // piece, so "a." yields "a" and "".
        start = dot + 1;
    }
}

int CompareVersions(std::string_view first, std::string_view second) {
    std::vector<std::uint64_t> a, b;
    std::string preA, preB;
    SplitVersion(first, a, preA);
    SplitVersion(second, b, preB);
    const std::size_t count = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t x = i < a.size() ? a[i] : 0;
        const std::uint64_t y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    // A release ranks above its own pre-releases.
    if (preA.empty() != preB.empty())
        return preA.empty() ? 1 : -1;
    // Both are empty or neither is at this point, so testing one is enough.
    if (preA.empty())
        return 0;
    const std::vector<std::string> idsA = SplitOnDots(preA);
    const std::vector<std::string> idsB = SplitOnDots(preB);
    const std::size_t shorter = std::min(idsA.size(), idsB.size());
    for (std::size_t i = 0; i < shorter; ++i) {
        const int order = CompareIdentifiers(idsA[i], idsB[i]);
        if (order != 0)
            return order;
    }
    // All shared identifiers tie, so the shorter list is the older one: "alpha" comes before
    // "alpha.1".
    if (idsA.size() != idsB.size())
        return idsA.size() < idsB.size() ? -1 : 1;
    return 0;
}

}  // namespace nv
