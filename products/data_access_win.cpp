/*
 * Gives a service account its rights on the data folders and on single files by changing owners
 * and access lists. A place is opened without following a link, checked through that handle, and
 * then read and changed through the same handle. PrepareCoreFolders takes the long path: account
 * name to SID text, folders made, places opened, owners judged, a distrusted root repaired, rights
 * written. Failures come back as user text, and an empty string means success.
 */
#include "products/data_access.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <functional>
#include <tuple>
#include <utility>

#include "admin/folder_trust.h"
#include "foundation/file_handles.h"
#include "foundation/file_rules.h"
#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"
#include "products/service_control.h"

namespace nv {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Reading the owner and list needs READ_CONTROL, changing them needs WRITE_DAC and WRITE_OWNER,
// and the folder test in OpenPlace needs the attribute right.
constexpr DWORD kRightsAccess = READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Owns what the security calls hand out with LocalAlloc.
struct LocalMemory {
    HLOCAL memory = nullptr;
    ~LocalMemory() {
        if (memory != nullptr)
            LocalFree(memory);
    }
};

std::string Utf8(const std::wstring& path) {
    return WideToUtf8(path);
}

std::string LinkText(const std::wstring& path) {
    return Utf8(path) + " is a link: it is left as it is, and no rights were set.";
}

// One place of the data folders, opened for changing its rights: no link followed, no link on the
// way, one name only, and of the kind asked. The rights are then set on this handle, so the place
// cannot be swapped between the check and the change.
struct Place {
    explicit Place(std::wstring p) : path(std::move(p)) {}
    std::wstring path;
    OwnedFileHandle handle;
    bool missing = false;
    bool isFolder = false;
};

// Opens the place and checks it, giving empty text on success. An allowed absence also gives empty
// text, so the caller must look at `missing` before it uses the handle.
std::string OpenPlace(Place& place, PathKind kind, bool mayBeMissing) {
    // Refusal text is kept between calls, so an older one is dropped here or it could be reported
    // for this place.
    ClearRefusalText();
    // Backup semantics open a file or a folder alike; the handle check then judges the kind.
    place.handle.Reset(OpenNoFollow(place.path, kRightsAccess, kShareAll, OPEN_EXISTING, true));
    if (!place.handle.Valid()) {
        // The code is taken first, because the calls below may overwrite the thread's last error.
        const DWORD error = GetLastError();
        if (mayBeMissing && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
            place.missing = true;
            return {};
        }
        ExplainFailedOpen(place.path);
        if (std::string refusal = LastRefusalText(); !refusal.empty())
            return refusal;
        return ServiceFailureText("The rights of " + Utf8(place.path) + " could not be read", error);
    }
    if (!CheckOpenedHandle(place.handle.Get(), place.path, kind)) {
        const DWORD error = GetLastError();
        const std::string refusal = LastRefusalText();
        if (refusal.find(kReasonIsLink) != std::string::npos)
            return LinkText(place.path);
        if (!refusal.empty())
            return refusal;
        return ServiceFailureText("The rights of " + Utf8(place.path) + " could not be read", error);
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(place.handle.Get(), &info))
        place.isFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return {};
}

// Replaces the place's access list with the one in the security text. The owner changes only if
// the text names one: `D:...` alone leaves it, while `O:BAD:...` hands the place to the
// administrators.
std::string ApplySddlToHandle(HANDLE h, const std::wstring& path, const std::wstring& text) {
    LocalMemory descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            text.c_str(), SDDL_REVISION_1, reinterpret_cast<PSECURITY_DESCRIPTOR*>(&descriptor.memory),
            nullptr)) {
        return ServiceFailureText("The rights could not be read", GetLastError());
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    // A missing or null list is refused here, because a null list written to the place would give
    // everyone full access.
    if (!GetSecurityDescriptorDacl(descriptor.memory, &present, &dacl, &defaulted) || !present ||
        dacl == nullptr)
        return "The rights could not be read.";
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor.memory, &control, &revision);
    // The owner and the list point into `descriptor`, so it must live until SetSecurityInfo
    // returns.
    PSID owner = nullptr;
    if (!GetSecurityDescriptorOwner(descriptor.memory, &owner, &defaulted))
        owner = nullptr;
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
    if (owner != nullptr)
        what |= OWNER_SECURITY_INFORMATION;
    // The P flag in the text, as in `D:P(...)`, sets SE_DACL_PROTECTED and shuts out entries
    // inherited from the folder above; without it they are let in again.
    what |= (control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                          : UNPROTECTED_DACL_SECURITY_INFORMATION;
    const DWORD error = SetSecurityInfo(h, SE_FILE_OBJECT, what, owner, nullptr, dacl, nullptr);
    if (error != ERROR_SUCCESS)
        return ServiceFailureText("The rights of " + Utf8(path) + " could not be set", error);
    return {};
}

