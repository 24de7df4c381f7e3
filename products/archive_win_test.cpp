// The whole road of an archive product under Wine: planned, downloaded from the API double over
// HTTPS, verified against the tests' release key, unpacked, swapped into place with its links and
// its state record; updated, refused a downgrade, failed half way without harm, and uninstalled.
#include "products/archive.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "admin/file_record.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/state.h"
#include "foundation/text.h"
#include "products/plan.h"
#include "products/service_product.h"
#include "testing/api_double.h"
#include "testing/release_signer.h"
#include "testing/shortcut_target.h"
#include "testing/temp_folder.h"
#include "testing/test_program.h"
#include "testing/zip_builder.h"

namespace nv {
namespace {

using test::ApiDouble;

// The installed program's content names its version, so a test can tell which one is in place.
std::string ProgramBytes(const std::string& code, const std::string& version) {
    return "MZ program " + code + " " + version;
}

std::string LinkTarget(const std::wstring& path) {
    return WideToUtf8(test::ShortcutTarget(path));
}

// One installation under a test root, and packages served by the API double.
class ArchiveInstallTest : public testing::Test {
protected:
    void SetUp() override {
        NV_REQUIRE_API_DOUBLE();
        SetElevationOverrideForTests(false);
        locations_ = LocationsUnderRoot(temp_.Path());
        for (const std::wstring* folder :
             {&locations_.products, &locations_.installer, &locations_.desktop, &locations_.startMenu}) {
            ASSERT_TRUE(SafeMakeFolders(*folder));
        }
        prefix_ = ApiDouble::UniquePrefix();
    }
    void TearDown() override {
        SetArchiveMoveFailureForTests({});
        SetElevationOverrideForTests(std::nullopt);
        if (!prefix_.empty())
            ApiDouble::Reset(prefix_);
    }

    // A signed release of an archive product whose package the double serves.
    Product Serve(const std::string& code, const std::string& version,
                  std::vector<ProductRequirement> needs = {}) {
        testzip::Zip package;
        package.entries = {{.name = "bin/"},
                           {.name = "bin/app.exe", .data = ProgramBytes(code, version), .method = 8},
                           {.name = "readme.txt", .data = "read me " + version}};
        Product p;
        EXPECT_TRUE(test::ServePackage(prefix_ + "/" + code + "-" + version + ".zip", package.Build(), p));
        p.code = code;
        p.name = "Norvale " + code;
        p.type = ProductType::Archive;
        p.version = version;
        p.platform = "win-x64";
        p.channel = "production";
        p.exe = "bin/app.exe";
        p.icon = "bin/app.exe";
        p.shortcut = "Norvale " + code;
        p.productRequirements = std::move(needs);
        for (const ProductRequirement& r : p.productRequirements)
            p.requiredCodes.push_back(r.code);
        return SignedProduct(p);
    }

    Result Install(const Product& product) {
        EngineOptions options;
        options.probe = [](const std::string&) { return ComponentStatus{}; };
        return InstallArchiveProduct(locations_, product, state_, {}, options);
    }

