// The runner against the real program: NorvaleInstaller.exe started elevated (under Wine "runas"
// starts it without a prompt, and every process is elevated) runs the job file and answers.
#include "admin/elevated_runner.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "admin/release_file.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "products/service_control.h"
#include "products/service_product.h"
#include "testing/release_signer.h"
#include "testing/service_fakes.h"
#include "testing/temp_folder.h"
#include "testing/test_program.h"
#include "testing/test_service.h"

namespace nv {
namespace {

using test::FakeServiceControl;

constexpr wchar_t kCoreService[] = L"NorvaleCore";

Job CoreJob(const char* op) {
    return MakeServiceJob(op, kCoreService, kCoreCode, "user@example.com");
}

Result Ok(std::string message) {
    Result result;
    result.ok = true;
    result.message = std::move(message);
    return result;
}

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

#define NV_REQUIRE_PROGRAM()                                                     \
    do {                                                                         \
        if (!Exists(InstallerProgram())) {                                       \
            if (test::RunningInCi())                                             \
                FAIL() << "NorvaleInstaller.exe is missing from the build tree"; \
            GTEST_SKIP() << "NorvaleInstaller.exe is missing";                   \
        }                                                                        \
    } while (false)

TEST(ElevatedRunnerTest, TheActivationChoiceSetsItsWordAndText) {
    struct {
        const char* op;
        std::int32_t status;
        bool ok;
        const char* message;
        const char* activation;
    } cases[] = {
        {"choose-activation", 0, true, "The core does not wait for an activation password to be chosen.",
         "none"},
        {"choose-activation", 1, true, "The activation password is chosen: the core is activated.", "chosen"},
        {"choose-activation", 2, false,
         "The activation password was not chosen: the core stays locked until it is.", "cancelled"},
        {"choose-activation", 3, false, "The activation password could not be chosen: the core said no.",
         "refused"},
        {"choose-activation", 9, false, "", "none"},
        {"start", 0, true, "Started.", "none"},
        {"start", 1, true, "Started. The activation password is chosen: the core is activated.", "chosen"},
        {"start", 2, true,
         "Started. The activation password was not chosen: the core stays locked until it is.", "cancelled"},
    };
    for (const auto& c : cases) {
        FakeServiceControl control;
        control.services[kCoreService].state = kServiceRunning;
        std::string asked;
        const ChooseFunction choose = [&](const std::string& eMail) {
            asked = eMail;
            return ChooseResult{c.status, "the core said no."};
        };
        const Job job = CoreJob(c.op);
        Result result =
            AddActivationChoice(job, Ok(std::string(c.op) == "start" ? "Started." : ""), control, choose);
        EXPECT_EQ(result.ok, c.ok) << c.op << " " << c.status;
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.activation, c.activation);
        EXPECT_EQ(asked, "user@example.com");
    }
}

TEST(ElevatedRunnerTest, TheActivationChoiceIsNotAskedWhenItCannotApply) {
    int asked = 0;
    const ChooseFunction choose = [&](const std::string&) {
        ++asked;
        return ChooseResult{1, ""};
    };
    FakeServiceControl stopped;
    stopped.services[kCoreService].state = kServiceStopped;
    FakeServiceControl running;
    running.services[kCoreService].state = kServiceRunning;

    // A core that is not running after its start: no word is set.
    Result result = AddActivationChoice(CoreJob("start"), Ok("Started."), stopped, choose);
    EXPECT_EQ(result.activation, "");
    EXPECT_EQ(result.message, "Started.");
    // A failed job, another op, or no hook: handed back unchanged.
    result =
        AddActivationChoice(CoreJob("start"), Result::Failure("It could not be started: x"), running, choose);
    EXPECT_EQ(result.message, "It could not be started: x");
    result = AddActivationChoice(CoreJob("stop"), Ok("Stopped."), running, choose);
    EXPECT_EQ(result.message, "Stopped.");
    result = AddActivationChoice(CoreJob("choose-activation"), Ok(""), running, ChooseFunction());
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(asked, 0);

    // A choose job asks whatever the service says: the job itself checked that the core runs.
    result = AddActivationChoice(CoreJob("choose-activation"), Ok(""), stopped, choose);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(result.activation, "chosen");
}

class ElevatedRunnerWinTest : public ::testing::Test {
protected:
    ElevatedRunnerWinTest() { locations_.installer = installer_.Path(); }

    // A real service of the stand-in program, running; false when it could not be set up.
    bool StartTestService(const std::wstring& arguments = L"") {
        if (!CopyFileW(test::TestServiceProgram().c_str(), serviceFolder_.Join(L"service.exe").c_str(),
                       FALSE))
            return false;
        ServiceDefinition definition;
        definition.name = service_;
        definition.displayName = L"Norvale test service " + service_;
        definition.commandLine = L"\"" + serviceFolder_.Join(L"service.exe") + L"\" " + arguments;
        return RealServiceControl().Register(definition).empty() &&
               RealServiceControl().Start(service_, 20000).empty();
    }

