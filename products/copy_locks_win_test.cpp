// The locks between the copies of one account's installer: the repair of what an earlier run left
// never touches a product whose task runs, in this copy or another, and keeps the pending mark of a
// service install whose task still waits for its administrator step.
#include "products/copy_locks.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "foundation/locations.h"
#include "foundation/safe_file.h"
#include "foundation/state.h"
#include "foundation/text.h"
#include "products/archive.h"
#include "products/pending_install.h"
#include "testing/service_fakes.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

class CopyLocksTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetElevationOverrideForTests(false);
        for (const std::wstring* folder : {&at.products, &at.installer, &at.programFiles})
            ASSERT_TRUE(SafeMakeFolders(*folder));
    }
    void TearDown() override { SetElevationOverrideForTests(std::nullopt); }
    std::wstring StatePath() const { return at.installer + L"\\state.json"; }

    TempFolder root;
    const Locations at = LocationsUnderRoot(root.Path());
};

TEST_F(CopyLocksTest, AProductLockIsOneTasksAtATimeAndPerInstallerFolder) {
    ProductTaskLock first;
    ASSERT_TRUE(first.Take(at, "nv.a"));
    ProductTaskLock second;
    EXPECT_FALSE(second.Take(at, "nv.a")) << "another task holds it";
    EXPECT_TRUE(second.Take(at, "nv.b"));
    TempFolder elsewhere;
    ProductTaskLock other;
    EXPECT_TRUE(other.Take(LocationsUnderRoot(elsewhere.Path()), "nv.a")) << "another installer folder's";
    first.Release();
    EXPECT_TRUE(second.Take(at, "nv.a"));
}

// An update of an archive product that runs in another window has moved the installed version
// aside and not yet moved the new one in: the repair leaves it to that task, and puts it right
// only once no task holds the product.
TEST_F(CopyLocksTest, TheRepairLeavesAnArchiveProductWhoseTaskRuns) {
    const std::wstring folder = at.ProductFolder("nv.a");
    ASSERT_TRUE(SafeMakeFolders(folder + L".old\\bin"));
    ASSERT_TRUE(WriteFileAtomically(folder + L".old\\bin\\app.exe", "MZ 1.0"));
    InstallerState state;
    state.products.push_back(
        {"nv.a", "1.0", "production", "archive", WideToUtf8(folder), "", "", "bin/app.exe", "A", "A"});
    ASSERT_TRUE(SaveState(StatePath(), state));

    ProductTaskLock task;
    ASSERT_TRUE(task.Take(at, "nv.a"));
    PutRightArchiveProducts(at);
    EXPECT_TRUE(IsExistingFolder(folder + L".old")) << "the running update's way back";
    EXPECT_FALSE(IsExistingFolder(folder));

    task.Release();
    PutRightArchiveProducts(at);
    EXPECT_TRUE(IsRegularFile(folder + L"\\bin\\app.exe"));
    EXPECT_FALSE(IsExistingFolder(folder + L".old"));
}

// A service install marked pending whose task waits at the consent prompt: nothing of it is on the
// computer yet, and its mark stays until the task is done.
TEST_F(CopyLocksTest, APendingMarkStaysWhileItsTaskRuns) {
    InstallerState state;
    InstalledProduct pending;
    pending.code = "norvale.x";
    pending.version = "1.0";
    pending.type = "service";
    pending.serviceName = "NorvaleX";
    state.SetPending(pending);
    ASSERT_TRUE(SaveState(StatePath(), state));
    test::FakeServiceControl services;

    ProductTaskLock task;
    ASSERT_TRUE(task.Take(at, "norvale.x"));
    EXPECT_FALSE(ReconcilePendingInstalls(at, &services));
    EXPECT_NE(LoadState(StatePath()).FindPending("norvale.x"), nullptr);

    task.Release();
    EXPECT_TRUE(ReconcilePendingInstalls(at, &services));
    EXPECT_EQ(LoadState(StatePath()).FindPending("norvale.x"), nullptr) << "nothing of it came";
}

}  // namespace
}  // namespace nv
