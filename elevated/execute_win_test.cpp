/*
 * Drives ExecuteJob with written-out jobs against a temporary folder tree and fakes for the
 * service manager, the firewall and the data folders, then compares the exact message, the
 * recorded service calls and what is left on disk. The fixture ExecuteJobTest builds that world
 * anew for each test, and its Run method is the way most jobs go in. Many tests also check that a
 * refused job made no service call beyond a query. The last test leaves the fixture aside and
 * works on the product locks with real Windows mutexes.
 */
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "elevated/execute.h"
#include "elevated/product_lock.h"
#include "corelink/current_user.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "testing/release_signer.h"
#include "testing/own_product_locks.h"
#include "testing/service_fakes.h"
#include "testing/temp_folder.h"
#include "testing/zip_builder.h"

namespace nv {
namespace {

// The core has its program in a subfolder and no arguments, the tool has its program at the top
// and one argument, so both shapes of a command line are at hand. Names that the tests use beyond
// these two, such as NorvaleLegacy, stand for services the build does not know.
const ServiceProductEntry kTable[] = {
    {"brenvik.core", "NorvaleCore", "Norvale Core", "bin/brenvik-core.exe", ""},
    {"norvale.tool", "NorvaleTool", "Norvale Tool", "tool.exe", "--quiet"},
};

// Holds the world of one test. The functions stored in system_ capture this fixture, and its
// pointers lead to members here, so a job must finish before the test does.
class ExecuteJobTest : public ::testing::Test {
protected:
    // Fills the members of system_ whose empty value would mean the real thing. A job that reached
    // the computer's own firewall, data folders or service list would change or depend on the
    // machine that runs the tests.
    void SetUp() override {
        locations_.programFiles = root_.Join(L"pf");
        locations_.installer = root_.Join(L"installer");
        locations_.programData = root_.Join(L"data");
        system_.firewall = &firewall_;
        system_.dataAccess = &data_;
        system_.serviceProducts = kTable;
        system_.locks = &test::OwnProductLocks();
        // Answers from coreServices_ and listError_ instead of the services in control_, so a test
        // that needs an installed core sets both. The name to leave out is compared without regard
        // to letter case, and a set listError_ makes the listing fail.
        system_.findCoreServices = [this](ServiceControl&, const Locations&, std::vector<std::wstring>& names,
                                          std::string& error, const std::wstring& leaveOut) {
            names.clear();
            error = listError_;
            for (const std::wstring& name : coreServices_) {
                if (_wcsicmp(name.c_str(), leaveOut.c_str()) != 0)
                    names.push_back(name);
            }
            return listError_.empty();
        };
        system_.deleteCoreData = [this](const Locations&) {
            // Counts the attempt before the outcome is chosen, so a deletion that fails still
            // counts as one.
            ++dataDeletions_;
            if (!dataDeletionFailure_.empty())
                return Result::Failure(dataDeletionFailure_);
            Result r;
            r.ok = true;
            r.message = "The core's data was deleted.";
            return r;
        };
        // No test here may reach the real folder trust walk.
        system_.apply.checkFolderChain = [](const std::wstring&) { return std::string(); };
    }

    // Text that does not parse is reported as a test failure and then run as an empty job, so the
    // test goes on without reading an empty optional. No function for the older-version question
    // is given.
    Result Run(const std::string& json) {
        std::optional<Json> job = Json::Parse(json);
        EXPECT_TRUE(job) << json;
        return ExecuteJob(job ? *job : Json(), control_, locations_, OlderFunction(), system_);
    }
    // Joins without any check, so that tests can also build folders for codes that must be
    // refused, such as "norvale.tool." with its trailing dot.
    std::string Folder(const std::string& code) { return WideToUtf8(locations_.programFiles) + "\\" + code; }
    // The result brings its own quotation marks, which is why the job texts below leave them out
    // around a path.
    std::string Escaped(const std::string& text) {
        std::string out;
        AppendJsonString(out, text);
        return out;
    }
    // A remove job of the product in its own folder.
    std::string RemoveJob(const std::string& name, const std::string& code, const std::string& extra = "") {
        // The extra text lands before the closing brace and so must begin with a comma, as in
        // ,"removeAll":true. Name and code go in as they are and must hold no quote or backslash.
        return R"({"op":"remove","name":")" + name + R"(","code":")" + code + R"(","folder":)" +
               Escaped(Folder(code)) + extra + "}";
    }
    // The release in this job has no signature and a hash of "00", so it cannot install anything.
    // It serves for refusals that come before the apply engine or at its first checks; the test
    // that installs builds its own signed job.
    std::string ApplyJob(const std::string& name, const std::string& code, const std::string& exe,
                         const std::string& aside, const std::string& account,
                         const std::string& arguments = "") {
        return R"({"op":"apply","name":")" + name + R"(","code":")" + code + R"(","folder":)" +
               Escaped(Folder(code)) + R"(,"zip":"C:\\elsewhere\\x.zip","release":{"code":")" + code +
               R"(","version":"1.0.0","platform":"win-x64","sha256":"00","signature":""},"aside":)" +
               Escaped(aside) + R"(,"exe":)" + Escaped(exe) + R"(,"arguments":)" + Escaped(arguments) +
               R"(,"account":)" + Escaped(account) + "}";
    }

    TempFolder root_;
    Locations locations_;
    test::FakeServiceControl control_;
    test::FakeFirewall firewall_;
    test::FakeDataAccess data_;
    JobSystem system_;
    std::vector<std::wstring> coreServices_;
    std::string listError_;
    int dataDeletions_ = 0;
    std::string dataDeletionFailure_;
};

