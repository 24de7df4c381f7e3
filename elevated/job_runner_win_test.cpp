#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin/asking_account.h"
#include "admin/jobs.h"
#include "corelink/current_user.h"
#include "elevated/elevated_copy.h"
#include "elevated/execute.h"
#include "admin/admin_paths.h"
#include "foundation/file_handles.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "products/service_control.h"
#include "products/service_product.h"
#include "testing/own_product_locks.h"
#include "testing/release_signer.h"
#include "testing/temp_folder.h"
#include "testing/test_program.h"
#include "testing/test_service.h"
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

// The answer in the job's result file; both files are deleted afterwards.
Result TakeAnswer(const std::wstring& jobPath) {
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

// Writes the job file, runs it in a second process and reads the answer from the result file.
Result RunJobInSecondProcess(const Locations& locations, const Job& job, DWORD& exitCode) {
    const std::wstring jobPath = NewJobFilePath(locations);
    EXPECT_TRUE(WriteJobFile(locations, jobPath, job));
    exitCode = RunJobRunner(jobPath);
    return TakeAnswer(jobPath);
}

// Writes the job file into the asking account's job folder and runs the "--job" mode's whole road
// in this process with the given system parts (the asking account and the owners among them), as
// the elevated copy would; `jobPath` keeps the job file's path.
Result RunAsTheElevatedCopy(const std::wstring& jobFolder, const Job& job, const JobSystem& system,
                            std::wstring& jobPath) {
    Locations jobLocations;
    jobLocations.installer = jobFolder;
    jobPath = NewJobFilePath(jobLocations);
    EXPECT_TRUE(WriteJobFile(jobLocations, jobPath, job));
    ExecuteJobFileWith(jobPath, JobHooks(), system);
    return TakeAnswer(jobPath);
}

// Another Windows account, as the machine's profile list names it: its profile is a scratch folder.
// Wine has one account, so this one exists only in the list.
class OtherAccount {
public:
    OtherAccount() : sid_("S-1-5-21-4100-4200-4300-" + std::to_string(GetCurrentProcessId())) {
        key_ = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + Utf8ToWide(sid_);
        const std::wstring& path = profile_.Path();
        EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key_.c_str(), L"ProfileImagePath", REG_EXPAND_SZ,
                                  path.c_str(), static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    ~OtherAccount() { RegDeleteKeyW(HKEY_LOCAL_MACHINE, key_.c_str()); }
    const std::string& Sid() const { return sid_; }
    const std::wstring& Profile() const { return profile_.Path(); }

private:
    std::string sid_;
    TempFolder profile_;
    std::wstring key_;
};

// Reads the owner of what lies in the other account's profile as that account, as Windows would
// keep it (Wine reads every file back as owned by its one user), except for the paths named
// foreign, which read as owned by their real owner: this, the elevated, account.
OwnerReader OwnersOf(const OtherAccount& other, const std::vector<std::wstring>& foreign) {
    return [&other, foreign](void* handle) {
        const std::wstring path = FinalPathOfHandle(handle);
        for (const std::wstring& f : foreign) {
            if (IsSameFullPath(path, f))
                return FileOwnerSidText(handle);
        }
        return IsInsideFolder(path, other.Profile()) ? other.Sid() : FileOwnerSidText(handle);
    };
}

// The signed order of version 1.0.0 of a service product whose program is the stand-in service,
// its package written to `download`.
ServiceApply SignedServiceOrder(const std::string& code, const std::wstring& service,
                                const std::wstring& folder, const std::wstring& download) {
    std::string program;
    EXPECT_TRUE(ReadWholeFileShared(TestToolsFolder() + L"\\nv-test-service.exe", program));
    testzip::Zip zip;
    zip.entries.push_back({.name = "bin/nv-test-service.exe", .data = program});
    zip.entries.push_back({.name = "bin/version.txt", .data = "1.0.0"});
    const std::string package = zip.Build();
    EXPECT_TRUE(WriteFileAtomically(download, package));

    Product release;
    release.code = code;
    release.version = "1.0.0";
    release.platform = "win-x64";
    release.sha256 = Sha256Hex(package).value();
    release = SignedProduct(release);
    ServiceApply apply;
    apply.service = service;
    apply.displayName = L"Norvale Test Service";
    apply.description = L"Part of Norvale: Norvale Test Service.";
    apply.code = code;
    apply.folder = folder;
    apply.download = download;
    apply.release = {release.code, release.version, release.platform, release.sha256, release.signature, ""};
    apply.aside = folder + L".old";
    apply.exe = "bin/nv-test-service.exe";
    apply.account = L"NT SERVICE\\" + service;
    return apply;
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
    // The runner turns the test hooks off and works in the real folders, so this test does too.
    SetEnvironmentVariableW(L"NV_INSTALLER_ROOT", nullptr);
    const Locations locations = ResolveLocations(true);
    ASSERT_FALSE(locations.installer.empty());
    ASSERT_FALSE(locations.programFiles.empty());
    const std::wstring folder = locations.ServiceFolder(kTestServiceCode);
    DeleteTestService();
    SafeRemoveTree(folder);

    const std::wstring downloads = locations.installer + L"\\downloads";
    ASSERT_TRUE(SafeMakeFolders(downloads));
    const std::wstring download = downloads + L"\\norvale.test-service-1.0.0.zip";
    ServiceApply apply = SignedServiceOrder(kTestServiceCode, kTestServiceName, folder, download);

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

    // A job whose folder is spelt otherwise than the program spells it (here through a ".." part)
    // is refused by the second process, the service left as it was.
    ServiceApply otherSpelling = apply;
    otherSpelling.folder = folder + L"\\..\\" + Utf8ToWide(kTestServiceCode);
    otherSpelling.aside = otherSpelling.folder + L".old";
    Result spelt = RunJobInSecondProcess(locations, MakeApplyJob(otherSpelling, ""), exitCode);
    EXPECT_EQ(spelt.message,
              "Refused: the folder is not the product's own folder in Program Files\\Norvale.");
    EXPECT_EQ(exitCode, 1u);
    EXPECT_EQ(RealServiceControl().Query(kTestServiceName).commandLine,
              L"\"" + folder + L"\\bin\\nv-test-service.exe\"");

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

// The job file's owner is read by its handle: a job file owned by another account than the one that
// asked, the administrators or the system was not written by the asking account's installer, and
// its job is not run. Wine reads every file back as owned by its one user, so the owner read stands
// in for what Windows keeps.
TEST(JobFileOwnerTest, AJobFileOwnedByAnotherAccountIsRefusedAndItsJobNotRun) {
    TempFolder jobFolder;
    const std::string self = CurrentUserSidText();
    ASSERT_FALSE(self.empty());
    const struct {
        std::string owner;
        bool runs;
    } cases[] = {
        {self, true},       {"S-1-5-32-544", true},  // the administrators: an elevated installer wrote it
        {"S-1-5-18", true}, {"S-1-5-21-4100-4200-4300-1001", false},
        {"", false},  // an owner that cannot be read
    };
    for (const auto& c : cases) {
        int deletions = 0;
        std::wstring ownerReadFrom;
        JobSystem system;
        system.locks = &test::OwnProductLocks();
        system.askingAccount = [&](std::string&) {
            return std::optional<AskingAccount>(AskingAccount{self, jobFolder.Path()});
        };
        system.ownerOf = [&](void* handle) {
            ownerReadFrom = FinalPathOfHandle(handle);
            return c.owner;
        };
        system.findCoreServices = [](ServiceControl&, const Locations&, std::vector<std::wstring>& names,
                                     std::string&, const std::wstring&) {
            names.clear();
            return true;
        };
        system.deleteCoreData = [&](const Locations&) {
            ++deletions;
            Result deleted;
            deleted.ok = true;
            deleted.message = "The core's data was deleted.";
            return deleted;
        };
        Job job = Json::MakeObject();
        job.Set("op", Json::FromText("delete-core-data"));
        std::wstring jobPath;
        const Result answer = RunAsTheElevatedCopy(jobFolder.Path(), job, system, jobPath);
        EXPECT_TRUE(IsSameFullPath(ownerReadFrom, jobPath)) << c.owner;
        EXPECT_EQ(deletions, c.runs ? 1 : 0) << c.owner;
        EXPECT_EQ(answer.ok, c.runs) << c.owner;
        EXPECT_EQ(answer.message, c.runs
                                      ? "The core's data was deleted."
                                      : "Refused: the job file was not written by the Windows account that "
                                        "asked for it. Nothing was changed.")
            << c.owner;
    }
}

// When finding the asking account leaves a privilege on that could not be turned off again, the job
// ends there with the reason in the log: it is not run, and nothing is written beside its path.
TEST(AskingAccountFailureTest, AFailureToFindTheAskingAccountSafelyEndsTheJobUnrun) {
    TempFolder jobFolder;
    int deletions = 0;
    JobSystem system;
    system.locks = &test::OwnProductLocks();
    system.askingAccount = [](std::string& failure) {
        failure =
            "The administrator step stopped: the debug privilege it enabled for one call could not be turned "
            "off again.";
        return std::optional<AskingAccount>();
    };
    system.deleteCoreData = [&](const Locations&) {
        ++deletions;
        return Result::Failure("not to be reached");
    };
    Locations jobLocations;
    jobLocations.installer = jobFolder.Path();
    const std::wstring jobPath = NewJobFilePath(jobLocations);
    Job job = Json::MakeObject();
    job.Set("op", Json::FromText("delete-core-data"));
    ASSERT_TRUE(WriteJobFile(jobLocations, jobPath, job));
    // The job mode appends to this account's log only when it exists.
    SetEnvironmentVariableW(L"NV_INSTALLER_ROOT", nullptr);
    const Locations own = ResolveLocations(true);
    HANDLE logFile = CreateFileW((own.installer + L"\\installer.log").c_str(), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(logFile, INVALID_HANDLE_VALUE);
    CloseHandle(logFile);
    std::string before;
    ReadWholeFileShared(own.installer + L"\\installer.log", before);
    EXPECT_EQ(ExecuteJobFileWith(jobPath, JobHooks(), system), 1);
    EXPECT_EQ(deletions, 0);
    std::string answer = "unread";
    EXPECT_TRUE(ReadWholeFileShared(ResultFilePathFor(jobPath), answer));
    EXPECT_EQ(answer, "");
    std::string log;
    ReadWholeFileShared(own.installer + L"\\installer.log", log);
    // What this run added (the log keeps its newer half past its limit).
    log = log.size() > before.size() && log.starts_with(before) ? log.substr(before.size()) : log;
    EXPECT_NE(
        log.find("administrator step: The administrator step stopped: the debug privilege it enabled for "
                 "one call could not be turned off again."),
        std::string::npos);
    DeleteFileW(jobPath.c_str());
    DeleteFileW(ResultFilePathFor(jobPath).c_str());
}

// An administrator typed their password for a standard user: the elevated copy runs as the
// administrator, and the download lies in the user's downloads folder, not in the administrator's.
// The elevated copy is given an asking account other than its own, which the machine's profile list
// names; the apply takes the download from that account's folder when that account (or the
// administrators) owns the folder and the download, and refuses, changing nothing, when another
// account owns either.
TEST(AskingAccountTest, TheDownloadIsTakenFromTheAskingAccountsOwnDownloadsFolder) {
    NV_REQUIRE_JOB_RUNNER();
    constexpr char kCode[] = "norvale.asked-service";
    constexpr wchar_t kService[] = L"NorvaleAskedService";
    static constexpr ServiceProductEntry kTable[] = {{"norvale.asked-service", "NorvaleAskedService",
                                                      "Norvale Test Service", "bin/nv-test-service.exe", ""}};
    SetEnvironmentVariableW(L"NV_INSTALLER_ROOT", nullptr);
    const Locations own = ResolveLocations(true);
    ASSERT_FALSE(own.installer.empty());
    const std::wstring folder = own.ServiceFolder(kCode);
    test::DeleteServiceNow(kService);
    SafeRemoveTree(folder);

    OtherAccount other;
    const std::optional<AskingAccount> asking = AccountOfSid(other.Sid());
    ASSERT_TRUE(asking.has_value());
    EXPECT_EQ(asking->sid, other.Sid());
    EXPECT_EQ(asking->jobFolder, other.Profile() + L"\\AppData\\Roaming\\Norvale\\Installer");
    ASSERT_TRUE(SafeMakeFolders(asking->Downloads()));
    const std::wstring download = asking->Downloads() + L"\\norvale.asked-service-1.0.0.zip";
    const ServiceApply order = SignedServiceOrder(kCode, kService, folder, download);
    // The same download in the elevated account's own downloads folder: never taken from there for
    // the other account.
    const std::wstring ownDownload = own.installer + L"\\downloads\\norvale.asked-service-1.0.0.zip";
    ASSERT_TRUE(SafeMakeFolders(own.installer + L"\\downloads"));
    ASSERT_TRUE(CopyFileW(download.c_str(), ownDownload.c_str(), FALSE));

    const auto run = [&](const std::wstring& from, const std::vector<std::wstring>& foreign) {
        JobSystem system;
        system.locks = &test::OwnProductLocks();
        system.serviceProducts = kTable;
        system.apply.checkFolderChain = [](const std::wstring&) { return std::string(); };
        system.askingAccount = [&](std::string&) { return AccountOfSid(other.Sid()); };
        system.ownerOf = OwnersOf(other, foreign);
        ServiceApply apply = order;
        apply.download = from;
        std::wstring jobPath;
        return RunAsTheElevatedCopy(asking->jobFolder, MakeApplyJob(apply, "user@example.com"), system,
                                    jobPath);
    };
    const std::string self = CurrentUserSidText();
    const struct {
        std::wstring from;
        std::vector<std::wstring> foreign;
        std::string refusal;
    } refused[] = {
        {ownDownload, {}, "Refused: the new version is not in the installer's downloads folder."},
        {download,
         {asking->Downloads()},
         "Refused: the folder " + WideToUtf8(asking->Downloads()) + " is owned by " + self +
             ", not by the Windows account that asked for the new version, the administrators or the system. "
             "Nothing was changed."},
        {download,
         {download},
         "Refused: the download " + WideToUtf8(download) + " is owned by " + self +
             ", not by the Windows account that asked for the new version, the administrators or the system. "
             "Nothing was changed."},
    };
    for (const auto& c : refused) {
        const Result answer = run(c.from, c.foreign);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.message, c.refusal);
        EXPECT_EQ(RealServiceControl().Query(kService).state, kServiceNotInstalled);
        EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetFileAttributesW((folder + L".download").c_str()), INVALID_FILE_ATTRIBUTES);
    }

    // A link on the way to the download (under Wine a Linux link, which the final path shows).
    TempFolder elsewhere;
    const std::wstring linked = asking->Downloads() + L"\\linked";
    ASSERT_TRUE(
        CopyFileW(download.c_str(), elsewhere.Join(L"norvale.asked-service-1.0.0.zip").c_str(), FALSE));
    ASSERT_TRUE(MakeLinuxLink(elsewhere.Path(), linked));
    const Result throughLink = run(linked + L"\\norvale.asked-service-1.0.0.zip", {});
    RemoveLinuxLink(linked);
    EXPECT_TRUE(throughLink.message.starts_with("Refused: " + WideToUtf8(linked) + " "))
        << throughLink.message;
    EXPECT_NE(throughLink.message.find("link"), std::string::npos) << throughLink.message;
    EXPECT_TRUE(throughLink.message.ends_with(" Nothing was changed.")) << throughLink.message;
    EXPECT_EQ(RealServiceControl().Query(kService).state, kServiceNotInstalled);

    const Result applied = run(download, {});
    EXPECT_TRUE(applied.ok) << applied.message;
    EXPECT_EQ(applied.message, "Installed and running.");
    EXPECT_EQ(RealServiceControl().Query(kService).state, kServiceRunning);
    std::string record;
    EXPECT_TRUE(ReadWholeFileShared(folder + L"\\norvale-release.json", record));
    EXPECT_EQ(record, R"({"code":"norvale.asked-service","version":"1.0.0"})");

    test::DeleteServiceNow(kService);
    SafeRemoveTree(folder);
    SafeRemoveTree(folder + L".old");
    DeleteFileW(ownDownload.c_str());
}

}  // namespace
}  // namespace nv
