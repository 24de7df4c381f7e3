#include "products/uninstall_entry.h"

#include <string_view>

namespace nv {

std::uint32_t EstimatedSizeKiB(std::uint64_t bytes) {
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 42;
    return bytes < kLimit ? static_cast<std::uint32_t>(bytes >> 10) : 0xffffffffu;
}

bool IsTestKey(std::wstring_view key) {
    constexpr std::wstring_view prefix = kTestKeyPrefix;
    if (key.size() <= prefix.size() || key.size() > 255 || key.substr(0, prefix.size()) != prefix)
        return false;
    // Below the prefix: names only, never an empty one, "." or "..".
    std::wstring_view rest = key.substr(prefix.size());
    while (true) {
        const std::size_t cut = rest.find(L'\\');
        const std::wstring_view name = rest.substr(0, cut);
        if (name.empty() || name == L"." || name == L".." || name.find(L'/') != std::wstring_view::npos)
            return false;
        if (cut == std::wstring_view::npos)
            return true;
        rest.remove_prefix(cut + 1);
    }
}

bool IsRemovableUninstallKey(std::wstring_view key) {
    return key == kStandardUninstallKey || IsTestKey(key);
}

std::wstring UninstallKeyFromHooks(const std::wstring& keyHook, const std::wstring& rootHook) {
    // The entry's key is deleted as a tree at removal: a hook moves it only into the tests' own
    // scratch keys.
    if (IsTestKey(keyHook)) {
        return keyHook;
    }
    // Under a test root no entry is written or deleted.
    return rootHook.empty() ? std::wstring(kStandardUninstallKey) : std::wstring();
}

}  // namespace nv
