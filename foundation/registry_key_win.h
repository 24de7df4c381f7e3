#pragma once
// An open registry key, closed on every path.

#include <windows.h>

#include <string>

namespace nv {

class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() {
        if (key_ != nullptr)
            RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Opens an existing key for reading in the given view (KEY_WOW64_32KEY or KEY_WOW64_64KEY).
    bool Open(HKEY root, const std::wstring& subkey, REGSAM view) {
        return RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ | view, &key_) == ERROR_SUCCESS;
    }
    // For the registry calls that hand back a key.
    HKEY* Out() { return &key_; }
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

}  // namespace nv
