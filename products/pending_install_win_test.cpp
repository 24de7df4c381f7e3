// Service installs whose answer the program never had: how a pending record is settled by what is
// on the computer, and what a removal takes besides the recorded products. On folders of a test
// root, with the service manager faked.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corelink/current_user.h"
#include "foundation/safe_file.h"
#include "foundation/state.h"
#include "foundation/text.h"
#include "products/pending_install.h"
#include "products/removal.h"
#include "products/service_product.h"
#include "testing/service_fakes.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

InstalledProduct Pending(const std::string& code, const std::string& version, const std::string& service) {
    InstalledProduct p;
    p.code = code;
    p.version = version;
    p.type = "service";
    p.serviceName = service;
    p.name = "Name of " + code;
    return p;
}

constexpr char kOwnSid[] = "S-1-5-21-1-2-3-1001";
constexpr char kMarkId[] = "0123456789abcdef0123456789abcdef";

TEST(PendingInstallTest, TheOutcomeFollowsWhatThisAccountsStepPutInPlace) {
    const AskedRecord here{kOwnSid, kMarkId};
    const struct {
        const char* what;
        PendingFacts facts;
        PendingOutcome outcome;
    } cases[] = {
        {"in place and registered", {"2.0", true, false, "", here}, PendingOutcome::Installed},
        {"registered, an ended run's leftovers beside",
         {"2.0", true, true, "", here},
         PendingOutcome::Installed},
        {"in place and run by the old registration, the old version whole aside",
         {"2.0", true, true, "1.0", here},
         PendingOutcome::Unfinished},
        {"the same version again, the old copy whole aside",
         {"2.0", true, true, "2.0", here},
         PendingOutcome::Installed},
        {"in place, not registered yet", {"2.0", false, false, "", here}, PendingOutcome::Unfinished},
        {"the copy still at work beside the old version", {"1.0", true, true}, PendingOutcome::Unfinished},
        {"nothing of it", {"", false, false}, PendingOutcome::NotInstalled},
        {"the old version kept", {"1.0", true, false}, PendingOutcome::NotInstalled},
        // Another account's step put the same version there and its service runs it.
        {"another account's version, no record of who asked",
         {"2.0", true, false},
         PendingOutcome::NotInstalled},
        {"another account's version, its own mark's id",
         {"2.0", true, false, "", {"S-1-5-21-1-2-3-1002", "fedcba9876543210fedcba9876543210"}},
         PendingOutcome::NotInstalled},
        {"this mark's id, asked by another account",
         {"2.0", true, false, "", {"S-1-5-21-1-2-3-1002", kMarkId}},
         PendingOutcome::NotInstalled},
        {"another account's step at work beside it", {"2.0", true, true}, PendingOutcome::Unfinished},
    };
    InstalledProduct mark = Pending("norvale.x", "2.0", "NorvaleX");
    mark.pendingId = kMarkId;
    for (auto c : cases) {
        c.facts.ownSid = kOwnSid;
        EXPECT_EQ(JudgePendingInstall(mark, c.facts), c.outcome) << c.what;
    }
    // A mark without an id (or an account whose SID is not known) never adopts a version.
    PendingFacts installed{"2.0", true, false, "", {"", ""}, ""};
    mark.pendingId.clear();
    EXPECT_EQ(JudgePendingInstall(mark, installed), PendingOutcome::NotInstalled);
}

class PendingOnDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        at = LocationsUnderRoot(root.Path());
        ASSERT_TRUE(SafeMakeFolders(at.installer));
        ASSERT_TRUE(SafeMakeFolders(at.programFiles));
    }
    // A version folder of the product as the apply engine leaves it, `suffix` after the folder, with
    // the record of who asked: this account with the mark's id `asked`, when given.
    void PutVersion(const std::string& code, const std::string& version, const wchar_t* suffix = L"",
                    const std::string& asked = "") {
        const std::wstring folder = at.ServiceFolder(code) + suffix;
        ASSERT_TRUE(SafeMakeFolders(folder + L"\\bin"));
        ASSERT_TRUE(WriteFileAtomically(folder + L"\\bin\\svc.exe", "program"));
        ASSERT_TRUE(WriteFileAtomically(folder + L"\\" + kVersionRecordName,
                                        R"({"code":")" + code + R"(","version":")" + version + R"("})"));
        if (!asked.empty()) {
            ASSERT_TRUE(WriteAskedRecord(folder, CurrentUserSidText(), asked));
        }
    }
    static InstalledProduct Marked(InstalledProduct mark, const std::string& id) {
        mark.pendingId = id;
        return mark;
    }
    void Register(const std::wstring& service, const std::string& code,
                  std::int32_t state = kServiceRunning) {
        services.services[service].state = state;
        services.services[service].definition.commandLine =
            L"\"" + at.ServiceFolder(code) + L"\\bin\\svc.exe\"";
    }
    InstallerState Saved() const { return LoadState(at.installer + L"\\state.json"); }

    TempFolder root;
    Locations at;
    test::FakeServiceControl services;
};

