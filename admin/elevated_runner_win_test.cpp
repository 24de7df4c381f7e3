// The runner against the real program: NorvaleInstaller.exe started elevated (under Wine "runas"
// starts it without a prompt, and every process is elevated) runs the job file and answers.
#include "admin/elevated_runner.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "admin/release_file.h"
#include "elevated/elevated_copy.h"
#include "corelink/current_user.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "products/service_control.h"
#include "products/service_product.h"
#include "testing/release_signer.h"
#include "testing/temp_folder.h"
#include "testing/test_program.h"
#include "testing/test_service.h"

namespace nv {
namespace {

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Every name in the folder ("." and ".." left out).
std::vector<std::wstring> Names(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

// This account's own installer folder: the job folder from which an elevated copy started by this
// process takes its jobs (the copy honours no test root).
Locations RealLocations() {
    SetEnvironmentVariableW(L"NV_INSTALLER_ROOT", nullptr);
    return ResolveLocations(true);
}

// True when no job file in the folder is one of the service's (other tests may have theirs there).
bool NoJobFileNames(const std::wstring& folder, const std::wstring& service) {
    for (const std::wstring& name : Names(folder)) {
        std::string text;
        if (name.starts_with(L"job-") && name.ends_with(L".json") &&
            ReadWholeFile(folder + L"\\" + name, text) && text.find(WideToUtf8(service)) != std::string::npos)
            return false;
    }
    return true;
}

// Starts the elevated copy as the consent would (under Wine every process is elevated) and keeps
// the job path the runner gave it and a handle of the copy for the test.
struct KeptStart {
    std::wstring jobPath;
    HANDLE process = nullptr;
    ~KeptStart() {
        if (process != nullptr)
            CloseHandle(process);
    }
    auto Starter() {
        return [this](const std::wstring& program, const std::wstring& arguments,
                      std::uint32_t& error) -> void* {
            jobPath = arguments.substr(7, arguments.size() - 8);
            std::wstring line = L"\"" + program + L"\" " + arguments;
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION info{};
            if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &startup, &info)) {
                error = GetLastError();
                return nullptr;
            }
            CloseHandle(info.hThread);
            DuplicateHandle(GetCurrentProcess(), info.hProcess, GetCurrentProcess(), &process, SYNCHRONIZE,
                            FALSE, 0);
            return info.hProcess;
        };
    }
};

#define NV_REQUIRE_PROGRAM()                                                     \
    do {                                                                         \
        if (!Exists(InstallerProgram())) {                                       \
            if (test::RunningInCi())                                             \
                FAIL() << "NorvaleInstaller.exe is missing from the build tree"; \
            GTEST_SKIP() << "NorvaleInstaller.exe is missing";                   \
        }                                                                        \
    } while (false)

// Removes a folder once whatever ran from it has let it go.
class FolderCleanup {
public:
    explicit FolderCleanup(std::wstring path) : path_(std::move(path)) {}
    ~FolderCleanup() {
        for (int i = 0; i < 50 && IsExistingFolder(path_) && !SafeRemoveTree(path_); ++i)
            Sleep(100);
    }
    FolderCleanup(const FolderCleanup&) = delete;
    FolderCleanup& operator=(const FolderCleanup&) = delete;

private:
    std::wstring path_;
};

class ElevatedRunnerWinTest : public ::testing::Test {
protected:
    ElevatedRunnerWinTest() {
        locations_.installer = installer_.Path();
        locations_.programFiles = programFiles_;
    }

