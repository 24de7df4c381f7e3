/*
 * Finds out which account started this process and where that account's installer folder lies. The
 * path runs from the parent's process id to a handle, a check of the start times, the token's user
 * and its SID as text, and from there to a folder: Windows is asked for this process's own
 * account, the machine's profile list for another one. Opening the parent and its token may each
 * borrow the debug privilege for one call; if it cannot be put back, the search ends with a
 * failure text, while other misses give an empty result. The owner of an open file is read into
 * the same SID text, so the two can be compared.
 */
#include "admin/asking_account.h"

#include <windows.h>
#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include "foundation/text.h"

namespace nv {

namespace {

// Where the installer keeps its own files inside an account's roaming folder.
constexpr wchar_t kInstallerFolder[] = L"\\Norvale\\Installer";
// The machine's list of the accounts' profile folders, one key per SID, and the roaming folder
// inside a profile.
constexpr wchar_t kProfileList[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
constexpr wchar_t kRoamingInProfile[] = L"\\AppData\\Roaming";

// Windows records the parent's id when a process is created and keeps it after the parent has
// ended, so the number may by now belong to another process; StartedBefore settles that later. 0
// stands for "not found".
DWORD ParentProcessId() {
    const DWORD self = GetCurrentProcessId();
    DWORD parent = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is filled in first.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && parent == 0;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self)
            parent = entry.th32ParentProcessID;
    }
    CloseHandle(snapshot);
    return parent;
}

// With this process started at 10:00:05, a parent from 10:00:00 passes, while a process from
// 10:00:09 that was given the same id does not. Equal times pass, and times that cannot be read
// count as a no.
bool StartedBefore(HANDLE earlier, HANDLE later) {
    FILETIME a{}, b{}, unused1{}, unused2{}, unused3{};
    return GetProcessTimes(earlier, &a, &unused1, &unused2, &unused3) &&
           GetProcessTimes(later, &b, &unused1, &unused2, &unused3) && CompareFileTime(&a, &b) <= 0;
}

std::string SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (sid == nullptr || !ConvertSidToStringSidW(sid, &text))
        return {};
    std::string result = WideToUtf8(text);
    LocalFree(text);
    return result;
}

std::optional<AskingAccount> AccountOfToken(HANDLE token) {
    std::vector<unsigned char> sid = TokenUserSid(token);
    if (sid.empty())
        return std::nullopt;
    AskingAccount account;
    account.sid = SidText(sid.data());
    if (account.sid.empty())
        return std::nullopt;
    PWSTR roaming = nullptr;
    // The token picks whose folder is asked for, and KF_FLAG_DONT_VERIFY gives the path even when
    // the folder does not exist yet.
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DONT_VERIFY, token, &roaming)) &&
        roaming != nullptr && *roaming != L'\0')
        account.jobFolder = std::wstring(roaming) + kInstallerFolder;
    // Runs after a failed call too, since the buffer is the caller's to free either way and
    // freeing null does nothing.
    CoTaskMemFree(roaming);
    if (account.jobFolder.empty())
        return std::nullopt;
    return account;
}

// AdjustTokenPrivileges also returns success when it set only some or none of the privileges; only
// the last error, ERROR_NOT_ALL_ASSIGNED, tells, so both are checked.
bool PutPrivilegesBack(void* token, const void* before) {
    return AdjustTokenPrivileges(token, FALSE, static_cast<TOKEN_PRIVILEGES*>(const_cast<void*>(before)), 0,
                                 nullptr, nullptr) &&
           GetLastError() == ERROR_SUCCESS;
}

}  // namespace

// True does not mean that `open` succeeded, only that the privileges are as they were; callers
// look at the handle their `open` filled in.
bool OpenWithDebugPrivilegeIfRefused(const std::function<bool()>& open, std::string& failure,
                                     const PrivilegePutBack& putBack) {
    failure.clear();
    if (open() || GetLastError() != ERROR_ACCESS_DENIED)
        return true;
    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &own)) {
        // The failed OpenProcessToken has overwritten the last error, so the refusal of the open
        // itself is set again.
        SetLastError(ERROR_ACCESS_DENIED);
        return true;
    }
    TOKEN_PRIVILEGES debug{};
    debug.PrivilegeCount = 1;
    debug.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // Windows lists here only what the call really changed. If the privilege was off, this holds
    // one entry with its old state; if it was already on, the count is 0 and putting back changes
    // nothing, so it stays on.
    TOKEN_PRIVILEGES before{};
    DWORD beforeSize = sizeof before;
    bool putBackFine = true;
    DWORD error = ERROR_ACCESS_DENIED;
    if (LookupPrivilegeValueW(nullptr, SE_DEBUG_NAME, &debug.Privileges[0].Luid) &&
        AdjustTokenPrivileges(own, FALSE, &debug, sizeof before, &before, &beforeSize) &&
        GetLastError() == ERROR_SUCCESS) {
        open();
        // Taken at once, because putting the privilege back and closing the token can both change
        // the last error.
        error = GetLastError();
        putBackFine = putBack ? putBack(own, &before) : PutPrivilegesBack(own, &before);
    }
    CloseHandle(own);
    if (!putBackFine) {
        failure =
            "The administrator step stopped: the debug privilege it enabled for one call could not be turned "
            "off again.";
        return false;
    }
    SetLastError(error);
    return true;
}

