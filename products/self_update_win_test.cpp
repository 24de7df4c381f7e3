// The installer's self-update in one process: the offer, staging a release served by the API
// double, the command lines between the copies, the swap of the program files with its way back,
// and the staged copy's work when the updated installer does not start.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "foundation/file_handles.h"
#include "foundation/file_rules.h"
#include "foundation/floors.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "products/self_update.h"
#include "testing/api_double.h"
#include "testing/release_signer.h"
#include "testing/temp_folder.h"
#include "testing/zip_builder.h"

namespace nv {
namespace {

using test::ApiDouble;

// Sets the answer to "is this process elevated" for one scope. The destructor clears it, so an
// ASSERT that leaves a test early does not carry the override into the next test.
class ScopedElevation {
public:
    explicit ScopedElevation(bool elevated) { SetElevationOverrideForTests(elevated); }
    ~ScopedElevation() { SetElevationOverrideForTests(std::nullopt); }
};

// Leaves sha256 and signature empty; a test that needs them fills them in or lets Serve sign the
// entry.
Product InstallerRelease(std::string version) {
    Product product;
    product.code = "installer";
    product.name = "Norvale Installer";
    product.version = std::move(version);
    product.platform = "win-x64";
    return product;
}

// Cuts arguments into words as Windows does for a started program; the real arguments begin at
// index 1. Empty when the line cannot be parsed.
std::vector<std::wstring> Split(const std::wstring& arguments) {
    int count = 0;
    std::vector<std::wstring> words;
    // CommandLineToArgvW reads the first word by the simpler rules for a program name, so a
    // program has to stand there for the arguments to be parsed as arguments.
    const std::wstring line = L"\"C:\\Norvale\\new.exe\" " + arguments;
    if (wchar_t** argv = CommandLineToArgvW(line.c_str(), &count)) {
        words.assign(argv, argv + count);
        // The pointers and the strings lie in one block, so this single call frees both; the words
        // were copied out before it.
        LocalFree(argv);
    }
    return words;
}

TEST(SelfUpdateOfferTest, OnlyANewerReleaseAtOrAboveItsFloorIsOffered) {
    // The process id in the key keeps test runs at the same time from sharing a floor.
    const std::wstring key = L"Software\\Norvale\\Tests\\SelfUpdate" + std::to_wstring(GetCurrentProcessId());
    FloorLocations floors;
    floors.perUser = FloorPlace{false, key};
    // With the floor at 1.0.19 and this installer at 1.0.17, version 1.0.18 separates the two
    // questions: it is newer, yet not offered.
    ASSERT_TRUE(RaiseFloor(floors.perUser, "installer", "1.0.19"));
    const struct {
        const char* version;
        bool newer;
        bool offered;
    } cases[] = {
        {"1.0.17", false, false},                           // the same version is not an update
        {"1.0.16", false, false}, {"1.0.18", true, false},  // newer, but below the floor this computer keeps
        {"1.0.19", true, true},   {"1.1.0", true, true},
    };
    // EXPECT rather than ASSERT, so that a failed case still lets the loop end and the registry
    // key be deleted.
    for (const auto& c : cases) {
        EXPECT_EQ(IsNewerThanThisInstaller(InstallerRelease(c.version)), c.newer) << c.version;
        EXPECT_EQ(IsInstallerUpdateOffer(InstallerRelease(c.version), floors), c.offered) << c.version;
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

TEST(SelfUpdateCommandLineTest, TheSignedEntryTravelsWholeToTheStagedCopy) {
    Product entry = InstallerRelease("1.0.18");
    entry.sha256 = std::string(64, 'c');
    // 88 characters, the base64 length of 64 bytes: 22 groups of four, the last one padded with
    // two signs.
    entry.signature = std::string(86, 'A') + "==";
    const std::wstring line =
        InstallerUpdateCommandLine(4242, L"C:\\Program Files\\Norvale Installer.exe", entry);
    // rfind with position 0 looks at the start of the line only, so a result of 0 means "begins
    // with".
    EXPECT_EQ(
        line.rfind(L"--update-from 4242 \"C:\\Program Files\\Norvale Installer.exe\" --signed \"1.0.18\"", 0),
        0u);
    const std::vector<std::wstring> words = Split(line);
    // Word 0 is the program Split puts in front, then come "--update-from", the number, the old
    // path, "--signed" and four values: 1 + 3 + 1 + 4 = 9. The path counts as one word despite its
    // spaces because it is quoted.
    ASSERT_EQ(words.size(), 9u);
    EXPECT_EQ(words[3], L"C:\\Program Files\\Norvale Installer.exe");
    const std::optional<Product> parsed = ParseSignedArguments(words);
    ASSERT_TRUE(parsed);
    // The code is not among the four values on the line, so the parser has to supply it itself.
    EXPECT_EQ(parsed->code, "installer");
    EXPECT_EQ(parsed->version, entry.version);
    EXPECT_EQ(parsed->platform, entry.platform);
    EXPECT_EQ(parsed->sha256, entry.sha256);
    EXPECT_EQ(parsed->signature, entry.signature);

    EXPECT_EQ(
        Split(UpdatedCommandLine(L"C:\\a b\\staged.exe", 77)),
        (std::vector<std::wstring>{L"C:\\Norvale\\new.exe", L"--updated", L"C:\\a b\\staged.exe", L"77"}));

    // Fewer than four values after "--signed", or none: no signed entry.
    for (const wchar_t* arguments :
         {L"--update-from 1 C:\\old.exe --signed 1.0.18 win-x64 abc", L"--update-from 1 C:\\old.exe",
          L"--update-from 1 C:\\old.exe --Signed a b c d"}) {
        // The third line does have four values, but its switch has a capital S: the switch is
        // matched with its case.
        EXPECT_FALSE(ParseSignedArguments(Split(arguments))) << arguments;
    }
}

TEST(SelfUpdatePathsTest, OnlyThisAccountsKeptProgramAndStagingFolderPass) {
    const Locations locations = LocationsUnderRoot(L"C:\\Users\\ann\\root");
    // The expected paths come from the same functions the product uses, so the cases hold whatever
    // folder names those functions choose below the root.
    const std::wstring kept = GetKeptPaths(locations).exe;
    const std::wstring staging = InstallerStagingFolder(locations);
    const std::wstring staged = staging + L"\\Norvale.Installer.exe";
    const std::string keptText = WideToUtf8(kept);
    const std::string stagingText = WideToUtf8(staging);
    // An empty refusal means the pair passes. substr(18) cuts off "C:\Users\ann\root\", which is
    // 18 characters, so that the root can be spelled with other case and slashes. The last two
    // cases begin with the staging folder's text but lie outside it: "x\" makes a sibling folder,
    // and "\..\" climbs out again, so comparing plain text prefixes would not be enough.
    const struct {
        // The path named for replacement; it must be the kept program.
        std::wstring given;
        // Where the running copy lies; it must be inside the staging folder.
        std::wstring self;
        std::string refusal;
    } updateFrom[] = {
        {kept, staged, ""},
        {kept, staging + L"\\bin\\Norvale.Installer.exe", ""},  // the release's own place inside the package
        {L"c:/users/ANN/root/" + kept.substr(18), staged, ""},  // the same file in another spelling
        {L"C:\\Windows\\System32\\drivers\\x.sys", staged,
         NotTheKeptInstallerText("C:\\Windows\\System32\\drivers\\x.sys", keptText)},
        {kept + L".old", staged, NotTheKeptInstallerText(keptText + ".old", keptText)},
        {L"", staged, NotTheKeptInstallerText("", keptText)},
        {kept, L"C:\\Users\\ann\\Downloads\\Norvale.Installer.exe", NotFromStagingFolderText(stagingText)},
        {kept, staging, NotFromStagingFolderText(stagingText)},  // the folder itself is no program in it
        {kept, staging + L"x\\Norvale.Installer.exe", NotFromStagingFolderText(stagingText)},
        {kept, staging + L"\\..\\Norvale.Installer.exe", NotFromStagingFolderText(stagingText)},
    };
    for (const auto& c : updateFrom) {
        EXPECT_EQ(CheckUpdateFromPaths(locations, c.given, c.self), c.refusal)
            << WideToUtf8(c.given) << " " << WideToUtf8(c.self);
    }
    // The roles are turned round here: the running copy must be the kept program, and the path it
    // was given must lie in the staging folder.
    const struct {
        std::wstring self;
        std::wstring staged;
        std::string refusal;
    } updated[] = {
        {kept, staged, ""},
        {L"C:\\Users\\ann\\Downloads\\Norvale.Installer.exe", staged, NotKeptUpdatedText(keptText)},
        {kept, L"C:\\Temp\\x.exe", NotStagedUpdatedText("C:\\Temp\\x.exe", stagingText)},
        {kept, L"", NotStagedUpdatedText("", stagingText)},
    };
    for (const auto& c : updated) {
        EXPECT_EQ(CheckUpdatedPaths(locations, c.self, c.staged), c.refusal)
            << WideToUtf8(c.self) << " " << WideToUtf8(c.staged);
    }
    // Without a products folder there is no kept place to compare with.
    EXPECT_EQ(CheckUpdateFromPaths(Locations{}, kept, staged), kNoKeptPlaceText);
    // The text is built from an empty path, since default Locations yield no kept program to name.
    EXPECT_EQ(CheckUpdatedPaths(Locations{}, kept, staged), NotKeptUpdatedText(""));
}

// Two sibling folders stand for the installed program and the staged one. The contents "old
// program" and "new program" tell the tests which file ended up where.
class SelfUpdateFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.MakeFolder(L"installer"));
        ASSERT_TRUE(root_.MakeFolder(L"installer.new"));
        program_ = root_.Join(L"installer\\Norvale.Installer.exe");
        self_ = root_.Join(L"installer.new\\Norvale.Installer.exe");
        ASSERT_TRUE(root_.WriteFile(L"installer\\Norvale.Installer.exe", "old program"));
        ASSERT_TRUE(root_.WriteFile(L"installer.new\\Norvale.Installer.exe", "new program"));
        // Comes after the file is written, because there must be a file to hold. Hold answers an
        // empty text on success.
        ASSERT_EQ(selfFile_.Hold(self_), "");
    }
    // A missing file reads as "(none)", so a comparison fails with a readable value instead of
    // reading an empty optional.
    std::string Read(const std::wstring& relative) const {
        return root_.ReadFile(relative).value_or("(none)");
    }
    // SafeMove, except for the moves (from, to) named as failing.
    MoveFunction FailingMoves(std::set<std::pair<std::wstring, std::wstring>> failing) {
        // The set is moved into the returned function, which therefore stays usable after this
        // call ends. Paths are compared letter for letter, so a test must spell them exactly as
        // the swap passes them.
        return
            [failing = std::move(failing)](const std::wstring& from, const std::wstring& to, bool replace) {
                if (failing.contains({from, to})) {
                    // The swap treats this error as a file in use and tries again; the named pair
                    // is refused on each try, so the retries cannot rescue it.
                    SetLastError(ERROR_SHARING_VIOLATION);
                    return false;
                }
                return SafeMove(from, to, replace);
            };
    }