    // A real service of the stand-in program, running; false when it could not be set up. The
    // build's table does not know it: it belongs to its code (its name, which is one) only while
    // it runs from that code's own folder in Program Files\Norvale.
    bool StartTestService(const std::wstring& arguments = L"") {
        const std::wstring program = serviceFolder_ + L"\\service.exe";
        if (!SafeMakeFolders(serviceFolder_) ||
            !CopyFileW(test::TestServiceProgram().c_str(), program.c_str(), FALSE))
            return false;
        ServiceDefinition definition;
        definition.name = service_;
        definition.displayName = L"Norvale test service " + service_;
        definition.commandLine = L"\"" + program + L"\" " + arguments;
        return RealServiceControl().Register(definition).empty() &&
               RealServiceControl().Start(service_, 20000).empty();
    }
    Job StopJob() const { return MakeServiceJob("stop", service_, code_, ""); }

    Locations locations_;
    TempFolder installer_;
    std::wstring service_ = test::UniqueServiceName();
    std::string code_ = WideToUtf8(service_);
    std::wstring programFiles_ = RealLocations().programFiles;
    std::wstring serviceFolder_ = programFiles_ + L"\\" + service_;
    FolderCleanup folderCleanup_{serviceFolder_};
    test::ServiceCleanup cleanup_{service_};
};

TEST_F(ElevatedRunnerWinTest, AlreadyElevatedAJobWithNothingToAskRunsHereAndMakesNoFiles) {
    NV_REQUIRE_TEST_SERVICE();
    ASSERT_TRUE(StartTestService());
    RunnerSystem system;
    system.elevated = true;
    system.startElevated = [](const std::wstring&, const std::wstring&, std::uint32_t& error) -> void* {
        ADD_FAILURE() << "no copy is started";
        error = ERROR_ACCESS_DENIED;
        return nullptr;
    };
    system.runHere = RunJobHere;
    const Result result = RunElevatedJobWith(locations_, StopJob(), system);
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, "Stopped.");
    EXPECT_TRUE(Names(installer_.Path()).empty());
}

