// The removal's inventory, its deleting of data and keys, and the engine, on folders of a test root.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "admin/file_record.h"
#include "foundation/file_handles.h"
#include "foundation/safe_file.h"
#include "foundation/state.h"
#include "foundation/text.h"
#include "products/archive.h"
#include "products/copy_locks.h"
#include "products/removal.h"
#include "testing/service_fakes.h"
#include "testing/software_key_store.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

// Files held open with no sharing, as a running program holds them.
class HeldFiles {
public:
    // A share mode of 0 makes later opens of the same path for reading, writing or deleting fail
    // until the handle is closed. FILE_FLAG_BACKUP_SEMANTICS lets the same call open a folder too.
    // OPEN_EXISTING means the path must be there first, so the tests write a file before they hold
    // it.
    bool Hold(const std::wstring& path) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        // Only valid handles get into the list, so the destructor can close each one without a
        // check.
        handles_.push_back(h);
        return true;
    }
    // A test declares this object in its body, so the handles close before the fixture's own
    // members, the test root among them, are destroyed.
    ~HeldFiles() {
        for (HANDLE h : handles_)
            CloseHandle(h);
    }

private:
    std::vector<HANDLE> handles_;
};

class RemovalTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs against a half-made
    // set of folders.
    void SetUp() override {
        // Each path in "at" is derived from the temporary root, and the tests hand "at" to the
        // removal, so it works on these folders and not on the account's own.
        at = LocationsUnderRoot(root.Path());
        for (const std::wstring* f : {&at.roaming, &at.local, &at.products, &at.installer, &at.desktop,
                                      &at.startMenu, &at.programFiles, &at.programData}) {
            ASSERT_TRUE(SafeMakeFolders(*f));
        }
    }

    // Writes a file under the root, making its folders first.
    bool Put(const std::wstring& relative, const std::string& bytes) const {
        // The folder part ends at the last backslash: "Roaming\Norvale\removed-1\x" first makes
        // "Roaming\Norvale\removed-1", then writes x in it. With no backslash the file lies
        // directly under the root and there is no folder to make. A folder that could not be made
        // gives false without trying the write.
        const auto slash = relative.rfind(L'\\');
        return (slash == std::wstring::npos || root.MakeFolder(relative.substr(0, slash))) &&
               root.WriteFile(relative, bytes);
    }

    // Cuts the root and the backslash after it, since the root's own methods take relative paths:
    // with the root C:\T, the path C:\T\Local becomes Local. The path must lie below the root. The
    // root itself would make substr start past the end and throw.
    std::wstring Rel(const std::wstring& path) const { return path.substr(root.Path().size() + 1); }

    // An archive product with a file in its folder, recorded in state.json.
    void AddArchive(InstallerState& state, const std::string& code, const std::string& name) {
        // Adds the record to the state in memory only. A test has to call SaveState before
        // RunRemoval, which reads state.json, can see the product. The program file is written at
        // once. ASSERT_TRUE returns from this helper, not from the calling test, and needs the
        // void return type.
        InstalledProduct p;
        p.code = code;
        p.version = "2.0.0";
        p.type = "archive";
        p.name = name;
        state.products.push_back(p);
        ASSERT_TRUE(Put(Rel(at.ProductFolder(code)) + L"\\app.exe", "program"));
    }
    void AddService(InstallerState& state, const std::string& code, const std::string& name) {
        // Writes no files: the removeService callback set in Options answers in place of a real
        // service removal. The record alone decides that the product is treated as a service.
        InstalledProduct p;
        p.code = code;
        p.version = "3.0.0";
        p.type = "service";
        p.name = name;
        p.serviceName = "NorvaleCore";
        state.products.push_back(p);
    }
    // Reads state.json afresh on each call, so a check sees what the removal saved and not the
    // test's own state object.
    InstallerState SavedState() const { return LoadState(at.installer + L"\\state.json"); }

    RemovalOptions Options() {
        // The callbacks capture this fixture, so the options must not outlive it. They read its
        // fields when called, so a test may change serviceAnswer or the running set after taking
        // the options. Data deletion and the program path are not set here; tests that need them
        // set them on the copy they get.
        RemovalOptions o;
        o.serviceControl = &services;
        // Compares whole folder paths exactly, so a test has to insert the folder as
        // at.ProductFolder spells it.
        o.isRunning = [this](const std::wstring& folder) { return running.count(folder) > 0; };
        o.progress = [this](std::uint64_t step) { steps.push_back(step); };
        o.log = [this](const std::string& line) { logged.push_back(line); };
        o.removeService = [this](const RemovalProduct& p, bool withData) {
            // The suffix records which value withData had: "brenvik.core with data" when the
            // user's data is to go too, plain "brenvik.core" otherwise.
            serviceCalls.push_back(p.code + (withData ? " with data" : ""));
            Result r;
            r.ok = serviceOk;
            r.message = serviceAnswer;
            return r;
        };
        return o;
    }

    // Declared first and so destroyed last, after the other members of the fixture.
    TempFolder root;
    Locations at;
    test::FakeServiceControl services;
    std::set<std::wstring> running;
    std::vector<std::uint64_t> steps;
    std::vector<std::string> logged;
    std::vector<std::string> serviceCalls;
    std::string serviceAnswer = "Removed.";
    bool serviceOk = true;
};