    std::wstring Folder(const std::string& code) const { return locations_.ProductFolder(code); }
    std::string InstalledProgram(const std::string& code) const {
        std::string bytes;
        if (!ReadWholeFile(Folder(code) + L"\\bin\\app.exe", bytes))
            return "";
        return bytes;
    }
    bool Exists(const std::wstring& path) const {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    std::wstring StatePath() const { return locations_.installer + L"\\state.json"; }

    TempFolder temp_;
    Locations locations_;
    InstallerState state_;
    std::string prefix_;
};

TEST_F(ArchiveInstallTest, PlannedInstallUpdateDowngradeFailuresAndUninstall) {
    // Plan: A needs B, so B comes first.
    const Product b = Serve("nv.b", "1.0");
    const Product a1 = Serve("nv.a", "1.0", {{"nv.b", ""}});
    Catalog catalog;
    catalog.products = {a1, b};
    const DependencyPlan plan = MakeDependencyPlan(
        catalog, a1,
        [&](const std::string& code) {
            const InstalledProduct* p = state_.FindProduct(code);
            return p ? p->version : std::string();
        },
        [](const std::string&) { return true; }, "1.0.17");
    ASSERT_EQ(plan.error, "");
    ASSERT_EQ(plan.steps.size(), 1u);
    EXPECT_EQ(plan.steps[0].product.code, "nv.b");
    for (const PlanStep& step : plan.steps) {
        ASSERT_TRUE(Install(step.product).ok);
    }
    const Result installed = Install(a1);
    ASSERT_TRUE(installed.ok) << installed.message;
    EXPECT_EQ(installed.message, "Norvale nv.a 1.0 is installed.");
    ASSERT_TRUE(SaveState(StatePath(), state_));

    EXPECT_EQ(InstalledProgram("nv.a"), ProgramBytes("nv.a", "1.0"));
    EXPECT_EQ(InstalledProgram("nv.b"), ProgramBytes("nv.b", "1.0"));
    const std::string target = WideToUtf8(Folder("nv.a") + L"\\bin\\app.exe");
    EXPECT_EQ(LinkTarget(locations_.desktop + L"\\Norvale nv.a.lnk"), target);
    EXPECT_EQ(LinkTarget(locations_.startMenu + L"\\Norvale nv.a.lnk"), target);
    // The verified download is deleted once the product is in place.
    EXPECT_FALSE(Exists(locations_.installer + L"\\downloads\\nv.a-1.0.zip"));

    StateLoadOutcome outcome;
    InstallerState saved = LoadState(StatePath(), &outcome);
    ASSERT_EQ(outcome, StateLoadOutcome::Loaded);
    ASSERT_EQ(saved.products.size(), 2u);
    const InstalledProduct* record = saved.FindProduct("nv.a");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->version, "1.0");
    EXPECT_EQ(record->type, "archive");
    EXPECT_EQ(record->channel, "production");
    EXPECT_EQ(record->folder, WideToUtf8(Folder("nv.a")));
    EXPECT_EQ(record->exe, "bin/app.exe");
    EXPECT_EQ(record->shortcut, "Norvale nv.a");
    EXPECT_EQ(record->installedUtc.size(), 20u);

    // Update to 2.0: the old folder goes and nothing is left beside the new one.
    const Product a2 = Serve("nv.a", "2.0", {{"nv.b", ""}});
    ASSERT_TRUE(Install(a2).ok);
    EXPECT_EQ(InstalledProgram("nv.a"), ProgramBytes("nv.a", "2.0"));
    EXPECT_FALSE(Exists(Folder("nv.a") + L".new"));
    EXPECT_FALSE(Exists(Folder("nv.a") + L".old"));
    EXPECT_EQ(state_.FindProduct("nv.a")->version, "2.0");
    EXPECT_EQ(state_.products.size(), 2u);

    // A downgrade is refused and changes nothing.
    const Product a15 = Serve("nv.a", "1.5");
    const Result refused = Install(a15);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message,
              "Norvale nv.a 2.0 is installed, and 1.5 is older. Nothing was changed. To go back to an older "
              "version on "
              "purpose, choose it under \"Older version...\".");
    EXPECT_EQ(InstalledProgram("nv.a"), ProgramBytes("nv.a", "2.0"));
    EXPECT_TRUE(ApiDouble::Requests(prefix_ + "/nv.a-1.5.zip").empty());

    // A download whose SHA-256 is not the signed one is thrown away; 2.0 stays.
    Product a3 = Serve("nv.a", "3.0");
    a3.sha256 = std::string(64, 'a');
    a3 = SignedProduct(a3);
    const Result mismatch = Install(a3);
    EXPECT_FALSE(mismatch.ok);
    EXPECT_EQ(mismatch.message,
              "The download does not match its checksum, so it was thrown away. Nothing was changed.");
    EXPECT_EQ(InstalledProgram("nv.a"), ProgramBytes("nv.a", "2.0"));
    EXPECT_FALSE(Exists(locations_.installer + L"\\downloads\\nv.a-3.0.zip"));

    // The new version cannot be moved in: the old one goes back and works.
    const Product a4 = Serve("nv.a", "4.0");
    const std::wstring staging = Folder("nv.a") + L".new";
    SetArchiveMoveFailureForTests(
        [&](const std::wstring& from, const std::wstring&) { return from == staging; });
    const Result swapFailed = Install(a4);
    EXPECT_FALSE(swapFailed.ok);
    EXPECT_EQ(swapFailed.message, "The new version could not be put in place. The old one was kept.");
    EXPECT_EQ(InstalledProgram("nv.a"), ProgramBytes("nv.a", "2.0"));
    EXPECT_FALSE(Exists(staging));
    EXPECT_EQ(state_.FindProduct("nv.a")->version, "2.0");