// Adds one allow entry for the account and keeps the other accounts' entries: the list is read,
// merged and written back. GRANT_ACCESS joins the mask to what the account already has, so a
// second run with the same mask adds no further right.
std::string AddAllowEntryToHandle(HANDLE h, const std::wstring& path, const std::wstring& sidText,
                                  std::uint32_t mask, std::uint32_t inheritance) {
    LocalMemory sid;
    if (!ConvertStringSidToSidW(sidText.c_str(), reinterpret_cast<PSID*>(&sid.memory)))
        return ServiceFailureText("The service's account could not be read", GetLastError());
    PACL old = nullptr;
    LocalMemory descriptor;
    DWORD error = GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old,
                                  nullptr, reinterpret_cast<PSECURITY_DESCRIPTOR*>(&descriptor.memory));
    if (error != ERROR_SUCCESS)
        return ServiceFailureText("The rights of " + Utf8(path) + " could not be read", error);
    EXPLICIT_ACCESSW entry{};
    entry.grfAccessPermissions = mask;
    entry.grfAccessMode = GRANT_ACCESS;
    entry.grfInheritance = inheritance;
    entry.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    // With TRUSTEE_IS_SID this field carries the SID pointer itself, not a name, whatever its
    // string type suggests.
    entry.Trustee.ptstrName = static_cast<LPWSTR>(sid.memory);
    LocalMemory merged;
    error = SetEntriesInAclW(1, &entry, old, reinterpret_cast<PACL*>(&merged.memory));
    if (error != ERROR_SUCCESS)
        return ServiceFailureText("The rights could not be combined", error);
    // The list alone is written; its protection stays as it was.
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor.memory, &control, &revision);
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                   : UNPROTECTED_DACL_SECURITY_INFORMATION);
    error =
        SetSecurityInfo(h, SE_FILE_OBJECT, what, nullptr, nullptr, static_cast<PACL>(merged.memory), nullptr);
    if (error != ERROR_SUCCESS)
        return ServiceFailureText("The rights of " + Utf8(path) + " could not be set", error);
    return {};
}

// One hook for the whole process, empty until a test sets it, in which case ReadSecurity calls it.
std::function<void(const std::wstring&, std::wstring&)>& OwnerHook() {
    static std::function<void(const std::wstring&, std::wstring&)> hook;
    return hook;
}

// The owner and the access list of an opened place, as the tests' hook lets the owner appear.
struct Security {
    LocalMemory descriptor;
    LocalMemory hookedOwner;
    // Both pointers lead into `descriptor`, or the owner into `hookedOwner`, so they are valid
    // only while this object lives.
    PSID owner = nullptr;
    PACL dacl = nullptr;
};

// Reads owner and list through the open handle. A hook, when set, receives the real owner as SID
// text and may rewrite it; the list stays the real one, and text that is no SID leaves the real
// owner in place.
bool ReadSecurity(const Place& place, Security& security) {
    if (GetSecurityInfo(
            place.handle.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
            &security.owner, nullptr, &security.dacl, nullptr,
            reinterpret_cast<PSECURITY_DESCRIPTOR*>(&security.descriptor.memory)) != ERROR_SUCCESS) {
        return false;
    }
    if (OwnerHook()) {
        std::wstring text;
        LPWSTR owner = nullptr;
        if (security.owner != nullptr && ConvertSidToStringSidW(security.owner, &owner)) {
            text = owner;
            LocalFree(owner);
        }
        OwnerHook()(place.path, text);
        if (ConvertStringSidToSidW(text.c_str(), reinterpret_cast<PSID*>(&security.hookedOwner.memory)))
            security.owner = security.hookedOwner.memory;
    }
    return true;
}

// Empty when the place's owner is the system, the administrators or the Windows installer service.
std::string RefuseUntrustedOwner(const Place& place) {
    Security security;
    if (!ReadSecurity(place, security))
        return Utf8(place.path) + "'s rights could not be read.";
    if (IsTrustedOwner(security.owner))
        return {};
    return Utf8(place.path) + " is owned by " + DescribeAccount(security.owner) +
           ", not by the system or the administrators: it is left as it is, and no rights were set.";
}

// The folder-trust judgement of the data root, as a folder above the core's folders.
std::string JudgeRoot(const Place& place) {
    Security security;
    // Unreadable rights count as distrust here, which makes PrepareCoreFolders repair the root
    // instead of stopping.
    if (!ReadSecurity(place, security))
        return Utf8(place.path) + "'s rights could not be read.";
    return CheckFolderAcl(Utf8(place.path), security.owner, security.dacl, FolderTrustKind::Ancestor);
}

}  // namespace

void SetDataOwnerHookForTests(std::function<void(const std::wstring& path, std::wstring& ownerSid)> hook) {
    OwnerHook() = std::move(hook);
}