TEST_F(ElevatedRunnerWinTest, AStartThatFailsOrIsRefusedAnswersItsTextAndLeavesNoFiles) {
    struct {
        std::uint32_t error;
        const char* message;
    } cases[] = {
        {ERROR_CANCELLED, "Cancelled: administrator permission was not given."},
        {ERROR_ACCESS_DENIED, "The administrator step could not be started. Windows did not allow it."},
        {ERROR_FILE_NOT_FOUND, "The administrator step could not be started."},
    };
    for (const auto& c : cases) {
        RunnerSystem system;
        system.elevated = false;
        system.program = L"C:\\Program Files\\Norvale\\NorvaleInstaller.exe";
        system.jobFolder = installer_.Path();
        std::wstring seenProgram, seenArguments;
        bool heldAgainstWriters = false, readable = false;
        system.startElevated = [&](const std::wstring& program, const std::wstring& arguments,
                                   std::uint32_t& error) -> void* {
            seenProgram = program;
            seenArguments = arguments;
            // The job file is held: nobody may write it any more, everybody may read it.
            const std::wstring jobPath = arguments.substr(7, arguments.size() - 8);
            HANDLE writer = CreateFileW(jobPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
            heldAgainstWriters = writer == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
            if (writer != INVALID_HANDLE_VALUE)
                CloseHandle(writer);
            HANDLE reader = CreateFileW(jobPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
            readable = reader != INVALID_HANDLE_VALUE;
            if (readable)
                CloseHandle(reader);
            error = c.error;
            return nullptr;
        };
        const Result result =
            RunElevatedJobWith(locations_, MakeServiceJob("stop", service_, "", ""), system);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(seenProgram, system.program);
        EXPECT_TRUE(seenArguments.starts_with(L"--job \"" + installer_.Path() + L"\\job-"));
        EXPECT_TRUE(seenArguments.ends_with(L".json\"")) << seenArguments;
        EXPECT_TRUE(heldAgainstWriters);
        EXPECT_TRUE(readable);
        // Only the log file that the elevated copy would append to stays.
        EXPECT_EQ(Names(installer_.Path()), std::vector<std::wstring>{L"installer.log"});
    }
}

// What the issue's done-when asks: the window's side runs a job in a second, elevated copy of the
// program and reads its answer; both files are gone afterwards.
TEST_F(ElevatedRunnerWinTest, AJobRunsInAnElevatedCopyOfTheProgramAndItsAnswerComesBack) {
    NV_REQUIRE_PROGRAM();
    NV_REQUIRE_TEST_SERVICE();
    ASSERT_TRUE(StartTestService());
    const Locations real = RealLocations();
    RunnerSystem system;
    system.elevated = false;  // the consent road: ShellExecuteEx with "runas"
    system.program = InstallerProgram();
    const Result stopped = RunElevatedJobWith(real, StopJob(), system);
    EXPECT_TRUE(stopped.ok) << stopped.message;
    EXPECT_EQ(stopped.message, "Stopped.");
    EXPECT_EQ(RealServiceControl().Query(service_).state, kServiceStopped);
    EXPECT_TRUE(NoJobFileNames(real.installer, service_));

    // Refusals come back the same way.
    const Result refused = RunElevatedJobWith(real, MakeServiceJob("stop", L"Spooler", "", ""), system);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "Refused: the service name is not one of Norvale.");
}

// A copy that has not answered when the wait is up is not waited for: the runner answers without
// it and deletes both files; the copy goes on, and whatever it answers finds no result file.
TEST_F(ElevatedRunnerWinTest, AnElevatedCopyThatOutlivesTheWaitGetsNoAnswerAndLeavesNoFiles) {
    NV_REQUIRE_PROGRAM();
    NV_REQUIRE_TEST_SERVICE();
    ASSERT_TRUE(StartTestService(L"--slow-stop 3000"));
    const Locations real = RealLocations();
    KeptStart copy;
    RunnerSystem system;
    system.elevated = false;
    system.program = InstallerProgram();
    system.startElevated = copy.Starter();
    system.answerWaitMs = 200;  // the copy takes seconds to stop the service
    const Result stopped = RunElevatedJobWith(real, StopJob(), system);
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.message, "The elevated step ended without an answer.");
    ASSERT_FALSE(copy.jobPath.empty());
    EXPECT_FALSE(Exists(copy.jobPath));
    EXPECT_FALSE(Exists(ResultFilePathFor(copy.jobPath)));
    ASSERT_NE(copy.process, nullptr);
    EXPECT_EQ(WaitForSingleObject(copy.process, 60000), WAIT_OBJECT_0);
    EXPECT_FALSE(Exists(ResultFilePathFor(copy.jobPath)));
}

// While the program closes, a worker waiting for an elevated copy answers at once, so that closing
// never hangs on a copy that does not end.
TEST_F(ElevatedRunnerWinTest, ClosingEndsTheWaitForACopyThatDoesNotEnd) {
    HANDLE neverEnds = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(neverEnds, nullptr);
    std::wstring jobPath;
    HANDLE asked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    RunnerSystem system;
    system.elevated = false;
    system.program = L"C:\\Program Files\\Norvale\\NorvaleInstaller.exe";
    system.jobFolder = installer_.Path();
    system.startElevated = [&](const std::wstring&, const std::wstring& arguments, std::uint32_t&) -> void* {
        jobPath = arguments.substr(7, arguments.size() - 8);
        HANDLE copy = nullptr;
        DuplicateHandle(GetCurrentProcess(), neverEnds, GetCurrentProcess(), &copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        SetEvent(asked);
        return copy;
    };
    Result answer;
    std::thread worker(
        [&] { answer = RunElevatedJobWith(locations_, MakeServiceJob("stop", service_, "", ""), system); });
    WaitForSingleObject(asked, INFINITE);
    StopElevatedWaits(true);
    worker.join();
    StopElevatedWaits(false);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.message, "The elevated step ended without an answer.");
    EXPECT_FALSE(Exists(jobPath));
    EXPECT_FALSE(Exists(ResultFilePathFor(jobPath)));
    CloseHandle(asked);
    CloseHandle(neverEnds);
}