TEST_F(ExecuteJobTest, NameIsCheckedBeforeEveryOpAndUnknownOpsAreRefused) {
    // The first row has both a bad name and an unknown op, and the name wins. The second has a
    // good name and no op at all, and the folder is refused first. The long name has 7 + 74 = 81
    // characters, and the last one is a number instead of a text.
    struct {
        std::string job;
        std::string expected;
    } cases[] = {
        {R"({"op":"frobnicate","name":"Bad Name"})", "Refused: the service name is not one of Norvale."},
        {R"({"name":"NorvaleCore"})",
         "Refused: the folder is not the product's own folder in Program Files\\Norvale."},
        {R"({"op":"start","name":"BrenvikCore"})", "Refused: the service name is not one of Norvale."},
        {R"({"op":"start","name":")" + std::string("norvale") + std::string(74, 'x') + "\"}",
         "Refused: the service name is not one of Norvale."},
        {R"({"op":"start","name":7})", "Refused: the service name is not one of Norvale."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run(c.job).message, c.expected) << c.job;
    // With name, code and folder all in order, the op itself is at last what the job fails on.
    EXPECT_EQ(Run(R"({"op":"other","name":"NorvaleTool","code":"norvale.tool","folder":)" +
                  Escaped(Folder("norvale.tool")) + "}")
                  .message,
              "Refused: unknown operation.");
    // Not even a query was made: none of these jobs got as far as the service manager.
    EXPECT_TRUE(control_.calls.empty());
}

TEST_F(ExecuteJobTest, StartAndStopTellWhatTheServiceManagerSaid) {
    control_.Add(L"NorvaleCore", kServiceStopped, L"core.exe");
    // The code "x" and the foreign folder do no harm: NorvaleCore is in the table, and a start
    // reads neither of them then.
    Result started = Run(R"({"op":"start","name":"NorvaleCore","code":"x","folder":"D:\\anywhere"})");
    EXPECT_TRUE(started.ok);
    EXPECT_EQ(started.message, "Started.");
    EXPECT_EQ(Run(R"({"op":"stop","name":"NorvaleCore"})").message, "Stopped.");
    // The numbers are kJobStartWaitMs and kJobStopWaitMs. The whole list is compared, so a query
    // would show as well: a name of the table is accepted without one.
    EXPECT_EQ(control_.calls,
              (std::vector<std::string>{"start NorvaleCore 120000", "stop NorvaleCore 60000"}));

    // From here on the fake returns these texts, which must come back behind the job's own opening
    // words.
    control_.failStart = "The service would not start.";
    control_.failStop = "The service did not stop in time.";
    EXPECT_EQ(Run(R"({"op":"start","name":"NorvaleCore"})").message,
              "It could not be started: The service would not start.");
    EXPECT_EQ(Run(R"({"op":"stop","name":"NorvaleCore"})").message,
              "It could not be stopped: The service did not stop in time.");
}

TEST_F(ExecuteJobTest, CoreOnlyOpsNeedTheCoreRunning) {
    // No service is added yet, so a job that passes its other checks ends at "not running". The
    // rows show the order: first the code, then the nonce, then the service's state.
    // "Brenvik.Core" is refused because the code is compared with its letter case. The nonces
    // refused are one with a blank and one of 257 characters.
    struct {
        std::string job;
        std::string expected;
    } cases[] = {
        {R"({"op":"choose-activation","name":"NorvaleCore","code":"norvale.tool"})",
         "Refused: only the core has an activation password."},
        {R"({"op":"choose-activation","name":"NorvaleCore","code":"brenvik.core"})",
         "The core is not running: start it, then choose its activation password."},
        {R"({"op":"move-keys-to-chip","name":"NorvaleCore","code":"Brenvik.Core"})",
         "Refused: only the core has keys to move."},
        {R"({"op":"move-keys-to-chip","name":"NorvaleCore","code":"brenvik.core"})",
         "The core is not running: start it, then move its keys to the chip."},
        {R"({"op":"core-statement","name":"NorvaleCore","code":"other","nonce":"n"})",
         "Refused: only the core signs a registration statement."},
        {R"({"op":"core-statement","name":"NorvaleCore","code":"brenvik.core","nonce":"two words"})",
         "Refused: the registration code is not one the core signs."},
        {R"({"op":"core-statement","name":"NorvaleCore","code":"brenvik.core","nonce":")" +
             std::string(257, 'n') + "\"}",
         "Refused: the registration code is not one the core signs."},
        {R"({"op":"core-statement","name":"NorvaleCore","code":"brenvik.core","nonce":"n-1"})",
         "The core is not running: start it, then register it."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run(c.job).message, c.expected) << c.job;

    control_.Add(L"NorvaleCore", kServiceRunning, L"core.exe");
    for (const char* job :
         {R"({"op":"choose-activation","name":"NorvaleCore","code":"brenvik.core"})",
          R"({"op":"move-keys-to-chip","name":"NorvaleCore","code":"brenvik.core"})",
          R"({"op":"core-statement","name":"NorvaleCore","code":"brenvik.core","nonce":"n-1"})"}) {
        // An empty message is part of the contract: these jobs only confirm that the core can be
        // asked, and what follows brings its own text.
        Result r = Run(job);
        EXPECT_TRUE(r.ok) << job;
        EXPECT_EQ(r.message, "") << job;
    }
}

TEST_F(ExecuteJobTest, FolderMustBeTheProductsOwnAndNeverAnotherFolderOfProgramFiles) {
    const std::string pf = WideToUtf8(locations_.programFiles);
    // In the first two rows the folder does not fit the code. In the others it fits exactly, and
    // the code itself is the reason: capital letters, the name fingerprints, or an ending such as
    // .old, .download or .new that would name a folder beside a product's own.
    struct {
        std::string code;
        std::string folder;
    } refused[] = {
        {"norvale.tool", pf + "\\other"},
        {"norvale.tool", pf},
        {"Norvale.Tool", pf + "\\Norvale.Tool"},
        {"fingerprints", pf + "\\fingerprints"},
        {"brenvik.core.old", pf + "\\brenvik.core.old"},
        {"brenvik.core.download", pf + "\\brenvik.core.download"},
        {"x.new", pf + "\\x.new"},
    };
    for (const auto& c : refused) {
        // NorvaleX is a well-formed name that the table does not know, so the folder check is the
        // one that has to answer.
        std::string job = R"({"op":"remove","name":"NorvaleX","code":")" + c.code + R"(","folder":)" +
                          Escaped(c.folder) + "}";
        EXPECT_EQ(Run(job).message,
                  "Refused: the folder is not the product's own folder in Program Files\\Norvale.")
            << job;
    }
    // The folder is refused before anyone asks whether the service belongs to the code.
    EXPECT_TRUE(control_.calls.empty());
    // The folder written in another letter case is the same folder.
    Result r = Run(R"({"op":"remove","name":"NorvaleTool","code":"norvale.tool","folder":)" +
                   Escaped(pf + "\\NORVALE.TOOL") + "}");
    // Neither the service nor the folder exists here, and the removal still succeeds: with nothing
    // left to remove, it counts as done.
    EXPECT_TRUE(r.ok) << r.message;
}

