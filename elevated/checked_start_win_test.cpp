// The checked start of an installed product under Wine. A product folder holds the test program as
// its program (told by its ".exit" file to end after a while) with a library, settings and a text;
// its record is written into a scratch Program Files whose ownership walk the test answers (under
// Wine every folder belongs to the Linux user). Wine runs every process elevated and its desktop
// shell too, so the real start as administrator is the road a real start takes here; the road
// through the user's desktop shell is taken with a shell that starts the program as Windows would.
#include "elevated/checked_start.h"

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "admin/admin_paths.h"
#include "admin/file_record.h"
#include "admin/held_exe.h"
#include "admin/signed_start.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "products/archive.h"
#include "testing/api_double.h"
#include "testing/release_signer.h"
#include "testing/temp_folder.h"
#include "testing/test_program.h"
#include "testing/wait_until.h"
#include "testing/zip_builder.h"

namespace nv {
namespace {

std::string TestProgramBytes() {
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(TestToolsFolder() + L"\\nv-test-program.exe", bytes));
    return bytes;
}

// The product's files: the program, what ends it after `ms`, a library, settings and a text.
std::vector<std::pair<std::wstring, std::string>> ProductFiles(int ms) {
    return {{L"bin\\app.exe", TestProgramBytes()},
            {L"bin\\app.exe.exit", "0 " + std::to_string(ms)},
            {L"bin\\helper.dll", "MZ helper library"},
            {L"data\\settings.json", "{\"theme\":\"dark\"}"},
            {L"readme.txt", "read me"}};
}

// True when the file can be opened for writing now (nobody holds it against writers).
bool Writable(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

// True when the file could be deleted or renamed now (nobody holds it against that). A running
// program's file may be renamed while it runs; held, it may not.
bool Movable(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

// A process running the program at path, opened for waiting; null when none runs.
HANDLE OpenProcessRunning(const std::wstring& path) {
    HANDLE found = nullptr;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && found == nullptr;
         more = Process32NextW(snapshot, &entry)) {
        HANDLE process =
            OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (process == nullptr)
            continue;
        wchar_t name[520];
        DWORD size = 520;
        if (QueryFullProcessImageNameW(process, 0, name, &size) && IsSameFileOrFolder(name, path))
            found = process;
        else
            CloseHandle(process);
    }
    CloseHandle(snapshot);
    return found;
}

using test::WaitUntil;

class CheckedStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        locations_ = LocationsUnderRoot(root_.Path());
        ASSERT_TRUE(SafeMakeFolders(locations_.products));
        SetRecordFolderChainCheckForTests([](const std::wstring&) { return std::string(); });
        product_ = {"nv.desk", "2.1", "production",  "archive", WideToUtf8(Folder()),
                    "",        "",    "bin/app.exe", "",        "Norvale Desk"};
        system_.runningAsAdministrator = [] { return true; };
        system_.userShellAvailable = [] { return false; };
    }
    void TearDown() override { SetRecordFolderChainCheckForTests({}); }

    std::wstring Folder() const { return locations_.ProductFolder("nv.desk"); }
    std::wstring File(const std::wstring& relative) const { return Folder() + L"\\" + relative; }

    void Write(const std::wstring& relative, const std::string& bytes) {
        const std::wstring path = File(relative);
        ASSERT_TRUE(SafeMakeFolders(path.substr(0, path.rfind(L'\\'))));
        // The hold of an earlier start is let go by its own thread, a moment after the start.
        HANDLE file = INVALID_HANDLE_VALUE;
        WaitUntil(
            [&] {
                file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
                return file != INVALID_HANDLE_VALUE;
            },
            3000);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
    }
    // Installs the files and records them as the install run as administrator does.
    void Install(int ms = 1500) {
        InstalledFileRecord record{"nv.desk", "2.1", L"bin\\app.exe", {}};
        for (const auto& [path, bytes] : ProductFiles(ms)) {
            Write(path, bytes);
            record.files.push_back({path, Sha256Hex(bytes).value()});
        }
        ASSERT_EQ(WriteFilesRecord(locations_, record), "");
    }
    ProductStartResult Start() { return StartInstalledProduct(locations_, product_, L"", system_); }

    // A start as administrator that starts nothing and counts the calls.
    void CountStarts() {
        system_.startHeld = [this](HeldExe& held, const std::wstring& path, const std::wstring&,
                                   const StartOptions&) {
            ++starts_;
            startedPath_ = path;
            held.Close();
            StartResult started;
            started.started = true;
            started.processId = 42;
            return started;
        };
    }

