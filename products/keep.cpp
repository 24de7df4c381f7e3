#include "products/keep.h"

#include "products/uninstall_entry.h"

namespace nv {

std::wstring ParentFolder(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring LastPathPart(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::string KeptVersionFromBytes(std::string_view bytes) {
    std::string_view text = bytes.substr(0, kKeptVersionLimit);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

std::wstring RunValueData(const std::wstring& exe) {
    return L"\"" + exe + L"\" --tray";
}

std::wstring RunKeyFromHook(const std::wstring& hook) {
    // The removal deletes the value it finds there: a hook names only one of the tests' own keys.
    return IsTestKey(hook) ? hook : std::wstring(kStandardRunKey);
}

}  // namespace nv