// The consent prompt waits for the user for as long as the user likes; closing the program during
// one must not wait for it. The prompt here is a stand-in that stays up until the test lets it go:
// the worker has answered, and its files are gone, while the prompt is still up.
TEST_F(ElevatedRunnerWinTest, ClosingDuringAConsentPromptDoesNotWaitForThePrompt) {
    HANDLE shown = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE letGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE gone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(shown != nullptr && letGo != nullptr && gone != nullptr);
    std::wstring jobPath;
    RunnerSystem system;
    system.elevated = false;
    system.program = L"C:\\Program Files\\Norvale\\NorvaleInstaller.exe";
    system.jobFolder = installer_.Path();
    system.startElevated = [shown, letGo, gone, &jobPath](const std::wstring&, const std::wstring& arguments,
                                                          std::uint32_t& error) -> void* {
        jobPath = arguments.substr(7, arguments.size() - 8);
        SetEvent(shown);
        WaitForSingleObject(letGo, INFINITE);
        error = ERROR_CANCELLED;  // the user said no, long after the program closed
        SetEvent(gone);
        return nullptr;
    };
    std::promise<Result> answered;
    std::future<Result> answer = answered.get_future();
    std::thread worker([&] {
        answered.set_value(RunElevatedJobWith(locations_, MakeServiceJob("stop", service_, "", ""), system));
    });
    ASSERT_EQ(WaitForSingleObject(shown, INFINITE), WAIT_OBJECT_0);
    StopElevatedWaits(true);
    // A worker that waited for the prompt would answer only once it is let go; the bound only keeps
    // such a worker from hanging the test.
    const bool answeredDuringThePrompt =
        answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const bool promptStillUp = WaitForSingleObject(gone, 0) == WAIT_TIMEOUT;
    const bool filesGone = !Exists(jobPath) && !Exists(ResultFilePathFor(jobPath));
    SetEvent(letGo);
    worker.join();
    WaitForSingleObject(gone, INFINITE);
    StopElevatedWaits(false);
    EXPECT_TRUE(answeredDuringThePrompt);
    EXPECT_TRUE(promptStillUp);
    EXPECT_TRUE(filesGone);
    const Result result = answer.get();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "The elevated step ended without an answer.");
    CloseHandle(shown);
    CloseHandle(letGo);
    CloseHandle(gone);
}

// Windows loads a program's linked libraries before its first line runs, from the program's own
// folder first; the kept copy and the downloads lie in folders the user can write. A library planted
// under the name of each system library the program uses is never loaded by an elevated copy, while
// the job still reaches the release check, which needs the real cryptography library.
TEST_F(ElevatedRunnerWinTest, LibrariesPlantedBesideAnElevatedCopyAreNotLoaded) {
    NV_REQUIRE_PROGRAM();
    const std::wstring planted = TestToolsFolder() + L"\\nv-planted-library.dll";
    if (!Exists(planted)) {
        if (test::RunningInCi())
            FAIL() << "nv-planted-library.dll is missing from the build tree";
        GTEST_SKIP() << "nv-planted-library.dll is missing";
    }
    TempFolder copy;
    ASSERT_TRUE(CopyFileW(InstallerProgram().c_str(), copy.Join(L"NorvaleInstaller.exe").c_str(), FALSE));
    const wchar_t* names[] = {L"ncrypt.dll",  L"bcrypt.dll",  L"winhttp.dll", L"crypt32.dll", L"comctl32.dll",
                              L"userenv.dll", L"version.dll", L"secur32.dll", L"wintrust.dll"};
    for (const wchar_t* name : names)
        ASSERT_TRUE(CopyFileW(planted.c_str(), copy.Join(name).c_str(), FALSE));

    // An apply job of the test profile's service product whose release is signed by a stranger: the
    // elevated copy refuses it at the signature check. The copy works in the real folders.
    const Locations real = RealLocations();
    ASSERT_FALSE(real.programFiles.empty());
    ServiceApply apply;
    apply.service = L"NorvaleTestService";
    apply.code = "norvale.test-service";
    apply.folder = real.programFiles + L"\\norvale.test-service";
    apply.aside = apply.folder + L".old";
    apply.download = installer_.Join(L"norvale.test-service-1.0.0.zip");
    apply.exe = "bin/nv-test-service.exe";
    apply.account = L"NT SERVICE\\NorvaleTestService";
    Product release;
    release.code = apply.code;
    release.version = "1.0.0";
    release.platform = "win-x64";
    release.sha256 = std::string(64, 'a');
    release = SignedProduct(release, MakeTestReleaseKey());
    apply.release = {release.code, release.version, release.platform, release.sha256, release.signature, ""};

    RunnerSystem system;
    system.elevated = false;
    system.program = copy.Join(L"NorvaleInstaller.exe");
    const Result refused = RunElevatedJobWith(real, MakeApplyJob(apply, ""), system);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.message.starts_with("Refused: ")) << refused.message;
    EXPECT_TRUE(refused.message.ends_with(" is not Norvale's, so it was refused. Nothing was changed."))
        << refused.message;
    for (const wchar_t* name : names)
        EXPECT_FALSE(copy.Exists(std::wstring(name) + L".loaded")) << WideToUtf8(name) << " was loaded";
}

