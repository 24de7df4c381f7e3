// The download front half against the API double: signed products (the test build's release
// keys), version floors in a registry place of the test's own, packages served by the double.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "foundation/file_rules.h"
#include "foundation/floors.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "foundation/json.h"
#include "products/catalog.h"
#include "products/engine.h"
#include "testing/zip_builder.h"
#include "testing/api_double.h"
#include "testing/release_signer.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

using test::ApiDouble;
using test::ApiPort;

// Entries over 20 bytes are marked method 8 (deflate) and shorter ones 0 (stored), so an archive
// with a 5003-byte program and a 7-byte readme takes the reader through both ways of unpacking.
std::string ZipOf(std::vector<std::pair<std::string, std::string>> files) {
    testzip::Zip zip;
    for (auto& [name, data] : files) {
        testzip::Entry entry;
        entry.name = name;
        entry.data = data;
        entry.method = data.size() > 20 ? 8 : 0;
        zip.entries.push_back(entry);
    }
    return zip.Build();
}

// The smallest file that reads as a Windows program: MZ, the header offset at 60, PE\0\0 there.
std::string ProgramBytes(std::uint32_t headerOffset = 0x80) {
    std::string bytes(0x200, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // The offset is written low byte first: 0x80 becomes 80 00 00 00 in bytes 60 to 63.
    for (int i = 0; i < 4; ++i)
        bytes[60 + i] = static_cast<char>((headerOffset >> (8 * i)) & 0xFF);
    // An offset too near the end gets no PE mark: 0x1000 in this 512-byte file leaves a pointer
    // past the end, which is a case of its own. The explicit length 4 keeps the two zero bytes,
    // which a plain C string would drop.
    if (headerOffset + 4 <= bytes.size())
        bytes.replace(headerOffset, 4, std::string("PE\0\0", 4));
    return bytes;
}

// Gives nullopt when the file can't be opened, so a missing file never compares equal to an empty
// one. Opening shares reading only, so it also fails while another handle has the file open for
// writing.
std::optional<std::string> ReadPath(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(h, buffer, sizeof(buffer), &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    CloseHandle(h);
    return bytes;
}

// One call of the progress sink. The calls are kept in order, so a test can check the sequence of
// phases and the total reported first.
struct Phase {
    std::string text;
    std::uint64_t done;
    std::uint64_t total;
};

// Each test scripts an answer with Serve, lets Run download it, then looks at the result, the
// recorded phases and the files on disk. Folders come from the test's temporary root and version
// floors from a registry key of its own, so neither touches an installed copy.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        locations_ = LocationsUnderRoot(root_.Path());
        // The process id keeps two test processes running at once from raising or deleting each
        // other's floors.
        floorKey_ = L"Software\\Norvale\\Tests\\Engine" + std::to_wstring(GetCurrentProcessId());
        options_.floorLocations.perUser = FloorPlace{false, floorKey_};
        // The skip returns from here with prefix_ still empty, and TearDown runs all the same,
        // which is why it tests the prefix before the reset.
        if (!ApiDouble::Available())
            GTEST_SKIP() << "the API double is not running";
        prefix_ = ApiDouble::UniquePrefix();
    }
    void TearDown() override {
        // The answer is ignored because most tests never write a floor, and then there is no key
        // to delete.
        RegDeleteTreeW(HKEY_CURRENT_USER, floorKey_.c_str());
        if (!prefix_.empty())
            ApiDouble::Reset(prefix_);
    }

    // A signed product whose package the double serves at prefix + "/" + name.
    Product Serve(const std::string& name, const std::string& package, std::string exe = "bin/App.exe",
                  int status = 200, std::string mode = "normal") {
        test::ScriptedAnswer answer;
        answer.path = prefix_ + "/" + name;
        answer.body = package;
        answer.status = status;
        answer.mode = std::move(mode);
        answer.chunk = 4096;
        answer.delay = 0.2;
        EXPECT_TRUE(ApiDouble::Script(answer));
        Product product;
        product.code = "norvale.tool";
        product.name = "Tool";
        product.version = "1.2.0";
        product.platform = "win-x64";
        product.url = WideToUtf8(ApiDouble::Url(ApiPort::Pinned, answer.path));
        // Digest and size are taken from the real package, so an unchanged product passes both
        // checks. A test that wants a mismatch changes the field afterwards.
        product.sha256 = Sha256Hex(package).value();
        product.size = package.size();
        product.exe = std::move(exe);
        // Signing comes last, once the fields are filled. Whoever changes a signed field later
        // must call SignedProduct again, or the run stops at the signature and never reaches the
        // check under test.
        return SignedProduct(product);
    }

    // Runs the engine once and keeps what it reported. The phases are cleared first, so they
    // belong to the latest run alone, and downloadPath_ is filled in by the engine. Without
    // `stage` the staging path is empty, which ends the work after verification.
    Result Run(const Product& product, bool stage, UnpackedFileList* files = nullptr) {
        phases_.clear();
        ProgressSink sink = [this](const std::string& text, std::uint64_t done, std::uint64_t total) {
            phases_.push_back({text, done, total});
            // The hook runs inside the engine's own call, so a test can probe the files while the
            // engine is still working on them.
            if (onPhase_)
                onPhase_(text);
            // False asks the engine to stop; with cancel_ set before Run, that happens at the
            // first report.
            return !cancel_;
        };
        return DownloadAndVerify(locations_, product, sink, options_, stage ? Staging() : std::wstring(),
                                 downloadPath_, files);
    }

    std::wstring Staging() const { return root_.Join(L"staging"); }
    std::wstring Downloads() const { return locations_.installer + L"\\downloads"; }
    // True for a folder as well as a file, so it serves for staging and downloads too.
    bool Exists(const std::wstring& path) const {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    // Joins the phases in order and folds repeats: Downloading, Downloading, Checking gives
    // "Downloading Checking". A phase that came back after another one would be listed again, so a
    // wrong order shows.
    std::string PhaseNames() const {
        std::string names;
        for (const Phase& p : phases_) {
            if (names.empty() || !names.ends_with(p.text))
                names += (names.empty() ? "" : " ") + p.text;
        }
        return names;
    }

    TempFolder root_;
    Locations locations_;
    std::wstring floorKey_;
    EngineOptions options_;
    std::string prefix_;
    // Written by the engine during Run and read by the tests afterwards, also after a failed run,
    // to see whether the file was left behind.
    std::wstring downloadPath_;
    std::vector<Phase> phases_;
    bool cancel_ = false;
    std::function<void(const std::string&)> onPhase_;
};

TEST_F(EngineTest, ZipIsDownloadedVerifiedAndUnpacked) {
    const std::string app = std::string(5000, 'a') + "app";
    const std::string package = ZipOf({{"bin/App.exe", app}, {"readme.txt", "read me"}});
    Product product = Serve("pkg.zip", package);
    UnpackedFileList files;
    Result result = Run(product, true, &files);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(result.value, "");

    // The local name is built from the product's code and version, not from the served name
    // pkg.zip.
    EXPECT_EQ(downloadPath_, Downloads() + L"\\norvale.tool-1.2.0.zip");
    EXPECT_EQ(ReadPath(downloadPath_), package);  // the download stays for the caller
    EXPECT_FALSE(Exists(downloadPath_ + L".part"));
    EXPECT_EQ(ReadPath(Staging() + L"\\bin\\App.exe"), app);
    EXPECT_EQ(ReadPath(Staging() + L"\\readme.txt"), "read me");
    ASSERT_EQ(files.size(), 2u);
    // The list follows the order of the archive, with paths relative to staging, backslashes as
    // separators and the digest of the unpacked content.
    EXPECT_EQ(files[0], (std::pair<std::wstring, std::string>{L"bin\\App.exe", Sha256Hex(app).value()}));
    EXPECT_EQ(files[1].first, L"readme.txt");

    EXPECT_EQ(PhaseNames(), "Downloading Checking Unpacking");
    ASSERT_FALSE(phases_.empty());
    EXPECT_EQ(phases_.front().total, package.size());
    auto recorded = ApiDouble::Requests(prefix_);
    // One GET is the whole traffic: no probing request before it and no second try after it.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].method, "GET");
}

TEST_F(EngineTest, ProductFromAManifestIsInstalledIntoStaging) {
    const std::string package = ZipOf({{"Desk/Desk.exe", std::string(3000, 'd')}, {"Desk/lib.dll", "lib"}});
    Product served = Serve("desk.zip", package, "Desk/Desk.exe");
    // The signature was made with the lower-case digest. Handing the manifest an upper-case one
    // shows that a signed product survives the change of case, through parsing, signature check
    // and checksum.
    std::string upperSha = served.sha256;
    for (char& c : upperSha)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // These values must repeat what Serve signed, since the signature is copied from there; a
    // different version here, for example, would be refused.
    const std::string manifest = R"({"products":[{"code":"norvale.tool","name":"Tool","type":"archive",)"
                                 R"("version":"1.2.0","platform":"win-x64","url":")" +
                                 served.url + R"(","sha256":")" + upperSha + R"(","size":)" +
                                 std::to_string(package.size()) + R"(,"signature":")" + served.signature +
                                 R"(","exe":"Desk/Desk.exe"}]})";
    std::optional<Json> document = Json::Parse(manifest);
    ASSERT_TRUE(document.has_value());
    Catalog catalog;
    ASSERT_TRUE(ParseManifest(*document, catalog));
    // A product that can't be used lands in `skipped` and not in `products`, so the first skipped
    // text is printed as the reason. The list may be empty, hence the test before the index.
    ASSERT_EQ(catalog.products.size(), 1u) << (catalog.skipped.empty() ? "" : catalog.skipped[0]);

    Result result = Run(catalog.products[0], true);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(ReadPath(Staging() + L"\\Desk\\Desk.exe"), std::string(3000, 'd'));
    EXPECT_EQ(ReadPath(Staging() + L"\\Desk\\lib.dll"), "lib");
}