// A job's folder is only compared, as the program spells it (letter case aside): every other
// spelling resolves to the same folder here but may not for whoever reads what is built from it,
// above all the service manager, which looks a relative program up along its own search path.
// What is installed, and the service's command line, come from the folder computed from the code.
TEST_F(ExecuteJobTest, AFolderSpeltOtherwiseIsRefusedAndTheServiceRunsFromTheComputedFolder) {
    system_.apply.machineFloor = FloorPlace{false, L""};
    const std::string pf = WideToUtf8(locations_.programFiles);
    const std::string canonical = Folder("norvale.tool");
    // The "no drive" case cuts the first two characters off; this makes sure that they are the
    // drive and that a backslash follows, so the rest is a path from the drive's root.
    ASSERT_EQ(canonical.substr(1, 2), ":\\");
    std::string slashes = canonical;
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    std::string upper = canonical;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Every spelling but the last must be refused. The last differs in letter case alone and has
    // to install, which also proves that the package and the rest of the job are in order.
    const struct {
        const char* what;
        std::string folder;
        bool installs;
    } cases[] = {
        {"relative", "pf\\norvale.tool", false},
        {"forward slashes", slashes, false},
        {"a .. part", pf + "\\..\\pf\\norvale.tool", false},
        {"a . part", pf + "\\.\\norvale.tool", false},
        {"a trailing dot", canonical + ".", false},
        {"a trailing space", canonical + " ", false},
        {"a trailing backslash", canonical + "\\", false},
        {"no drive", canonical.substr(2), false},
        {"another letter case", upper, true},
    };
    // The relative spelling names the product's folder from the current folder.
    wchar_t before[MAX_PATH] = {};
    // The current folder belongs to the whole process, so it is kept here and put back after the
    // loop. With root_ as the current folder, "pf\norvale.tool" really leads to the product's
    // folder, and the refusal cannot come from a path that leads nowhere.
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, before), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(root_.Path().c_str()));
    for (const auto& c : cases) {
        // Each spelling starts without services and with an empty call list, so the checks below
        // see that round alone.
        control_.services.clear();
        control_.calls.clear();
        const std::string package = "package of " + std::string(c.what);
        // A real, signed package is built for the refused spellings too. Everything but the
        // folder's spelling is then valid, so a refusal can have no other cause.
        testzip::Zip zip;
        zip.entries.push_back({.name = "tool.exe", .data = package});
        const std::string bytes = zip.Build();
        const std::wstring download = locations_.installer + L"\\downloads\\norvale.tool-1.0.0.zip";
        ASSERT_TRUE(SafeMakeFolders(locations_.installer + L"\\downloads"));
        ASSERT_TRUE(WriteFileAtomically(download, bytes));
        Product release;
        release.code = "norvale.tool";
        release.version = "1.0.0";
        release.platform = "win-x64";
        release.sha256 = Sha256Hex(bytes).value();
        // Signs the release as filled in above; a field changed after this would no longer match
        // the signature.
        release = SignedProduct(release);
        Json job = Json::MakeObject();
        job.Set("op", Json::FromText("apply"));
        job.Set("name", Json::FromText("NorvaleTool"));
        job.Set("code", Json::FromText("norvale.tool"));
        job.Set("folder", Json::FromText(c.folder));
        job.Set("zip", Json::FromText(WideToUtf8(download)));
        Json signedRelease = Json::MakeObject();
        signedRelease.Set("code", Json::FromText(release.code));
        signedRelease.Set("version", Json::FromText(release.version));
        signedRelease.Set("platform", Json::FromText(release.platform));
        signedRelease.Set("sha256", Json::FromText(release.sha256));
        signedRelease.Set("signature", Json::FromText(release.signature));
        job.Set("release", std::move(signedRelease));
        // Built from the same spelling, so that folder and old folder agree with each other in
        // every case.
        job.Set("aside", Json::FromText(c.folder + ".old"));
        job.Set("exe", Json::FromText("tool.exe"));
        job.Set("arguments", Json::FromText("--quiet"));
        job.Set("account", Json::FromText("NT SERVICE\\NorvaleTool"));
        const Result applied = ExecuteJob(job, control_, locations_, OlderFunction(), system_);
        // Must be read before the removal below, which takes the folder away again.
        const bool installed = IsRegularFile(Utf8ToWide(canonical + "\\tool.exe"));
        const Result removed = Run(R"({"op":"remove","name":"NorvaleTool","code":"norvale.tool","folder":)" +
                                   Escaped(c.folder) + "}");
        if (!c.installs) {
            EXPECT_EQ(applied.message,
                      "Refused: the folder is not the product's own folder in Program Files\\Norvale.")
                << c.what;
            EXPECT_EQ(removed.message,
                      "Refused: the folder is not the product's own folder in Program Files\\Norvale.")
                << c.what;
            // Neither the apply nor the removal got as far as a query.
            EXPECT_TRUE(control_.calls.empty()) << c.what;
            EXPECT_FALSE(IsExistingFolder(Utf8ToWide(canonical))) << c.what;
            continue;
        }
        EXPECT_TRUE(applied.ok) << c.what << ": " << applied.message;
        EXPECT_TRUE(installed) << c.what;
        EXPECT_TRUE(removed.ok) << c.what << ": " << removed.message;
        // The job gave the folder in capital letters, yet the registered command line has the
        // computed spelling, in quotes and with the table's argument. One match means that the
        // service was registered with it once.
        EXPECT_EQ(std::count(control_.calls.begin(), control_.calls.end(),
                             "register NorvaleTool \"" + canonical + "\\tool.exe\" --quiet"),
                  1)
            << c.what;
        // Shows that the removal acted on the computed folder, although its job was spelt in
        // capitals too.
        EXPECT_FALSE(IsExistingFolder(Utf8ToWide(canonical))) << c.what;
    }
    SetCurrentDirectoryW(before);
}

