#include "admin/asking_account.h"

#include <windows.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include "foundation/text.h"

namespace nv {

namespace {

// Where the installer keeps its own files inside an account's roaming folder.
constexpr wchar_t kInstallerFolder[] = L"\\Norvale\\Installer";

DWORD ParentProcessId() {
    const DWORD self = GetCurrentProcessId();
    DWORD parent = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && parent == 0;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self)
            parent = entry.th32ParentProcessID;
    }
    CloseHandle(snapshot);
    return parent;
}

bool StartedBefore(HANDLE earlier, HANDLE later) {
    FILETIME a{}, b{}, unused1{}, unused2{}, unused3{};
    return GetProcessTimes(earlier, &a, &unused1, &unused2, &unused3) &&
           GetProcessTimes(later, &b, &unused1, &unused2, &unused3) && CompareFileTime(&a, &b) <= 0;
}

std::optional<AskingAccount> AccountOfToken(HANDLE token) {
    std::vector<unsigned char> sid = TokenUserSid(token);
    if (sid.empty())
        return std::nullopt;
    AskingAccount account;
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid.data(), &text))
        return std::nullopt;
    account.sid = WideToUtf8(text);
    LocalFree(text);
    PWSTR roaming = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DONT_VERIFY, token, &roaming)) &&
        roaming != nullptr && *roaming != L'\0')
        account.jobFolder = std::wstring(roaming) + kInstallerFolder;
    CoTaskMemFree(roaming);
    if (account.jobFolder.empty())
        return std::nullopt;
    return account;
}

}  // namespace

std::vector<unsigned char> TokenUserSid(void* token) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    return std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid));
}

std::optional<AskingAccount> ThisAccount() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, &token))
        return std::nullopt;
    std::optional<AskingAccount> account = AccountOfToken(token);
    CloseHandle(token);
    return account;
}

std::optional<AskingAccount> AccountThatStartedThisProcess() {
    const DWORD parentId = ParentProcessId();
    if (parentId == 0)
        return std::nullopt;
    HANDLE parent = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parentId);
    if (parent == nullptr)
        return std::nullopt;
    std::optional<AskingAccount> account;
    HANDLE token = nullptr;
    // The known folder of another account is read through its token, which needs impersonation
    // rights on it.
    if (StartedBefore(parent, GetCurrentProcess()) &&
        OpenProcessToken(parent, TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, &token)) {
        account = AccountOfToken(token);
        CloseHandle(token);
    }
    CloseHandle(parent);
    return account;
}

}  // namespace nv