TEST_F(EngineTest, WithoutStagingTheVerifiedDownloadStays) {
    const std::string package = ZipOf({{"bin/App.exe", "x"}});
    Result result = Run(Serve("pkg.zip", package), false);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(ReadPath(downloadPath_), package);
    // An empty staging path means no unpacking at all, not unpacking into some default folder.
    EXPECT_FALSE(Exists(Staging()));
}

TEST_F(EngineTest, RefusedBeforeAnythingIsMade) {
    Product tampered = Serve("pkg.zip", ZipOf({{"bin/App.exe", "x"}}));
    tampered.version = "1.2.1";  // no longer what was signed
    Result result = Run(tampered, true);
    EXPECT_FALSE(result.ok);
    // The expected text is computed from the same product, so the check below for a non-empty text
    // is needed: two empty answers would also be equal.
    EXPECT_EQ(result.message, VerifyRelease(tampered, BuiltInReleaseKeys()));
    EXPECT_NE(result.message, "");

    Product below = Serve("pkg.zip", ZipOf({{"bin/App.exe", "x"}}));
    // The floor 2.0 lies above the signed version 1.2.0, so this product has a good signature and
    // fails on its version alone.
    ASSERT_TRUE(RaiseFloor(options_.floorLocations.perUser, below.code, "2.0"));
    result = Run(below, true);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, FloorRefusalText(below, "2.0"));
    EXPECT_NE(result.message, "");

    EXPECT_FALSE(Exists(Downloads()));
    EXPECT_FALSE(Exists(Staging()));
    // Serve only scripts the double. No recorded request means both refusals came before any
    // contact with the server.
    EXPECT_TRUE(ApiDouble::Requests(prefix_).empty());
}

