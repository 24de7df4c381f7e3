#include "corelink/current_user.h"

#include <windows.h>
#include <sddl.h>

#include <vector>

#include "foundation/text.h"

namespace nv {

std::string CurrentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    std::string sid;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size > 0) {
        std::vector<unsigned char> buffer(size);
        if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
            PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
            if (IsValidSid(user))
                sid.assign(static_cast<const char*>(user), GetLengthSid(user));
        }
    }
    CloseHandle(token);
    return sid;
}

std::string CurrentUserSidText() {
    std::string sid = CurrentUserSid();
    if (sid.empty())
        return {};
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid.data(), &text))
        return {};
    std::string result = WideToUtf8(text);
    LocalFree(text);
    return result;
}

}  // namespace nv
