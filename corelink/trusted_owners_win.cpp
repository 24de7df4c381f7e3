/*
 * Builds the list of owner SIDs as text, looking up the service's account at run time and adding
 * the fixed ones after it.
 */
#include "corelink/trusted_owners.h"

#include <windows.h>
#include <sddl.h>

#include <array>

namespace nv {

std::vector<std::wstring> TrustedOwnerSids(std::wstring_view serviceName) {
    std::vector<std::wstring> sids;
    // An empty name skips the lookup and leaves just the two fixed SIDs.
    if (!serviceName.empty()) {
        const std::wstring account = L"NT SERVICE\\" + std::wstring(serviceName);
        std::array<BYTE, 68> sid{};
        DWORD sidSize = static_cast<DWORD>(sid.size());
        std::array<wchar_t, 256> domain{};
        DWORD domainSize = static_cast<DWORD>(domain.size());
        SID_NAME_USE use;
        if (LookupAccountNameW(nullptr, account.c_str(), sid.data(), &sidSize, domain.data(), &domainSize,
                               &use)) {
            LPWSTR text = nullptr;
            if (ConvertSidToStringSidW(sid.data(), &text)) {
                sids.emplace_back(text);
                // ConvertSidToStringSidW allocates the text, so it is freed once the vector holds
                // its own copy.
                LocalFree(text);
            }
        }
    }
    sids.emplace_back(L"S-1-5-18");
    sids.emplace_back(L"S-1-5-32-544");
    return sids;
}

}  // namespace nv