// The core's data is offered only with this account's own recorded core: a core service that
// state.json does not know is named (another Windows user's, maybe), and with none at all the data
// still stays, since whoever kept it is not this account.
TEST_F(RemovalTest, CoreDataIsOfferedOnlyWithThisAccountsRecordedCore) {
    // One of the two data names is a folder and the other, Core, is a plain file. The inventory at
    // the end of this test lists both, so it goes by the name being there. Refusing the plain file
    // is left to DeleteCoreData.
    ASSERT_TRUE(root.MakeFolder(Rel(at.programData) + L"\\BrenvikCore"));
    ASSERT_TRUE(Put(Rel(at.programData) + L"\\Core", "a file"));
    InstallerState state;

    // The name alone counts here: the program D:\x.exe lies outside the core's folder, and the
    // lower-case spelling is still recognised and reported as it stands.
    services.services[L"norvalecore"].definition.commandLine = L"D:\\x.exe";
    RemovalInventory inventory = TakeRemovalInventory(at, state, {}, {}, {}, &services);
    EXPECT_TRUE(inventory.coreData.empty());
    EXPECT_TRUE(inventory.coreDataStays);
    EXPECT_EQ(inventory.coreServices, std::vector<std::wstring>{L"norvalecore"});

    // A maker's service whose program lies in the core's folder counts whatever its name.
    services.services.clear();
    // Both services below run the same program from the core's folder, yet only NorvaleOld is
    // expected in the result. The folder is therefore not enough by itself; the service's name has
    // to fit the maker as well.
    services.services[L"NorvaleOld"].definition.commandLine =
        at.ServiceFolder("brenvik.core") + L"\\core.exe";
    services.services[L"OtherMaker"].definition.commandLine =
        at.ServiceFolder("brenvik.core") + L"\\core.exe";
    inventory = TakeRemovalInventory(at, state, {}, {}, {}, &services);
    EXPECT_TRUE(inventory.coreData.empty());
    EXPECT_EQ(inventory.coreServices, std::vector<std::wstring>{L"NorvaleOld"});

    // No core service (its owner removed it and kept the data): the data stays all the same.
    services.services.clear();
    inventory = TakeRemovalInventory(at, state, {}, {}, {}, &services);
    EXPECT_TRUE(inventory.coreData.empty());
    EXPECT_TRUE(inventory.coreDataStays);
    // The two steps are the installer's and the one for the user's data and keys, which the plan
    // has even without any product.
    EXPECT_EQ(DescribeRemovalPlan(inventory, true).size(), 2u) << "no step for the core's data";

    // With the core recorded, both names go with its service and no service is listed.
    AddService(state, "brenvik.core", "Core");
    services.services[L"NorvaleCore"].definition.commandLine = L"D:\\x.exe";
    // Forgets the calls of the inventories above, so that the check for no calls below speaks of
    // the next inventory alone: with the core recorded, the service control is not asked at all.
    services.calls.clear();
    inventory = TakeRemovalInventory(at, state, {}, {}, {}, &services);
    EXPECT_EQ(inventory.coreData,
              (std::vector<std::wstring>{at.programData + L"\\BrenvikCore", at.programData + L"\\Core"}));
    EXPECT_FALSE(inventory.coreDataStays);
    EXPECT_TRUE(inventory.coreServices.empty());
    EXPECT_TRUE(services.calls.empty());
}

TEST_F(RemovalTest, AFolderOfManyFilesInUseNamesTenAndCountsTheRest) {
    // The files lie one level down, in "deep", so the deletion has to look through subfolders to
    // name them.
    ASSERT_TRUE(root.MakeFolder(L"Roaming\\Norvale\\Busy\\deep"));
    HeldFiles held;
    for (int i = 0; i < 12; ++i) {
        // Adding 10 gives the names f10 to f21, twelve files with two digits each.
        const std::wstring name = L"Roaming\\Norvale\\Busy\\deep\\f" + std::to_wstring(i + 10) + L".txt";
        ASSERT_TRUE(Put(name, "x"));
        ASSERT_TRUE(held.Hold(root.Join(name)));
    }
    std::vector<NotDeletedItem> items;
    EXPECT_FALSE(DeleteDataItem(at.roaming + L"\\Busy", items));
    // Twelve files are held: ten get an entry each and one last entry, for the folder that was
    // asked for, stands for the other two, so 10 + 1 = 11.
    ASSERT_EQ(items.size(), 11u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(items[i].reason, kInUseReason);
        EXPECT_TRUE(items[i].item.starts_with(at.roaming + L"\\Busy\\deep\\f")) << WideToUtf8(items[i].item);
    }
    EXPECT_EQ(items[10].item, at.roaming + L"\\Busy");
    EXPECT_EQ(items[10].reason, std::string("2 more files in it: ") + kInUseReason);
}

TEST_F(RemovalTest, AFolderThatStaysWithNothingToListSaysWindowsDidNotDeleteIt) {
    ASSERT_TRUE(root.MakeFolder(L"Roaming\\Norvale\\Empty\\held"));
    HeldFiles held;
    // The handle is on the empty folder itself. It keeps the folder from being deleted, but there
    // is no file whose name could be given, so the only entry is the folder asked for, with the
    // general reason.
    ASSERT_TRUE(held.Hold(root.Join(L"Roaming\\Norvale\\Empty\\held")));
    std::vector<NotDeletedItem> items;
    EXPECT_FALSE(DeleteDataItem(at.roaming + L"\\Empty", items));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].item, at.roaming + L"\\Empty");
    EXPECT_EQ(items[0].reason, kNotDeletedReason);
    // A folder that does not exist counts as deleted, so a caller need not check for it first.
    EXPECT_TRUE(DeleteDataItem(at.roaming + L"\\Missing", items));
}