// Already elevated, a job that may show a window goes through the signed start of the program's own
// file: the right file runs, a changed copy or one without a signed entry is not started.
TEST_F(ElevatedRunnerWinTest, AnElevatedCallerStartsOnlyTheSignedProgram) {
    NV_REQUIRE_PROGRAM();
    TempFolder copies;
    const std::wstring tampered = copies.Join(L"NorvaleInstaller.exe");
    ASSERT_TRUE(CopyFileW(InstallerProgram().c_str(), tampered.c_str(), FALSE));
    {
        HANDLE file = CreateFileW(tampered.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, "x", 1, &written, nullptr);
        CloseHandle(file);
    }
    const Product entry = SignedInstallerEntry(InstallerProgram());
    const Job job = MakeServiceJob("move-keys-to-chip", service_, "norvale.desk", "");
    const std::string frame =
        " Running as administrator, the installer starts only a program Norvale signed.";
    struct {
        std::wstring program;
        std::optional<Product> entry;
        bool started;
        std::string message;
    } cases[] = {
        {InstallerProgram(), entry, true, "Refused: only the core has keys to move."},
        {tampered, entry, false,
         "The administrator step was not started. Not started: " + WideToUtf8(tampered) +
             " is not the file Norvale signed (its SHA-256 differs)." + frame},
        {InstallerProgram(), std::nullopt, false,
         "The administrator step was not started. Not started: " + WideToUtf8(InstallerProgram()) +
             " has no signed entry this installer knows (its release signature cannot be checked)." + frame},
    };
    const Locations real = RealLocations();
    for (const auto& c : cases) {
        SetOwnSignedEntry(c.entry);
        RunnerSystem system;
        system.elevated = true;
        system.program = c.program;
        const Result result = RunElevatedJobWith(real, job, system);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, c.message);
        EXPECT_TRUE(NoJobFileNames(real.installer, service_));
    }
    SetOwnSignedEntry(std::nullopt);
}

// Runs the program's "--job" mode on the path, as the runner starts it, and waits for it to end.
void RunJobMode(const std::wstring& jobPath) {
    std::wstring line = L"\"" + InstallerProgram() + L"\" --job \"" + jobPath + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(InstallerProgram().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &info));
    WaitForSingleObject(info.hProcess, 120000);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