    Locations locations_;
    TempFolder installer_;
    TempFolder serviceFolder_;
    std::wstring service_ = test::UniqueServiceName();
    test::ServiceCleanup cleanup_{service_};
};

TEST_F(ElevatedRunnerWinTest, AlreadyElevatedAJobWithNothingToAskRunsHereAndMakesNoFiles) {
    RunnerSystem system;
    system.elevated = true;
    system.startElevated = [](const std::wstring&, const std::wstring&, std::uint32_t& error) -> void* {
        ADD_FAILURE() << "no copy is started";
        error = ERROR_ACCESS_DENIED;
        return nullptr;
    };
    const Result result = RunElevatedJobWith(locations_, MakeServiceJob("stop", service_, "", ""), system);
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
    RunnerSystem system;
    system.elevated = false;  // the consent road: ShellExecuteEx with "runas"
    system.program = InstallerProgram();
    const Result stopped = RunElevatedJobWith(locations_, MakeServiceJob("stop", service_, "", ""), system);
    EXPECT_TRUE(stopped.ok) << stopped.message;
    EXPECT_EQ(stopped.message, "Stopped.");
    EXPECT_EQ(RealServiceControl().Query(service_).state, kServiceStopped);
    EXPECT_EQ(Names(installer_.Path()), std::vector<std::wstring>{L"installer.log"});

    // Refusals come back the same way.
    const Result refused = RunElevatedJobWith(locations_, MakeServiceJob("stop", L"Spooler", "", ""), system);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "Refused: the service name is not one of Norvale.");
}

TEST_F(ElevatedRunnerWinTest, AnElevatedCopyThatOutlivesTheWaitIsWaitedForAndItsAnswerKept) {
    NV_REQUIRE_PROGRAM();
    NV_REQUIRE_TEST_SERVICE();
    ASSERT_TRUE(StartTestService(L"--slow-stop 3000"));
    RunnerSystem system;
    system.elevated = false;
    system.program = InstallerProgram();
    system.answerWaitMs = 200;  // the copy takes seconds to stop the service
    const Result stopped = RunElevatedJobWith(locations_, MakeServiceJob("stop", service_, "", ""), system);
    EXPECT_TRUE(stopped.ok) << stopped.message;
    EXPECT_EQ(stopped.message, "Stopped.");
    EXPECT_EQ(Names(installer_.Path()), std::vector<std::wstring>{L"installer.log"});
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
    SetEnvironmentVariableW(L"NV_INSTALLER_ROOT", nullptr);
    const Locations real = ResolveLocations(false);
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
    const Result refused = RunElevatedJobWith(locations_, MakeApplyJob(apply, ""), system);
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
    for (const auto& c : cases) {
        SetOwnSignedEntry(c.entry);
        RunnerSystem system;
        system.elevated = true;
        system.program = c.program;
        const Result result = RunElevatedJobWith(locations_, job, system);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(Names(installer_.Path()), std::vector<std::wstring>{L"installer.log"});
    }
    SetOwnSignedEntry(std::nullopt);
}

// The program's "--job" mode reads job files only through a checked handle, within its size cap,
// and only when their owner is the account the job names.
TEST_F(ElevatedRunnerWinTest, TheJobModeRefusesJobFilesItMustNotTrust) {
    NV_REQUIRE_PROGRAM();
    TempFolder folder;
    const std::string stop = R"({"op":"stop","name":")" + WideToUtf8(service_) + R"(")";
    std::string own;
    {
        // The person the runner writes: the account this test runs as.
        const std::wstring probe = NewJobFilePath(locations_);
        ASSERT_TRUE(WriteJobFile(locations_, probe, Json::MakeObject()));
        own = Json::Parse(*installer_.ReadFile(probe.substr(installer_.Path().size() + 1)))
                  ->GetString("person");
    }
    ASSERT_FALSE(own.empty());
    const std::string notOwner =
        "Refused: the job file was not written by the Windows account that asked for it. "
        "Nothing was changed.";
    struct {
        const wchar_t* name;
        std::string job;
        const char* message;
        bool hardLink = false;
    } cases[] = {
        {L"job-own.json", stop + R"(,"person":")" + own + R"("})", "Stopped."},
        {L"job-foreign.json", stop + R"(,"person":"S-1-5-21-1-2-3-1001"})", notOwner.c_str()},
        {L"job-nobody.json", stop + "}", notOwner.c_str()},
        {L"job-large.json",
         stop + R"(,"person":")" + own + R"(","pad":")" + std::string(kMaxJobFileBytes, 'a') + "\"}",
         "The job could not be read."},
        {L"job-linked.json", stop + R"(,"person":")" + own + R"("})", "The job could not be read.", true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(folder.WriteFile(c.name, c.job));
        if (c.hardLink) {
            ASSERT_TRUE(CreateHardLinkW(folder.Join(std::wstring(c.name) + L".second").c_str(),
                                        folder.Join(c.name).c_str(), nullptr));
        }
        ASSERT_TRUE(folder.WriteFile(std::wstring(c.name) + L".result", ""));
        const std::wstring command =
            L"\"" + InstallerProgram() + L"\" --job \"" + folder.Join(c.name) + L"\"";
        std::wstring line = command;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        ASSERT_TRUE(CreateProcessW(InstallerProgram().c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                                   nullptr, nullptr, &startup, &info));
        WaitForSingleObject(info.hProcess, 120000);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        const std::optional<Json> answer =
            Json::Parse(folder.ReadFile(std::wstring(c.name) + L".result").value_or(""));
        ASSERT_TRUE(answer && answer->IsObject()) << WideToUtf8(c.name);
        EXPECT_EQ(answer->GetString("message"), c.message) << WideToUtf8(c.name);
    }
}

}  // namespace
}  // namespace nv