    // Uninstall: no folder, no links, no record.
    SetArchiveMoveFailureForTests({});
    const Result removed = UninstallArchiveProduct(locations_, a2, state_);
    ASSERT_TRUE(removed.ok) << removed.message;
    EXPECT_EQ(removed.message, "Uninstalled.");
    EXPECT_FALSE(Exists(Folder("nv.a")));
    EXPECT_FALSE(Exists(locations_.desktop + L"\\Norvale nv.a.lnk"));
    EXPECT_FALSE(Exists(locations_.startMenu + L"\\Norvale nv.a.lnk"));
    EXPECT_EQ(state_.FindProduct("nv.a"), nullptr);
    EXPECT_NE(state_.FindProduct("nv.b"), nullptr);
    EXPECT_EQ(UninstallArchiveProduct(locations_, a2, state_).message, "It is not installed.");
}

// When the old version cannot be moved back either, the answer says where it is instead of
// claiming it was kept.
TEST_F(ArchiveInstallTest, FailedWayBackSaysWhereTheOldVersionIs) {
    ASSERT_TRUE(Install(Serve("nv.a", "1.0")).ok);
    const std::wstring old = Folder("nv.a") + L".old";
    SetArchiveMoveFailureForTests([&](const std::wstring& from, const std::wstring&) {
        return from == Folder("nv.a") + L".new" || from == old;
    });
    const Result failed = Install(Serve("nv.a", "2.0"));
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(
        failed.message,
        "The new version could not be put in place, and the old one could not be moved back: it is in " +
            WideToUtf8(old) + ".");
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(old + L"\\bin\\app.exe", bytes));
    EXPECT_EQ(bytes, ProgramBytes("nv.a", "1.0"));
}

// A first install has no old version: the failure says only what happened.
TEST_F(ArchiveInstallTest, FailedFirstInstallClaimsNoOldVersion) {
    SetArchiveMoveFailureForTests(
        [&](const std::wstring& from, const std::wstring&) { return from == Folder("nv.a") + L".new"; });
    const Result failed = Install(Serve("nv.a", "1.0"));
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.message, "The new version could not be put in place. Nothing was installed.");
    EXPECT_FALSE(Exists(Folder("nv.a")));
    EXPECT_FALSE(Exists(Folder("nv.a") + L".new"));
}

// A file (not a folder) left at the ".new" or ".old" name is cleared like a leftover folder.
TEST_F(ArchiveInstallTest, StrayFilesAtTheNewAndOldNamesAreCleared) {
    for (bool strict : {false, true}) {
        SetElevationOverrideForTests(strict);
        const std::string version = strict ? "2.0" : "1.0";
        ASSERT_TRUE(temp_.WriteFile(L"stray", "stray"));
        ASSERT_TRUE(CopyFileW(temp_.Join(L"stray").c_str(), (Folder("nv.a") + L".new").c_str(), FALSE));
        ASSERT_TRUE(CopyFileW(temp_.Join(L"stray").c_str(), (Folder("nv.a") + L".old").c_str(), FALSE));
        const Result result = Install(Serve("nv.a", version));
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_EQ(InstalledProgram("nv.a"), ProgramBytes("nv.a", version));
        EXPECT_FALSE(Exists(Folder("nv.a") + L".new"));
        EXPECT_FALSE(Exists(Folder("nv.a") + L".old"));
    }
}