TEST_F(RemovalTest, DeletesTheUserDataAndKeysButNotTheProductsOrOtherKeys) {
    // Keys planted in these two stores are the ones that the inventory and the deletion find while
    // this object lives, so it has to be declared before the first key is planted.
    testing::ScopedSoftwareKeyStores stores;
    // The same name is planted in both stores. The inventory and the outcome must name it once,
    // while the deletion has to take it out of both.
    ASSERT_TRUE(stores.Tpm().PlantKey(L"Test Device", KeyAlgorithm::EcdsaP256, 0));
    ASSERT_TRUE(stores.Software().PlantKey(L"Test Device", KeyAlgorithm::EcdsaP256, 0));
    ASSERT_TRUE(stores.Software().PlantKey(L"Test Seal", KeyAlgorithm::Rsa2048, 0));
    ASSERT_TRUE(stores.Software().PlantKey(L"Someone Else", KeyAlgorithm::Rsa2048, 0));
    ASSERT_TRUE(Put(L"Roaming\\Norvale\\Installer\\session.bin", "sealed"));
    ASSERT_TRUE(Put(L"Roaming\\Norvale\\Products\\arena\\app.exe", "program"));
    ASSERT_TRUE(Put(L"Roaming\\Norvale\\removed-1\\x", "old"));
    ASSERT_TRUE(Put(L"Local\\Norvale\\apps\\sign-in.bin", "sealed"));

    // "Not There" is in neither store. It must appear neither in the inventory nor among the
    // things deleted or not deleted, so a caller can pass every key name that might exist.
    const std::vector<std::wstring> keys = {L"Test Device", L"Test Seal", L"Not There"};
    const RemovalInventory inventory = TakeRemovalInventory(at, InstallerState(), keys, {}, {}, &services);
    // User data means the installer's folder and the local folder, not the whole roaming root.
    // That is why Products and removed-1, which lie beside Installer under that root, survive
    // below.
    EXPECT_EQ(inventory.userData, (std::vector<std::wstring>{at.installer, at.local}));
    EXPECT_EQ(inventory.keys, (std::vector<std::wstring>{L"Test Device", L"Test Seal"}));

    const UserDataOutcome outcome = DeleteUserData(at, keys);
    // Folders come first, then keys in the order they were passed, with the word "key" and quotes
    // setting them apart from paths.
    EXPECT_EQ(outcome.deleted, (std::vector<std::wstring>{at.installer, at.local, L"key \"Test Device\"",
                                                          L"key \"Test Seal\""}));
    EXPECT_TRUE(outcome.notDeleted.empty());
    EXPECT_FALSE(root.Exists(L"Roaming\\Norvale\\Installer"));
    EXPECT_FALSE(root.Exists(L"Local\\Norvale"));
    EXPECT_TRUE(root.Exists(L"Roaming\\Norvale\\Products\\arena\\app.exe"));
    EXPECT_TRUE(root.Exists(L"Roaming\\Norvale\\removed-1\\x"));
    EXPECT_FALSE(stores.Tpm().HasKey(L"Test Device"));
    EXPECT_FALSE(stores.Software().HasKey(L"Test Device"));
    EXPECT_FALSE(stores.Software().HasKey(L"Test Seal"));
    EXPECT_TRUE(stores.Software().HasKey(L"Someone Else"));
}

TEST_F(RemovalTest, AKeyThePlatformStoreRefusesIsNamedWithTheTpm) {
    testing::ScopedSoftwareKeyStores stores;
    ASSERT_TRUE(stores.Tpm().PlantKey(L"Test Device", KeyAlgorithm::EcdsaP256, 0));
    ASSERT_TRUE(stores.Software().PlantKey(L"Test Device", KeyAlgorithm::EcdsaP256, 0));
    // Only the TPM store refuses. The deletion must still go on to the software store, whose key
    // is gone below, and yet return false with the TPM named as the reason.
    stores.Tpm().SetDeleteFails(true);
    std::string reason;
    EXPECT_FALSE(DeleteDeviceKey(L"Test Device", reason));
    EXPECT_EQ(reason, "the TPM did not delete it");
    EXPECT_FALSE(stores.Software().HasKey(L"Test Device"));
    // A key found in neither store is a failure with its own reason, which replaces the one left
    // in the string by the call before.
    EXPECT_FALSE(DeleteDeviceKey(L"Never Made", reason));
    EXPECT_EQ(reason, "there is no such key");
}

TEST_F(RemovalTest, CoreDataMessages) {
    // SetUp made the program data folder, but neither of the core's two folders is in it yet.
    EXPECT_EQ(DeleteCoreData(at).message, "The core had no data on this computer.");
    ASSERT_TRUE(Put(Rel(at.programData) + L"\\BrenvikCore\\runs\\r1.json", "{}"));
    ASSERT_TRUE(Put(Rel(at.programData) + L"\\Core", "a file"));
    Result r = DeleteCoreData(at);
    // Leaving the plain file Core alone does not make the result a failure: BrenvikCore was
    // deleted, and the message names what stayed and why.
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "The core's data (BrenvikCore) is deleted for good. Not deleted: " +
                             WideToUtf8(at.programData) + "\\Core (not a folder of its own: left as it is).");
    // The plain file has to go before Put can make a folder of the same name.
    ASSERT_TRUE(DeleteFileW((at.programData + L"\\Core").c_str()));
    ASSERT_TRUE(Put(Rel(at.programData) + L"\\BrenvikCore\\a", "{}"));
    ASSERT_TRUE(Put(Rel(at.programData) + L"\\Core\\b", "{}"));
    EXPECT_EQ(DeleteCoreData(at).message, "The core's data (BrenvikCore and Core) is deleted for good.");
    // Locations that were never filled in are refused with a failure, not answered with "no data".
    EXPECT_FALSE(DeleteCoreData(Locations()).ok);
}

