/*
 * Decides from owners and access lists whether only the system and the administrators can change a
 * folder, and makes new folders with such rights. CheckFolderChain turns a path into its full form
 * and hands each folder, from the named one up to the drive root, to CheckOneFolder. That opens
 * the folder, and the owner and list read from the handle are judged by CheckFolderAcl. The first
 * refusal ends the walk and becomes the answer; whatever cannot be read is refused as well.
 */
#include "admin/folder_trust.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>

#include "foundation/log.h"
#include "foundation/text.h"

namespace nv {

namespace {

constexpr wchar_t kTrustedInstallerSid[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Owns what LocalAlloc handed out (descriptors and SID texts of the security calls).
struct LocalMemory {
    HLOCAL memory = nullptr;
    ~LocalMemory() {
        if (memory != nullptr)
            LocalFree(memory);
    }
};

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    return IsWellKnownSid(sid, type) != FALSE;
}

// A SID text that cannot be converted answers false, so a failure never makes an account trusted.
bool IsTrustedInstaller(PSID sid) {
    PSID known = nullptr;
    if (!ConvertStringSidToSidW(kTrustedInstallerSid, &known))
        return false;
    const bool same = EqualSid(sid, known) != FALSE;
    LocalFree(known);
    return same;
}

// The object forms of allowed entries are left out, because their SID does not follow the mask
// directly. CheckFolderAcl refuses a folder that has one.
bool IsAllowedKind(BYTE type) {
    return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
}

// The object forms can be listed here, since nothing beyond the header of a denied entry is read.
bool IsDeniedKind(BYTE type) {
    return type == ACCESS_DENIED_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
           type == ACCESS_DENIED_CALLBACK_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
}

std::string Hex(std::uint32_t mask) {
    char text[16];
    // %lX expects an unsigned long, hence the cast. The longest text is 0x and eight digits, which
    // fits.
    std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(mask));
    return text;
}

std::string JudgeHandle(HANDLE folder, const std::string& text, FolderTrustKind kind) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    // `owner` and `dacl` point into this memory, so it must last until CheckFolderAcl has
    // returned.
    LocalMemory descriptor;
    if (GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &dacl, nullptr,
                        reinterpret_cast<PSECURITY_DESCRIPTOR*>(&descriptor.memory)) != ERROR_SUCCESS) {
        return text + "'s rights could not be read.";
    }
    return CheckFolderAcl(text, owner, dacl, kind);
}

}  // namespace

bool IsTrustedOwner(const void* sidIn) {
    PSID sid = const_cast<void*>(sidIn);
    // The null test comes first. An owner that is absent or malformed counts as untrusted.
    if (sid == nullptr || !IsValidSid(sid))
        return false;
    return IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid) ||
           IsTrustedInstaller(sid);
}

std::string DescribeAccount(const void* sidIn) {
    PSID sid = const_cast<void*>(sidIn);
    std::string base = "an account";
    const bool valid = sid != nullptr && IsValidSid(sid);
    if (valid) {
        LPWSTR text = nullptr;
        if (ConvertSidToStringSidW(sid, &text)) {
            base = WideToUtf8(text);
            LocalFree(text);
        }
    }
    if (!valid)
        return base;
    wchar_t name[256] = {};
    wchar_t domain[256] = {};
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    // A name that is unknown or too long for the buffers makes the lookup fail; the SID text alone
    // is then the answer.
    if (!LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use) || name[0] == 0)
        return base;
    const std::wstring d = domain;
    std::wstring account = name;
    // These domains are Windows' own and tell the reader nothing, so BUILTIN and Users give
    // "(Users)", while a computer PC1 and guest give "(PC1\guest)".
    if (!d.empty() && d != L"NT AUTHORITY" && d != L"BUILTIN" && d != L"APPLICATION PACKAGE AUTHORITY" &&
        d != L"NT SERVICE") {
        account = d + L"\\" + account;
    }
    return base + " (" + WideToUtf8(account) + ")";
}