// An update's old tree can take long to remove: by then the new version is in place, recorded in
// state.json and the phase says so; a failure to remove the old tree is only logged.
TEST_F(ArchiveInstallTest, AnUpdateIsRecordedBeforeItsOldVersionIsRemoved) {
    SetElevationOverrideForTests(true);
    ASSERT_TRUE(Install(Serve("nv.a", "1.0")).ok);
    ASSERT_TRUE(SaveState(StatePath(), state_));
    const Product next = Serve("nv.a", "2.0");
    std::vector<std::string> phases;
    std::string recordedAtRemoval;
    bool oldThereAtRemoval = false;
    const ProgressSink sink = [&](const std::string& phase, std::uint64_t, std::uint64_t) {
        if (!phases.empty() && phases.back() == phase)
            return true;
        phases.push_back(phase);
        if (phase == kPhaseRemovingOld) {
            const InstalledProduct* record = LoadState(StatePath()).FindProduct("nv.a");
            recordedAtRemoval = record != nullptr ? record->version : "";
            oldThereAtRemoval = Exists(Folder("nv.a") + L".old");
        }
        return true;
    };
    EngineOptions options;
    options.probe = [](const std::string&) { return ComponentStatus{}; };
    const Result result = InstallArchiveProduct(locations_, next, state_, sink, options);
    ASSERT_TRUE(result.ok) << result.message;
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.back(), kPhaseRemovingOld);
    EXPECT_EQ(recordedAtRemoval, "2.0");
    EXPECT_TRUE(oldThereAtRemoval);
    EXPECT_EQ(InstalledProgram("nv.a"), ProgramBytes("nv.a", "2.0"));
    EXPECT_FALSE(Exists(Folder("nv.a") + L".old"));
}

// A state record whose code is a path that leaves the products folder removes nothing there.
TEST_F(ArchiveInstallTest, UninstallOfACodeThatIsNoProductCodeRemovesNothing) {
    ASSERT_TRUE(temp_.MakeFolder(L"Documents"));
    ASSERT_TRUE(temp_.WriteFile(L"Documents\\letter.txt", "keep"));
    const std::string code = "..\\..\\..\\Documents";
    ASSERT_EQ(GetFileAttributesW((locations_.products + L"\\" + Utf8ToWide(code)).c_str()),
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    Product product;
    product.code = code;
    state_.products.push_back({code, "1.0", "", "archive", "", "", "", "", "", ""});
    EXPECT_FALSE(UninstallArchiveProduct(locations_, product, state_).ok);
    EXPECT_EQ(temp_.ReadFile(L"Documents\\letter.txt"), "keep");
}

TEST_F(ArchiveInstallTest, ReinstallKeepsOneEntryAndAPreReleaseIsUpgraded) {
    ASSERT_TRUE(Install(Serve("nv.a", "2.0-beta")).ok);
    ASSERT_TRUE(Install(Serve("nv.a", "2.0")).ok);
    ASSERT_TRUE(Install(Serve("nv.a", "2.0")).ok);
    ASSERT_EQ(state_.products.size(), 1u);
    EXPECT_EQ(state_.products[0].version, "2.0");
}

TEST_F(ArchiveInstallTest, RenamedShortcutReplacesTheOldLinks) {
    ASSERT_TRUE(Install(Serve("nv.a", "1.0")).ok);
    Product renamed = Serve("nv.a", "1.1");
    renamed.shortcut = "Norvale Renamed";
    ASSERT_TRUE(Install(renamed).ok);
    EXPECT_FALSE(Exists(locations_.desktop + L"\\Norvale nv.a.lnk"));
    EXPECT_TRUE(Exists(locations_.desktop + L"\\Norvale Renamed.lnk"));
    EXPECT_TRUE(Exists(locations_.startMenu + L"\\Norvale Renamed.lnk"));
}

TEST_F(ArchiveInstallTest, RunningProgramIsRefusedBeforeTheDownload) {
    ASSERT_TRUE(Install(Serve("nv.a", "1.0")).ok);
    TestProgram running(Folder("nv.a") + L"\\bin", L"tool.exe");
    ASSERT_TRUE(running.Started());
    const Product next = Serve("nv.a", "2.0");
    EXPECT_EQ(Install(next).message, "Close Norvale nv.a first: it is running.");
    EXPECT_TRUE(ApiDouble::Requests(prefix_ + "/nv.a-2.0.zip").empty());
    EXPECT_EQ(UninstallArchiveProduct(locations_, next, state_).message,
              "Close the product first: it is running.");
}

TEST_F(ArchiveInstallTest, NoLinksWithoutShortcutsOrWithoutAProgram) {
    EngineOptions options;
    options.probe = [](const std::string&) { return ComponentStatus{}; };
    options.makeShortcuts = false;
    ASSERT_TRUE(InstallArchiveProduct(locations_, Serve("nv.a", "1.0"), state_, {}, options).ok);
    Product noExe = Serve("nv.b", "1.0");
    noExe.exe.clear();
    ASSERT_TRUE(Install(noExe).ok);
    for (const std::wstring* folder : {&locations_.desktop, &locations_.startMenu}) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((*folder + L"\\*.lnk").c_str(), &found);
        EXPECT_EQ(search, INVALID_HANDLE_VALUE);
        if (search != INVALID_HANDLE_VALUE)
            FindClose(search);
    }
}