    TempFolder root_;
    Locations locations_;
    InstalledProduct product_;
    ProductStartSystem system_;
    int starts_ = 0;
    std::wstring startedPath_;
};

const char kRepairTail[] =
    " Running as administrator, the installer starts Norvale Desk only as its signed download installed it. "
    "Repair installs it again from the signed download.";

TEST_F(CheckedStartTest, WithoutAUsableRecordOfTheSameVersionNothingStarts) {
    CountStarts();
    ProductStartResult r = Start();
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.repairOffered);
    EXPECT_EQ(
        r.message,
        std::string("Not started: Norvale Desk has no record of its files from a signed download (it was "
                    "installed before this check, or by the installer not run as administrator).") +
            kRepairTail);

    Install();
    product_.version = "2.2";
    r = Start();
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.message, std::string("Not started: the record of Norvale Desk's files is of version 2.1, and "
                                     "2.2 is installed.") +
                             kRepairTail);
    product_.version = "2.1";

    InstalledFileRecord withoutProgram{
        "nv.desk", "2.1", L"bin\\app.exe", {{L"readme.txt", std::string(64, '0')}}};
    ASSERT_EQ(WriteFilesRecord(locations_, withoutProgram), "");
    r = Start();
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.message,
              std::string("Not started: the record of Norvale Desk's files does not have its program.") +
                  kRepairTail);

    ASSERT_EQ(WriteFilesRecord(locations_, {"nv.desk", "2.1", L"bin\\app.exe", {{L"bin\\app.exe", "x"}}}),
              "");
    r = Start();
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.message,
              std::string("Not started: Norvale Desk cannot be checked: the record of its files is "
                          "damaged or another product's.") +
                  kRepairTail);
    EXPECT_EQ(starts_, 0);
}

// Files of an executable kind are checked, and the folder may hold none the download did not bring;
// the product's own settings, logs and data may change, go or come without stopping its start.
TEST_F(CheckedStartTest, AChangedMissingOrAddedLibraryRefusesTheStartAndTheProductsOwnDataDoesNot) {
    CountStarts();
    Install();
    ASSERT_EQ(Start().code, 0);
    ASSERT_EQ(starts_, 1);
    EXPECT_TRUE(IsInsideFolder(startedPath_, RecordFolderPath(locations_))) << WideToUtf8(startedPath_);
    EXPECT_TRUE(startedPath_.ends_with(L"\\bin\\app.exe")) << WideToUtf8(startedPath_);

    const struct {
        std::function<void()> change;
        std::function<void()> undo;
        std::string reason;
    } refused[] = {
        {[&] { Write(L"bin\\helper.dll", "MZ another library"); },
         [&] { Write(L"bin\\helper.dll", "MZ helper library"); },
         "bin\\helper.dll of Norvale Desk was changed after it was installed (its SHA-256 is not the signed "
         "download's)."},
        {[&] { WaitUntil([&] { return DeleteFileW(File(L"bin\\helper.dll").c_str()) != FALSE; }, 3000); },
         [&] { Write(L"bin\\helper.dll", "MZ helper library"); },
         "bin\\helper.dll of Norvale Desk is missing."},
        {[&] { Write(L"bin\\plugins\\extra.dll", "MZ"); }, [&] { SafeRemoveTree(File(L"bin\\plugins")); },
         "bin\\plugins\\extra.dll is in its folder, and its signed download did not have it."},
        {[&] { Write(L"bin\\app.exe.local\\note", ""); },
         [&] { SafeRemoveTree(File(L"bin\\app.exe.local")); },
         "bin\\app.exe.local in its folder would make Windows load other libraries (a \".local\" "
         "redirection)."},
    };
    for (const auto& c : refused) {
        c.change();
        const ProductStartResult r = Start();
        EXPECT_EQ(r.code, 2) << c.reason;
        EXPECT_TRUE(r.repairOffered);
        EXPECT_EQ(r.message, "Not started: " + c.reason + kRepairTail);
        c.undo();
    }
    EXPECT_EQ(starts_, 1);

    const std::function<void()> ownData[] = {
        [&] { Write(L"data\\settings.json", "{\"theme\":\"light\"}"); },
        [&] { Write(L"notes.txt", "written by the product"); },
        [&] { Write(L"logs\\today.log", "started"); },
        [&] { WaitUntil([&] { return DeleteFileW(File(L"readme.txt").c_str()) != FALSE; }, 3000); },
    };
    for (const auto& change : ownData)
        change();
    const ProductStartResult r = Start();
    EXPECT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(starts_, 2);

    // A recorded library that another program keeps open for writing cannot be held. (The hold of
    // the start before is let go by its own thread, a moment after the start.)
    HANDLE writer = INVALID_HANDLE_VALUE;
    WaitUntil(
        [&] {
            writer = CreateFileW(File(L"bin\\helper.dll").c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            return writer != INVALID_HANDLE_VALUE;
        },
        3000);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const ProductStartResult held = Start();
    CloseHandle(writer);
    EXPECT_EQ(held.code, 2);
    EXPECT_TRUE(held.repairOffered);
    EXPECT_EQ(held.message.rfind("Not started: ", 0), 0u);
    EXPECT_NE(held.message.find("could not be opened and held (32: is something writing it?)."),
              std::string::npos)
        << held.message;
    EXPECT_EQ(Start().code, 0);
    EXPECT_EQ(starts_, 3);
}

TEST_F(CheckedStartTest, ThirtyTwoNestedFoldersPassAndThirtyThreeDoNot) {
    CountStarts();
    Install();
    std::wstring nested;
    for (int level = 1; level <= 32; ++level)
        nested += (nested.empty() ? L"" : L"\\") + std::wstring(L"d");
    ASSERT_TRUE(SafeMakeFolders(File(nested)));
    EXPECT_EQ(Start().code, 0);
    ASSERT_TRUE(SafeMakeFolders(File(nested + L"\\d")));
    const ProductStartResult r = Start();
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.message,
              std::string("Not started: its folder is nested too deep to be checked.") + kRepairTail);
}