TEST_F(RemovalTest, RunningProductsStopTheRemovalBeforeAnythingGoes) {
    InstallerState state;
    AddArchive(state, "arena", "Arena");
    AddArchive(state, "desk", "Desk");
    ASSERT_TRUE(SaveState(at.installer + L"\\state.json", state));
    // The folder counts as running because the isRunning callback finds it in this set; no process
    // is started.
    running.insert(at.ProductFolder("arena"));
    RemovalOutcome outcome = RunRemoval(at, Options());
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message,
              "Arena is running. Close it first, then press the button again. Nothing was removed.");
    // The log gets the same sentence that the user sees, as its only line for this run.
    EXPECT_EQ(logged, std::vector<std::string>{"removal stopped: " + outcome.message});
    // With a second running product the names are joined by "and", and the verb and pronouns turn
    // plural.
    running.insert(at.ProductFolder("desk"));
    outcome = RunRemoval(at, Options());
    EXPECT_EQ(
        outcome.message,
        "Arena and Desk are running. Close them first, then press the button again. Nothing was removed.");
    EXPECT_EQ(SavedState().products.size(), 2u);
    // Neither run reported a progress step, so the check for running products comes before the
    // first step of the plan.
    EXPECT_TRUE(steps.empty());
}

TEST_F(RemovalTest, AFailureAtTheSecondOfThreeProductsKeepsTheFirstRemovedAndSaved) {
    InstallerState state;
    AddArchive(state, "arena", "Arena");
    AddArchive(state, "charts", "Charts");
    AddArchive(state, "desk", "Desk");
    ASSERT_TRUE(SaveState(at.installer + L"\\state.json", state));
    HeldFiles held;
    // The held program file makes the removal of Charts fail, while Arena before it and Desk after
    // it could be removed.
    ASSERT_TRUE(held.Hold(at.ProductFolder("charts") + L"\\app.exe"));

    const RemovalOutcome outcome = RunRemoval(at, Options());
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.message.starts_with("The removal stopped at Charts: ")) << outcome.message;
    EXPECT_TRUE(outcome.message.ends_with(" What was removed before stays removed.")) << outcome.message;
    EXPECT_EQ(outcome.lines, std::vector<std::string>{"Arena 2.0.0: removed, with its shortcuts."});
    const InstallerState saved = SavedState();
    // Arena's record is gone from state.json although the run failed, so each removal is saved as
    // it is done and not at the end. Charts, which failed, and Desk, which was not reached, keep
    // their records, and a later run can take them up.
    ASSERT_EQ(saved.products.size(), 2u);
    EXPECT_EQ(saved.products[0].code, "charts");
    EXPECT_EQ(saved.products[1].code, "desk");
    EXPECT_FALSE(root.Exists(Rel(at.ProductFolder("arena"))));
    EXPECT_TRUE(root.Exists(Rel(at.ProductFolder("desk")) + L"\\app.exe"));
    // Step 0 is Arena and step 1 is Charts, reported before its removal fails. There is no step 2,
    // since the first failure ends the loop.
    EXPECT_EQ(steps, (std::vector<std::uint64_t>{0, 1}));
}

// A product that another window of the installer is changing (its task holds the product's lock,
// an update staged beside it) is left with a sentence while the removal goes on with the others;
// the installer itself stays while any of its tasks is at work, a first install that has no record
// yet included. Once the task is done, the same button removes the rest.
TEST_F(RemovalTest, WhatAnotherWindowIsChangingIsLeftAndTheInstallerStaysUntilItIsDone) {
    InstallerState state;
    AddArchive(state, "arena", "Arena");
    AddArchive(state, "charts", "Charts");
    ASSERT_TRUE(SaveState(at.installer + L"\\state.json", state));
    ASSERT_TRUE(Put(Rel(at.ProductFolder("charts")) + L".new\\app.exe", "the update at work"));
    const KeptPaths kept = GetKeptPaths(at);
    ASSERT_TRUE(Put(Rel(kept.exe), "installer"));
    RemovalOptions options = Options();
    // Data deletion is asked for in all three runs below, but it must wait as long as the
    // installer stays: state.json is still readable after the first run.
    options.deleteData = true;

    ProductTaskLock update;
    // The lock is held by another object in the same process, and the removal is refused it all
    // the same, which is how one process can play both windows.
    ASSERT_TRUE(update.Take(at, "charts"));
    RemovalOutcome outcome = RunRemoval(at, options);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(
        outcome.message,
        "The installer stays: another window of it is changing Charts right now. Press the button again "
        "when it is done. What was removed before stays removed.");
    EXPECT_EQ(outcome.lines,
              (std::vector<std::string>{
                  "Arena 2.0.0: removed, with its shortcuts.",
                  "Charts 2.0.0 is left as it is: another window of the installer is changing it "
                  "right now."}));
    EXPECT_FALSE(root.Exists(Rel(at.ProductFolder("arena"))));
    EXPECT_TRUE(root.Exists(Rel(at.ProductFolder("charts")) + L"\\app.exe"));
    EXPECT_TRUE(root.Exists(Rel(at.ProductFolder("charts")) + L".new\\app.exe"));
    ASSERT_NE(SavedState().FindProduct("charts"), nullptr);
    EXPECT_EQ(SavedState().FindProduct("arena"), nullptr);
    EXPECT_TRUE(root.Exists(Rel(kept.exe)));
    // The plan has four steps: Arena, Charts, the installer and the data. Charts is skipped within
    // step 1, and the run ends before step 2, so the installer and the data are untouched.
    EXPECT_EQ(steps, (std::vector<std::uint64_t>{0, 1}));
    update.Release();

    // A first install at work has no record yet: what it stages tells its product.
    ProductTaskLock install;
    // This product is not in state.json, so there is no display name and the message below uses
    // its code, "desk".
    ASSERT_TRUE(install.Take(at, "desk"));
    ASSERT_TRUE(Put(Rel(at.ProductFolder("desk")) + L".new\\app.exe", "the install at work"));
    // With its lock released, Charts goes in this run together with its staged ".new" folder's
    // claim on it, while Desk's lock alone now keeps the installer.
    outcome = RunRemoval(at, options);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message,
              "The installer stays: another window of it is changing desk right now. Press the button again "
              "when it is done. What was removed before stays removed.");
    EXPECT_FALSE(root.Exists(Rel(at.ProductFolder("charts"))));
    EXPECT_TRUE(root.Exists(Rel(at.ProductFolder("desk")) + L".new\\app.exe"));
    EXPECT_TRUE(root.Exists(Rel(kept.exe)));
    install.Release();

    // No lock is held any more, so Desk's ".new" folder is a mere leftover and goes with the
    // installer.
    outcome = RunRemoval(at, options);
    EXPECT_TRUE(outcome.ok) << outcome.message;
    EXPECT_FALSE(root.Exists(Rel(kept.exe)));
    EXPECT_FALSE(root.Exists(Rel(at.ProductFolder("desk")) + L".new"));
}

