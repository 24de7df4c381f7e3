// The hand-over to a staged installer: the staged file lies in a folder the user's other programs
// can write to, so it runs only when it is still the file of the signed release, elevated or not.
#include "app/self_update_flow_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "foundation/safe_file.h"
#include "foundation/text.h"
#include "testing/release_signer.h"
#include "testing/temp_folder.h"
#include "testing/test_program.h"

namespace nv {
namespace {

class SelfUpdateHandOverTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetElevationOverrideForTests(false);
        app.locations = LocationsUnderRoot(root.Path());
        ASSERT_TRUE(SafeMakeFolders(app.locations.installer));
        app.windowOps.closeMainWindow = [this] { ++closed; };
        // A stand-in that ends at once when started with anything but a job.
        ASSERT_TRUE(ReadWholeFile(TestToolsFolder() + L"\\nv-job-runner.exe", signedBytes));
        ASSERT_TRUE(root.MakeFolder(L"staging"));
        staged = root.Join(L"staging\\NorvaleInstaller.exe");
        ASSERT_TRUE(WriteFileAtomically(staged, signedBytes));
        app.offeredInstaller = SignedInstallerEntry(staged, "1.0.18");
    }
    void TearDown() override {
        JoinAllWorkers(app);
        SetElevationOverrideForTests(std::nullopt);
    }

    Result Staged() {
        app.stagedInstaller = staged;
        Result result;
        result.ok = true;
        result.message = "The new version is ready.";
        return result;
    }

    TempFolder root;
    App app;
    std::string signedBytes;
    std::wstring staged;
    int closed = 0;
};

TEST_F(SelfUpdateHandOverTest, AStagedInstallerReplacedAfterStagingIsNotStarted) {
    // Another program took the staged file's place after the download was checked.
    ASSERT_TRUE(WriteFileAtomically(staged, signedBytes + "planted"));
    EXPECT_TRUE(HandOverToStagedInstaller(app, Staged()));
    EXPECT_EQ(closed, 0) << "the window closed for a program that is not the signed one";
    const std::string status = WideToUtf8(app.screens.statusText);
    EXPECT_NE(status.find("is not the file Norvale signed"), std::string::npos) << status;
    EXPECT_NE(status.find("Nothing was changed."), std::string::npos) << status;
    EXPECT_TRUE(app.stagedInstaller.empty());

    // The signed file itself is started, and the window closes for it.
    ASSERT_TRUE(WriteFileAtomically(staged, signedBytes));
    app.screens.statusText.clear();
    EXPECT_TRUE(HandOverToStagedInstaller(app, Staged()));
    EXPECT_EQ(closed, 1) << WideToUtf8(app.screens.statusText);
}

TEST_F(SelfUpdateHandOverTest, ACopyThatIsNotTheKeptInstallerStagesNothing) {
    // This test program is not the kept installer: nothing is downloaded, and the status says why.
    app.keptPaths = GetKeptPaths(app.locations);
    StartSelfUpdate(app);
    EXPECT_FALSE(app.busy.load());
    EXPECT_FALSE(root.Exists(L"Roaming\\Norvale\\Products\\installer.new"));
    const std::string status = WideToUtf8(app.screens.statusText);
    EXPECT_NE(status.find("is not your kept installer (" + WideToUtf8(app.keptPaths.exe) + ")"),
              std::string::npos)
        << status;
    EXPECT_NE(status.find("Nothing was changed."), std::string::npos) << status;
}

}  // namespace
}  // namespace nv