// The road a start takes under Wine: as administrator from the held program. The program and its
// library stay held against writers until the product's process ends; its data stays its own to
// write meanwhile.
TEST_F(CheckedStartTest, AsAdministratorTheCheckedFilesStayHeldUntilTheProductEnds) {
    Install(6000);
    const ProductStartResult r = Start();
    ASSERT_EQ(r.code, 0) << r.message;
    ASSERT_NE(r.processId, 0u);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, r.processId);
    ASSERT_NE(process, nullptr);
    for (const wchar_t* path : {L"bin\\app.exe", L"bin\\helper.dll"}) {
        EXPECT_FALSE(Writable(File(path))) << path;
        EXPECT_FALSE(Movable(File(path))) << path;
    }
    for (const wchar_t* path : {L"data\\settings.json", L"readme.txt"})
        EXPECT_TRUE(Writable(File(path))) << path;
    EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
    CloseHandle(process);
    for (const wchar_t* path : {L"bin\\app.exe", L"bin\\helper.dll"})
        EXPECT_TRUE(WaitUntil([&] { return Writable(File(path)) && Movable(File(path)); }, 5000)) << path;
}

// As administrator the product runs from a copy of its recorded files in a folder that only the
// administrators can change, made after the checks: a library put beside the program in the user's
// folder after the checks (under the name of a system library) is not in the folder Windows loads
// the program's libraries from first, nor in its working folder. (Wine itself prefers its own
// system libraries, so the planted one is looked for where Windows would take it from.) The copy
// goes when the product ends.
TEST_F(CheckedStartTest, ALibraryAddedAfterTheChecksIsNotBesideTheProductStartedAsAdministrator) {
    const std::wstring planted = TestToolsFolder() + L"\\nv-planted-library.dll";
    if (GetFileAttributesW(planted.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (test::RunningInCi())
            FAIL() << "nv-planted-library.dll is missing from the build tree";
        GTEST_SKIP() << "nv-planted-library.dll is missing";
    }
    Install(3000);
    std::wstring workingFolder = L"not asked";
    system_.startHeld = [&](HeldExe& held, const std::wstring& path, const std::wstring& arguments,
                            const StartOptions& options) {
        workingFolder = options.folder;
        EXPECT_TRUE(CopyFileW(planted.c_str(), File(L"bin\\version.dll").c_str(), FALSE));
        return StartHeldProgram(held, path, arguments, options);
    };
    const ProductStartResult r = Start();
    ASSERT_EQ(r.code, 0) << r.message;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, r.processId);
    ASSERT_NE(process, nullptr);
    wchar_t name[520];
    DWORD size = 520;
    ASSERT_TRUE(QueryFullProcessImageNameW(process, 0, name, &size));
    const std::wstring image(name, size);
    const std::wstring imageFolder = ParentOfPath(image).value_or(L"");
    EXPECT_EQ(workingFolder, L"");  // the program's own folder
    EXPECT_TRUE(IsInsideFolder(image, RecordFolderPath(locations_))) << WideToUtf8(image);
    EXPECT_TRUE(IsRegularFile(File(L"bin\\version.dll")));
    EXPECT_FALSE(IsRegularFile(imageFolder + L"\\version.dll")) << WideToUtf8(imageFolder);
    // The copy holds the recorded files: the program's own ending after a while among them.
    EXPECT_TRUE(IsRegularFile(imageFolder + L"\\app.exe.exit"));
    EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
    CloseHandle(process);
    const std::wstring copy = ParentOfPath(imageFolder).value_or(L"");
    EXPECT_TRUE(WaitUntil([&] { return !IsExistingFolder(copy); }, 5000)) << WideToUtf8(copy);
}