// Strict mode (an elevated copy) runs the same road; the download is held while it is unpacked.
TEST_F(ArchiveInstallTest, StrictModeInstallsAndUninstalls) {
    SetElevationOverrideForTests(true);
    const Result result = Install(Serve("nv.a", "1.0"));
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(InstalledProgram("nv.a"), ProgramBytes("nv.a", "1.0"));
    EXPECT_TRUE(Exists(locations_.desktop + L"\\Norvale nv.a.lnk"));
    EXPECT_TRUE(UninstallArchiveProduct(locations_, Serve("nv.a", "1.0"), state_).ok);
    EXPECT_FALSE(Exists(Folder("nv.a")));
}

// In strict mode the unpacked files are recorded for the checked start; the record goes with an
// uninstall, and always describes the version in the folder: a failed swap keeps the old version
// and its record, and leaves no record of the new one behind.
TEST_F(ArchiveInstallTest, StrictModeRecordsTheUnpackedFiles) {
    SetElevationOverrideForTests(true);
    std::string refusal;
    SetRecordFolderChainCheckForTests([&](const std::wstring&) { return refusal; });
    struct Restore {
        ~Restore() { SetRecordFolderChainCheckForTests({}); }
    } restore;
    const auto read = [&](InstalledFileRecord& record) {
        std::string reason;
        return ReadFilesRecord(locations_, "nv.a", record, reason);
    };

    const Product a1 = Serve("nv.a", "1.0");
    Result result = Install(a1);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, "Norvale nv.a 1.0 is installed.");
    InstalledFileRecord record;
    ASSERT_EQ(read(record), kRecordFound);
    EXPECT_EQ(record.version, "1.0");
    EXPECT_EQ(record.exe, L"bin\\app.exe");
    ASSERT_EQ(record.files.size(), 2u);
    EXPECT_EQ(record.files[0].path, L"bin\\app.exe");
    EXPECT_EQ(record.files[0].sha256, Sha256Hex(ProgramBytes("nv.a", "1.0")).value());
    EXPECT_EQ(record.files[1].path, L"readme.txt");
    EXPECT_EQ(record.files[1].sha256, Sha256Hex("read me 1.0").value());

    SetArchiveMoveFailureForTests(
        [&](const std::wstring& from, const std::wstring&) { return from == Folder("nv.a") + L".new"; });
    EXPECT_FALSE(Install(Serve("nv.a", "2.0")).ok);
    ASSERT_EQ(read(record), kRecordFound);
    EXPECT_EQ(record.version, "1.0");
    std::string reason;
    EXPECT_EQ(ReadFilesRecord(locations_, "nv.a.new", record, reason), kRecordMissing);
    SetArchiveMoveFailureForTests({});

    // A record that cannot be written, or a product without a program, does not fail the install.
    refusal = "the folder lets users write.";
    result = Install(a1);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.message,
              "Norvale nv.a 1.0 is installed. Its files could not be recorded, so the installer run as "
              "administrator will not start it until a Repair: Others than the administrators can change "
              "Program Files\\Norvale: the folder lets users write.");
    refusal.clear();
    Product noExe = Serve("nv.a", "1.0");
    noExe.exe.clear();
    noExe = SignedProduct(noExe);
    result = Install(noExe);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.message,
              "Norvale nv.a 1.0 is installed. Its files could not be recorded, so the installer run as "
              "administrator will not start it until a Repair: it names no program.");
    EXPECT_EQ(read(record), kRecordMissing);

    ASSERT_TRUE(Install(a1).ok);
    ASSERT_EQ(read(record), kRecordFound);
    EXPECT_TRUE(UninstallArchiveProduct(locations_, a1, state_).ok);
    EXPECT_EQ(read(record), kRecordMissing);
    EXPECT_FALSE(Exists(locations_.programFiles));
}

