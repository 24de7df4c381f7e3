#include "admin/release_file.h"

#include <gtest/gtest.h>

#include "foundation/sha256.h"
#include "testing/release_signer.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

class ReleaseFileTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.WriteFile(L"installer.exe", "MZ the installer 1.0.17"));
        program_ = temp_.Join(L"installer.exe");
        entry_ = Entry("win-x64", Sha256HexOfFile(program_).value_or(""));
    }
    void TearDown() override { SetOwnSignedEntry(std::nullopt); }

    static Product Entry(const std::string& platform, const std::string& sha256) {
        Product p;
        p.code = "installer";
        p.version = "1.0.17";
        p.platform = platform;
        p.sha256 = sha256;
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
    EXPECT_TRUE(ReadReleaseFile(program_, "", read));
    Product untouched;
    EXPECT_FALSE(ReadReleaseFile(program_, "1.0.18", untouched));
    EXPECT_EQ(untouched.code, "");

    Product foreign = entry_;
    foreign.code = "Installer";
    ASSERT_TRUE(WriteReleaseFile(program_, foreign));
    EXPECT_FALSE(ReadReleaseFile(program_, "", read));
    Product tampered = entry_;
    tampered.sha256[0] = tampered.sha256[0] == 'a' ? 'b' : 'a';
    ASSERT_TRUE(WriteReleaseFile(program_, tampered));
    EXPECT_FALSE(ReadReleaseFile(program_, "", read));
}

TEST_F(ReleaseFileTest, AFileOverFourKibibytesIsRefusedEvenWhenValid) {
    ASSERT_TRUE(WriteReleaseFile(program_, entry_));
    const std::string text = ReleaseText();
    Product read;
    ASSERT_TRUE(temp_.WriteFile(L"installer.exe.release", text + std::string(4096 - text.size(), ' ')));
    EXPECT_TRUE(ReadReleaseFile(program_, "", read));
    ASSERT_TRUE(temp_.WriteFile(L"installer.exe.release", text + std::string(4097 - text.size(), ' ')));
    EXPECT_FALSE(ReadReleaseFile(program_, "", read));
}

TEST_F(ReleaseFileTest, TheRunningFileIsRecognisedInTheListAndItsReleaseFileRepaired) {
    Catalog catalog;
    catalog.products = {Entry("linux-x64", entry_.sha256), Entry("win-x64", std::string(64, 'a'))};
    EXPECT_FALSE(KeepOwnSignedEntry(catalog, program_, "1.0.17")) << "no entry is the running file";
    EXPECT_FALSE(OwnSignedEntry().has_value());

    catalog.products.push_back(entry_);
    EXPECT_FALSE(KeepOwnSignedEntry(catalog, program_, "1.0.18"));
    ASSERT_TRUE(KeepOwnSignedEntry(catalog, program_, "1.0.17"));
    ASSERT_TRUE(OwnSignedEntry().has_value());
    EXPECT_EQ(OwnSignedEntry()->platform, "win-x64");
    EXPECT_EQ(OwnSignedEntry()->sha256, entry_.sha256);
    Product read;
    EXPECT_TRUE(ReadReleaseFile(program_, "1.0.17", read));

    // A release file that already names the running file stays as it is.
    const std::string spaced = ReleaseText() + " ";
    ASSERT_TRUE(temp_.WriteFile(L"installer.exe.release", spaced));
    SetOwnSignedEntry(std::nullopt);
    ASSERT_TRUE(KeepOwnSignedEntry(catalog, program_, "1.0.17"));
    EXPECT_EQ(ReleaseText(), spaced);
}

}  // namespace
}  // namespace nv