// The program's "--job" mode takes job files only from the installer folder of the account that
// started it, only through a checked handle, within its size cap, and only when that account (or
// the administrators) own them; the "person" a job names does not decide whose file it is.
TEST_F(ElevatedRunnerWinTest, TheJobModeRefusesJobFilesItMustNotTrust) {
    NV_REQUIRE_PROGRAM();
    NV_REQUIRE_TEST_SERVICE();
    ASSERT_TRUE(StartTestService());
    const Locations real = RealLocations();
    const std::string stop =
        R"({"op":"stop","name":")" + WideToUtf8(service_) + R"(","code":")" + code_ + R"(")";
    const std::string own = CurrentUserSidText();
    ASSERT_FALSE(own.empty());
    struct {
        std::string job;
        const char* message;
        bool hardLink = false;
    } cases[] = {
        {stop + R"(,"person":")" + own + R"("})", "Stopped."},
        // Written by the asking account, whatever account it names.
        {stop + R"(,"person":"S-1-5-21-1-2-3-1001"})", "Stopped."},
        {stop + "}", "Stopped."},
        {stop + R"(,"person":")" + own + R"(","pad":")" + std::string(kMaxJobFileBytes, 'a') + "\"}",
         "The job could not be read."},
        {stop + R"(,"person":")" + own + R"("})", "The job could not be read.", true},
    };
    for (const auto& c : cases) {
        const std::wstring jobPath = NewJobFilePath(real);
        ASSERT_TRUE(WriteFileAtomically(jobPath, c.job));
        const std::wstring second = jobPath + L".second";
        if (c.hardLink) {
            ASSERT_TRUE(CreateHardLinkW(second.c_str(), jobPath.c_str(), nullptr));
        }
        ASSERT_TRUE(WriteFileAtomically(ResultFilePathFor(jobPath), ""));
        RunJobMode(jobPath);
        std::string text;
        EXPECT_TRUE(ReadWholeFile(ResultFilePathFor(jobPath), text));
        const std::optional<Json> answer = Json::Parse(text);
        EXPECT_TRUE(answer && answer->IsObject()) << text;
        if (answer && answer->IsObject()) {
            EXPECT_EQ(answer->GetString("message"), c.message) << c.job.substr(0, 80);
        }
        for (const std::wstring& path : {jobPath, ResultFilePathFor(jobPath), second})
            DeleteFileW(path.c_str());
    }
}

// A path that is not a job file in the asking account's own job folder is never opened: nothing is
// read from it and no result is written beside it (a share on another computer would be logged on
// to, a file anywhere else overwritten).
TEST_F(ElevatedRunnerWinTest, TheJobModeOpensNothingOutsideTheJobFolder) {
    NV_REQUIRE_PROGRAM();
    const Locations real = RealLocations();
    TempFolder elsewhere;
    const std::string job = R"({"op":"stop","name":")" + WideToUtf8(service_) + R"("})";
    const std::wstring jobName = NewJobFilePath(real).substr(real.installer.size() + 1);
    const std::wstring inside = real.installer + L"\\" + jobName;
    const std::wstring paths[] = {
        elsewhere.Join(jobName),                      // a job file of the right name elsewhere
        elsewhere.Join(L"any"),                       // any file
        real.installer + L"\\state-" + jobName,       // not a job file's name
        real.installer + L"\\sub\\..\\" + jobName,    // the folder reached through a detour
        L"\\\\?\\" + inside,                          // the device form of the right path
        real.installer + L"\\downloads\\" + jobName,  // a folder inside it
    };
    ASSERT_TRUE(SafeMakeFolders(real.installer + L"\\downloads"));
    for (const std::wstring& path : paths) {
        const std::wstring plain = path.starts_with(L"\\\\?\\") ? path.substr(4) : path;
        ASSERT_TRUE(WriteFileAtomically(plain, job));
        ASSERT_TRUE(WriteFileAtomically(plain + L".result", "untouched"));
        RunJobMode(path);
        std::string text;
        EXPECT_TRUE(ReadWholeFile(plain + L".result", text));
        EXPECT_EQ(text, "untouched") << WideToUtf8(path);
        DeleteFileW(plain.c_str());
        DeleteFileW((plain + L".result").c_str());
    }
}

}  // namespace
}  // namespace nv
