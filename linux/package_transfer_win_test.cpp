// The Linux core's package: the download into the downloads folder (from the API double, which
// serves scripted files), and the scp upload against replayed runs of the stand-in scp.exe.
#include <windows.h>

#include "linux/package_transfer.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "testing/api_double.h"
#include "testing/log_capture.h"
#include "testing/scripted_session.h"
#include "testing/ssh_double.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

std::string Sha256Of(const std::string& bytes) {
    TempFolder folder;
    folder.WriteFile(L"x", bytes);
    return Sha256HexOfFile(folder.Join(L"x")).value_or("");
}

class PackageDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.MakeFolder(L"installer\\downloads"));
        job.locations.installer = folder.Join(L"installer");
        job.product.code = "brenvik.core";
        job.product.version = "2.4.1";
        job.allowHttp = true;
        local = folder.Join(L"installer\\downloads\\brenvik.core-2.4.1-linux-x64.tar.gz");
    }
    TempFolder folder;
    LinuxJob job;
    test::RecordingPrompt prompt;
    std::wstring local;
};

TEST_F(PackageDownloadTest, AKeptPackageWithItsChecksumIsUsedAsItIs) {
    folder.WriteFile(L"installer\\downloads\\brenvik.core-2.4.1-linux-x64.tar.gz", "kept package");
    job.product.sha256 = Sha256Of("kept package");
    job.product.url = "http://127.0.0.1:1/never-asked";  // a request would fail
    std::wstring path;
    EXPECT_EQ(DownloadLinuxPackage(job, prompt, path), "");
    EXPECT_EQ(path, local);
    EXPECT_TRUE(prompt.steps.empty());
}

TEST_F(PackageDownloadTest, DownloadsOverAWrongKeptFileAndThrowsAwayAWrongDownload) {
    if (!test::ApiDouble::Available())
        GTEST_SKIP() << "the API double is not running";
    const std::string prefix = test::ApiDouble::UniquePrefix();
    test::ScriptedAnswer answer;
    answer.path = prefix + "/core.tar.gz";
    answer.body = "the real package";
    ASSERT_TRUE(test::ApiDouble::Script(answer));
    job.product.url = WideToUtf8(test::ApiDouble::Url(test::ApiPort::Http, answer.path));
    folder.WriteFile(L"installer\\downloads\\brenvik.core-2.4.1-linux-x64.tar.gz", "an older, broken file");

    job.product.sha256 = Sha256Of("the real package");
    std::wstring path;
    EXPECT_EQ(DownloadLinuxPackage(job, prompt, path), "");
    EXPECT_EQ(folder.ReadFile(L"installer\\downloads\\brenvik.core-2.4.1-linux-x64.tar.gz"),
              "the real package");
    ASSERT_FALSE(prompt.steps.empty());
    EXPECT_EQ(prompt.steps.back().rfind("fetch|Downloading the core|", 0), 0u) << prompt.steps.back();

    job.product.sha256 = Sha256Of("another package");
    EXPECT_EQ(DownloadLinuxPackage(job, prompt, path), kPackageChecksumText);
    EXPECT_FALSE(folder.Exists(L"installer\\downloads\\brenvik.core-2.4.1-linux-x64.tar.gz"));

    prompt.cancelled = true;
    EXPECT_EQ(DownloadLinuxPackage(job, prompt, path), "Cancelled.");
    test::ApiDouble::Reset(prefix);
}

using Replayed = test::ReplayedSsh;

class PackageUploadTest : public ::testing::Test {
protected:
    PackageUploadTest() {
        job.host = "srv";
        job.port = 2222;
        job.user = "ops";
        job.product.code = "brenvik.core";
        job.product.version = "2.4.1";
        upload.connection.host = "srv";
        upload.connection.port = 2222;
        upload.connection.user = "ops";
        upload.redact = [](const std::string& line) {
            std::string redacted = line;
            if (const std::size_t at = redacted.find("hunter22"); at != std::string::npos)
                redacted.replace(at, 8, "***");
            return redacted;
        };
    }
    std::string Upload() { return UploadPackageWith(upload, job, outcome, prompt, L"C:\\package.tar.gz"); }

    LinuxJob job;
    LinuxOutcome outcome;
    test::RecordingPrompt prompt;
    PackageUpload upload;
};

TEST_F(PackageUploadTest, ASuccessfulCopyIsLoggedAndAFailureExplained) {
    NV_REQUIRE_SSH_DOUBLE(ssh_double);
    {
        Replayed replay("exit 0\n");
        EXPECT_EQ(Upload(), "");
        EXPECT_EQ(outcome.log, std::vector<std::string>{"scp to ops@srv:2222 (password)"});
        ASSERT_FALSE(prompt.steps.empty());
        EXPECT_EQ(prompt.steps.front().rfind("upload|", 0), 0u);
    }
    Replayed refused("err ops@srv: Permission denied (publickey,password).\nexit 1\n");
    EXPECT_EQ(Upload(), "The upload to the server failed: The server refused the user name or the password.");
}

// scp whose output ended but which does not end itself counts as failed with the code -1 (the
// wait is shortened here; the program waits kUploadExitWaitMs).
TEST_F(PackageUploadTest, ScpThatDoesNotEndAfterItsOutputFailsWithTheCodeMinusOne) {
    NV_REQUIRE_SSH_DOUBLE(ssh_double);
    Replayed replay("out sending\nout ops@srv: stalled\nclose\nhang\n");
    upload.exitWaitMs = 300;
    test::LogCapture log;
    const std::string text = Upload();
    EXPECT_EQ(text.rfind("The upload to the server failed: The connection to the server srv", 0), 0u) << text;
    EXPECT_NE(log.Text().find("ssh ended with -1: ops@srv: stalled"), std::string::npos) << log.Text();
}

TEST_F(PackageUploadTest, ACancelEndsScp) {
    NV_REQUIRE_SSH_DOUBLE(ssh_double);
    Replayed replay("out sending\nhang\n");
    prompt.cancelled = true;
    EXPECT_EQ(Upload(), "Cancelled.");
}

}  // namespace
}  // namespace nv