// A start records a product folder that state.json does not name from the release record the
// install put into it; a folder without one of its own code is no install of this program's that
// the start can tell, and stays as it is, unrecorded.
TEST_F(ArchiveInstallTest, AStartRecordsOnlyAFolderWithItsOwnReleaseRecord) {
    ASSERT_TRUE(Install(Serve("nv.a", "1.0")).ok);  // a first install leaves the saving to its caller
    ASSERT_FALSE(Exists(StatePath()));
    ASSERT_TRUE(temp_.MakeFolder(L"b\\bin"));
    ASSERT_TRUE(temp_.WriteFile(L"b\\bin\\app.exe", "MZ"));
    ASSERT_TRUE(SafeMove(temp_.Join(L"b"), Folder("nv.b"), false));
    ASSERT_TRUE(SafeMakeFolders(Folder("nv.c")));
    ASSERT_TRUE(CopyFileW((Folder("nv.a") + L"\\norvale-release.json").c_str(),
                          (Folder("nv.c") + L"\\norvale-release.json").c_str(), FALSE));

    PutRightArchiveProducts(locations_);

    const InstallerState saved = LoadState(StatePath());
    ASSERT_EQ(saved.products.size(), 1u);
    const InstalledProduct& record = saved.products[0];
    EXPECT_EQ(record.code, "nv.a");
    EXPECT_EQ(record.version, "1.0");
    EXPECT_EQ(record.type, "archive");
    EXPECT_EQ(record.channel, "production");
    EXPECT_EQ(record.folder, WideToUtf8(Folder("nv.a")));
    EXPECT_EQ(record.exe, "bin/app.exe");
    EXPECT_EQ(record.shortcut, "Norvale nv.a");
    EXPECT_EQ(record.name, "Norvale nv.a");
    EXPECT_TRUE(Exists(Folder("nv.b") + L"\\bin\\app.exe"));
    EXPECT_TRUE(Exists(Folder("nv.c")));
}

// A start takes a release record only as far as it is sound: one whose program would lie outside its
// folder, or one larger than a version record, is never taken; a sound one is taken with every
// member it holds, so that a later uninstall removes the links the folder's version made.
TEST(ArchiveStartRepair, TakesOnlyASoundReleaseRecordAndAllOfIt) {
    struct PlainCopy {
        PlainCopy() { SetElevationOverrideForTests(false); }
        ~PlainCopy() { SetElevationOverrideForTests(std::nullopt); }
    } plain;
    TempFolder temp;
    const Locations at = LocationsUnderRoot(temp.Path());
    for (const std::wstring* folder : {&at.products, &at.installer, &at.desktop, &at.startMenu})
        ASSERT_TRUE(SafeMakeFolders(*folder));
    const auto release = [&at](const std::string& code, const std::string& record) {
        const std::wstring folder = at.ProductFolder(code);
        ASSERT_TRUE(SafeMakeFolders(folder + L"\\bin"));
        ASSERT_TRUE(WriteFileAtomically(folder + L"\\bin\\app.exe", "MZ " + code));
        ASSERT_TRUE(WriteFileAtomically(folder + L"\\norvale-release.json", record));
    };
    const auto recorded = [&at](const std::string& code, const std::string& version) {
        return InstalledProduct{code,
                                version,
                                "production",
                                "archive",
                                WideToUtf8(at.ProductFolder(code)),
                                "2025-01-01T00:00:00Z",
                                "",
                                "bin/app.exe",
                                "Old " + code,
                                "Old " + code};
    };
    InstallerState state;
    state.products = {recorded("nv.out", "1.0"), recorded("nv.big", "1.0"), recorded("nv.all", "1.0")};
    ASSERT_TRUE(SaveState(at.installer + L"\\state.json", state));
    release("nv.stray", R"({"code":"nv.stray","version":"1.0","exe":"../../../../evil.exe"})");
    release("nv.out", R"({"code":"nv.out","version":"2.0","exe":"..\\..\\evil.exe"})");
    release("nv.big", R"({"code":"nv.big","version":"2.0","exe":"bin/app.exe","name":")" +
                          std::string(kMaxVersionRecordBytes, 'x') + "\"}");
    release("nv.all", R"({"code":"nv.all","version":"2.0","channel":"prerelease","exe":"bin/app.exe",)"
                      R"("shortcut":"Norvale All","name":"Norvale All"})");

    PutRightArchiveProducts(at);

    const InstallerState after = LoadState(at.installer + L"\\state.json");
    EXPECT_EQ(after.FindProduct("nv.stray"), nullptr) << "a program outside its folder is never recorded";
    for (const char* code : {"nv.out", "nv.big"}) {
        const InstalledProduct* kept = after.FindProduct(code);
        ASSERT_NE(kept, nullptr) << code;
        EXPECT_EQ(kept->version, "1.0") << code;
        EXPECT_EQ(kept->exe, "bin/app.exe") << code;
        EXPECT_EQ(kept->name, "Old " + std::string(code)) << code;
    }
    const InstalledProduct* all = after.FindProduct("nv.all");
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->version, "2.0");
    EXPECT_EQ(all->channel, "prerelease");
    EXPECT_EQ(all->shortcut, "Norvale All");
    EXPECT_EQ(all->name, "Norvale All");
    EXPECT_EQ(all->folder, WideToUtf8(at.ProductFolder("nv.all")));

    // The links of the folder's version go with its uninstall.
    const std::wstring links[] = {ProductShortcutPath(at.desktop, "Norvale All"),
                                  ProductShortcutPath(at.startMenu, "Norvale All")};
    for (const std::wstring& link : links)
        ASSERT_TRUE(WriteFileAtomically(link, "a link"));
    InstallerState uninstalling = after;
    Product product;
    product.code = "nv.all";
    ASSERT_TRUE(UninstallArchiveProduct(at, product, uninstalling).ok);
    for (const std::wstring& link : links)
        EXPECT_EQ(GetFileAttributesW(link.c_str()), INVALID_FILE_ATTRIBUTES) << WideToUtf8(link);
}