namespace {

class Real final : public DataAccess {
public:
    // Works in the order check, repair, grant. The first failure ends the work and is returned;
    // rights already written by then are not taken back.
    std::string PrepareCoreFolders(const std::wstring& root, const std::wstring& account) override {
        if (root.empty())
            return "Windows did not say where %ProgramData% is.";
        std::string error;
        // Resolved before anything is made, so an unknown account leaves no folder behind.
        const std::wstring sid = AccountSidText(account, error);
        if (sid.empty())
            return error;
        StrictScope strict;
        ClearRefusalText();
        if (!SafeMakeFolders(root + L"\\Core") || !SafeMakeFolders(root + L"\\BrenvikCore"))
            return RefusalOr("The core's folders under " + Utf8(root) + " could not be made.");

        // Every place is opened and checked before any right changes.
        Place top{root}, core{root + L"\\Core"}, data{root + L"\\BrenvikCore"},
            id{root + L"\\workstation.id"};
        // The three folders must exist by now, while workstation.id may still be absent, as on a
        // first run, and passes as a file or a folder.
        for (auto [place, kind, mayBeMissing] :
             {std::tuple{&top, PathKind::Folder, false}, std::tuple{&core, PathKind::Folder, false},
              std::tuple{&data, PathKind::Folder, false}, std::tuple{&id, PathKind::Either, true}}) {
            if (std::string text = OpenPlace(*place, kind, mayBeMissing); !text.empty())
                return text;
        }
        // The core writes its keys below the root: a core folder another account made first is
        // that account's, so it is refused rather than used.
        for (const Place* place : {&core, &data}) {
            if (std::string text = RefuseUntrustedOwner(*place); !text.empty())
                return text;
        }
        // A root that an ordinary user made (or may re-own or re-permission) would let that user
        // swap the core's folders later: it becomes the administrators', with only what the
        // unelevated installer needs there, and the core's folder gets a list of its own.
        const std::string distrust = JudgeRoot(top);
        if (!distrust.empty()) {
            // The repair comes before the grant below, since it replaces the whole list and would
            // wipe out the account's new entry.
            LogLine("data folders: " + distrust + " It is made the administrators' again.");
            if (std::string text = ApplySddlToHandle(top.handle.Get(), top.path, kRepairedDataRootSddl);
                !text.empty())
                return text;
        }

        std::string text =
            AddAllowEntryToHandle(top.handle.Get(), top.path, sid, kRootAccountRights, NO_INHERITANCE);
        // An absent file needs no grant, and a folder of that name is passed over without an
        // error.
        if (text.empty() && !id.missing && !id.isFolder)
            text = AddAllowEntryToHandle(id.handle.Get(), id.path, sid, kModifyAccountRights, NO_INHERITANCE);
        if (text.empty()) {
            // With a trusted root, Core keeps its list and gains one entry that files and folders
            // below inherit. With a repaired root, its old list may stem from the distrusted one,
            // so it is replaced whole.
            text = distrust.empty()
                       ? AddAllowEntryToHandle(core.handle.Get(), core.path, sid, kModifyAccountRights,
                                               SUB_CONTAINERS_AND_OBJECTS_INHERIT)
                       : ApplySddlToHandle(core.handle.Get(), core.path, CoreDataSddl(sid));
        }
        if (text.empty())
            text = ApplySddlToHandle(data.handle.Get(), data.path, CoreDataSddl(sid));
        return text;
    }

    // Replaces the list rather than adding to it: the new one names the system, the administrators
    // and the account, and other entries are gone.
    std::string GrantRead(const std::wstring& path, const std::wstring& account) override {
        std::string error;
        const std::wstring sid = AccountSidText(account, error);
        if (sid.empty())
            return error;
        return ApplySddl(path, GrantReadSddl(sid));
    }
};

}  // namespace

DataAccess& RealDataAccess() {
    static Real real;
    return real;
}

// Gives the account's SID as text, such as S-1-5-32-544 for the administrators group. Empty means
// failure, with the reason in `error`; success leaves `error` untouched.
std::wstring AccountSidText(const std::wstring& account, std::string& error) {
    // 68 bytes hold the largest SID: 8 bytes of header and 15 sub-authorities of 4 bytes each, 8 +
    // 60 = 68.
    BYTE sid[68] = {};
    DWORD sidSize = sizeof sid;
    wchar_t domain[256] = {};
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (!LookupAccountNameW(nullptr, account.c_str(), sid, &sidSize, domain, &domainSize, &use)) {
        error = ServiceFailureText("The account " + Utf8(account) + " is not known to this computer",
                                   GetLastError());
        return {};
    }
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) {
        error = ServiceFailureText("The service's account could not be read", GetLastError());
        return {};
    }
    std::wstring result = text;
    LocalFree(text);
    return result;
}

// Replaces the rights of one existing file or folder. A missing place is a failure, and a link is
// refused before any right changes.
std::string ApplySddl(const std::wstring& path, const std::wstring& text) {
    StrictScope strict;
    Place place(path);
    if (std::string refusal = OpenPlace(place, PathKind::Either, false); !refusal.empty())
        return refusal;
    return ApplySddlToHandle(place.handle.Get(), path, text);
}

// Opens and checks as ApplySddl does, but the present list stays and one entry is merged in.
std::string AddAllowEntry(const std::wstring& path, const std::wstring& sid, std::uint32_t mask,
                          std::uint32_t inheritance) {
    StrictScope strict;
    Place place(path);
    if (std::string refusal = OpenPlace(place, PathKind::Either, false); !refusal.empty())
        return refusal;
    return AddAllowEntryToHandle(place.handle.Get(), path, sid, mask, inheritance);
}

}  // namespace nv