// A copy outlives its start when the installer ends before the product: the next start removes
// it, unless its program still runs.
TEST_F(CheckedStartTest, ACopyThatOutlivedItsStartGoesAtTheNextStartUnlessItStillRuns) {
    Install(4000);
    const std::wstring left = RecordFolderPath(locations_) + L"\\nv.desk.start-1-1";
    ASSERT_TRUE(SafeMakeFolders(left + L"\\bin"));
    ASSERT_TRUE(WriteFileAtomically(left + L"\\bin\\app.exe", "MZ ended long ago"));
    ASSERT_TRUE(WriteFileAtomically(left + L"\\readme.txt", "read me"));
    const std::wstring otherCode = RecordFolderPath(locations_) + L"\\nv.deskx.start-1-1";
    ASSERT_TRUE(SafeMakeFolders(otherCode));

    std::vector<HANDLE> processes;
    std::vector<std::wstring> copies;
    for (int start = 0; start < 2; ++start) {
        const ProductStartResult r = Start();
        ASSERT_EQ(r.code, 0) << r.message;
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, r.processId);
        ASSERT_NE(process, nullptr);
        processes.push_back(process);
        wchar_t name[520];
        DWORD size = 520;
        ASSERT_TRUE(QueryFullProcessImageNameW(process, 0, name, &size));
        copies.push_back(ParentOfPath(ParentOfPath(std::wstring(name, size)).value_or(L"")).value_or(L""));
    }
    EXPECT_FALSE(IsExistingFolder(left));
    EXPECT_TRUE(IsExistingFolder(otherCode));
    ASSERT_NE(copies[0], copies[1]);
    // The first start's product runs on, whole, beside the second's.
    EXPECT_TRUE(IsRegularFile(copies[0] + L"\\bin\\app.exe"));
    EXPECT_TRUE(IsRegularFile(copies[0] + L"\\bin\\app.exe.exit"));
    EXPECT_TRUE(IsRegularFile(copies[0] + L"\\readme.txt"));
    for (HANDLE process : processes) {
        EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
        CloseHandle(process);
    }
    for (const std::wstring& copy : copies)
        EXPECT_TRUE(WaitUntil([&] { return !IsExistingFolder(copy); }, 5000)) << WideToUtf8(copy);
}

// Elevated on the user's own desktop, the product starts as the user through the desktop shell, and
// the hold lasts until the process the shell started ends. Wine's shell takes the request through
// its automation objects like Windows' does; only whether the shell runs as the unelevated user is
// answered by the test (under Wine every process is elevated).
TEST_F(CheckedStartTest, ThroughTheUsersDesktopShellTheHoldLastsUntilTheProductEnds) {
    Install(6000);
    system_.userShellAvailable = [] { return true; };
    system_.startHeld = [](HeldExe&, const std::wstring&, const std::wstring&, const StartOptions&) {
        ADD_FAILURE() << "started as administrator";
        return StartResult{};
    };
    product_.folder = "C:\\elsewhere";  // the state file's folder is not where the check looks
    const ProductStartResult r = StartInstalledProduct(locations_, product_, L"--fast", system_);
    ASSERT_EQ(r.code, 0) << r.message;
    // Reported started only once the process is there: it runs when the start returns.
    HANDLE started = OpenProcessRunning(File(L"bin\\app.exe"));
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(r.processId, GetProcessId(started));
    EXPECT_FALSE(Movable(File(L"bin\\app.exe")));
    EXPECT_FALSE(Writable(File(L"bin\\helper.dll")));
    EXPECT_TRUE(Writable(File(L"data\\settings.json")));
    EXPECT_EQ(WaitForSingleObject(started, 30000), WAIT_OBJECT_0);
    CloseHandle(started);
    EXPECT_TRUE(WaitUntil([&] { return Writable(File(L"bin\\helper.dll")); }, 5000));
    EXPECT_TRUE(Movable(File(L"bin\\app.exe")));

    // A shell that does not take the request, or takes it and starts nothing, has not started the
    // product; nothing stays held.
    const struct {
        bool takes;
        const char* message;
    } shells[] = {
        {false, "It could not be started."},
        {true, "Windows was asked to start Norvale Desk, but it was not seen running."},
    };
    system_.shellStartSearchMs = 300;
    for (const auto& shell : shells) {
        std::vector<std::wstring> asked;
        system_.startThroughShell = [&](const std::wstring& program, const std::wstring& arguments,
                                        const std::wstring& folder) {
            asked = {program, arguments, folder};
            return shell.takes;
        };
        const ProductStartResult refused = StartInstalledProduct(locations_, product_, L"--fast", system_);
        EXPECT_EQ(refused.code, 3);
        EXPECT_EQ(refused.message, shell.message);
        EXPECT_FALSE(refused.repairOffered);
        EXPECT_EQ(refused.processId, 0u);
        ASSERT_EQ(asked.size(), 3u);
        EXPECT_TRUE(IsSameFileOrFolder(asked[0], File(L"bin\\app.exe")));
        EXPECT_EQ(asked[1], L"--fast");
        EXPECT_TRUE(IsSameFileOrFolder(asked[2], File(L"bin")));
        EXPECT_TRUE(WaitUntil([&] { return Writable(File(L"bin\\helper.dll")); }, 2000));
    }
}