// The next start settles what is settled: an install that went in becomes the product's record,
// an update that did not leaves the old record and loses its mark, and one still half way stays.
TEST_F(PendingOnDiskTest, TheNextStartRecordsWhatWentInAndDropsWhatDidNot) {
    InstallerState state;
    InstalledProduct old = Pending("norvale.b", "1.0", "NorvaleB");
    state.products.push_back(old);
    state.SetPending(Marked(Pending("norvale.a", "1.0", "NorvaleA"), kMarkId));
    state.SetPending(Marked(Pending("norvale.b", "2.0", "NorvaleB"), kMarkId));
    state.SetPending(Marked(Pending("norvale.c", "1.0", "NorvaleC"), kMarkId));
    ASSERT_TRUE(SaveState(at.installer + L"\\state.json", state));
    PutVersion("norvale.a", "1.0", L"", kMarkId);
    Register(L"NorvaleA", "norvale.a");
    PutVersion("norvale.b", "1.0", L"", "11111111111111111111111111111111");  // it went back to the old one
    Register(L"NorvaleB", "norvale.b");
    ASSERT_TRUE(SafeMakeFolders(at.ServiceFolder("norvale.c") + L".download"));  // still at work

    EXPECT_TRUE(ReconcilePendingInstalls(at, &services));
    const InstallerState after = Saved();
    ASSERT_NE(after.FindProduct("norvale.a"), nullptr);
    EXPECT_EQ(after.FindProduct("norvale.a")->version, "1.0");
    EXPECT_EQ(after.FindProduct("norvale.a")->serviceName, "NorvaleA");
    ASSERT_NE(after.FindProduct("norvale.b"), nullptr);
    EXPECT_EQ(after.FindProduct("norvale.b")->version, "1.0");
    EXPECT_EQ(after.FindProduct("norvale.c"), nullptr);
    ASSERT_EQ(after.pending.size(), 1u);
    EXPECT_EQ(after.pending[0].code, "norvale.c");

    // Nothing more to settle: the file is left as it is.
    EXPECT_FALSE(ReconcilePendingInstalls(at, &services));
}

