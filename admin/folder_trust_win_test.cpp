// Trust decisions are judged on descriptors built from security texts: Wine keeps file access lists
// only in part, so the real folders' lists could not show them.
#include "admin/folder_trust.h"

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "foundation/text.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

constexpr char kFolder[] = "C:\\Program Files\\Norvale";

std::string Judge(const wchar_t* sddl, FolderTrustKind kind) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return "unreadable test descriptor";
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    BOOL present = FALSE;
    PACL acl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted);
    std::string text = CheckFolderAcl(kFolder, owner, present ? acl : nullptr, kind);
    LocalFree(descriptor);
    return text;
}

TEST(FolderTrustTest, JudgesOwnersAndEntriesByThePlaceInTheChain) {
    const std::string folder = kFolder;
    const struct {
        const wchar_t* sddl;
        FolderTrustKind kind;
        std::string expected;
    } cases[] = {
        // Users may read and run: fine anywhere.
        {L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200A9;;;BU)", FolderTrustKind::Folder, ""},
        // Authenticated Users with the modify rights on the folder itself.
        {L"O:BAD:(A;OICI;FA;;;BA)(A;OICI;0x1301BF;;;AU)", FolderTrustKind::Folder,
         "S-1-5-11 (Authenticated Users) may delete or rename " + folder + " (rights 0x1301BF)."},
        // Adding files is fine above the folder, not in it.
        {L"O:BAD:(A;;0x6;;;AU)", FolderTrustKind::Ancestor, ""},
        {L"O:BAD:(A;;0x6;;;AU)", FolderTrustKind::Folder,
         "S-1-5-11 (Authenticated Users) may add or write files in " + folder + " (rights 0x6)."},
        // A drive root may let others make folders and even delete the root itself, never its content.
        {L"O:SYD:(A;;0x4;;;AU)", FolderTrustKind::DriveRoot, ""},
        {L"O:SYD:(A;;SD;;;AU)", FolderTrustKind::DriveRoot, ""},
        {L"O:SYD:(A;;0x40;;;AU)", FolderTrustKind::DriveRoot,
         "S-1-5-11 (Authenticated Users) may delete or rename what is in " + folder + " (rights 0x40)."},
        {L"O:SYD:(A;;SD;;;AU)", FolderTrustKind::Folder,
         "S-1-5-11 (Authenticated Users) may delete or rename " + folder + " (rights 0x10000)."},
        // Deny entries and entries that apply only below the folder are not the folder's rights.
        {L"O:BAD:(D;;FA;;;WD)(A;OICIIO;FA;;;WD)(A;;FA;;;BA)", FolderTrustKind::Folder, ""},
        // The trusted accounts may do anything.
        {L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:(A;;FA;;;SY)"
         L"(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)",
         FolderTrustKind::Folder, ""},
        // A user's folder is refused on its owner alone, whatever its list.
        {L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;BA)", FolderTrustKind::Folder,
         folder + " is owned by S-1-5-21-1-2-3-1001, not by the system or the administrators."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Judge(c.sddl, c.kind), c.expected) << static_cast<int>(c.kind);
}

// One access list with one allowed entry whose kind byte is then set to `type`.
struct OneEntryAcl {
    alignas(DWORD) BYTE bytes[256] = {};
    OneEntryAcl(const wchar_t* sidText, DWORD mask, BYTE type) {
        PSID sid = nullptr;
        ConvertStringSidToSidW(sidText, &sid);
        InitializeAcl(Acl(), sizeof bytes, ACL_REVISION);
        AddAccessAllowedAce(Acl(), ACL_REVISION, mask, sid);
        LocalFree(sid);
        void* ace = nullptr;
        GetAce(Acl(), 0, &ace);
        static_cast<ACE_HEADER*>(ace)->AceType = type;
    }
    PACL Acl() { return reinterpret_cast<PACL>(bytes); }
};

TEST(FolderTrustTest, ReadsOnlyTheEntryKindsItKnows) {
    const std::string folder = kFolder;
    PSID admins = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"BA", &admins));
    EXPECT_EQ(CheckFolderAcl(folder, admins, nullptr, FolderTrustKind::Ancestor),
              folder + " has no access list: everyone may change it.");
    OneEntryAcl callback(L"S-1-5-11", 0x40000000, ACCESS_ALLOWED_CALLBACK_ACE_TYPE);
    EXPECT_EQ(CheckFolderAcl(folder, admins, callback.Acl(), FolderTrustKind::Folder),
              "S-1-5-11 (Authenticated Users) may add or write files in " + folder + " (rights 0x40000000).");
    OneEntryAcl deniedCallback(L"S-1-5-11", 0x10000000, ACCESS_DENIED_CALLBACK_ACE_TYPE);
    EXPECT_EQ(CheckFolderAcl(folder, admins, deniedCallback.Acl(), FolderTrustKind::Folder), "");
    OneEntryAcl object(L"S-1-5-11", 0x1, ACCESS_ALLOWED_OBJECT_ACE_TYPE);
    EXPECT_EQ(CheckFolderAcl(folder, admins, object.Acl(), FolderTrustKind::Folder),
              folder + " has an access entry of a kind that is not read here.");
    EXPECT_EQ(CheckFolderAcl(folder, nullptr, object.Acl(), FolderTrustKind::Folder),
              folder + " is owned by an account, not by the system or the administrators.");
    LocalFree(admins);
}

TEST(FolderTrustTest, TheChainRefusesWhatIsNotAFolderOfThisComputer) {
    EXPECT_EQ(CheckFolderChain(L""), "No folder was named.");
    EXPECT_EQ(CheckFolderChain(L"\\\\server\\share\\Norvale"),
              "\\\\server\\share\\Norvale is not on a drive of this computer.");
    EXPECT_EQ(CheckFolderChain(L"\\\\?\\C:\\Program Files"),
              "\\\\?\\C:\\Program Files is not on a drive of this computer.");
    TempFolder temp;
    const std::wstring missing = temp.Join(L"missing");
    EXPECT_EQ(CheckFolderChain(missing), WideToUtf8(missing) + " could not be opened to read its rights.");
    ASSERT_TRUE(temp.WriteFile(L"file", "x"));
    EXPECT_EQ(CheckOneFolder(temp.Join(L"file"), FolderTrustKind::Folder),
              WideToUtf8(temp.Join(L"file")) + " is not a folder.");
}

TEST(FolderTrustTest, AnAdministratorOnlyFolderIsMadeOnlyNew) {
    TempFolder temp;
    const std::wstring folder = temp.Join(L"admin-only");
    EXPECT_EQ(MakeAdminOnlyFolder(folder), "");
    EXPECT_TRUE(temp.IsFolder(L"admin-only"));
    EXPECT_EQ(MakeAdminOnlyFolder(folder), "The folder " + WideToUtf8(folder) + " could not be made new.");
}

}  // namespace
}  // namespace nv