TEST_F(RemovalTest, RemovesEverythingInPlanOrderFromTheKeptCopy) {
    testing::ScopedSoftwareKeyStores stores;
    ASSERT_TRUE(stores.Software().PlantKey(L"Test Seal", KeyAlgorithm::Rsa2048, 0));
    InstallerState state;
    AddArchive(state, "arena", "Arena");
    // The service is added after Arena, yet its lines come first in the outcome: services are
    // removed before archive products.
    AddService(state, "brenvik.core", "Core");
    LinuxServerEntry server;
    server.host = "trading.example";
    server.user = "ops";
    // This entry is the reason for the last line of the outcome, that cores on Linux servers are
    // not touched.
    state.linuxServers.push_back(server);
    ASSERT_TRUE(SaveState(at.installer + L"\\state.json", state));
    const KeptPaths kept = GetKeptPaths(at);
    ASSERT_TRUE(Put(Rel(kept.exe), "installer"));
    ASSERT_TRUE(Put(Rel(kept.startMenuLink), "link"));
    ASSERT_TRUE(Put(Rel(kept.desktopLink), "link"));
    ASSERT_TRUE(Put(Rel(at.installer) + L"\\downloads\\p.zip", "zip"));
    ASSERT_TRUE(Put(Rel(at.local) + L"\\offline\\a.door", "door"));

    // The answer of a successful service removal can carry a warning. It must reach the user as a
    // line of its own and not turn the outcome into a failure.
    serviceAnswer = "Removed. Its firewall rule could not be removed: no netsh.";
    RemovalOptions options = Options();
    options.deleteData = true;
    // The removal is told that it runs from the kept copy, whose folder it therefore cannot delete
    // itself. It sets keptGoesAtExit and returns keptExe for the copy that finishes the work.
    options.programPath = kept.exe;
    options.deviceKeyNames = {L"Test Seal"};
    // The text this returns becomes an outcome line directly after the lines of the core's
    // service.
    options.unregisterCore = [] { return std::string("The core is removed from your Norvale account."); };
    std::vector<std::wstring> runValues;
    options.setRunValue = [&runValues](const std::wstring& text) {
        runValues.push_back(text);
        return true;
    };
    // Taken before the run, because the run deletes the state, the data and the keys that the plan
    // is made from.
    const RemovalInventory inventory =
        TakeRemovalInventory(at, state, options.deviceKeyNames, options.isRunning, {}, &services);
    const std::vector<std::string> plan = DescribeRemovalPlan(inventory, true);

    const RemovalOutcome outcome = RunRemoval(at, options);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(outcome.message, "Norvale is removed from this computer.");
    EXPECT_EQ(serviceCalls, std::vector<std::string>{"brenvik.core with data"});
    EXPECT_EQ(runValues, std::vector<std::wstring>{L""});
    // The three items in the data line are the installer's folder, the local folder and the key
    // "Test Seal".
    const std::vector<std::string> lines = {
        "Core 3.0.0: the service is stopped and removed.",
        "Removed. Its firewall rule could not be removed: no netsh.",
        "The core is removed from your Norvale account.",
        "Arena 2.0.0: removed, with its shortcuts.",
        "The installer: its shortcuts, its start with Windows and its entry in Installed apps are removed; "
        "its "
        "own folder goes when this window closes.",
        "Your data (3 items) is deleted for good.",
        "The cores on Linux servers are not touched.",
    };
    EXPECT_EQ(outcome.lines, lines);
    EXPECT_TRUE(outcome.keptGoesAtExit);
    EXPECT_EQ(outcome.keptExe, kept.exe);
    // One progress step per plan line, in order.
    EXPECT_EQ(plan.size(), 4u);
    // The four steps are the core's service, Arena, the installer and the data, so a window can
    // match a step number to the plan line with the same index.
    EXPECT_EQ(steps, (std::vector<std::uint64_t>{0, 1, 2, 3}));
    // The kept folder stays for the finishing copy; everything else is gone.
    EXPECT_TRUE(root.Exists(Rel(kept.exe)));
    EXPECT_FALSE(root.Exists(Rel(kept.startMenuLink)));
    EXPECT_FALSE(root.Exists(Rel(kept.desktopLink)));
    EXPECT_FALSE(root.Exists(Rel(at.installer)));
    EXPECT_FALSE(root.Exists(Rel(at.local)));
    EXPECT_FALSE(stores.Software().HasKey(L"Test Seal"));
    // Does here what the finishing copy does after this process ends. Once the kept folder is
    // gone, the products folder, the start menu folder and the roaming root are empty and go with
    // it.
    EXPECT_TRUE(RemoveKeptFolder(at, kept.exe));
    EXPECT_FALSE(root.Exists(Rel(at.products)));
    EXPECT_FALSE(root.Exists(Rel(at.startMenu)));
    EXPECT_FALSE(root.Exists(Rel(at.roaming))) << "the roaming root goes once it is empty";
}