// Windows drops a name's trailing dots, so each of these codes would open the folder of another
// (a product's, the records folder, the old folder of an install) under a spelling that no check and
// no lock of that folder knows. Such a code is refused as any bad code is, before any service or
// folder call, even while a service runs from the folder it would open.
TEST_F(ExecuteJobTest, ACodeThatWindowsReadsAsAnotherIsRefusedBeforeAnyServiceOrFolderCall) {
    // "norvale..tool" has its dots in the middle, where Windows keeps them, so it opens a folder
    // of its own; it is refused as a bad code all the same.
    const struct {
        std::string code;
        std::string opened;  // the folder Windows would open for it
    } codes[] = {
        {"norvale.tool.", "norvale.tool"},
        {"norvale.tool..", "norvale.tool"},
        {"norvale..tool", "norvale..tool"},
        {"fingerprints.", "fingerprints"},
        {"x.old.", "x.old"},
        {"brenvik.core.", "brenvik.core"},
    };
    const std::string notOwnFolder =
        "Refused: the folder is not the product's own folder in Program Files\\Norvale.";
    for (const auto& c : codes) {
        // Made under the name that Windows would open, with a program inside, so that a job let
        // through by mistake would have something to run or delete.
        const std::wstring opened = Utf8ToWide(Folder(c.opened));
        ASSERT_TRUE(SafeMakeFolders(opened));
        ASSERT_TRUE(WriteFileAtomically(opened + L"\\old.exe", "program")) << c.code;
        control_.services.clear();
        // The service runs from exactly that folder. A comparison of paths alone could therefore
        // find that it belongs to the code, and the form of the code has to stop the job earlier.
        control_.Add(L"NorvaleLegacy", kServiceRunning, L"\"" + opened + L"\\old.exe\"");
        control_.calls.clear();
        const std::string named =
            R"("name":"NorvaleLegacy","code":")" + c.code + R"(","folder":)" + Escaped(Folder(c.code));
        const std::string notPaired =
            "Refused: the service name is not the one of " + c.code + ". Nothing was changed.";
        // Which refusal comes depends on how far each op gets: apply and remove end at the folder
        // check, start and stop at the pairing of name and code, and the core's own ops at the
        // comparison with the core's code.
        const struct {
            std::string job;
            std::string expected;
        } jobs[] = {
            {ApplyJob("NorvaleLegacy", c.code, "old.exe", Folder(c.code) + ".old",
                      "NT SERVICE\\NorvaleLegacy"),
             notOwnFolder},
            {RemoveJob("NorvaleLegacy", c.code, R"(,"removeAll":true)"), notOwnFolder},
            {R"({"op":"start",)" + named + "}", notPaired},
            {R"({"op":"stop",)" + named + "}", notPaired},
            {R"({"op":"choose-activation",)" + named + "}",
             "Refused: only the core has an activation password."},
            {R"({"op":"move-keys-to-chip",)" + named + "}", "Refused: only the core has keys to move."},
            {R"({"op":"core-statement",)" + named + R"(,"nonce":"n-1"})",
             "Refused: only the core signs a registration statement."},
        };
        for (const auto& j : jobs) {
            const Result r = Run(j.job);
            EXPECT_FALSE(r.ok) << j.job;
            EXPECT_EQ(r.message, j.expected) << j.job;
        }
        // The text behind the check is built only when the check fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(control_.calls.empty()) << c.code << ": " << control_.calls.front();
        // The service still runs and its program is still on disk after all seven jobs.
        EXPECT_EQ(control_.services.at(L"NorvaleLegacy").state, kServiceRunning) << c.code;
        EXPECT_TRUE(IsRegularFile(opened + L"\\old.exe")) << c.code;
    }
    EXPECT_TRUE(firewall_.rules.empty());
    EXPECT_EQ(dataDeletions_, 0);
}

