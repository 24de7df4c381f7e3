// The accounts allowed to own the core's channel in the Global namespace: the core's own service
// account, the local system account and the Administrators group.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nv {

// "NT SERVICE\<serviceName>" as a string SID when it resolves (left out otherwise, as under Wine),
// then "S-1-5-18" and "S-1-5-32-544". Windows build only.
std::vector<std::wstring> TrustedOwnerSids(std::wstring_view serviceName);

}  // namespace nv