TEST_F(EngineTest, SignedMinimumVersionRaisesTheFloorOnly) {
    struct Case {
        std::string minVersion;
        std::string version;
        std::string floorAfter;
    } cases[] = {
        {"2.0", "2.1", "2.0"},
        {"2.2", "2.1", ""},  // the release itself is older than its floor: nothing written
        {"2.x", "2.1", ""},  // not a strict version: never written
        {"", "2.1", ""},
    };
    for (const Case& c : cases) {
        // Each case starts without a floor; otherwise the 2.0 written by the first case would
        // still be read in the later ones, which expect none.
        RegDeleteTreeW(HKEY_CURRENT_USER, floorKey_.c_str());
        // The 404 makes each run fail whatever the floor does, so the floor left in the registry
        // is what tells the cases apart. The first case also shows that the floor is raised even
        // though the download then fails.
        Product product = Serve("missing", "", "", 404);
        product.version = c.version;
        product.minVersion = c.minVersion;
        product = SignedProduct(product);
        // 2.1 below its own stated floor is refused by the floor check; the others reach the server.
        EXPECT_FALSE(Run(product, false).ok) << c.minVersion;
        EXPECT_EQ(ReadFloor(options_.floorLocations.perUser, product.code), c.floorAfter) << c.minVersion;
    }
}