// A service this build's table does not know (an older build's product) is acted on for a code only
// while the service manager runs its program from that code's own folder; a name that begins with
// the brand word proves nothing. Where Program Files holds a blank, the service manager reads an
// unquoted command line up to its first blank ("C:\\Program" first): not a program of the folder.
TEST_F(ExecuteJobTest, AServiceTheTableDoesNotKnowIsActedOnOnlyWhenItRunsFromTheCodesFolder) {
    // The second folder has a blank in its path, which changes how an unquoted command line is
    // read.
    const std::wstring programFolders[] = {locations_.programFiles, root_.Join(L"Program Files\\Norvale")};
    for (const std::wstring& programFiles : programFolders) {
        locations_.programFiles = programFiles;
        const bool blank = programFiles.find(L' ') != std::wstring::npos;
        const std::wstring own = locations_.programFiles + L"\\norvale.legacy";
        // Under "Program Files" an unquoted path is cut at its first blank, so the two unquoted
        // rows count only where the path has none. The ".." row begins in the code's folder but
        // leads out of it. In the next-to-last quoted forms the code's folder appears as a mere
        // argument, or is the whole program path, and neither names a program inside it.
        const struct {
            std::wstring commandLine;
            bool acted;
        } cases[] = {
            {L"\"" + own + L"\\bin\\old.exe\" --run", true},
            {own + L"\\old.exe", !blank},
            {own + L"\\old.exe --run", !blank},
            {L"\"" + own + L"\\..\\norvale.other\\old.exe\"", false},
            {L"\"" + locations_.programFiles + L"\\norvale.other\\old.exe\"", false},
            {L"\"C:\\elsewhere\\old.exe\" \"" + own + L"\\old.exe\"", false},
            {L"\"" + own + L"\"", false},
            {L"", false},
        };
        const std::string refusal =
            "Refused: the service name is not the one of norvale.legacy. Nothing was changed.";
        for (const auto& c : cases) {
            const std::string what = WideToUtf8(c.commandLine);
            for (const char* op : {"start", "stop", "remove"}) {
                // The service is added anew for each op, because a removal that goes through takes
                // it away.
                control_.services.clear();
                control_.Add(L"NorvaleLegacy", kServiceStopped, c.commandLine);
                control_.calls.clear();
                const std::string job = std::string(op) == "remove"
                                            ? RemoveJob("NorvaleLegacy", "norvale.legacy")
                                            : R"({"op":")" + std::string(op) +
                                                  R"(","name":"NorvaleLegacy","code":"norvale.legacy"})";
                const Result r = Run(job);
                EXPECT_EQ(r.ok, c.acted) << op << " " << what << ": " << r.message;
                if (!c.acted) {
                    EXPECT_EQ(r.message, refusal) << op << " " << what;
                    // Here the service manager has to be asked, since its command line decides;
                    // the loop then makes sure that asking was all that happened.
                    ASSERT_FALSE(control_.calls.empty());
                    for (const std::string& call : control_.calls)
                        EXPECT_EQ(call, "query NorvaleLegacy") << op << " " << what;
                }
            }
        }
    }
    // Without a code it belongs to none; with another code it belongs to that code only when it runs
    // from that code's folder, a code of the table included.
    const std::wstring own = locations_.programFiles + L"\\norvale.legacy";
    // The call list is emptied after the service is added, so that the two refusals below can be
    // counted by their queries.
    control_.Add(L"NorvaleLegacy", kServiceStopped, L"\"" + own + L"\\old.exe\"");
    control_.calls.clear();
    EXPECT_EQ(Run(R"({"op":"stop","name":"NorvaleLegacy"})").message,
              "Refused: the service name is not one of Norvale.");
    EXPECT_EQ(Run(R"({"op":"start","name":"NorvaleLegacy","code":"norvale.tool"})").message,
              "Refused: the service name is not the one of norvale.tool. Nothing was changed.");
    // Two jobs, one query: without a code there is no folder to compare, so the first job was
    // refused without asking, and only the second looked at the command line.
    EXPECT_EQ(control_.calls, (std::vector<std::string>{"query NorvaleLegacy"}));
    control_.Add(L"NorvaleLegacy", kServiceStopped,
                 L"\"" + locations_.programFiles + L"\\brenvik.core\\core.exe\"");
    // A name that the table does not know may act for a code that it does know, as long as the
    // program lies in that code's folder. For a start that is enough; an apply or a removal would
    // treat this pair differently.
    EXPECT_TRUE(Run(R"({"op":"start","name":"NorvaleLegacy","code":"brenvik.core"})").ok);
}

