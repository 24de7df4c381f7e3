/*
 * Runs the release file through writing, reading, refusal and repair, with a small text file in
 * the program's place. The fixture signs an entry for that file's real digest, and each test then
 * changes one thing, so a refusal points to one check. The own signed entry belongs to the whole
 * process, so it is cleared after each test.
 */
#include "admin/release_file.h"

#include <windows.h>
#include <psapi.h>

#include <cstdint>

#include <gtest/gtest.h>

#include "foundation/sha256.h"
#include "products/catalog.h"
#include "testing/release_signer.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

class ReleaseFileTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.WriteFile(L"installer.exe", "MZ the installer 1.0.17"));
        program_ = temp_.Join(L"installer.exe");
        // The digest is taken from disk, so the file must have been written before this.
        entry_ = Entry("win-x64", Sha256HexOfFile(program_).value_or(""));
    }
    void TearDown() override { SetOwnSignedEntry(std::nullopt); }

    static Product Entry(const std::string& platform, const std::string& sha256) {
        Product p;
        p.code = "installer";
        p.version = "1.0.17";
        p.platform = platform;
        p.sha256 = sha256;
        // Signed last, when the fields have their final values; a field changed afterwards no
        // longer fits the signature.
        return SignedProduct(p);
    }
    std::string ReleaseText() const { return temp_.ReadFile(L"installer.exe.release").value_or(""); }

    TempFolder temp_;
    std::wstring program_;
    Product entry_;
};

TEST_F(ReleaseFileTest, WritesTheFiveFieldsAndReadsBackOnlyWhatIsSignedAndExpected) {
    ASSERT_TRUE(WriteReleaseFile(program_, entry_));
    EXPECT_EQ(ReleaseText(), R"({"code":"installer","version":"1.0.17","platform":"win-x64","sha256":")" +
                                 entry_.sha256 + R"(","signature":")" + entry_.signature + R"("})");
    Product read;
    EXPECT_TRUE(ReadReleaseFile(program_, "1.0.17", read));
    EXPECT_EQ(read.sha256, entry_.sha256);
    EXPECT_EQ(read.signature, entry_.signature);
    // An empty expected version accepts the 1.0.17 entry without comparing versions.
    EXPECT_TRUE(ReadReleaseFile(program_, "", read));
    Product untouched;
    // The file is still valid here and only the expected version differs; the caller's object must
    // keep its empty code.
    EXPECT_FALSE(ReadReleaseFile(program_, "1.0.18", untouched));
    EXPECT_EQ(untouched.code, "");

    Product foreign = entry_;
    // Differs only in the case of one letter, which is enough for the comparison of the code to
    // refuse it before the signature is checked.
    foreign.code = "Installer";
    ASSERT_TRUE(WriteReleaseFile(program_, foreign));
    EXPECT_FALSE(ReadReleaseFile(program_, "", read));
    Product tampered = entry_;
    // Another hexadecimal digit takes the first one's place, so the file stays well formed and
    // only the signature check can refuse it.
    tampered.sha256[0] = tampered.sha256[0] == 'a' ? 'b' : 'a';
    ASSERT_TRUE(WriteReleaseFile(program_, tampered));
    EXPECT_FALSE(ReadReleaseFile(program_, "", read));
}

TEST_F(ReleaseFileTest, AFileOverFourKibibytesIsRefusedEvenWhenValid) {
    ASSERT_TRUE(WriteReleaseFile(program_, entry_));
    const std::string text = ReleaseText();
    Product read;
    // JSON allows blanks after the value, so the padded text still parses. 4096 bytes are accepted
    // and 4097 refused, with size the only difference.
    ASSERT_TRUE(temp_.WriteFile(L"installer.exe.release", text + std::string(4096 - text.size(), ' ')));
    EXPECT_TRUE(ReadReleaseFile(program_, "", read));
    ASSERT_TRUE(temp_.WriteFile(L"installer.exe.release", text + std::string(4097 - text.size(), ' ')));
    EXPECT_FALSE(ReadReleaseFile(program_, "", read));
}

// The highest amount of memory this process has had in use.
std::uint64_t PeakWorkingSet() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    // A failed query gives 0, which the test below rejects as a starting value.
    return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? counters.PeakWorkingSetSize
                                                                                 : 0;
}

// A release file lies beside an installer copy in a folder the user can write: one of a few hundred
// MiB (sparse, so it costs no disk) is refused by its size alone, without being read into memory.
TEST_F(ReleaseFileTest, AnOversizedFileIsRefusedBeforeItIsRead) {
    constexpr std::int64_t kSize = 256LL * 1024 * 1024;
    {
        HANDLE file = CreateFileW((program_ + L".release").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        LARGE_INTEGER end{};
        end.QuadPart = kSize;
        // Moving the end of the file sets its length without 256 MiB being written from here.
        EXPECT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file));
        // Opened without sharing, so it must be closed before the read; otherwise the sharing
        // conflict would cause the refusal and the size would not be tested.
        CloseHandle(file);
    }
    const std::uint64_t before = PeakWorkingSet();
    ASSERT_NE(before, 0u);
    Product read;
    EXPECT_FALSE(ReadReleaseFile(program_, "", read));
    // A quarter of 256 MiB is 64 MiB: room for ordinary growth, yet well below what loading the
    // file would add. The peak does not fall again, so a buffer already freed would still show.
    EXPECT_LT(PeakWorkingSet() - before, static_cast<std::uint64_t>(kSize / 4));
    DeleteFileW((program_ + L".release").c_str());
}

TEST_F(ReleaseFileTest, TheRunningFileIsRecognisedInTheListAndItsReleaseFileRepaired) {
    Catalog catalog;
    // The first entry has the right digest but a Linux platform, the second a Windows platform but
    // another digest, so neither may match.
    catalog.products = {Entry("linux-x64", entry_.sha256), Entry("win-x64", std::string(64, 'a'))};
    EXPECT_FALSE(KeepOwnSignedEntry(catalog.products, program_, "1.0.17")) << "no entry is the running file";
    EXPECT_FALSE(OwnSignedEntry().has_value());

    catalog.products.push_back(entry_);
    // The matching entry is now in the list, but it is passed over because its version is not the
    // one asked for.
    EXPECT_FALSE(KeepOwnSignedEntry(catalog.products, program_, "1.0.18"));
    ASSERT_TRUE(KeepOwnSignedEntry(catalog.products, program_, "1.0.17"));
    ASSERT_TRUE(OwnSignedEntry().has_value());
    EXPECT_EQ(OwnSignedEntry()->platform, "win-x64");
    EXPECT_EQ(OwnSignedEntry()->sha256, entry_.sha256);
    Product read;
    // The fixture made no release file, so the one read here was written by the call above.
    EXPECT_TRUE(ReadReleaseFile(program_, "1.0.17", read));

    // A release file that already names the running file stays as it is.
    const std::string spaced = ReleaseText() + " ";
    // The added blank still parses but would be lost in a rewrite, so finding it afterwards shows
    // that the file was not written again.
    ASSERT_TRUE(temp_.WriteFile(L"installer.exe.release", spaced));
    SetOwnSignedEntry(std::nullopt);
    ASSERT_TRUE(KeepOwnSignedEntry(catalog.products, program_, "1.0.17"));
    EXPECT_EQ(ReleaseText(), spaced);
}

}  // namespace
}  // namespace nv