TEST_F(RemovalTest, FromAnotherCopyTheKeptFolderGoesAndTheDataStays) {
    InstallerState state;
    ASSERT_TRUE(SaveState(at.installer + L"\\state.json", state));
    const KeptPaths kept = GetKeptPaths(at);
    ASSERT_TRUE(Put(Rel(kept.exe), "installer"));
    RemovalOptions options = Options();
    // No file is written at this path: it only has to differ from the kept program's path for the
    // kept folder to be removed during the run itself.
    options.programPath = root.Join(L"Downloads\\NorvaleInstaller.exe");
    const RemovalOutcome outcome = RunRemoval(at, options);
    ASSERT_TRUE(outcome.ok);
    EXPECT_FALSE(outcome.keptGoesAtExit);
    EXPECT_FALSE(root.Exists(Rel(ParentFolder(kept.exe))));
    // Options leaves data deletion unset, so the run ends with this line and state.json stays.
    EXPECT_EQ(outcome.lines.back(), "Your data is kept where it was.");
    EXPECT_TRUE(root.Exists(Rel(at.installer) + L"\\state.json"));
    EXPECT_TRUE(root.Exists(Rel(at.roaming))) << "the roaming root stays with the data in it";
    // The kept folder is removed only for the kept program's own path.
    EXPECT_FALSE(RemoveKeptFolder(at, options.programPath));
}