std::vector<unsigned char> TokenUserSid(void* token) {
    DWORD size = 0;
    // This first call is meant to fail: it only reports how many bytes are needed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    // The SID lies inside `buffer`, which ends with this function, so its bytes are copied out.
    return std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid));
}

std::optional<AskingAccount> ThisAccount() {
    HANDLE token = nullptr;
    // Query alone would do for the SID; the known folder lookup in AccountOfToken needs the
    // impersonate right as well, and in some cases duplicate.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, &token))
        return std::nullopt;
    std::optional<AskingAccount> account = AccountOfToken(token);
    CloseHandle(token);
    return account;
}

std::optional<AskingAccount> AccountOfSid(const std::string& sid) {
    PSID binary = nullptr;
    if (sid.empty() || !ConvertStringSidToSidW(Utf8ToWide(sid).c_str(), &binary))
        return std::nullopt;
    // The text is turned to binary and back because Windows also accepts short forms: "BA" becomes
    // "S-1-5-32-544". The comparison and the registry key below need the one full spelling.
    const std::string canonical = SidText(binary);
    LocalFree(binary);
    if (canonical.empty())
        return std::nullopt;
    if (std::optional<AskingAccount> own = ThisAccount(); own && own->sid == canonical)
        return own;
    // Another account (an administrator gave consent for it): its profile folder as the machine
    // lists it, expanded.
    wchar_t listed[MAX_PATH + 1] = {};
    // The size is in bytes and leaves out the last character: 522 - 2 = 520, so the zeroed array
    // stays terminated. A longer value makes the read fail.
    DWORD size = sizeof listed - sizeof(wchar_t);
    const std::wstring key = kProfileList + Utf8ToWide(canonical);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"ProfileImagePath",
                     RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, listed,
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    wchar_t profile[MAX_PATH + 1] = {};
    const DWORD expanded = ExpandEnvironmentStringsW(listed, profile, MAX_PATH + 1);
    // The returned count includes the closing NUL, and a count above the buffer's 261 characters
    // means the result did not fit.
    if (expanded == 0 || expanded > MAX_PATH + 1 || profile[0] == L'\0')
        return std::nullopt;
    std::wstring folder = profile;
    // "C:\Users\ada\" loses its last backslash, since kRoamingInProfile starts with one; the limit
    // of 3 leaves a drive root such as "C:\" whole.
    while (folder.size() > 3 && folder.back() == L'\\')
        folder.pop_back();
    return AskingAccount{canonical, folder + kRoamingInProfile + kInstallerFolder};
}

std::optional<AskingAccount> AccountThatStartedThisProcess(std::string& failure) {
    failure.clear();
    const DWORD parentId = ParentProcessId();
    if (parentId == 0)
        return std::nullopt;
    HANDLE parent = nullptr;
    if (!OpenWithDebugPrivilegeIfRefused(
            [parentId, &parent] {
                parent = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parentId);
                return parent != nullptr;
            },
            failure)) {
        // The retry may have opened the parent before putting the privilege back failed, so the
        // handle is closed here.
        if (parent != nullptr)
            CloseHandle(parent);
        return std::nullopt;
    }
    if (parent == nullptr)
        return std::nullopt;
    std::string sid;
    // Only its user is read: a standard user's token grants an administrator no more than that.
    if (StartedBefore(parent, GetCurrentProcess())) {
        HANDLE token = nullptr;
        // The answer is kept rather than acted on at once, so that both handles are closed first.
        // When it is false, `sid` stays empty and the caller gets no account, with `failure` set.
        const bool putBack = OpenWithDebugPrivilegeIfRefused(
            [parent, &token] { return OpenProcessToken(parent, TOKEN_QUERY, &token) != FALSE; }, failure);
        if (token != nullptr) {
            const std::vector<unsigned char> user = TokenUserSid(token);
            if (putBack)
                sid = user.empty() ? std::string() : SidText(const_cast<unsigned char*>(user.data()));
            CloseHandle(token);
        }
    }
    CloseHandle(parent);
    if (sid.empty())
        return std::nullopt;
    return AccountOfSid(sid);
}

std::string FileOwnerSidText(void* handle) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return {};
    // `owner` points into `descriptor`, so the text must be made before the descriptor is freed.
    std::string text = SidText(owner);
    LocalFree(descriptor);
    return text;
}

}  // namespace nv
