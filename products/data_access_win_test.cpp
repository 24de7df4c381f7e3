// The core's data folders on real folders under Wine. Wine keeps no owner and only a made-up
// access list for a file, so the tests judge what the code decides and says, not the lists.
#include "products/data_access.h"

#include <windows.h>

#include <map>

#include <gtest/gtest.h>

#include "foundation/file_rules.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

std::wstring CurrentUser() {
    wchar_t name[256] = {};
    DWORD size = 256;
    GetUserNameW(name, &size);
    return name;
}

constexpr wchar_t kOtherUser[] = L"S-1-5-21-1-2-3-1001";

constexpr wchar_t kAdministrators[] = L"S-1-5-32-544";

// Gives each test a root path that is not yet made and an owner hook that answers administrators
// by default, so a run passes the owner checks without real ownership.
class DataAccessTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = temp_.Join(L"ProgramData\\Norvale");
        std::string error;
        ASSERT_FALSE(AccountSidText(account_, error).empty()) << error;
        // What an elevated copy makes on Windows is the administrators'; Wine keeps no owner, so
        // every place reads as the administrators' unless a test names another owner for it.
        OwnAs({});
    }
    // The owner hook captures `this` and outlives the test unless it is removed: left in place, a
    // later call would reach into a destroyed fixture.
    void TearDown() override {
        SetHandleFactsHookForTests({});
        SetDataOwnerHookForTests({});
        SetLogTarget(L"", false);
    }
    // Keys are what follows the root in a path: an empty key for the root itself, `\BrenvikCore`
    // for that folder. Places without a key belong to the administrators.
    void OwnAs(std::map<std::wstring, std::wstring> owners) {
        SetDataOwnerHookForTests([this, owners](const std::wstring& path, std::wstring& owner) {
            // For root `C:\p` and path `C:\p\Core`, substr(4) gives `\Core`.
            auto found = owners.find(path.substr(root_.size()));
            owner = found != owners.end() ? found->second : kAdministrators;
        });
    }

    TempFolder temp_;
    std::wstring root_;
    std::wstring account_ = CurrentUser();
    DataAccess& access_ = RealDataAccess();
};

TEST_F(DataAccessTest, NeedsARootAndAnAccountThisComputerKnows) {
    EXPECT_EQ(access_.PrepareCoreFolders(L"", account_), "Windows did not say where %ProgramData% is.");
    EXPECT_EQ(access_.PrepareCoreFolders(root_, L"NT SERVICE\\norvale-nothing"),
              "The account NT SERVICE\\norvale-nothing is not known to this computer.");
    // Both failures come before any folder is made, so even the parent folder must be absent.
    EXPECT_FALSE(temp_.Exists(L"ProgramData"));
}

// The first run has no workstation.id, which is allowed. The later two take the branch that grants
// rights on it, and the last must succeed on places already prepared.
TEST_F(DataAccessTest, MakesTheFoldersAndGivesTheAccountItsRightsTwiceAlike) {
    EXPECT_EQ(access_.PrepareCoreFolders(root_, account_), "") << "no workstation.id yet";
    EXPECT_TRUE(temp_.IsFolder(L"ProgramData\\Norvale\\Core"));
    EXPECT_TRUE(temp_.IsFolder(L"ProgramData\\Norvale\\BrenvikCore"));
    ASSERT_TRUE(temp_.WriteFile(L"ProgramData\\Norvale\\workstation.id", "id"));
    EXPECT_EQ(access_.PrepareCoreFolders(root_, account_), "");
    EXPECT_EQ(access_.PrepareCoreFolders(root_, account_), "");
}

TEST_F(DataAccessTest, ALinkAmongThePlacesStopsEverythingBeforeAnyRightChanges) {
    ASSERT_TRUE(temp_.MakeFolder(L"ProgramData\\Norvale"));
    ASSERT_TRUE(temp_.WriteFile(L"ProgramData\\Norvale\\workstation.id", "id"));
    // Wine shows no reparse point on a handle: the tests' hook makes the file look like a link.
    SetHandleFactsHookForTests([](HandleFacts& facts) {
        if (facts.finalPath.ends_with(L"workstation.id"))
            facts.attributes |= kAttributeReparsePoint;
    });
    // This hook replaces the fixture's one to count calls. ReadSecurity runs it once per place,
    // and the opening loop comes before the first owner check, so a refused link leaves the count
    // at 0.
    int asked = 0;
    SetDataOwnerHookForTests([&](const std::wstring&, std::wstring& owner) {
        ++asked;
        owner = kAdministrators;
    });
    EXPECT_EQ(access_.PrepareCoreFolders(root_, account_),
              WideToUtf8(root_) + "\\workstation.id is a link: it is left as it is, and no rights were set.");
    EXPECT_EQ(asked, 0) << "stopped before any place's rights were even read";
}

TEST_F(DataAccessTest, ACoreFolderAnotherAccountMadeFirstIsRefused) {
    // Only this folder has the other owner while the root stays trusted: a foreign core folder is
    // refused, where a foreign root would be repaired.
    OwnAs({{L"\\BrenvikCore", kOtherUser}});
    EXPECT_EQ(access_.PrepareCoreFolders(root_, account_),
              WideToUtf8(root_) +
                  "\\BrenvikCore is owned by S-1-5-21-1-2-3-1001, not by the system or the administrators: "
                  "it is left "
                  "as it is, and no rights were set.");
}

// The run succeeds, so the return value cannot tell a repaired root from a trusted one; the log
// line shows that the repair branch was taken.
TEST_F(DataAccessTest, ARootAnOrdinaryUserOwnsBecomesTheAdministrators) {
    TempFolder logs;
    SetLogTarget(logs.Join(L"installer.log"), false);
    OwnAs({{L"", kOtherUser}});
    EXPECT_EQ(access_.PrepareCoreFolders(root_, account_), "");
    EXPECT_NE(
        logs.ReadFile(L"installer.log")
            .value_or("")
            .find("data folders: " + WideToUtf8(root_) +
                  " is owned by S-1-5-21-1-2-3-1001, not by the system or the administrators. It is made the "
                  "administrators' again."),
        std::string::npos);
}

TEST_F(DataAccessTest, GrantReadReplacesAFilesRights) {
    ASSERT_TRUE(temp_.WriteFile(L"pair.pem", "x"));
    EXPECT_EQ(access_.GrantRead(temp_.Join(L"pair.pem"), account_), "");
    // This call fails at the account lookup, before the file is opened.
    EXPECT_EQ(access_.GrantRead(temp_.Join(L"pair.pem"), L"NT SERVICE\\norvale-nothing"),
              "The account NT SERVICE\\norvale-nothing is not known to this computer.");
}

// Both texts name the administrators as owner and carry a protected list. OICI lets files and
// folders below inherit the folder's entries; the single-file text has no such flags.
TEST(DataAccessTextsTest, TheSecurityTextsNameTheAccount) {
    EXPECT_EQ(CoreDataSddl(L"S-1-5-80-1"),
              L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;S-1-5-80-1)");
    EXPECT_EQ(GrantReadSddl(L"S-1-5-80-1"), L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;S-1-5-80-1)");
}

}  // namespace
}  // namespace nv
