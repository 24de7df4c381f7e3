/*
 * Reads the SID of the process token's user and builds on it: one function turns it into text,
 * another makes that user the owner and sole entry of a file's access list. Both get the SID as
 * bytes from CurrentUserSid and give up when it is empty.
 */
#include "corelink/current_user.h"

#include <windows.h>
#include <aclapi.h>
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
    // Called without a buffer to learn the size; this call is expected to fail, so only size is
    // looked at.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size > 0) {
        std::vector<unsigned char> buffer(size);
        if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
            // Points into buffer, so the bytes are copied out before buffer goes.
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

bool MakeUserOnly(void* handle, bool inherit) {
    std::string sid = CurrentUserSid();
    if (sid.empty())
        return false;
    EXPLICIT_ACCESSW entry{};
    entry.grfAccessPermissions = 0x1F01FF;  // all file access
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = inherit ? (SUB_CONTAINERS_AND_OBJECTS_INHERIT) : NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
    // With TRUSTEE_IS_SID this field carries a pointer to the SID, not a name.
    entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid.data());
    PACL list = nullptr;
    if (SetEntriesInAclW(1, &entry, nullptr, &list) != ERROR_SUCCESS)
        return false;
    // The protected flag keeps entries of the parent folder from being inherited, so the one entry
    // stays alone.
    const DWORD result = SetSecurityInfo(
        static_cast<HANDLE>(handle), SE_FILE_OBJECT,
        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
        sid.data(), nullptr, list, nullptr);
    LocalFree(list);
    return result == ERROR_SUCCESS;
}

}  // namespace nv