// Such a service belongs to its code only while it runs from the code's folder; a removal whose first
// try removed the service and then stopped (a file of the folder in use) finds no service to compare
// on its retry, and goes on with the code's own folder. An existing service that does not belong
// is refused all the same.
TEST_F(ExecuteJobTest, ARemovalRetriedAfterItsServiceWentFinishesWithTheCodesFolder) {
    const std::wstring own = locations_.programFiles + L"\\norvale.legacy";
    ASSERT_TRUE(SafeMakeFolders(own));
    ASSERT_TRUE(root_.WriteFile(L"pf\\norvale.legacy\\old.exe", "program"));
    control_.Add(L"NorvaleLegacy", kServiceRunning, L"\"" + own + L"\\old.exe\"");
    // A share mode of 0 keeps everyone else from opening or deleting the file while the handle is
    // open. The removal thus gets past the service and fails at the folder, which is the half-done
    // state this test needs.
    HANDLE held =
        CreateFileW((own + L"\\old.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const Result first = Run(RemoveJob("NorvaleLegacy", "norvale.legacy"));
    // Closed before the checks, so that the retry finds the file free.
    CloseHandle(held);
    EXPECT_FALSE(first.ok);
    EXPECT_TRUE(control_.services.empty()) << "the first try removed the service";
    // Without a file left over, the retry would have nothing to prove.
    ASSERT_TRUE(root_.Exists(L"pf\\norvale.legacy\\old.exe"));

    // The service is gone, so there is no command line to compare. MayRemoveUnder lets the job
    // pass because the table knows neither this name nor this code and the service manager reports
    // the service as not installed.
    const Result retry = Run(RemoveJob("NorvaleLegacy", "norvale.legacy"));
    EXPECT_TRUE(retry.ok) << retry.message;
    EXPECT_EQ(retry.message, "Removed.");
    EXPECT_FALSE(root_.Exists(L"pf\\norvale.legacy"));

    // Another service under that name, running from elsewhere, is refused again.
    ASSERT_TRUE(SafeMakeFolders(own));
    // Now the name is taken again, so the service's state no longer excuses the missing link to
    // the code's folder.
    control_.Add(L"NorvaleLegacy", kServiceRunning, L"\"C:\\elsewhere\\old.exe\"");
    EXPECT_EQ(Run(RemoveJob("NorvaleLegacy", "norvale.legacy")).message,
              "Refused: the service name is not the one of norvale.legacy. Nothing was changed.");
    EXPECT_TRUE(root_.Exists(L"pf\\norvale.legacy"));
    // The refused removal left both the folder and the foreign service in place.
    EXPECT_EQ(control_.services.size(), 1u);
}

TEST_F(ExecuteJobTest, RemoveRefusesDataOfOtherProductsAndServicesOfOtherCodesBeforeTouchingAnything) {
    // The job asks for removeAll as well, so the refusal is about the product and not about a
    // missing removeAll. It comes before the service is touched.
    EXPECT_EQ(Run(RemoveJob("NorvaleTool", "norvale.tool", R"(,"removeAll":true,"deleteData":true)")).message,
              "Refused: only the core's data is deleted with its service.");
    EXPECT_EQ(Run(RemoveJob("NorvaleCore", "brenvik.core", R"(,"moveData":"D:\\x")")).message,
              "Refused: the core's data is not moved any more; it is deleted, when asked.");
    // Another product's code cannot carry the core's service name, nor the core's code another name.
    EXPECT_EQ(Run(RemoveJob("NorvaleCore", "norvale.tool")).message,
              "Refused: the service name is not the one of norvale.tool. Nothing was changed.");
    // The code is unknown but the name is the core's. One half matching is enough for a refusal,
    // so an invented code cannot be used to remove a known service.
    EXPECT_EQ(Run(RemoveJob("NorvaleCore", "norvale.other")).message,
              "Refused: the service name is not the one of norvale.other. Nothing was changed.");
    EXPECT_EQ(Run(RemoveJob("NorvaleTool", "brenvik.core")).message,
              "Refused: the service name is not the one of brenvik.core. Nothing was changed.");
    // Queries are allowed, because finding out whom a service belongs to may need one; anything
    // else would be a change.
    for (const std::string& call : control_.calls)
        EXPECT_TRUE(call.starts_with("query ")) << call;
    EXPECT_EQ(dataDeletions_, 0);
}

TEST_F(ExecuteJobTest, RemoveOfTheCoreWithEverythingTakesItsRulesAndData) {
    control_.Add(L"NorvaleCore", kServiceRunning, L"core.exe");
    // The core being removed is in the list itself. It is left out by name during the search, so
    // the data may go.
    coreServices_ = {L"NorvaleCore"};
    Result r = Run(RemoveJob("NorvaleCore", "brenvik.core", R"(,"removeAll":true,"deleteData":true)"));
    EXPECT_TRUE(r.ok);
    // The text of the deletion stands alone, without "Removed." before it.
    EXPECT_EQ(r.message, "The core's data was deleted.");
    // Both rules, the core's and that of its data connection, in the order in which they are
    // removed.
    EXPECT_EQ(firewall_.rules, (std::vector<std::string>{"Norvale Core (TCP)", "Norvale Core (data)"}));
    EXPECT_EQ(dataDeletions_, 1);

    // Without removeAll the data stays; with another core service installed it stays too.
    firewall_.rules.clear();
    // The service went with the first removal, and removing it again still answers "Removed." The
    // call for deleteData has no effect without removeAll.
    EXPECT_EQ(Run(RemoveJob("NorvaleCore", "brenvik.core", R"(,"deleteData":true)")).message, "Removed.");
    EXPECT_EQ(dataDeletions_, 1);
    EXPECT_TRUE(firewall_.rules.empty());
    // With NorvaleCore left out, NorvaleCore2 remains and blocks the deletion.
    coreServices_ = {L"NorvaleCore", L"NorvaleCore2"};
    firewall_.failure = "netsh failed";
    r = Run(RemoveJob("NorvaleCore", "brenvik.core", R"(,"removeAll":true,"deleteData":true)"));
    // The result stays ok although both rules and the data are still there: the service was
    // removed, and the message lists what was not, in the order of the steps.
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(
        r.message,
        "Removed. Its firewall rule could not be removed: netsh failed Its data connection's firewall rule "
        "could not be removed: netsh failed Refused: the core's data was not deleted - a Norvale core "
        "service is installed on this computer (NorvaleCore2), maybe another Windows user's, and it uses "
        "that data. Remove that core first.");
    // Still the one deletion from the first job; a refused one never reaches the function that
    // deletes.
    EXPECT_EQ(dataDeletions_, 1);
}

// A deletion that is refused beforehand leaves a removal ok, but one that was tried and failed
// does not, because part of the data may be gone and part still there.
TEST_F(ExecuteJobTest, ARemovalWhoseDataCannotBeDeletedIsNotReportedAsDone) {
    control_.Add(L"NorvaleCore", kServiceRunning, L"core.exe");
    coreServices_ = {L"NorvaleCore"};
    dataDeletionFailure_ = "The core's data could not be deleted completely (a file is in use).";
    const Result r = Run(RemoveJob("NorvaleCore", "brenvik.core", R"(,"removeAll":true,"deleteData":true)"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "The core's data could not be deleted completely (a file is in use).");
    // One attempt was made, which sets this case apart from a refusal.
    EXPECT_EQ(dataDeletions_, 1);
}

TEST_F(ExecuteJobTest, DeletingTheCoreDataIsRefusedWhileACoreServiceIsInstalled) {
    coreServices_ = {L"NorvaleCore"};
    // "not checked" has a blank and would fail as a service name; the answer about the installed
    // core shows that this op does not read it.
    EXPECT_EQ(
        Run(R"({"op":"delete-core-data","name":"not checked"})").message,
        "Refused: the core's data was not deleted - a Norvale core service is installed on this computer "
        "(NorvaleCore), maybe another Windows user's, and it uses that data. Remove that core first.");
    // coreServices_ still holds a core here, but the failed listing is reported instead, since a
    // list that could not be read says nothing.
    listError_ = "The services cannot be listed.";
    EXPECT_EQ(Run(R"({"op":"delete-core-data"})").message,
              "Refused: the core's data was not deleted - this computer's services could not be read (The "
              "services cannot be listed.).");
    EXPECT_EQ(dataDeletions_, 0);
    listError_.clear();
    coreServices_.clear();
    // With no core installed and a readable list, the same job goes through.
    Result r = Run(R"({"op":"delete-core-data"})");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(dataDeletions_, 1);
}

TEST_F(ExecuteJobTest, ApplyTakesNameProgramAndArgumentsOnlyFromTheTable) {
    const std::string folder = Folder("norvale.tool");
    const std::string account = "NT SERVICE\\NorvaleTool";
    // Each row breaks one thing and names the check that catches it. NorvaleOther passes the
    // pairing because the table knows neither half, and is then refused as no product of this
    // installer. NorvaleTool2 claims a known code under another name and ends at the pairing. The
    // remaining rows have the right name and code and differ in program, arguments, old folder or
    // account.
    struct {
        std::string job;
        std::string expected;
    } cases[] = {
        {ApplyJob("NorvaleOther", "norvale.other", "tool.exe", Folder("norvale.other") + ".old",
                  "NT SERVICE\\NorvaleOther"),
         "Refused: norvale.other is not a service product of this installer. Nothing was changed."},
        {ApplyJob("NorvaleTool2", "norvale.tool", "tool.exe", folder + ".old", account, "--quiet"),
         "Refused: the service name is not the one of norvale.tool. Nothing was changed."},
        {ApplyJob("NorvaleTool", "norvale.tool", "other.exe", folder + ".old", account, "--quiet"),
         "Refused: the program or its arguments are not the ones of norvale.tool. Nothing was changed."},
        {ApplyJob("NorvaleTool", "norvale.tool", "tool.exe", folder + ".old", account, "--debug & calc"),
         "Refused: the program or its arguments are not the ones of norvale.tool. Nothing was changed."},
        {ApplyJob("NorvaleTool", "norvale.tool", "tool.exe", folder + ".older", account, "--quiet"),
         "Refused: the folder for the old version is not the product folder's own."},
        {ApplyJob("NorvaleTool", "norvale.tool", "tool.exe", folder + ".old", "LocalSystem", "--quiet"),
         "Refused: a service runs only as its own account, NT SERVICE\\NorvaleTool."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run(c.job).message, c.expected) << c.job;

    // The install's mark id goes beside the version as it is: only the form the installer makes.
    const std::string good =
        ApplyJob("NorvaleTool", "norvale.tool", "tool.exe", folder + ".old", account, "--quiet");
    // A word, 32 characters with capital letters, and 33 characters in lower case: each departs
    // from the expected form in its own way.
    for (const char* id :
         {"not-an-id", "0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef0123456789abcdef0"}) {
        // Cuts the closing brace off the valid job and puts the member in its place, so the mark
        // is the one difference.
        const std::string job = good.substr(0, good.size() - 1) + R"(,"pending":")" + id + R"("})";
        EXPECT_EQ(Run(job).message,
                  "Refused: the install's mark is not one the installer makes. Nothing was changed.")
            << job;
    }

    // A table program that climbs out of the folder is still refused.
    const ServiceProductEntry climbing[] = {
        {"norvale.tool", "NorvaleTool", "Norvale Tool", "..\\tool.exe", ""},
        {"norvale.abs", "NorvaleAbs", "Norvale Abs", "C:\\tool.exe", ""}};
    system_.serviceProducts = climbing;
    // The job writes the path with a forward slash and the table with a backslash. The two count
    // as equal, so the job gets past the comparison with the table and is stopped by the check of
    // the path itself.
    EXPECT_EQ(Run(ApplyJob("NorvaleTool", "norvale.tool", "../tool.exe", folder + ".old", account)).message,
              "Refused: the program is not a path inside the product's folder.");
    // The same for a path that starts at a drive instead of climbing out.
    EXPECT_EQ(Run(ApplyJob("NorvaleAbs", "norvale.abs", "C:/tool.exe", Folder("norvale.abs") + ".old",
                           "NT SERVICE\\NorvaleAbs"))
                  .message,
              "Refused: the program is not a path inside the product's folder.");
    // All the jobs of this test, with either table, were refused without a single service call.
    EXPECT_TRUE(control_.calls.empty());
}

TEST_F(ExecuteJobTest, ApplyAcceptsTheOldFolderAndAccountInAnotherCaseAndReachesTheEngine) {
    // Service name, account and old folder are all spelt differently from the computed ones, and
    // the old folder also takes a way through "..". Each of them is compared loosely, because the
    // computed spelling is what gets used.
    const std::string folder = Folder("norvale.tool");
    // The signature of this release is empty, so the engine's first check after the job's answers.
    Result r = Run(ApplyJob("norvaletool", "norvale.tool", "tool.exe", folder + "\\..\\NORVALE.TOOL.OLD",
                            "nt service\\norvaletool", "--quiet"));
    EXPECT_FALSE(r.ok);
    // rfind from position 0 finds the word only at the very start of the message.
    EXPECT_EQ(r.message.rfind("Refused: ", 0), 0u) << r.message;
    // The job still ends in a refusal, so the test shows by what is missing from the text that the
    // account check and, below, the old folder's check were passed.
    EXPECT_EQ(r.message.find("account"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("old version"), std::string::npos) << r.message;
}

TEST_F(ExecuteJobTest, AnotherCopyChangingTheProductGetsARefusalAndNothingIsTouched) {
    // A mutex belongs to the thread that took it, so another thread holds it for the test.
    std::promise<void> taken;
    // The first promise tells this thread that the lock is held, the second tells the holder to
    // let go. Without the wait on the first, the jobs below could run before the lock is taken.
    std::promise<void> release;
    std::thread holder([&] {
        ProductLock held;
        // Uses the same set of locks as system_.locks; a lock from any other set would not be in
        // the way of these jobs.
        EXPECT_EQ(TakeProductLockWith("norvale.tool", held, test::OwnProductLocks()), "");
        taken.set_value();
        release.get_future().wait();
    });
    taken.get_future().wait();
    const std::string busy =
        "Refused: another installer is changing norvale.tool right now. Try again when it has finished. "
        "Nothing "
        "was changed.";
    const std::string notOwnFolder =
        "Refused: the folder is not the product's own folder in Program Files\\Norvale.";
    // Every spelling of the product that Windows reads as its folder meets the one lock, or is refused
    // as a bad code before the lock; none is changed under the other copy's hands.
    const std::wstring own = Utf8ToWide(Folder("norvale.tool"));
    ASSERT_TRUE(SafeMakeFolders(own));
    ASSERT_TRUE(WriteFileAtomically(own + L"\\tool.exe", "program"));
    // The service really belongs to the code and runs from its folder, so the jobs with the right
    // code get past every check up to the lock.
    control_.Add(L"NorvaleTool", kServiceRunning, L"\"" + own + L"\\tool.exe\" --quiet");
    std::string upperFolder = Folder("norvale.tool");
    for (char& c : upperFolder)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The rows with the exact code reach the lock, even with name and folder in capitals, and are
    // told that the product is busy. The rows whose code has trailing dots or capital letters fail
    // at the folder check, although Windows would open the same folder for them.
    const struct {
        std::string name;
        std::string code;
        std::string folder;
        std::string expected;
    } spellings[] = {
        {"NorvaleTool", "norvale.tool", Folder("norvale.tool"), busy},
        {"NORVALETOOL", "norvale.tool", upperFolder, busy},
        {"NorvaleTool", "norvale.tool.", Folder("norvale.tool."), notOwnFolder},
        {"NorvaleTool", "norvale.tool..", Folder("norvale.tool.."), notOwnFolder},
        {"NorvaleTool", "Norvale.Tool", Folder("Norvale.Tool"), notOwnFolder},
        {"NorvaleTool", "NORVALE.TOOL.", upperFolder + ".", notOwnFolder},
    };
    for (const auto& c : spellings) {
        // The job is built with the helper and then gets the row's own folder, since the helper
        // would derive it from the code.
        Json remove = *Json::Parse(RemoveJob(c.name, c.code));
        remove.Set("folder", Json::FromText(c.folder));
        Json apply =
            *Json::Parse(ApplyJob(c.name, c.code, "tool.exe", "", "NT SERVICE\\" + c.name, "--quiet"));
        apply.Set("folder", Json::FromText(c.folder));
        // Follows the row's folder, so that an apply is not refused for its old folder before it
        // comes to the lock.
        apply.Set("aside", Json::FromText(c.folder + ".old"));
        for (const Json& job : {remove, apply}) {
            EXPECT_EQ(Run(job.Dump(0)).message, c.expected) << job.Dump(0);
        }
    }
    // While the other thread holds the lock, jobs may look at the service but not change it; the
    // two checks below confirm this for the service's state and the program on disk.
    for (const std::string& call : control_.calls)
        EXPECT_TRUE(call.starts_with("query ")) << call;
    EXPECT_EQ(control_.services.at(L"NorvaleTool").state, kServiceRunning);
    EXPECT_TRUE(IsRegularFile(own + L"\\tool.exe"));
    // Must come before the join, because the holder waits for it and the join would never return.
    release.set_value();
    holder.join();
    // Released, it can be taken again; a holder that ended without releasing does not block it.
    EXPECT_TRUE(Run(RemoveJob("NorvaleTool", "norvale.tool")).ok);
}

// Test programs run side by side, each in a world of its own: the program's own lock of a product,
// held by another program's job, is not this world's lock and refuses nothing here.
TEST_F(ExecuteJobTest, AnotherTestProgramsLockOfTheSameProductRefusesNothingHere) {
    std::promise<void> taken;
    std::promise<void> release;
    std::thread holder([&] {
        ProductLock held;
        // Takes the program's own lock of the core, the product whose lock a delete-core-data job
        // needs, and not the one from OwnProductLocks.
        EXPECT_EQ(TakeProductLock("brenvik.core", held), "");
        taken.set_value();
        release.get_future().wait();
    });
    taken.get_future().wait();
    const Result r = Run(R"({"op":"delete-core-data"})");
    // The holder is let go and joined before the result is checked, so no outcome leaves the
    // thread waiting.
    release.set_value();
    holder.join();
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(dataDeletions_, 1);
}

// A standard user may make a mutex of the lock's Global name before any installer does. Where the
// locks live in the Administrators' private namespace (Windows) such a mutex is another object and
// changes nothing; where they cannot (Wine has no boundary descriptors), the lock it squats is never
// taken, and the refusal says that another account holds it, not that an installer is at work.
TEST(ProductLockTest, ALockThatAnotherAccountMadeFirstIsNeverTaken) {
    const std::string foreign =
        "Refused: the lock of norvale.squatted was made by another account, so it cannot be changed safely "
        "now. Restart the computer and try again. Nothing was changed.";
    const std::wstring squatters[] = {
        // Owned by this user and open to everyone: whoever made it could release it under a change.
        L"O:" + Utf8ToWide(CurrentUserSidText()) + L"D:(A;;GA;;;WD)",
        // Open only to another account: the installer cannot even open it.
        L"O:" + Utf8ToWide(CurrentUserSidText()) + L"D:P(A;;GA;;;S-1-5-21-1-2-3-1001)",
    };
    for (const std::wstring& sddl : squatters) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                         &descriptor, nullptr));
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
        // The second argument is FALSE, so nobody holds this mutex, it merely exists. A refusal
        // can then only come from who made it and not from the lock being busy.
        HANDLE squatter = CreateMutexW(&attributes, FALSE, ProductLockName("norvale.squatted").c_str());
        // The conversion allocated the descriptor, and the mutex no longer needs it once it is
        // made.
        LocalFree(descriptor);
        ASSERT_NE(squatter, nullptr);

        ProductLock lock;
        // Both answers are right in their place: with private locks the foreign mutex is another
        // object and the lock is taken, and otherwise the refusal names the other account.
        EXPECT_EQ(TakeProductLock("norvale.squatted", lock), ProductLocksArePrivate() ? "" : foreign)
            << WideToUtf8(sddl);
        lock.Release();
        // A mutex lives until its last handle is closed, so this has to happen before the lock can
        // be made anew under the same name.
        CloseHandle(squatter);
        // Once it is gone the installer makes the lock itself and takes it.
        EXPECT_EQ(TakeProductLock("norvale.squatted", lock), "");
        // Leaves the name free, so that the second descriptor meets the same start as the first.
        lock.Release();
    }
}

}  // namespace
}  // namespace nv
