/*
 * Builds the names of the channel's kernel objects and tests or makes the parts that go into them.
 * Each builder puts its own word between prefix and name, so one name can serve a section, a mutex
 * and a signal without a clash.
 */
#include "corelink/plimb/plimb_names.h"

namespace nv {

std::wstring SectionObjectName(std::wstring_view prefix, std::wstring_view name) {
    return std::wstring(prefix) + L"plimb-memory-" + std::wstring(name);
}

std::wstring MutexObjectName(std::wstring_view prefix, std::wstring_view name) {
    return std::wstring(prefix) + L"plimb-region-" + std::wstring(name);
}

std::wstring SignalObjectName(std::wstring_view prefix, std::wstring_view name) {
    return std::wstring(prefix) + L"plimb-signal-" + std::wstring(name);
}

// The builders paste a name in unchecked, so this test has to come before them.
bool IsChannelName(std::wstring_view name) {
    bool onlyBlanks = true;
    for (const wchar_t c : name) {
        if (c < 0x20 || std::wstring_view(L"\"*/:<>?\\|").find(c) != std::wstring_view::npos)
            return false;
        if (c != L' ')
            onlyBlanks = false;
    }
    // Tabs, carriage returns and line feeds are below U+0020 and already refused.
    return !name.empty() && !onlyBlanks;
}

std::wstring ConnectionNameFromBytes(std::span<const std::uint8_t, 16> bytes) {
    static constexpr wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring name = L"ba-ui-";
    for (const std::uint8_t b : bytes) {
        // High digit first: 0x0a gives "0a", so the name is always 38 characters long.
        name += kDigits[b >> 4];
        name += kDigits[b & 15];
    }
    return name;
}

}  // namespace nv