TEST_F(CheckedStartTest, NotAsAdministratorTheShellOpensTheProgramOfTheStateFile) {
    system_.runningAsAdministrator = [] { return false; };
    std::vector<std::wstring> opened;
    bool opens = true;
    system_.openPlainly = [&](const std::wstring& program, const std::wstring& arguments,
                              const std::wstring& folder) {
        opened = {program, arguments, folder};
        return opens;
    };
    product_.folder = "C:\\Products\\nv.desk";
    EXPECT_EQ(StartInstalledProduct(locations_, product_, L"a b", system_).code, 0);
    EXPECT_EQ(opened, (std::vector<std::wstring>{L"C:\\Products\\nv.desk\\bin\\app.exe", L"a b",
                                                 L"C:\\Products\\nv.desk\\bin"}));
    opens = false;
    const ProductStartResult r = Start();
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.message, "It could not be started.");
}

// The whole road: an archive install run as administrator records what it unpacked, and the
// checked start verifies it and starts the product as administrator (Wine's road).
TEST(CheckedStartRoadTest, AStrictInstallIsRecordedAndItsCheckedStartRuns) {
    NV_REQUIRE_API_DOUBLE();
    TempFolder root;
    const Locations locations = LocationsUnderRoot(root.Path());
    for (const std::wstring* folder : {&locations.products, &locations.installer})
        ASSERT_TRUE(SafeMakeFolders(*folder));
    SetRecordFolderChainCheckForTests([](const std::wstring&) { return std::string(); });
    SetElevationOverrideForTests(true);
    const std::string prefix = test::ApiDouble::UniquePrefix();

    testzip::Zip package;
    package.entries = {{.name = "bin/"},
                       {.name = "bin/app.exe", .data = TestProgramBytes(), .method = 8},
                       {.name = "bin/app.exe.exit", .data = "0 1500"},
                       {.name = "readme.txt", .data = "read me"}};
    Product product;
    ASSERT_TRUE(test::ServePackage(prefix + "/nv.desk-2.1.zip", package.Build(), product));
    product.code = "nv.desk";
    product.name = "Norvale Desk";
    product.type = ProductType::Archive;
    product.version = "2.1";
    product.platform = "win-x64";
    product.exe = "bin/app.exe";
    product = SignedProduct(product);
    EngineOptions options;
    options.probe = [](const std::string&) { return ComponentStatus{}; };
    options.makeShortcuts = false;
    InstallerState state;
    const Result installed = InstallArchiveProduct(locations, product, state, {}, options);
    EXPECT_EQ(installed.message, "Norvale Desk 2.1 is installed.");

    const ProductStartResult started = StartInstalledProduct(locations, state.products.at(0), L"");
    EXPECT_EQ(started.code, 0) << started.message;
    if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, started.processId); process != nullptr) {
        EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
        CloseHandle(process);
    } else {
        ADD_FAILURE() << "no process " << started.processId;
    }
    SetElevationOverrideForTests(std::nullopt);
    SetRecordFolderChainCheckForTests({});
    test::ApiDouble::Reset(prefix);
}

}  // namespace
}  // namespace nv
