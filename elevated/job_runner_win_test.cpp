#include <windows.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "elevated/execute.h"
#include "admin/jobs.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "products/service_control.h"
#include "products/service_product.h"
#include "testing/release_signer.h"
#include "testing/temp_folder.h"
#include "testing/test_program.h"
#include "testing/zip_builder.h"

namespace nv {
namespace {

constexpr char kTestServiceCode[] = "norvale.test-service";
constexpr wchar_t kTestServiceName[] = L"NorvaleTestService";

// Stops and deletes the test product's service straight through the service manager.
void DeleteTestService() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr)
        return;
    SC_HANDLE service = OpenServiceW(manager, kTestServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
    if (service != nullptr) {
        SERVICE_STATUS status{};
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        for (int i = 0;
             i < 40 && QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED; ++i)
            Sleep(250);
        DeleteService(service);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

// Runs a program's "--job" mode on a job path, as the elevated runner starts the program, and gives
// its exit code. By default the stand-in, whose folder trust walk passes under Wine.
DWORD RunJobRunner(const std::wstring& jobPath,
                   std::wstring runner = TestToolsFolder() + L"\\nv-job-runner.exe") {
    std::wstring command = L"\"" + runner + L"\" --job \"" + jobPath + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    DWORD exitCode = 99;
    if (CreateProcessW(runner.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &info)) {
        WaitForSingleObject(info.hProcess, 240000);
        GetExitCodeProcess(info.hProcess, &exitCode);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    return exitCode;
}

// Writes the job file, runs it in a second process and reads the answer from the result file; both
// files are deleted afterwards.
Result RunJobInSecondProcess(const Locations& locations, const Job& job, DWORD& exitCode) {
    const std::wstring jobPath = NewJobFilePath(locations);
    EXPECT_TRUE(WriteJobFile(locations, jobPath, job));
    exitCode = RunJobRunner(jobPath);
    Result answer = Result::Failure("The elevated step ended without an answer.");
    std::string text;
    if (ReadWholeFileShared(ResultFilePathFor(jobPath), text)) {
        if (std::optional<Json> json = Json::Parse(text); json && json->IsObject())
            answer = ResultFromJson(*json);
    }
    DeleteFileW(jobPath.c_str());
    DeleteFileW(ResultFilePathFor(jobPath).c_str());
    return answer;
}

bool HaveTestPrograms() {
    return GetFileAttributesW(InstallerProgram().c_str()) != INVALID_FILE_ATTRIBUTES &&
           GetFileAttributesW((TestToolsFolder() + L"\\nv-job-runner.exe").c_str()) !=
               INVALID_FILE_ATTRIBUTES &&
           GetFileAttributesW((TestToolsFolder() + L"\\nv-test-service.exe").c_str()) !=
               INVALID_FILE_ATTRIBUTES;
}

#define NV_REQUIRE_JOB_RUNNER()                                                                             \
    do {                                                                                                    \
        if (!HaveTestPrograms()) {                                                                          \
            const char* ci = std::getenv("CI");                                                             \
            if (ci != nullptr && std::string(ci) == "true")                                                 \
                FAIL() << "NorvaleInstaller.exe, nv-job-runner.exe or nv-test-service.exe is missing from " \
                          "the build tree";                                                                 \
            GTEST_SKIP() << "NorvaleInstaller.exe, nv-job-runner.exe or nv-test-service.exe is missing";    \
        }                                                                                                   \
    } while (false)

TEST(JobRunnerTest, AJobFileThatCannotBeReadOrIsNotAnObjectIsAnsweredInTheResultFile) {
    NV_REQUIRE_JOB_RUNNER();
    // The program's "--job" mode takes job files only from this account's own installer folder.
    SetEnvironmentVariableW(L"NV_INSTALLER_ROOT", nullptr);
    const Locations locations = ResolveLocations(true);
    ASSERT_FALSE(locations.installer.empty());
    struct {
        const char* job;  // null: no job file at all
        const char* expected;
    } cases[] = {
        {nullptr, "The job could not be read."},
        {"not json", "The job is not valid."},
        {R"(["op","start"])", "The job is not valid."},
    };
    for (const auto& c : cases) {
        const std::wstring jobPath = NewJobFilePath(locations);
        if (c.job != nullptr) {
            ASSERT_TRUE(WriteFileAtomically(jobPath, c.job));
        }
        ASSERT_TRUE(WriteFileAtomically(ResultFilePathFor(jobPath), ""));
        // The program's own "--job" mode.
        EXPECT_EQ(RunJobRunner(jobPath, InstallerProgram()), 1u);
        std::string answer;
        EXPECT_TRUE(ReadWholeFileShared(ResultFilePathFor(jobPath), answer));
        EXPECT_EQ(answer, std::string(R"({"ok":false,"message":")") + c.expected +
                              R"(","value":"","activation":""})");
        DeleteFileW(jobPath.c_str());
        DeleteFileW(ResultFilePathFor(jobPath).c_str());
    }
}

TEST(JobRunnerTest, ServiceProductIsAppliedAndRemovedByASecondProcessThroughJobFiles) {
    NV_REQUIRE_JOB_RUNNER();
    const std::wstring serviceProgram = TestToolsFolder() + L"\\nv-test-service.exe";
    // The runner turns the test hooks off and works in the real folders, so this test does too.
    SetEnvironmentVariableW(L"NV_INSTALLER_ROOT", nullptr);
    const Locations locations = ResolveLocations(true);
    ASSERT_FALSE(locations.installer.empty());
    ASSERT_FALSE(locations.programFiles.empty());
    const std::wstring folder = locations.ServiceFolder(kTestServiceCode);
    DeleteTestService();
    SafeRemoveTree(folder);

    std::string program;
    ASSERT_TRUE(ReadWholeFileShared(serviceProgram, program));
    testzip::Zip zip;
    zip.entries.push_back({.name = "bin/nv-test-service.exe", .data = program});
    zip.entries.push_back({.name = "bin/version.txt", .data = "1.0.0"});
    const std::string package = zip.Build();
    const std::wstring downloads = locations.installer + L"\\downloads";
    ASSERT_TRUE(SafeMakeFolders(downloads));
    const std::wstring download = downloads + L"\\norvale.test-service-1.0.0.zip";
    ASSERT_TRUE(WriteFileAtomically(download, package));

    Product release;
    release.code = kTestServiceCode;
    release.version = "1.0.0";
    release.platform = "win-x64";
    release.sha256 = Sha256Hex(package).value();
    release = SignedProduct(release);
    ServiceApply apply;
    apply.service = kTestServiceName;
    apply.displayName = L"Norvale Test Service";
    apply.description = L"Part of Norvale: Norvale Test Service.";
    apply.code = kTestServiceCode;
    apply.folder = folder;
    apply.download = download;
    apply.release = {release.code, release.version, release.platform, release.sha256, release.signature, ""};
    apply.aside = folder + L".old";
    apply.exe = "bin/nv-test-service.exe";
    apply.account = std::wstring(L"NT SERVICE\\") + kTestServiceName;

    DWORD exitCode = 99;
    Result applied = RunJobInSecondProcess(locations, MakeApplyJob(apply, "user@example.com"), exitCode);
    EXPECT_TRUE(applied.ok) << applied.message;
    EXPECT_EQ(applied.message, "Installed and running.");
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(RealServiceControl().Query(kTestServiceName).state, kServiceRunning);
    std::string record;
    EXPECT_TRUE(ReadWholeFileShared(folder + L"\\norvale-release.json", record));
    EXPECT_EQ(record, R"({"code":"norvale.test-service","version":"1.0.0"})");
    std::string starts;
    for (int i = 0; i < 40 && starts.empty(); ++i) {
        ReadWholeFileShared(folder + L"\\bin\\starts.txt", starts);
        Sleep(100);
    }
    EXPECT_EQ(starts, "1.0.0\n");
    EXPECT_EQ(GetFileAttributesW((folder + L".download").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW((folder + L".new").c_str()), INVALID_FILE_ATTRIBUTES);

    // A job that names the service with another program is refused by the second process.
    apply.exe = "bin/version.txt";
    Result refused = RunJobInSecondProcess(locations, MakeApplyJob(apply, ""), exitCode);
    EXPECT_EQ(refused.message,
              "Refused: the program or its arguments are not the ones of norvale.test-service. Nothing was "
              "changed.");
    EXPECT_EQ(exitCode, 1u);

    Result removed = RunJobInSecondProcess(
        locations, MakeRemoveJob(kTestServiceName, kTestServiceCode, folder, true, false), exitCode);
    EXPECT_TRUE(removed.ok) << removed.message;
    EXPECT_EQ(removed.message, "Removed.");
    EXPECT_EQ(RealServiceControl().Query(kTestServiceName).state, kServiceNotInstalled);
    EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);

    DeleteTestService();
    SafeRemoveTree(folder);
    DeleteFileW(download.c_str());
}

}  // namespace
}  // namespace nv