TEST_F(EngineTest, DownloadFailuresLeaveNoFile) {
    Product missing = Serve("missing", "gone", "bin/App.exe", 404);
    Result result = Run(missing, true);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "The download failed: the server answered 404");

    // Set before the run, so the first progress report already answers false, while the slow
    // answer of 300000 bytes is still on its way.
    cancel_ = true;
    Product slow = Serve("slow.zip", std::string(300000, 's'), "bin/App.exe", 200, "slow");
    result = Run(slow, true);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Cancelled.");
    EXPECT_FALSE(Exists(downloadPath_ + L".part"));
    EXPECT_FALSE(Exists(downloadPath_));
    cancel_ = false;

    Product shortened = Serve("short.zip", ZipOf({{"bin/App.exe", "x"}}));
    // One byte more than the server sends. Signed again, the product passes the signature check
    // and fails on the length of the download.
    shortened.size += 1;
    shortened = SignedProduct(shortened);
    result = Run(shortened, true);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.message.starts_with("The download failed: the download is ")) << result.message;

    EXPECT_FALSE(Exists(downloadPath_));
    EXPECT_FALSE(Exists(downloadPath_ + L".part"));
    EXPECT_FALSE(Exists(Staging()));
}

TEST_F(EngineTest, ChecksumMismatchThrowsTheDownloadAway) {
    Product product = Serve("pkg.zip", ZipOf({{"bin/App.exe", "x"}}));
    // A well-formed digest that is not the package's. Signing again moves the failure from the
    // signature to the checksum, which can only be compared after the download.
    product.sha256 = std::string(64, '0');
    product = SignedProduct(product);
    // The outcome must not depend on whether the caller asks for the list of unpacked files, so
    // both forms run.
    for (bool held : {false, true}) {
        UnpackedFileList files;
        Result result = Run(product, true, held ? &files : nullptr);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, kChecksumText);
        EXPECT_FALSE(Exists(downloadPath_));
        EXPECT_FALSE(Exists(Staging()));
    }
}

TEST_F(EngineTest, UnusablePackagesAndWhetherTheDownloadGoes) {
    // A sound zip that merely lacks the named program keeps its download; a program without a
    // usable exe path and a broken zip lose theirs. In all three cases staging must not be left
    // behind.
    struct Case {
        std::string name;
        std::string package;
        std::string exe;
        std::string message;
        bool downloadKept;
    } cases[] = {
        {"noexe.zip", ZipOf({{"bin/Other.exe", "x"}}), "bin/App.exe",
         "The package does not contain bin/App.exe. Nothing was changed.", true},
        {"program.exe", ProgramBytes(), "", kProgramWithoutExeText, false},
        {"garbage.zip", "this is not a zip file at all", "bin/App.exe",
         "The download is not a usable zip: ", false},
    };
    for (const Case& c : cases) {
        Product product = Serve(c.name, c.package, c.exe);
        Result result = Run(product, true);
        EXPECT_FALSE(result.ok) << c.name;
        // Only the start is compared, because the zip case continues with a detail after the
        // colon.
        EXPECT_TRUE(result.message.starts_with(c.message)) << c.name << ": " << result.message;
        // Stays empty even where the download is deleted: the marker UnpackIntoStaging can return
        // in `value` does not reach the caller of the engine.
        EXPECT_EQ(result.value, "") << c.name;
        EXPECT_EQ(Exists(downloadPath_), c.downloadKept) << c.name;
        EXPECT_FALSE(Exists(Staging())) << c.name;
    }
}

TEST_F(EngineTest, ProgramDownloadIsCopiedAsTheProductsExe) {
    const std::string program = ProgramBytes();
    // The served name and the target differ on purpose: the copy must land at tools/Tool.exe, the
    // path the product names.
    Product product = Serve("tool.exe", program, "tools/Tool.exe");
    UnpackedFileList files;
    ASSERT_TRUE(root_.MakeFolder(L"staging"));
    // Staging is emptied before use, so a file from an earlier attempt can't end up among the new
    // ones.
    ASSERT_TRUE(root_.WriteFile(L"staging\\leftover.txt", "from an earlier try"));
    Result result = Run(product, true, &files);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(ReadPath(Staging() + L"\\tools\\Tool.exe"), program);
    EXPECT_FALSE(Exists(Staging() + L"\\leftover.txt"));
    ASSERT_EQ(files.size(), 1u);
    // The program is copied unchanged, so its entry carries the product's own digest.
    EXPECT_EQ(files[0], (std::pair<std::wstring, std::string>{L"tools\\Tool.exe", product.sha256}));
    EXPECT_EQ(ReadPath(downloadPath_), program);
}

