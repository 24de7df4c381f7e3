#include "products/uninstall_entry.h"

namespace nv {

std::uint32_t EstimatedSizeKiB(std::uint64_t bytes) {
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 42;
    return bytes < kLimit ? static_cast<std::uint32_t>(bytes >> 10) : 0xffffffffu;
}

std::wstring UninstallKeyFromHooks(const std::wstring& keyHook, const std::wstring& rootHook) {
    if (!keyHook.empty() && keyHook.size() <= 255) {
        return keyHook;
    }
    // Under a test root no entry is written or deleted.
    return rootHook.empty() ? std::wstring(kStandardUninstallKey) : std::wstring();
}

}  // namespace nv