    // Declared first and so destroyed last: the object holding the staged file goes before the
    // folder that file lies in.
    TempFolder root_;
    std::wstring program_;
    std::wstring self_;
    HeldProgram selfFile_;  // the staged program as it holds its own file
    HeldProgram unheld_;    // a program that could not hold its file
};

TEST_F(SelfUpdateFilesTest, SwapPutsTheNewProgramInPlaceAndKeepsTheOldOneAsTheWayBack) {
    ScopedElevation plain(false);
    // Leftovers of an earlier update are cleared first.
    ASSERT_TRUE(root_.WriteFile(L"installer\\Norvale.Installer.exe.new", "stale new"));
    ASSERT_TRUE(root_.WriteFile(L"installer\\Norvale.Installer.exe.old", "stale old"));
    std::string error;
    // No move function is passed, so the default one does the work.
    ASSERT_TRUE(SwapInstallerFiles(program_, selfFile_, &error)) << error;
    EXPECT_EQ(Read(L"installer\\Norvale.Installer.exe"), "new program");
    EXPECT_EQ(Read(L"installer\\Norvale.Installer.exe.old"), "old program");
    EXPECT_FALSE(root_.Exists(L"installer\\Norvale.Installer.exe.new"));
}

TEST_F(SelfUpdateFilesTest, AFailedStepOfTheSwapLeavesTheOldProgramInPlaceAndNothingBesideIt) {
    ScopedElevation plain(false);
    const std::wstring fresh = program_ + L".new";
    // One case for each step, in the order the swap takes them: copy itself to ".new", keep the
    // old program as ".old", move ".new" onto the program. The later the step, the more there is
    // to clear away again.
    const struct {
        const char* what;
        bool selfUnheld;
        bool programHeld;  // opened without sharing, so that it cannot be copied aside
        std::set<std::pair<std::wstring, std::wstring>> failing;
        std::string text;
    } cases[] = {
        {"copy", true, false, {}, HeldProgram().NotHeldText()},
        {"keep aside", false, true, {}, kKeepAsideText},
        {"put in place", false, false, {{fresh, program_}}, kPutInPlaceText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each case the same starting point, whatever the one before it did to the program.
        ASSERT_TRUE(root_.WriteFile(L"installer\\Norvale.Installer.exe", "old program"));
        std::string error;
        {
            // Share mode 0 refuses other opens of the file for as long as this handle is open.
            HANDLE held = c.programHeld ? CreateFileW(program_.c_str(), GENERIC_READ, 0, nullptr,
                                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                                        : INVALID_HANDLE_VALUE;
            // With an empty set FailingMoves is plain SafeMove, so the first two cases fail only
            // through what is held or not held.
            EXPECT_FALSE(SwapInstallerFiles(program_, c.selfUnheld ? unheld_ : selfFile_, &error,
                                            FailingMoves(c.failing)));
            // Must be closed before the checks below, since Read could not open the file while
            // this handle excludes others.
            if (held != INVALID_HANDLE_VALUE)
                CloseHandle(held);
        }
        EXPECT_EQ(error, c.text);
        EXPECT_EQ(Read(L"installer\\Norvale.Installer.exe"), "old program");
        EXPECT_FALSE(root_.Exists(L"installer\\Norvale.Installer.exe.new"));
        EXPECT_FALSE(root_.Exists(L"installer\\Norvale.Installer.exe.old"));
    }
}

TEST_F(SelfUpdateFilesTest, AProgramFileStillInUseAMomentAfterItsProcessEndedIsReplacedOnceFree) {
    ScopedElevation plain(false);
    // Under Wine the ended program's file refuses to be replaced for a moment after its process is
    // seen to end; the first tries of the put-in-place fail as in use.
    const struct {
        const char* what;
        DWORD error;
        // How many tries at the program's path fail before a move is let through.
        int refusals;
        bool swapped;
    } cases[] = {
        {"in use once", ERROR_ACCESS_DENIED, 1, true},
        {"shared twice", ERROR_SHARING_VIOLATION, 2, true},
        {"missing folder, not tried again", ERROR_PATH_NOT_FOUND, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(root_.WriteFile(L"installer\\Norvale.Installer.exe", "old program"));
        int tries = 0;
        const MoveFunction move = [&](const std::wstring& from, const std::wstring& to, bool replace) {
            // The path is tested first, so moves to other places are not counted. With two
            // refusals, tries 1 and 2 fail and try 3 reaches SafeMove.
            if (to == program_ && ++tries <= c.refusals) {
                SetLastError(c.error);
                return false;
            }
            return SafeMove(from, to, replace);
        };
        std::string error;
        EXPECT_EQ(SwapInstallerFiles(program_, selfFile_, &error, move), c.swapped) << error;
        EXPECT_EQ(Read(L"installer\\Norvale.Installer.exe"), c.swapped ? "new program" : "old program");
        // Gives 2 and 3 for the two cases in use, and 1 for the missing folder. That 1 also shows
        // that after a final failure nothing more is moved onto the program through this function.
        EXPECT_EQ(tries, c.swapped ? c.refusals + 1 : 1);
        // Removes the way back a successful swap leaves, so the next case starts with the program
        // alone.
        SafeDeleteFile(program_ + L".old");
    }
}

TEST_F(SelfUpdateFilesTest, AProgramLeftOnlyAsOldByAnEarlierSwapIsPutBackBeforeAnythingElse) {
    ScopedElevation plain(false);
    // An earlier swap ended between moving the program aside and putting the new one in place.
    ASSERT_TRUE(MoveFileW(program_.c_str(), (program_ + L".old").c_str()));
    ASSERT_TRUE(root_.WriteFile(L"installer\\Norvale.Installer.exe.new", "half copied"));
    std::string error;
    // The order matters: were ".old" cleared as a leftover first, the only copy of the old program
    // would be lost. The half copied ".new" must not be used either, hence the full "new program"
    // below.
    ASSERT_TRUE(SwapInstallerFiles(program_, selfFile_, &error)) << error;
    EXPECT_EQ(Read(L"installer\\Norvale.Installer.exe"), "new program");
    EXPECT_EQ(Read(L"installer\\Norvale.Installer.exe.old"), "old program");

    // A start of any copy does the same for the kept program.
    const Locations locations = LocationsUnderRoot(root_.Path());
    const std::wstring kept = GetKeptPaths(locations).exe;
    ASSERT_TRUE(SafeMakeFolders(ParentFolder(kept)));
    ASSERT_TRUE(WriteFileAtomically(kept + L".old", "kept before"));
    EXPECT_TRUE(PutBackKeptProgram(locations));
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(kept, bytes));
    EXPECT_EQ(bytes, "kept before");
    EXPECT_FALSE(IsRegularFile(kept + L".old"));
    // A program in place is left as it is, and its ".old" with it.
    ASSERT_TRUE(WriteFileAtomically(kept + L".old", "older"));
    // The answer is true here as well, although there was nothing to put back.
    EXPECT_TRUE(PutBackKeptProgram(locations));
    EXPECT_TRUE(ReadWholeFile(kept, bytes));
    EXPECT_EQ(bytes, "kept before");
}

TEST_F(SelfUpdateFilesTest, TheStagedCopyReportsWhetherTheOldVersionIsStillWhereItWas) {
    ScopedElevation plain(false);
    std::string message;
    // The staged program cannot be copied beside the old one: nothing changed.
    EXPECT_EQ(UpdateInStagedCopy(0, program_, self_, unheld_, std::nullopt, message), UpdateOutcome::Failed);
    EXPECT_EQ(message, UpdateFailedText(unheld_.NotHeldText()));
    // Spells the whole text out once, so that a change in either of the functions that build it
    // shows up here.
    EXPECT_EQ(
        message,
        "The installer could not be updated: This installer makes no copy of itself: it does not hold its "
        "own file. Nothing was changed.\n\nThe old version is still where it was.");
    EXPECT_EQ(Read(L"installer\\Norvale.Installer.exe"), "old program");

    // Swapped, but the "program" (a text file here) does not start: the old version goes back and
    // the release record written for the new one goes with it.
    Product entry = InstallerRelease("1.0.17");
    // The hash of the bytes SetUp wrote to the staged file, so the entry truly describes the
    // program being put in place.
    entry.sha256 = Sha256Hex("new program").value();
    entry.signature = "unchecked while not elevated";
    EXPECT_EQ(UpdateInStagedCopy(0, program_, self_, selfFile_, entry, message), UpdateOutcome::Failed);
    // Checks only the beginning, up to the blank line; what follows is left open and is printed on
    // failure.
    EXPECT_EQ(message.rfind(std::string(kNotStartedPutBackText) + "\n\n", 0), 0u) << message;
    EXPECT_EQ(Read(L"installer\\Norvale.Installer.exe"), "old program");
    EXPECT_FALSE(root_.Exists(L"installer\\Norvale.Installer.exe.old"));
    EXPECT_FALSE(root_.Exists(L"installer\\Norvale.Installer.exe.release"));

    // ... and when the old version cannot be put back either, the new one stays with its record
    // and the message names where the old one is kept.
    const std::wstring old = program_ + L".old";
    // Only the way back, ".old" onto the program, is refused. The put-in-place move starts from
    // ".new" and so still succeeds, which leads to a swap that can be neither started nor undone.
    EXPECT_EQ(
        UpdateInStagedCopy(0, program_, self_, selfFile_, entry, message, FailingMoves({{old, program_}})),
        UpdateOutcome::Failed);
    EXPECT_NE(message.find("it is kept as " + WideToUtf8(old) + "."), std::string::npos) << message;
    EXPECT_NE(message.find("The new version stays at " + WideToUtf8(program_) + "."), std::string::npos)
        << message;
    EXPECT_EQ(Read(L"installer\\Norvale.Installer.exe"), "new program");
    EXPECT_EQ(Read(L"installer\\Norvale.Installer.exe.old"), "old program");
    // The record follows the program it describes: it stays because the new program stays, while
    // in the case above both went.
    EXPECT_TRUE(root_.Exists(L"installer\\Norvale.Installer.exe.release"));
}

// Unlike a failed start, this outcome undoes nothing: the swap is complete, the old program
// remains as ".old", and the user is asked to start the new one.
TEST_F(SelfUpdateFilesTest, AsAdministratorWithoutAnEntryOfItsOwnVersionItAsksForAStartFromTheStartMenu) {
    ScopedElevation elevated(true);
    // No entry, and an entry of another version than this copy's own: neither is written or used.
    for (const std::optional<Product>& entry :
         {std::optional<Product>(), std::optional<Product>(InstallerRelease("1.0.18"))}) {
        // The first pass leaves the new program in place, so the old one has to be written again
        // for the second.
        ASSERT_TRUE(root_.WriteFile(L"installer\\Norvale.Installer.exe", "old program"));
        std::string message;
        EXPECT_EQ(UpdateInStagedCopy(0, program_, self_, selfFile_, entry, message),
                  UpdateOutcome::NotStarted);
        EXPECT_EQ(message, StartAgainText());
        EXPECT_EQ(Read(L"installer\\Norvale.Installer.exe"), "new program");
        EXPECT_EQ(Read(L"installer\\Norvale.Installer.exe.old"), "old program");
        EXPECT_FALSE(root_.Exists(L"installer\\Norvale.Installer.exe.release"));
    }
}

TEST_F(SelfUpdateFilesTest, TheUpdatedInstallerDeletesTheWayBackAndTheStagingFolder) {
    const Locations locations = LocationsUnderRoot(root_.Path());
    // The program is laid out under the products folder of these Locations, not at program_ from
    // SetUp, because FinishInstallerUpdate finds the staging folder through them.
    const std::wstring program = locations.ProductFolder("installer") + L"\\Norvale.Installer.exe";
    ASSERT_TRUE(SafeMakeFolders(locations.ProductFolder("installer")));
    ASSERT_TRUE(SafeMakeFolders(InstallerStagingFolder(locations) + L"\\bin"));
    // A file in a subfolder, so that the staging folder goes only if its whole tree is deleted.
    ASSERT_TRUE(WriteFileAtomically(InstallerStagingFolder(locations) + L"\\bin\\left.txt", "x"));
    ASSERT_TRUE(WriteFileAtomically(program, "new program"));
    ASSERT_TRUE(WriteFileAtomically(program + L".old", "old program"));
    // A process id of another program is not waited for (this test program is not the staged one).
    const ULONGLONG started = GetTickCount64();
    // The id is this live process, which cannot end during the call, so waiting for its end would
    // show in the time measured below.
    FinishInstallerUpdate(locations, program, GetCurrentProcessId(),
                          InstallerStagingFolder(locations) + L"\\x.exe");
    EXPECT_LT(GetTickCount64() - started, 10000u);
    EXPECT_EQ(GetFileAttributesW((program + L".old").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(InstallerStagingFolder(locations).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(program.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Each test gets its own folder, registry floor, signing key and path on the API double, so
// nothing staged, raised or requested in one is seen by another.
class StageInstallerUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        locations_ = LocationsUnderRoot(root_.Path());
        floorKey_ = L"Software\\Norvale\\Tests\\Stage" + std::to_wstring(GetCurrentProcessId());
        options_.floorLocations.perUser = FloorPlace{false, floorKey_};
        key_ = MakeTestReleaseKey();
        keys_ = {key_.publicKey};
        // Options keep a pointer to the list, so the list is a member that lives as long as they
        // do.
        options_.releaseKeys = &keys_;
        NV_REQUIRE_API_DOUBLE();
        prefix_ = ApiDouble::UniquePrefix();
    }
    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, floorKey_.c_str());
        // googletest calls TearDown even when SetUp stopped early; the prefix is then still empty
        // and there is nothing to reset.
        if (!prefix_.empty())
            ApiDouble::Reset(prefix_);
    }
    // Signs last, so the signature is made over the product as ServePackage left it. A test that
    // changes a signed field afterwards has to sign again.
    Product Serve(const std::string& version, const std::string& package) {
        Product product = InstallerRelease(version);
        EXPECT_TRUE(test::ServePackage(prefix_ + "/installer-" + version, package, product));
        return SignedProduct(product, key_);
    }
    // True for folders as well as files.
    bool Exists(const std::wstring& path) const {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    TempFolder root_;
    Locations locations_;
    std::wstring floorKey_;
    EngineOptions options_;
    TestReleaseKey key_;
    ReleaseKeyList keys_;
    std::string prefix_;
};

// The smallest file that reads as a Windows program.
std::string ProgramBytes() {
    // 512 zero bytes, in which only the marks that identify a program are then set.
    std::string bytes(0x200, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // Offset 60 of the "MZ" header holds the position of the PE header as a little-endian number;
    // with the zero bytes after it, this reads as 0x80, where the next line puts the mark.
    bytes[60] = static_cast<char>(0x80);
    // The explicit length 4 is needed: built from the literal alone, the string would end at the
    // first zero byte.
    bytes.replace(0x80, 4, std::string("PE\0\0", 4));
    return bytes;
}

TEST_F(StageInstallerUpdateTest, ANewerSignedProgramIsStagedAndItsDownloadDeleted) {
    const std::string program = ProgramBytes();
    // The package is the program's own bytes, not a zip holding them.
    const Product offered = Serve("1.0.18", program);
    std::wstring staged;
    const Result result = StageInstallerUpdate(locations_, offered, nullptr, options_, staged);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, kStagedText);
    EXPECT_EQ(staged, locations_.products + L"\\installer.new\\Norvale.Installer.exe");
    std::string bytes;
    ASSERT_TRUE(SafeReadFile(staged, bytes));
    EXPECT_EQ(bytes, program);
    EXPECT_FALSE(Exists(locations_.installer + L"\\downloads\\installer-1.0.18.zip"));
}

TEST_F(StageInstallerUpdateTest, RefusalsStageNothing) {
    std::wstring staged;
    // The same version: refused before anything is fetched.
    Result result =
        StageInstallerUpdate(locations_, Serve("1.0.17", ProgramBytes()), nullptr, options_, staged);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message,
              "The installer 1.0.17 is not newer than this one (1.0.17). Nothing was changed.");
    // No request under this test's prefix proves that the version was refused before the network
    // was used.
    EXPECT_TRUE(ApiDouble::Requests(prefix_).empty());

    // Signed with a key this installer does not trust.
    Product foreign = Serve("1.0.18", ProgramBytes());
    // The entry stays the same and only the key differs, so nothing but the signature can cause
    // the refusal.
    foreign.signature = SignRelease(foreign, MakeTestReleaseKey());
    result = StageInstallerUpdate(locations_, foreign, nullptr, options_, staged);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(ApiDouble::Requests(prefix_).empty());

    // A package without the installer program.
    testzip::Zip zip;
    testzip::Entry entry;
    entry.name = "readme.txt";
    entry.data = "no program here";
    // This package is newer and properly signed, so it gets past both earlier refusals and fails
    // on its content alone.
    zip.entries.push_back(entry);
    result = StageInstallerUpdate(locations_, Serve("1.0.18", zip.Build()), nullptr, options_, staged);
    EXPECT_FALSE(result.ok);
    // All three calls share this variable, so it also shows that none of the refusals filled in a
    // path.
    EXPECT_TRUE(staged.empty());
    EXPECT_FALSE(Exists(InstallerStagingFolder(locations_)));
    EXPECT_FALSE(Exists(locations_.installer + L"\\downloads\\installer-1.0.18.zip"));
}

}  // namespace
}  // namespace nv
