/*
 * Checks names, nonces and product codes by their text alone, joins messages and looks up a table,
 * without touching disk or services. The checks answer yes or no and leave the refusal to the
 * caller. IsJobServiceName builds on IsMakerServiceName, so a change to the prefix rule reaches
 * both.
 */
#include "admin/job_rules.h"

#include <cwctype>

namespace nv {

std::wstring ToLowerWide(std::wstring_view text) {
    std::wstring lower(text);
    for (wchar_t& c : lower)
        c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    return lower;
}

bool IsMakerServiceName(std::wstring_view name) {
    return ToLowerWide(name).starts_with(kMakerServicePrefix);
}

bool IsJobServiceName(std::wstring_view name) {
    // The length counts the prefix too.
    if (!IsMakerServiceName(name) || name.size() > kMaxJobServiceName)
        return false;
    for (wchar_t c : name) {
        if (!std::iswalnum(static_cast<std::wint_t>(c)) && c != L'-' && c != L'.' && c != L'_')
            return false;
    }
    return true;
}

bool IsSignableNonce(std::string_view nonce) {
    if (nonce.empty() || nonce.size() > 256)
        return false;
    for (unsigned char c : nonce) {
        // A blank (0x20), the control bytes, 0x7F and the bytes of UTF-8 letters beyond ASCII all
        // fall outside this range.
        if (c < 0x21 || c > 0x7E)
            return false;
    }
    return true;
}

bool IsReservedProductFolderName(std::string_view code) {
    // Compared as Windows reads the name: "fingerprints." and "x.old " open those very folders.
    std::string lower(code.substr(0, code.find_last_not_of(". ") + 1));
    // For a code of only dots and blanks nothing is found, npos + 1 wraps to 0, and the text is
    // empty here, so it matches no reserved name.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower == kRecordsFolderName || lower.ends_with(".old") || lower.ends_with(".new") ||
           lower.ends_with(".download") || lower.ends_with(".running");
}

std::string JoinRemovalMessage(const std::string& a, const std::string& b) {
    // Compared whole, so a longer message that merely begins with "Removed." is kept.
    if (a == "Removed.")
        return b;
    return a + " " + b;
}

const ServiceProductEntry* FindServiceProduct(std::string_view code,
                                              std::span<const ServiceProductEntry> table) {
    for (const ServiceProductEntry& entry : table) {
        // The answer points into the caller's table and is valid only as long as that table.
        if (entry.code == code)
            return &entry;
    }
    return nullptr;
}

}  // namespace nv