// From its first byte to the end of its unpacking nobody can write, replace or delete the download
// (in its part file, then in place), so what is unpacked is what was hashed while it was written.
TEST_F(EngineTest, StrictModeHoldsTheDownloadFromWritingToUnpacking) {
    const std::string app = std::string(200000, 'a');
    const struct {
        std::string name;
        std::string package;
        std::string exe;
        std::wstring unpacked;
        std::string content;
    } cases[] = {
        {"pkg.zip", ZipOf({{"bin/App.exe", app}, {"readme.txt", "read me"}}), "bin/App.exe", L"bin\\App.exe",
         app},
        {"tool.exe", ProgramBytes(), "tools/Tool.exe", L"tools\\Tool.exe", ProgramBytes()},
    };
    for (const auto& c : cases) {
        Product product = Serve(c.name, c.package, c.exe);
        // Lives for one pass of the loop, so strict mode covers the run and the deletion at its
        // end.
        StrictScope strict;
        std::map<std::string, int> writable;  // phase -> reports during which another open could write
        onPhase_ = [&](const std::string& phase) {
            // While downloading, the bytes are in the .part file; from the checking phase on they
            // are under the final name.
            const std::wstring path = downloadPath_ + (phase == kPhaseDownloading ? L".part" : L"");
            // This open shares everything itself, so a refusal comes from the sharing the engine's
            // handle allows.
            OwnedFileHandle other(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            // Adding 0 still creates the entry, so the comparison below also proves that each of
            // the three phases was reported.
            writable[phase] += other.Valid() ? 1 : 0;
        };
        UnpackedFileList files;
        Result result = Run(product, true, &files);
        // The hook refers to locals of this pass and must not outlive them.
        onPhase_ = nullptr;
        ASSERT_TRUE(result.ok) << c.name << ": " << result.message;
        EXPECT_EQ(PhaseNames(), "Downloading Checking Unpacking") << c.name;
        EXPECT_EQ(writable, (std::map<std::string, int>{
                                {kPhaseDownloading, 0}, {kPhaseChecking, 0}, {kPhaseUnpacking, 0}}))
            << c.name;
        EXPECT_EQ(ReadPath(Staging() + L"\\" + c.unpacked), c.content) << c.name;
        ASSERT_FALSE(files.empty()) << c.name;
        EXPECT_EQ(files[0], (std::pair<std::wstring, std::string>{c.unpacked, Sha256Hex(c.content).value()}))
            << c.name;
        // Nothing holds the download any more.
        EXPECT_TRUE(DeleteFileW(downloadPath_.c_str())) << c.name;
    }
}

// The package functions on files of the test's own.
class PackageTest : public ::testing::Test {
protected:
    // Returns the full path, ready to be passed to the package functions.
    std::wstring Write(const std::wstring& name, const std::string& bytes) {
        EXPECT_TRUE(folder_.WriteFile(name, bytes));
        return folder_.Join(name);
    }
    TempFolder folder_;
};

TEST_F(PackageTest, ClassifyDownload) {
    // Starts from a file that counts as a program, so the changed offset is the one reason for the
    // other answer.
    std::string farHeader = ProgramBytes(0x80);
    farHeader[60] = 0x00;
    farHeader[61] = 0x00;
    farHeader[62] = 0x10;  // 0x100000: beyond what a header offset may be
    // The cases sit on both sides of each limit. "PK" needs two more bytes to count as a zip.
    // Offset 64 is the first place behind the offset field in bytes 60 to 63, so 64 is accepted
    // and 63 is not. Offset 0x1000 points past a 512-byte file.
    struct Case {
        std::wstring name;
        std::string bytes;
        DownloadKind kind;
    } cases[] = {
        {L"a.zip", ZipOf({{"x", "y"}}), DownloadKind::Zip},
        {L"pk.bin", "PK\x01\x02", DownloadKind::Zip},
        {L"p.exe", ProgramBytes(), DownloadKind::Program},
        {L"p64.exe", ProgramBytes(64), DownloadKind::Program},
        {L"p63.exe", ProgramBytes(63), DownloadKind::Other},
        {L"far.exe", farHeader, DownloadKind::Other},
        {L"beyond.exe", ProgramBytes(0x1000), DownloadKind::Other},  // offset past the end
        {L"mz.bin", "MZ", DownloadKind::Other},
        {L"pk.short", "PK", DownloadKind::Other},
        {L"empty.bin", "", DownloadKind::Other},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyDownload(Write(c.name, c.bytes)), c.kind) << WideToUtf8(c.name);
    }
    // A file that can't be opened is classified as Other and not reported as an error.
    EXPECT_EQ(ClassifyDownload(folder_.Join(L"missing.zip")), DownloadKind::Other);
}