TEST_F(ArchiveInstallTest, LinkThatCannotBeWrittenStillInstalls) {
    locations_.desktop = temp_.Join(L"NoSuchDesktop");
    const Result result = Install(Serve("nv.a", "1.0"));
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.message, "Norvale nv.a 1.0 is installed. The shortcuts could not be made.");
}

TEST(ArchiveProduct, RefusalsBeforeAnyWork) {
    Product service;
    service.type = ProductType::Service;
    InstallerState state;
    EXPECT_EQ(InstallArchiveProduct(Locations{}, service, state, {}, {}).message,
              "This is not an archive product.");
    Product archive;
    archive.code = "nv.a";
    EXPECT_EQ(InstallArchiveProduct(Locations{}, archive, state, {}, {}).message,
              "The installer's folders are not available.");
    // Without a products folder the product folder would be a path at a drive's root.
    state.products.push_back({"nv.a", "1.0", "", "archive", "C:\\nv.a", "", "", "", "", ""});
    EXPECT_EQ(UninstallArchiveProduct(Locations{}, archive, state).message,
              "The installer's folders are not available.");
    EXPECT_EQ(state.products.size(), 1u);
}

TEST(ArchiveProduct, MissingPrerequisitesAreListed) {
    TempFolder temp;
    const Locations locations = LocationsUnderRoot(temp.Path());
    Product p;
    p.code = "nv.a";
    p.name = "Norvale A";
    p.version = "1.0";
    p.requires_.push_back({"vc-runtime", ""});
    EngineOptions options;
    options.probe = [](const std::string&) { return ComponentStatus{}; };
    InstallerState state;
    const Result r = InstallArchiveProduct(locations, p, state, {}, options);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.rfind("Norvale A cannot be installed yet:\n  - ", 0), 0u) << r.message;
}

struct ShortcutNameCase {
    const char* name;
    const wchar_t* expected;
};

TEST(ProductShortcutPath, CleansTheName) {
    const ShortcutNameCase cases[] = {
        {"", L"F\\Product.lnk"},           {" . .", L"F\\Product.lnk"},
        {"  My App.  ", L"F\\My App.lnk"}, {"a/b:c", L"F\\a b c.lnk"},
        {"Tab\there", L"F\\Tab here.lnk"}, {"Norvale \xC3\xA9", L"F\\Norvale \u00e9.lnk"},
    };
    for (const ShortcutNameCase& c : cases)
        EXPECT_EQ(ProductShortcutPath(L"F", c.name), c.expected) << c.name;
}

TEST(UtcTimestamp, HasTheStateFileForm) {
    const std::string t = UtcTimestamp();
    ASSERT_EQ(t.size(), 20u);
    EXPECT_EQ(t[4], '-');
    EXPECT_EQ(t[10], 'T');
    EXPECT_EQ(t[19], 'Z');
}

}  // namespace
}  // namespace nv