// The mark of an install whose step was still starting when the next start settled it (the user
// left with "Leave anyway?") goes, since nothing is in place yet; the version that step puts in
// place later names the mark's id, and a later settling records it as this account's own. The same
// version put there by another account's step is never taken.
TEST_F(PendingOnDiskTest, AMarkThatWentBeforeItsStepBeganIsRecordedOnceItsVersionIsInPlace) {
    const struct {
        const char* what;
        std::string asked;  // the mark's id in the record of who asked
        bool recorded;
    } cases[] = {
        {"this account's step", kMarkId, true},
        {"another account's step", "22222222222222222222222222222222", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(SafeRemoveTree(at.ServiceFolder("norvale.a")));
        InstallerState state;
        state.SetPending(Marked(Pending("norvale.a", "2.0", "NorvaleA"), kMarkId));
        ASSERT_TRUE(SaveState(at.installer + L"\\state.json", state));

        EXPECT_TRUE(ReconcilePendingInstalls(at, &services));
        EXPECT_EQ(Saved().FindPending("norvale.a"), nullptr) << "nothing is in place: the mark goes";
        EXPECT_FALSE(ReconcilePendingInstalls(at, &services));

        PutVersion("norvale.a", "2.0", L"", c.asked);
        Register(L"NorvaleA", "norvale.a");
        EXPECT_EQ(ReconcilePendingInstalls(at, &services), c.recorded);
        const InstallerState after = Saved();
        ASSERT_EQ(after.FindProduct("norvale.a") != nullptr, c.recorded);
        EXPECT_EQ(after.FindPending("norvale.a"), nullptr);
        if (c.recorded) {
            EXPECT_EQ(after.FindProduct("norvale.a")->version, "2.0");
            EXPECT_EQ(after.FindProduct("norvale.a")->pendingId, "");
            EXPECT_TRUE(after.droppedPending.empty());
        }
    }
}

// A removal takes this account's own unfinished service installs (pending in state.json) whose
// folder, or the old version an ended install left aside, is there, each under the table's service
// of its code, the one name the administrator step removes it by. A product of the table that this
// account never asked for is another's (another Windows user's core) even with its folder there; a
// pending one whose program another of the maker's services runs, or whose code the table does not
// know, stays and is named.
TEST_F(PendingOnDiskTest, RemovalTakesOnlyThisAccountsPendingServiceInstalls) {
    const ServiceProductEntry table[] = {
        {"norvale.core", "NorvaleCoreX", "Core", "bin/svc.exe", ""},
        {"norvale.asked", "NorvaleAsked", "Asked", "bin/svc.exe", ""},
        {"norvale.gone", "NorvaleGone", "Gone", "bin/svc.exe", ""},
        {"norvale.aside", "NorvaleAside", "Aside", "bin/svc.exe", ""},
        {"norvale.kept", "NorvaleKept", "Kept", "bin/svc.exe", ""},
        {"norvale.odd", "NorvaleOdd", "Odd", "bin/svc.exe", ""},
    };
    InstallerState state;
    // Its install asked under an old name: the table's name is the one sent.
    state.SetPending(Pending("norvale.asked", "3.0", "NorvaleAskedOld"));
    state.SetPending(Pending("norvale.gone", "1.0", "NorvaleGone"));  // nothing of it is here
    state.SetPending(Pending("norvale.aside", "1.5", "NorvaleAside"));
    state.SetPending(Pending("norvale.odd", "2.0", "NorvaleOdd"));
    state.SetPending(Pending("norvale.unknown", "1.0", "NorvaleUnknown"));
    state.products.push_back(Pending("norvale.kept", "1.0", "NorvaleKept"));
    state.products.push_back(Pending("arena", "1.0", ""));
    state.products.back().type = "archive";
    ASSERT_TRUE(SafeMakeFolders(at.ServiceFolder("norvale.asked")));
    PutVersion("norvale.core", "2.0");
    Register(L"NorvaleCoreX", "norvale.core");  // another account's: no record, no mark here
    PutVersion("norvale.aside", "1.5", L".old");
    PutVersion("norvale.kept", "1.0");
    PutVersion("norvale.odd", "2.0");
    Register(L"NorvaleOddName", "norvale.odd");  // the maker's service that runs the program there
    ASSERT_TRUE(SafeMakeFolders(at.ServiceFolder("norvale.unknown")));

    const RemovalInventory inventory = TakeRemovalInventory(
        at, state, {}, [](const std::wstring&) { return false; }, {}, &services, table);
    std::vector<std::string> taken;
    for (const RemovalProduct& p : inventory.products) {
        taken.push_back(p.code + " " + p.name + " " + p.version + " " + WideToUtf8(p.serviceName) + " " +
                        (p.isService ? WideToUtf8(p.folder.substr(at.programFiles.size())) : "archive"));
    }
    EXPECT_EQ(taken, (std::vector<std::string>{
                         "norvale.kept Name of norvale.kept 1.0 NorvaleKept \\norvale.kept",
                         "norvale.asked Name of norvale.asked  NorvaleAsked \\norvale.asked",
                         "norvale.aside Name of norvale.aside 1.5 NorvaleAside \\norvale.aside",
                         "arena Name of arena 1.0  archive",
                     }));
    EXPECT_EQ(inventory.staying,
              (std::vector<std::string>{
                  "Name of norvale.odd 2.0 is not removed: the service NorvaleOddName runs its program in " +
                      WideToUtf8(at.ServiceFolder("norvale.odd")) +
                      ", and this installer did not register that service. Both stay.",
                  "Name of norvale.unknown is not removed: this installer has no service of that product to "
                  "remove, so " +
                      WideToUtf8(at.ServiceFolder("norvale.unknown")) + " stays.",
              }));
    const std::vector<std::string> plan = DescribeRemovalPlan(inventory, false);
    EXPECT_EQ(plan[1], "Removing the service Name of norvale.asked (administrator)");
    EXPECT_EQ(plan[2], "Removing the service Name of norvale.aside 1.5 (administrator)");
}

}  // namespace
}  // namespace nv
