#include "products/safe_path.h"

#include <vector>

#include "foundation/text.h"

namespace nv {
namespace {

constexpr std::size_t kMaxNameBytes = 1024;

#ifdef _WIN32
std::wstring ToWide(std::string_view utf8) {
    return Utf8ToWide(utf8);
}
#else
// The host build has no system decoder; this one follows it closely enough for
// the rule, whose checks all look at ASCII characters: every invalid byte
// becomes U+FFFD, so no control character or separator can be made up.
std::wstring ToWide(std::string_view utf8) {
    std::wstring out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        std::size_t extra = 0;
        char32_t value = 0;
        char32_t lowest = 0;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, value = lead & 0x1F, lowest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, value = lead & 0x0F, lowest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, value = lead & 0x07, lowest = 0x10000;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        std::size_t taken = 1;
        while (taken <= extra && i + taken < utf8.size() &&
               (static_cast<unsigned char>(utf8[i + taken]) & 0xC0) == 0x80) {
            value = (value << 6) | (static_cast<unsigned char>(utf8[i + taken]) & 0x3F);
            ++taken;
        }
        if (taken != extra + 1 || value < lowest || value > 0x10FFFF ||
            (value >= 0xD800 && value <= 0xDFFF)) {
            out.push_back(0xFFFD);
            i += taken;
            continue;
        }
        out.push_back(static_cast<wchar_t>(value));
        i += taken;
    }
    return out;
}
#endif

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9 and LPT0-9 name devices whatever their extension,
// and so do they with spaces before it ("nul .txt"): Windows drops the spaces. The digit of COM and
// LPT may also be a superscript one, two or three.
bool IsReservedDeviceName(std::wstring_view component) {
    std::wstring_view stem = component.substr(0, component.find(L'.'));
    while (!stem.empty() && stem.back() == L' ')
        stem.remove_suffix(1);
    const std::wstring upper = AsciiUppered(stem);
    if (upper == L"CON" || upper == L"PRN" || upper == L"AUX" || upper == L"NUL" || upper == L"CONIN$" ||
        upper == L"CONOUT$") {
        return true;
    }
    if (upper.size() != 4 || !(upper.starts_with(L"COM") || upper.starts_with(L"LPT")))
        return false;
    const wchar_t digit = upper[3];
    return (digit >= L'0' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
}

bool IsForbiddenUnit(wchar_t c) {
    return c < 0x20 || c == L'"' || c == L'*' || c == L'<' || c == L'>' || c == L'?' || c == L'|';
}

}  // namespace

bool SafeRelativePath(std::string_view name, std::wstring* relative) {
    if (name.empty() || name.size() > kMaxNameBytes)
        return false;
    std::wstring wide = ToWide(name);
    if (wide.empty())
        return false;
    for (wchar_t& c : wide) {
        if (c == L'\\')
            c = L'/';
    }
    if (wide.front() == L'/')
        return false;
    for (wchar_t c : wide) {
        if (c == L':' || IsForbiddenUnit(c))
            return false;
    }
    std::vector<std::wstring_view> components;
    const std::wstring_view view = wide;
    std::size_t start = 0;
    while (start <= view.size()) {
        std::size_t end = view.find(L'/', start);
        if (end == std::wstring_view::npos)
            end = view.size();
        const std::wstring_view component = view.substr(start, end - start);
        start = end + 1;
        if (component.empty())
            continue;
        if (component == L"." || component == L"..")
            return false;
        if (component.back() == L'.' || component.back() == L' ')
            return false;
        if (IsReservedDeviceName(component))
            return false;
        components.push_back(component);
    }
    if (components.empty())
        return false;
    if (relative != nullptr) {
        std::wstring joined;
        for (std::size_t i = 0; i < components.size(); ++i) {
            if (i > 0)
                joined.push_back(L'\\');
            joined.append(components[i]);
        }
        *relative = std::move(joined);
    }
    return true;
}

}  // namespace nv