TEST_F(PackageTest, CheckPackage) {
    const std::wstring zip = Write(L"a.zip", ZipOf({{"bin/", ""}, {"bin/App.exe", "x"}, {"lib/x.dll", "y"}}));
    const std::wstring program = Write(L"p.exe", ProgramBytes());
    const std::wstring garbage = Write(L"g.zip", "not a zip");
    // An empty answer means usable. A zip needs the full path of a file: the folder entry "bin/"
    // does not satisfy "bin", nor does the bare name App.exe. A program needs a path that stays
    // inside staging, so "../tool.exe" gets the same text as an empty one.
    struct Case {
        std::wstring path;
        std::string exe;
        std::string answer;
    } cases[] = {
        {zip, "bin/App.exe", ""},
        {zip, "BIN\\app.exe", ""},  // case and separator do not matter
        {zip, "", ""},
        {zip, "bin", "The package does not contain bin. Nothing was changed."},
        {zip, "App.exe", "The package does not contain App.exe. Nothing was changed."},
        {program, "tool.exe", ""},
        {program, "", kProgramWithoutExeText},
        {program, "../tool.exe", kProgramWithoutExeText},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckPackage(c.path, c.exe), c.answer) << c.exe;
    // With no exe to look for, the archive must still be readable.
    EXPECT_TRUE(CheckPackage(garbage, "").starts_with("The download is not a usable zip: "));
}

// In strict mode the digest the caller verified is checked again on the held file: a download
// changed after that check is refused and marked for deletion, and nothing is unpacked.
TEST_F(PackageTest, StrictUnpackChecksTheDigestOfTheHeldFile) {
    const std::string bytes = ZipOf({{"bin/App.exe", "x"}});
    const std::wstring zip = Write(L"a.zip", bytes);
    const std::string digest = Sha256Hex(bytes).value();
    const std::string other = Sha256Hex("other").value();
    StrictScope strict;
    // A digest of other bytes plays the part of a file changed after the caller's check.
    Result changed = UnpackIntoStaging(zip, "bin/App.exe", folder_.Join(L"staging"), {}, nullptr, other);
    EXPECT_FALSE(changed.ok);
    EXPECT_EQ(changed.message, kChecksumText);
    // The marker is a message to the caller, who does the deleting. The zip is still there, and
    // the next call unpacks it with the right digest.
    EXPECT_EQ(changed.value, kDeleteDownloadMarker);
    EXPECT_FALSE(folder_.Exists(L"staging"));
    Result same = UnpackIntoStaging(zip, "bin/App.exe", folder_.Join(L"staging"), {}, nullptr, digest);
    EXPECT_TRUE(same.ok) << same.message;
    EXPECT_EQ(folder_.ReadFile(L"staging\\bin\\App.exe"), "x");
}

TEST_F(PackageTest, UnpackRefusesAnExeOutsideStaging) {
    const std::string bytes = ZipOf({{"bin/App.exe", "x"}});
    const std::wstring zip = Write(L"a.zip", bytes);
    // The file really exists where staging\..\outside.exe leads, so looking only for an existing
    // file at the joined path would accept it.
    ASSERT_TRUE(folder_.WriteFile(L"outside.exe", "x"));
    Result result = UnpackIntoStaging(zip, "../outside.exe", folder_.Join(L"staging"), {}, nullptr,
                                      Sha256Hex(bytes).value());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "The package does not contain ../outside.exe. Nothing was changed.");
    EXPECT_FALSE(folder_.Exists(L"staging"));
}

}  // namespace
}  // namespace nv