std::string CheckFolderAcl(const std::string& folder, const void* owner, const void* aclIn,
                           FolderTrustKind kind) {
    // The owner is judged before the list, because an owner can normally rewrite the list whatever
    // it says.
    if (!IsTrustedOwner(owner)) {
        return folder + " is owned by " + DescribeAccount(owner) +
               ", not by the system or the administrators.";
    }
    PACL acl = static_cast<PACL>(const_cast<void*>(aclIn));
    // A null list grants everything, whereas a list with no entries grants nothing and passes the
    // loop below.
    if (acl == nullptr)
        return folder + " has no access list: everyone may change it.";
    const std::uint32_t refused = FolderTrustMask(kind);
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* raw = nullptr;
        if (!GetAce(acl, i, &raw) || raw == nullptr)
            return folder + "'s rights could not be read.";
        const auto* header = static_cast<const ACE_HEADER*>(raw);
        // Such an entry only passes rights on to what is created inside and grants none on this
        // folder.
        if (header->AceFlags & INHERIT_ONLY_ACE)
            continue;
        // Denials only take rights away, so skipping them can make the answer stricter but not
        // milder.
        if (IsDeniedKind(header->AceType))
            continue;
        if (!IsAllowedKind(header->AceType))
            return folder + " has an access entry of a kind that is not read here.";
        // The allowed and the allowed-callback entries share one layout: header, mask, SID.
        const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
        PSID sid = const_cast<DWORD*>(&ace->SidStart);
        const std::uint32_t mask = ace->Mask;
        // A single refused bit is enough. The mask 0x1301BF shares 0x10016 with the mask of Folder
        // and 0x10000 with that of Ancestor, so both refuse it, but it shares nothing with that of
        // DriveRoot. 0x1200A9 passes in all three places.
        if (IsTrustedOwner(sid) || (mask & refused) == 0)
            continue;
        return DescribeAccount(sid) + " may " + AccessPhrase(mask) + " " + folder + " (rights " + Hex(mask) +
               ").";
    }
    return {};
}

std::string CheckOpenedFolder(FileHandle folder, const std::wstring& path, FolderTrustKind kind) {
    return JudgeHandle(folder, WideToUtf8(path), kind);
}

std::string CheckOneFolder(const std::wstring& path, FolderTrustKind kind) {
    const std::string text = WideToUtf8(path);
    // Opening a folder needs FILE_FLAG_BACKUP_SEMANTICS. FILE_FLAG_OPEN_REPARSE_POINT opens a link
    // itself, not its target, so the test below can see it. The attributes and the rights come
    // from this one handle and so describe the same object.
    OwnedFileHandle folder(CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder.Valid())
        return text + " could not be opened to read its rights.";
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(folder.Get(), &info))
        return text + " could not be read.";
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return text + " is a link (a reparse point).";
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return text + " is not a folder.";
    return JudgeHandle(folder.Get(), text, kind);
}

std::string CheckFolderChain(const std::wstring& path) {
    if (path.empty())
        return "No folder was named.";
    const std::string text = WideToUtf8(path);
    // The Windows calls stop at the first null character and would judge a shorter path than the
    // one named.
    if (path.find(L'\0') != std::wstring::npos)
        return text + " is not a path.";
    // The first call gives the size with the closing null, the second the length without it. A
    // length that is not smaller means that the full path has grown in between.
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return text + " is not a path.";
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return text + " is not a path.";
    full.resize(length);
    // Network and device paths both begin with two backslashes. The size is tested before the
    // single characters are read.
    if (full.starts_with(L"\\\\") || full.size() < 3 || full[1] != L':' || full[2] != L'\\')
        return WideToUtf8(full) + " is not on a drive of this computer.";
    // Stops at three characters so that "C:\" keeps its backslash.
    while (full.size() > 3 && full.back() == L'\\')
        full.pop_back();
    std::wstring current = full;
    for (;;) {
        // "C:\A\B" is judged as Folder, "C:\A" as Ancestor and "C:\" as DriveRoot. A drive root
        // that was itself named counts as Folder, the strictest kind.
        FolderTrustKind kind = current == full       ? FolderTrustKind::Folder
                               : current.size() <= 3 ? FolderTrustKind::DriveRoot
                                                     : FolderTrustKind::Ancestor;
        if (std::string refusal = CheckOneFolder(current, kind); !refusal.empty())
            return refusal;
        if (current.size() <= 3)
            return {};
        const std::size_t cut = current.rfind(L'\\');
        // In "C:\A\B" the last backslash is at 4, which leaves "C:\A". There it is at 2, and the
        // first three characters are kept, since "C:" alone would not mean the root.
        current = cut < 3 ? current.substr(0, 3) : current.substr(0, cut);
    }
}

std::string MakeAdminOnlyFolder(const std::wstring& path) {
    LocalMemory descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            kAdminOnlyFolderSddl, SDDL_REVISION_1,
            reinterpret_cast<PSECURITY_DESCRIPTOR*>(&descriptor.memory), nullptr)) {
        return LogWindowsError("The rights of a new folder could not be made", GetLastError());
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.memory, FALSE};
    // The rights are given in the same call that makes the folder, so it never exists with
    // inherited ones. The call fails if the name is taken, so an older folder is not mistaken for
    // a new one.
    if (!CreateDirectoryW(path.c_str(), &attributes))
        return LogWindowsError("The folder " + WideToUtf8(path) + " could not be made new", GetLastError());
    return {};
}

}  // namespace nv
