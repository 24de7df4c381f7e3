/*
 * Runs ApplyNewVersion on a scratch folder tree with a fake service manager and a replaceable
 * folder check, and compares the message, the files left behind and the calls made. Order builds a
 * download, its hash and its signature that agree with each other; a test then spoils one part, or
 * sets a floor or an installed version, to reach one particular refusal. Since the engine checks
 * in a fixed order, the leftovers also show how far it got. The last tests call CopyDownload and
 * ReadInstalledVersion directly.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "corelink/current_user.h"
#include "elevated/apply.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "products/service_product.h"
#include "testing/service_fakes.h"
#include "testing/release_signer.h"
#include "testing/temp_folder.h"
#include "testing/zip_builder.h"

namespace nv {
namespace {

constexpr char kCode[] = "norvale.tool";

// The version is part of the program's bytes, so reading tool.exe from the product folder tells
// which package was really put in place.
std::string PackageOf(const std::string& version) {
    testzip::Zip zip;
    zip.entries.push_back({.name = "tool.exe", .data = "program " + version});
    zip.entries.push_back({.name = "version.txt", .data = version});
    return zip.Build();
}

// A product folder under a scratch Program Files, a download in the installer's downloads folder
// and a signed release of it; the per-machine floor lives under a scratch key of the current user.
class ApplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Just the paths are set here. The engine makes Program Files itself, so a test can tell
        // from the missing folder that a refusal came before that step.
        locations_.programFiles = root_.Join(L"pf");
        locations_.installer = root_.Join(L"installer");
        folder_ = locations_.programFiles + L"\\" + Utf8ToWide(kCode);
        // The process id keeps test processes that run side by side from sharing floors. The key
        // is deleted before the test as well as after it, because a run that was cut short may
        // have left one under the same id.
        floorKey_ = L"Software\\Norvale\\Tests\\ApplyFloors" + std::to_wstring(GetCurrentProcessId());
        RegDeleteTreeW(HKEY_CURRENT_USER, floorKey_.c_str());
        // With a place given, ApplyNewVersion does not ask GetFloorLocations, so the computer's
        // real floor neither affects the tests nor is touched by them.
        system_.machineFloor = FloorPlace{false, floorKey_};
        // Stands in for CheckFolderChain: it notes each folder in the order asked and answers with
        // chainRefusal_. An empty text accepts the folder, any other text refuses it and ends up
        // in the engine's message.
        system_.checkFolderChain = [this](const std::wstring& folder) {
            checked_.push_back(folder);
            return chainRefusal_;
        };
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, floorKey_.c_str()); }

    // The apply order of one version, its package downloaded and its release signed.
    ServiceApply Order(const std::string& version, const std::string& minVersion = "") {
        const std::string package = PackageOf(version);
        // The file must lie under installer\downloads, since the engine refuses a download from
        // anywhere else before it opens it.
        const std::wstring download =
            L"installer\\downloads\\" + Utf8ToWide(kCode) + L"-" + Utf8ToWide(version) + L".zip";
        // EXPECT is used because the ASSERT macros return without a value, which a function
        // returning a ServiceApply can't do.
        EXPECT_TRUE(Write(download, package));
        Product release;
        release.code = kCode;
        release.version = version;
        release.platform = "win-x64";
        // The hash is taken from the same bytes that were written, so the engine's copy matches
        // the release unless a test changes one of them.
        release.sha256 = Sha256Hex(package).value();
        release = SignedProduct(release);
        ServiceApply apply;
        apply.service = L"NorvaleTool";
        apply.displayName = L"Norvale Tool";
        apply.code = kCode;
        apply.folder = folder_;
        apply.download = root_.Join(download);
        // minVersion is added after the signing because the signature does not cover it; a test
        // can vary it without signing again.
        apply.release = {release.code,   release.version,   release.platform,
                         release.sha256, release.signature, minVersion};
        apply.aside = folder_ + L".old";
        apply.exe = "tool.exe";
        apply.account = L"NT SERVICE\\NorvaleTool";
        return apply;
    }
    Result Apply(ServiceApply apply, const OlderFunction& older = {}) {
        return ApplyNewVersion(control_, locations_, std::move(apply), older, system_);
    }
    // Writes a file under the root, making its folders first.
    bool Write(const std::wstring& relative, const std::string& bytes) {
        // relative needs at least one backslash: the part before the last one is taken as the
        // folder to make.
        return root_.MakeFolder(relative.substr(0, relative.rfind(L'\\'))) &&
               root_.WriteFile(relative, bytes);
    }
    // path must lie under the root; the extra character skipped is the backslash after it.
    std::wstring Relative(const std::wstring& path) { return path.substr(root_.Path().size() + 1); }
    bool Exists(const std::wstring& path) {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    // Writes just the version record, with no program and no service, which is enough for the
    // engine to see a version as installed. A failed ASSERT here leaves this helper, not the test
    // that called it.
    void Install(const std::string& version) {
        ASSERT_TRUE(Write(Relative(folder_) + L"\\norvale-release.json",
                          R"({"code":"norvale.tool","version":")" + version + "\"}"));
    }

    TempFolder root_;
    Locations locations_;
    std::wstring folder_;
    std::wstring floorKey_;
    // Handed to the engine anew on each Apply, so a test may replace the folder check or raise the
    // floor between two runs.
    ApplySystem system_;
    std::vector<std::wstring> checked_;
    std::string chainRefusal_;
    test::FakeServiceControl control_;
};

TEST_F(ApplyTest, SignedVersionIsUnpackedRecordedAndPutInPlace) {
    Install("2.0.0");
    ServiceApply order = Order("2.0.0", "1.5.0");
    order.pendingId = "0123456789abcdef0123456789abcdef";
    // Installed and new version are both 2.0.0, so the comparison gives 0, which is no downgrade,
    // and the engine must not ask. The minVersion of 1.5.0 lies below 2.0.0 and lets it pass.
    Result r = Apply(std::move(order), [](const OlderQuestion&) {
        ADD_FAILURE() << "no question for the same version";
        return false;
    });
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "Installed and running.");
    EXPECT_EQ(root_.ReadFile(Relative(folder_) + L"\\tool.exe"), "program 2.0.0");
    EXPECT_EQ(root_.ReadFile(Relative(folder_) + L"\\norvale-release.json"),
              R"({"code":"norvale.tool","version":"2.0.0"})");
    // Who asked for it goes with the version: the asking account and the id of its pending mark.
    const AskedRecord asked = ReadAskedRecord(folder_);
    EXPECT_EQ(asked.sid, CurrentUserSidText());
    // Guards the line above, which would also hold if both SIDs were empty.
    EXPECT_FALSE(asked.sid.empty());
    EXPECT_EQ(asked.pendingId, "0123456789abcdef0123456789abcdef");
    EXPECT_FALSE(Exists(folder_ + L".download"));
    EXPECT_FALSE(Exists(folder_ + L".new"));
    EXPECT_FALSE(Exists(folder_ + L".old"));
    ASSERT_EQ(control_.services.count(L"NorvaleTool"), 1u);
    EXPECT_EQ(control_.services[L"NorvaleTool"].state, kServiceRunning);
    EXPECT_EQ(control_.services[L"NorvaleTool"].definition.account, L"NT SERVICE\\NorvaleTool");
    // Program Files is checked before anything is made in it, and the download folder right after
    // it is made and before the copy goes in.
    EXPECT_EQ(checked_, (std::vector<std::wstring>{locations_.programFiles, folder_ + L".download"}));
}

// A release's minVersion is no part of what its signature covers: it counts against the apply that
// carries it and never becomes the computer's floor, which would refuse older versions for every
// account, an administrator's deliberate "Older version..." included.
TEST_F(ApplyTest, AReleasesMinVersionNeverBecomesTheComputersFloor) {
    Install("2.0.0");
    Result r = Apply(Order("2.1.0", "2.1.0"));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(ReadFloor(*system_.machineFloor, kCode), "");

    // Had the first apply stored its minVersion of 2.1.0 as the floor, this 2.0.0 would be refused
    // by the floor check, long before the question is asked.
    ServiceApply older = Order("2.0.0");
    older.older = true;
    std::vector<std::string> asked;
    r = Apply(std::move(older), [&asked](const OlderQuestion& q) {
        asked = {q.code, q.version, q.installedVersion};
        return true;
    });
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(asked, (std::vector<std::string>{kCode, "2.0.0", "2.1.0"}));
    EXPECT_EQ(root_.ReadFile(Relative(folder_) + L"\\tool.exe"), "program 2.0.0");
    EXPECT_EQ(ReadFloor(*system_.machineFloor, kCode), "");
}

TEST_F(ApplyTest, RefusalsBeforeTheCopyChangeNothing) {
    // The cases follow the engine's order of checks: code, platform, signature, then the place of
    // the download. In the third the version is changed after signing, so the signature no longer
    // fits.
    struct {
        std::function<void(ServiceApply&)> change;
        std::string expected;
    } cases[] = {
        {[](ServiceApply& a) { a.release.code = "norvale.other"; },
         "Refused: the signed release is not this product's. Nothing was changed."},
        {[](ServiceApply& a) { a.release.platform = "linux-x64"; },
         "Refused: the signed release is for a Linux server, not this computer. Nothing was changed."},
        {[](ServiceApply& a) { a.release.version = "2.0.1"; }, "Refused: "},
        {[this](ServiceApply& a) {
             ASSERT_TRUE(root_.WriteFile(L"elsewhere.zip", "x"));
             a.download = root_.Join(L"elsewhere.zip");
         },
         "Refused: the new version is not in the installer's downloads folder."},
        {[this](ServiceApply& a) {
             // This path would resolve back into the downloads folder, yet it is refused for its
             // form. The next case names the downloads folder itself, which does not count as
             // lying inside it.
             a.download = locations_.installer + L"\\downloads\\..\\downloads\\x.zip";
         },
         "Refused: the new version is not in the installer's downloads folder."},
        {[this](ServiceApply& a) { a.download = locations_.installer + L"\\downloads"; },
         "Refused: the new version is not in the installer's downloads folder."},
    };
    for (auto& c : cases) {
        ServiceApply apply = Order("2.0.0");
        c.change(apply);
        Result r = Apply(std::move(apply));
        EXPECT_FALSE(r.ok);
        // Compares just the beginning, as the rest of the signature refusal is worded by
        // VerifyRelease.
        EXPECT_EQ(r.message.substr(0, c.expected.size()), c.expected) << r.message;
    }
    EXPECT_FALSE(Exists(locations_.programFiles));
    EXPECT_TRUE(control_.calls.empty());
}

TEST_F(ApplyTest, VersionFloorCountsTheStoredFloorAndAStrictMinVersion) {
    Result r = Apply(Order("2.0.0", "2.1.0"));
    EXPECT_EQ(r.message,
              "Refused: norvale.tool 2.0.0 is older than 2.1.0, the lowest version Norvale allows, so it "
              "was refused. Nothing was changed.");
    ASSERT_TRUE(RaiseFloor(*system_.machineFloor, kCode, "3.0.0"));
    // A minVersion that is no version is dropped rather than refused, so the stored 3.0.0 alone
    // decides.
    r = Apply(Order("2.0.0", "not-a-version"));
    EXPECT_EQ(r.message,
              "Refused: norvale.tool 2.0.0 is older than 3.0.0, the lowest version Norvale allows, so it "
              "was refused. Nothing was changed.");
    EXPECT_TRUE(control_.calls.empty());
}

// Of several floors the highest counts, wherever it comes from: a release between two floors is
// refused, citing the higher one.
TEST_F(ApplyTest, TheHighestOfSeveralFloorsIsTheOneThatCounts) {
    // 2.5.0 lies between the floors in both rounds. Swapping where 3.0.0 comes from catches code
    // that takes the first or the last floor instead of the highest.
    const struct {
        const char* machine;
        const char* minVersion;
    } cases[] = {{"3.0.0", "2.1.0"}, {"2.1.0", "3.0.0"}};
    for (const auto& c : cases) {
        // The 3.0.0 stored in the first round must be gone, or it could refuse the second round,
        // where 3.0.0 has to come from minVersion.
        RegDeleteTreeW(HKEY_CURRENT_USER, floorKey_.c_str());
        ASSERT_TRUE(RaiseFloor(*system_.machineFloor, kCode, c.machine));
        const Result r = Apply(Order("2.5.0", c.minVersion));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message,
                  "Refused: norvale.tool 2.5.0 is older than 3.0.0, the lowest version Norvale allows, so it "
                  "was refused. Nothing was changed.")
            << c.machine << " " << c.minVersion;
    }
    EXPECT_TRUE(control_.calls.empty());
}

TEST_F(ApplyTest, OlderVersionIsRefusedBeforeAnythingIsWrittenUnlessAskedFor) {
    Install("2.0.0");
    Result r = Apply(Order("1.5.0"));
    EXPECT_EQ(
        r.message,
        "Refused: norvale.tool 2.0.0 is installed, and 1.5.0 is older. Nothing was changed. To go back to an "
        "older version on purpose, choose it under \"Older version...\".");
    EXPECT_FALSE(Exists(folder_ + L".download"));

    // With older allowed the question comes after the copy's checks; no answer keeps what is there.
    ServiceApply apply = Order("1.5.0");
    // The flag just gets the order past the first refusal. No question function is given here, and
    // the engine takes that as a no.
    apply.older = true;
    r = Apply(std::move(apply));
    EXPECT_EQ(r.message,
              "Downgrade cancelled: norvale.tool 2.0.0 stays installed; 1.5.0 was not installed. Nothing was "
              "changed.");
    EXPECT_FALSE(Exists(folder_ + L".download"));
    // The question comes before the unpacking, so no staging folder was made; the download folder
    // did exist and was removed on the way out.
    EXPECT_FALSE(Exists(folder_ + L".new"));

    std::vector<std::string> asked;
    apply = Order("1.5.0");
    apply.older = true;
    r = Apply(std::move(apply), [&asked](const OlderQuestion& q) {
        asked = {q.code, q.version, q.installedVersion};
        return false;
    });
    EXPECT_EQ(asked, (std::vector<std::string>{kCode, "1.5.0", "2.0.0"}));
    EXPECT_TRUE(control_.calls.empty());
}

// The upper-case hash is the same value and is signed again below, so the signature check passes.
// The refusal comes later, when the text is compared with the lower-case hash of the copy.
TEST_F(ApplyTest, TheCopyMustHashToTheSignedValueExactly) {
    ServiceApply apply = Order("2.0.0");
    for (char& c : apply.release.sha256)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Product upper;
    upper.code = kCode;
    upper.version = "2.0.0";
    upper.platform = "win-x64";
    upper.sha256 = apply.release.sha256;
    apply.release.signature = SignedProduct(upper).signature;
    Result r = Apply(std::move(apply));
    EXPECT_EQ(r.message,
              "Refused: the downloaded file is not the one Norvale signed (it was changed after the "
              "download). Nothing was changed.");
    EXPECT_FALSE(Exists(folder_ + L".download"));
    EXPECT_TRUE(control_.calls.empty());
}

TEST_F(ApplyTest, FoldersOthersCanChangeAreRefusedAndLeftoversCleared) {
    // This leftover outlasts the first apply, which is refused at Program Files before the engine
    // clears old download folders. The second apply gets further and has to remove it.
    ASSERT_TRUE(Write(Relative(folder_) + L".download\\release.download", "left from a failed run"));
    chainRefusal_ = "X is owned by someone.";
    Result r = Apply(Order("2.0.0"));
    EXPECT_EQ(r.message,
              "Refused: the new version was not installed - others than the administrators can change "
              "Program Files\\Norvale: X is owned by someone.");
    EXPECT_EQ(checked_, std::vector<std::wstring>{locations_.programFiles});

    checked_.clear();
    int calls = 0;
    system_.checkFolderChain = [&](const std::wstring& folder) {
        checked_.push_back(folder);
        // Accepts the first folder, Program Files, and refuses the second, the newly made download
        // folder, so the engine must clean up a folder of its own.
        return ++calls == 2 ? std::string("Y may delete.") : std::string();
    };
    r = Apply(Order("2.0.0"));
    EXPECT_EQ(r.message,
              "Refused: the new version was not installed - its folder in Program Files can be changed "
              "by others than the administrators: Y may delete.");
    EXPECT_EQ(checked_, (std::vector<std::wstring>{locations_.programFiles, folder_ + L".download"}));
    EXPECT_FALSE(Exists(folder_ + L".download"));
}

TEST_F(ApplyTest, CopyDownloadRefusesWhatIsNotAPlainFileAndNeverOverwrites) {
    // Larger than the copy block of 65536 bytes: three full blocks make 196608, and a fourth read
    // brings the remaining 3392.
    ASSERT_TRUE(root_.WriteFile(L"source.zip", std::string(200000, 'z')));
    ASSERT_TRUE(root_.MakeFolder(L"folder"));
    EXPECT_EQ(CopyDownload(root_.Join(L"missing.zip"), root_.Join(L"copy")),
              "the download could not be opened");
    EXPECT_EQ(CopyDownload(root_.Join(L"folder"), root_.Join(L"copy")), "the download could not be opened");
    // Succeeds only because the two failed calls above made no target: the source is opened first,
    // and the target must be a new file.
    EXPECT_EQ(CopyDownload(root_.Join(L"source.zip"), root_.Join(L"copy")), "");
    EXPECT_EQ(root_.ReadFile(L"copy"), std::string(200000, 'z'));
    EXPECT_EQ(CopyDownload(root_.Join(L"source.zip"), root_.Join(L"copy")), "the copy could not be made");
}

TEST_F(ApplyTest, InstalledVersionIsReadOnlyFromASmallRecordOfTheSameCode) {
    // After the one good record come another product's code, no code, an array instead of an
    // object, a version of 65 characters and a record padded beyond 4096 bytes. Each must read as
    // no version rather than as an error.
    struct {
        std::string record;
        std::string expected;
    } cases[] = {
        {R"({"code":"norvale.tool","version":"1.2.3"})", "1.2.3"},
        {R"({"code":"norvale.other","version":"1.2.3"})", ""},
        {R"({"version":"1.2.3"})", ""},
        {R"(["norvale.tool"])", ""},
        {R"({"code":"norvale.tool","version":")" + std::string(65, '1') + "\"}", ""},
        {R"({"code":"norvale.tool","version":"1.2.3","pad":")" + std::string(4096, ' ') + "\"}", ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Write(L"f\\norvale-release.json", c.record));
        EXPECT_EQ(ReadInstalledVersion(root_.Join(L"f"), kCode), c.expected) << c.record.substr(0, 80);
    }
    // A missing folder and an empty path also give an empty version.
    EXPECT_EQ(ReadInstalledVersion(root_.Join(L"none"), kCode), "");
    EXPECT_EQ(ReadInstalledVersion(L"", kCode), "");
}

}  // namespace
}  // namespace nv