// Removed from the kept copy, the installed-apps entry stays until the finishing copy has removed
// the kept folder: a removal ended in between leaves a kept copy that can still be found and
// removed. From another copy the entry goes with the kept folder.
TEST_F(RemovalTest, TheInstalledAppsEntryGoesOnlyAfterTheKeptFolder) {
    // The entry lies in the real registry of the current user, outside the test root. The process
    // id in the key keeps test processes running at the same time from sharing it.
    const std::wstring key =
        L"Software\\Norvale\\InstallerTests\\removal-" + std::to_wstring(GetCurrentProcessId());
    auto entryExists = [&key] {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
            return false;
        RegCloseKey(opened);
        return true;
    };
    const KeptPaths kept = GetKeptPaths(at);
    // The first pass ends with FinishRemoval, which takes away both the kept program and the
    // entry, so the second pass writes them anew and starts from the same state.
    for (const bool fromKept : {true, false}) {
        SCOPED_TRACE(fromKept ? "from the kept copy" : "from another copy");
        ASSERT_TRUE(Put(Rel(kept.exe), "installer"));
        ASSERT_TRUE(WriteUninstallEntry(key, kept.exe, "1.0.17", 1));
        RemovalOptions options = Options();
        options.uninstallKey = key;
        options.programPath = fromKept ? kept.exe : root.Join(L"Downloads\\NorvaleInstaller.exe");
        const RemovalOutcome outcome = RunRemoval(at, options);
        ASSERT_TRUE(outcome.ok) << outcome.message;
        // The entry and the kept program must share one fate: both still there after a run from
        // the kept copy, both gone after a run from another.
        EXPECT_EQ(entryExists(), fromKept);
        EXPECT_EQ(root.Exists(Rel(kept.exe)), fromKept);
        if (fromKept) {
            // The kept program's path and the registry key are passed in, so the finishing copy
            // needs nothing remembered from the first process.
            EXPECT_TRUE(FinishRemoval(at, kept.exe, key));
            EXPECT_FALSE(root.Exists(Rel(kept.exe)));
            EXPECT_FALSE(entryExists());
        }
    }
    // The temporary root does not cover the registry, so the key is deleted here. That it may
    // already be gone is fine, and the result is ignored.
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

// What installs and uninstalls of this account that ended half way left beside the product folders
// (a whole package in ".download", ".new", ".old", a folder on its way out in ".removing") goes, and
// the Norvale folder under Program Files with the last of it. In Program Files, which the whole
// computer shares, only this account's: another Windows user's update at work keeps its old version
// and its mark.
TEST_F(RemovalTest, LeftoversOfUnfinishedInstallsGoWithTheRemoval) {
    InstallerState state;
    InstalledProduct core;
    core.code = "brenvik.core";
    core.version = "3.0.0";
    core.type = "service";
    core.serviceName = "NorvaleCore";
    // The core is recorded only as pending, not as an installed product. The removal still calls
    // removeService for it, as the list of service calls below shows.
    state.SetPending(core);
    ASSERT_TRUE(SaveState(at.installer + L"\\state.json", state));
    ASSERT_TRUE(Put(Rel(at.ServiceFolder("brenvik.core")) + L".download\\release.download", "package"));
    ASSERT_TRUE(Put(Rel(at.ServiceFolder("brenvik.core")) + L".old\\bin\\core.exe", "old"));
    // This account's state.json has no record of this service, neither installed nor pending, and
    // that makes its folders another account's.
    const std::wstring others = Rel(at.ServiceFolder("norvale.test-service"));
    ASSERT_TRUE(Put(others + L".old\\bin\\svc.exe", "another account's old version"));
    ASSERT_TRUE(Put(others + L".running", "mark"));
    // The suffix is in upper case and must be recognised all the same. Arena has no record either,
    // but the products folder belongs to this account, so what is left over there goes without
    // one.
    ASSERT_TRUE(Put(Rel(at.ProductFolder("arena")) + L".NEW\\app.exe", "new"));
    ASSERT_TRUE(Put(Rel(at.ProductFolder("charts")) + L".removing\\charts\\app.exe", "on its way out"));
    // No record and no leftover suffix: an unknown folder with a plain name is kept.
    ASSERT_TRUE(Put(Rel(at.ProductFolder("desk")) + L"\\app.exe", "not a leftover"));
    const RemovalOutcome outcome = RunRemoval(at, Options());
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(serviceCalls, std::vector<std::string>{"brenvik.core"});
    for (const wchar_t* gone : {L".download", L".old"})
        EXPECT_FALSE(root.Exists(Rel(at.ServiceFolder("brenvik.core")) + gone));
    EXPECT_TRUE(root.Exists(others + L".old\\bin\\svc.exe"));
    EXPECT_TRUE(root.Exists(others + L".running"));
    EXPECT_FALSE(root.Exists(Rel(at.ProductFolder("arena")) + L".NEW"));
    EXPECT_FALSE(root.Exists(Rel(at.ProductFolder("charts")) + L".removing"));
    EXPECT_TRUE(root.Exists(Rel(at.ProductFolder("desk")) + L"\\app.exe"));
    // What stays for the other account is left in silence; it must not be reported to the user as
    // something that could not be removed.
    for (const std::string& line : outcome.lines)
        EXPECT_FALSE(line.starts_with("Not removed: ")) << line;

    // Once the other account's work is done, the Norvale folder goes with the last of it.
    ASSERT_TRUE(SafeRemoveTree(at.ServiceFolder("norvale.test-service") + L".old"));
    ASSERT_TRUE(SafeDeleteFile(at.ServiceFolder("norvale.test-service") + L".running"));
    // A second run has no product left to remove, but it still looks at the shared folder and
    // deletes it now that it is empty.
    ASSERT_TRUE(RunRemoval(at, Options()).ok);
    EXPECT_FALSE(root.Exists(Rel(at.programFiles)));
}

// An uninstall that ended with the product's folder moved aside is finished at the next start that
// is not elevated, and what it leaves does not keep the products folder for good: a record of the
// product's files that such a start cannot delete no longer keeps ".removing".
TEST_F(RemovalTest, AnUninstallEndedHalfWayIsFinishedAtTheNextStartThatIsNotElevated) {
    InstallerState state;
    AddArchive(state, "arena", "Arena");
    ASSERT_TRUE(SaveState(at.installer + L"\\state.json", state));
    const std::wstring folder = at.ProductFolder("arena");
    // Builds by hand what an uninstall leaves when it ends after the move: the program in
    // "arena.removing\arena", nothing at the product's own path, and the record still in
    // state.json.
    ASSERT_TRUE(SafeMakeFolders(folder + L".removing"));
    ASSERT_TRUE(SafeMove(folder, folder + L".removing\\arena", false));
    const std::wstring record = RecordFilePath(at, "arena");
    ASSERT_FALSE(record.empty());
    ASSERT_TRUE(SafeMakeFolders(ParentFolder(record)));
    ASSERT_TRUE(WriteFileAtomically(record, R"({"code":"arena"})"));
    HeldFiles held;  // as a standard user, who cannot delete it, finds it
    ASSERT_TRUE(held.Hold(record));

    // The override holds for the whole process, so it is taken back right after the call;
    // otherwise later tests would run as not elevated too.
    SetElevationOverrideForTests(false);
    PutRightArchiveProducts(at);
    SetElevationOverrideForTests(std::nullopt);
    EXPECT_EQ(SavedState().FindProduct("arena"), nullptr);
    // The held record file outlives the clean-up, and that must stop neither the removal of the
    // product from state.json nor that of the ".removing" folder.
    EXPECT_TRUE(IsRegularFile(record));
    EXPECT_FALSE(root.Exists(Rel(folder) + L".removing"));
    EXPECT_FALSE(root.Exists(Rel(folder)));
}

// Another writer (a Linux job, a finishing job) that saves state.json while the removal runs keeps
// its change: the removal takes out only the records of what it removed.
TEST_F(RemovalTest, AChangeAnotherWriterSavesDuringTheRemovalStays) {
    InstallerState state;
    AddService(state, "brenvik.core", "Core");
    ASSERT_TRUE(SaveState(at.installer + L"\\state.json", state));
    RemovalOptions options = Options();
    // Saves a Linux server to state.json from inside the service removal, at a moment when the
    // removal has already read the list of products it works on.
    options.removeService = [this](const RemovalProduct&, bool) {
        UpdateState(at.installer + L"\\state.json", [](InstallerState& file) {
            LinuxServerEntry server;
            server.host = "trading.example";
            server.user = "ops";
            file.linuxServers.push_back(server);
            // Returning true tells UpdateState to save the changed state.
            return true;
        });
        Result r;
        r.ok = true;
        r.message = "Removed.";
        return r;
    };
    ASSERT_TRUE(RunRemoval(at, options).ok);
    const InstallerState saved = SavedState();
    // Both checks are needed: writing back the state read at the start would lose the server, and
    // not writing at all would keep the core's record.
    EXPECT_EQ(saved.FindProduct("brenvik.core"), nullptr);
    ASSERT_EQ(saved.linuxServers.size(), 1u);
    EXPECT_EQ(saved.linuxServers[0].host, "trading.example");
}

// A finishing copy cannot delete its own running file, and a standard user cannot have it deleted
// at the next restart: the next start of any copy deletes those of ended processes.
TEST(FinishingCopyTest, LeftoversOfEndedFinishingCopiesGoAtTheNextStart) {
    TempFolder temp;
    // The number stands for a process that is no longer running, while the next name carries this
    // test's own id and so belongs to a live one.
    const std::wstring ended = FinishingCopyName(999999996);
    const std::wstring own = FinishingCopyName(GetCurrentProcessId());
    // The last two names have no process id in the place where a finishing copy carries it, so
    // they are not taken for leftovers and only one of the four files is deleted.
    for (const std::wstring& name : {ended, own, std::wstring(L"Norvale.Installer.exe"),
                                     std::wstring(L"Norvale.Installer.removal-x.exe")}) {
        ASSERT_TRUE(temp.WriteFile(name, "copy"));
    }
    EXPECT_EQ(RemoveFinishingCopyLeftovers(temp.Path()), 1);
    EXPECT_FALSE(temp.Exists(ended));
    EXPECT_TRUE(temp.Exists(own));
    EXPECT_TRUE(temp.Exists(L"Norvale.Installer.exe"));
    EXPECT_TRUE(temp.Exists(L"Norvale.Installer.removal-x.exe"));
}

InstalledProduct Record(const std::string& code, const std::string& type, const std::string& name = "",
                        const std::string& shortcut = "") {
    // Fills the service name for the type "service" only; the fixed version 1.2.3 is the one that
    // the plan lines below show.
    InstalledProduct r;
    r.code = code;
    r.version = "1.2.3";
    r.type = type;
    r.name = name;
    r.shortcut = shortcut;
    r.serviceName = type == "service" ? "NorvaleCore" : "";
    return r;
}

TEST(RemovalPlanTest, ProductsComeServicesFirstWithoutTheInstallerAndWithAName) {
    InstallerState state;
    // Five records go in and four come out, since the installer's own record is dropped. The
    // service moves to the front and the archive products keep their order.
    state.products = {Record("arena", "archive", "", "Arena Desk"),
                      Record("installer", "archive", "Installer"), Record("brenvik.core", "service", "Core"),
                      Record("charts", "archive", "", ""), Record("named", "archive", "Named")};
    // Two locations are enough: services get their folder under programFiles, archive products
    // under products.
    Locations locations;
    locations.products = L"P";
    locations.programFiles = L"PF";
    // The display-name function answers for one code and is empty for the others.
    const auto products = RemovalProductsOf(locations, state, [](const InstalledProduct& r) {
        // The function's answer comes first, so "named" becomes "From the list" although its
        // record says "Named". An empty answer falls back to the record's name, as for Core, then
        // to the shortcut, then to the code.
        return r.code == "named" ? std::string("From the list") : std::string();
    });
    ASSERT_EQ(products.size(), 4u);
    EXPECT_EQ(products[0].code, "brenvik.core");
    EXPECT_TRUE(products[0].isService);
    EXPECT_EQ(products[0].folder, L"PF\\brenvik.core");
    EXPECT_EQ(products[0].serviceName, L"NorvaleCore");
    EXPECT_EQ(products[1].name, "Arena Desk");  // no name: the shortcut
    EXPECT_EQ(products[1].folder, L"P\\arena");
    EXPECT_EQ(products[2].name, "charts");  // neither: the code
    EXPECT_EQ(products[3].name, "From the list");

    RemovalInventory inventory;
    inventory.products = products;
    inventory.coreData = {L"PD\\BrenvikCore"};
    const std::vector<std::string> plan = DescribeRemovalPlan(inventory, true);
    // Six steps: four products, the installer and the data. Only the service's line says that it
    // needs an administrator.
    const std::vector<std::string> expected = {
        "Removing the service Core 1.2.3 (administrator)",
        "Removing Arena Desk 1.2.3",
        "Removing charts 1.2.3",
        "Removing From the list 1.2.3",
        // The core's data goes with its recorded service: no step of its own.
        "Removing the installer: its shortcuts, its start with Windows, its entry in Installed apps",
        "Deleting your data and this computer's keys",
    };
    EXPECT_EQ(plan, expected);
}

TEST(FinishingCopyTest, CarriesTheRemovingProcessAndTheKeptProgram) {
    // The process id is part of the file name, which is how RemoveFinishingCopyLeftovers can tell
    // whose copy a file is.
    EXPECT_EQ(FinishingCopyName(4242), L"Norvale.Installer.removal-4242.exe");
    // The id comes before the path, and the quotes keep a path with spaces together as one
    // argument.
    EXPECT_EQ(FinishingCopyArguments(4242, L"C:\\P\\installer\\Norvale.Installer.exe"),
              L"--finish-removal 4242 \"C:\\P\\installer\\Norvale.Installer.exe\"");
}

}  // namespace
}  // namespace nv
