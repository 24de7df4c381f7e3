// session.bin: sealed for this user and computer, the older protected form read and sealed again,
// and a file that does not open left exactly as it was.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include "account/session_file.h"
#include "config/account_config.h"
#include "foundation/device_key.h"
#include "testing/freed_blocks.h"
#include "testing/software_key_store.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

// What an older installer wrote: the JSON text protected for this user with the fixed entropy.
std::string OlderForm(const std::string& json) {
    // The same entropy the reader uses; with another one the reader could not open these bytes.
    std::string_view entropy = BuildLegacySessionEntropy();
    DATA_BLOB in{static_cast<DWORD>(json.size()), reinterpret_cast<BYTE*>(const_cast<char*>(json.data()))};
    DATA_BLOB extra{static_cast<DWORD>(entropy.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(entropy.data()))};
    DATA_BLOB out{};
    // A failure gives empty bytes, which ReadSessionFile turns down, so a test that expects a
    // record fails instead of passing by chance.
    if (!CryptProtectData(&in, L"", &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return {};
    std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return bytes;
}

// Gives each test its own key stores and temporary folder, so no test sees a key or session file
// of another. The stores are declared first and so outlive the folder.
class SessionFileTest : public ::testing::Test {
protected:
    std::wstring Path() const { return folder_.Join(L"session.bin"); }

    testing::ScopedSoftwareKeyStores stores_;
    TempFolder folder_;
};

TEST_F(SessionFileTest, SealedRecordReadsBackAndHoldsNoTokenInTheClear) {
    ASSERT_TRUE(WriteSessionFile(Path(), {"", "rt-kept-token"}));
    std::string bytes = folder_.ReadFile(L"session.bin").value();
    EXPECT_TRUE(bytes.starts_with("NVSEAL"));
    EXPECT_EQ(bytes.find("rt-kept-token"), std::string::npos);
    // No temporary file may remain beside the finished one after the atomic write.
    EXPECT_FALSE(folder_.Exists(L"session.bin.new"));
    std::optional<SavedSession> read = ReadSessionFile(Path());
    ASSERT_TRUE(read);
    // An empty e-mail is a valid record; only the refresh token is required.
    EXPECT_EQ(read->email, "");
    EXPECT_EQ(read->refreshToken, "rt-kept-token");
    // Pins the exact plain text, including the member order and the lack of spaces.
    EXPECT_EQ(Unseal(bytes, kSessionContext).value(), R"({"email":"","refreshToken":"rt-kept-token"})");

    // Writes over the existing file, to show that a second record replaces the first.
    ASSERT_TRUE(WriteSessionFile(Path(), {"ann@norvale.example", "rt-second"}));
    EXPECT_EQ(ReadSessionFile(Path())->email, "ann@norvale.example");
}

TEST_F(SessionFileTest, RecordsWithoutARefreshTokenGiveNothing) {
    // All five texts are sealed correctly, so the refusal comes from the record check and not from
    // the seal: no token, a number, an empty token, an array and text that is not JSON.
    for (const char* json : {R"({"email":"a"})", R"({"email":"a","refreshToken":5})",
                             R"({"email":"a","refreshToken":""})", R"(["refreshToken","x"])", "not json"}) {
        std::optional<SealedBlob> sealed = Seal(json, kSessionContext);
        ASSERT_TRUE(sealed);
        ASSERT_TRUE(folder_.WriteFile(L"session.bin", *sealed));
        EXPECT_FALSE(ReadSessionFile(Path())) << json;
    }
    // Sealed under another label.
    ASSERT_TRUE(
        folder_.WriteFile(L"session.bin", *Seal(R"({"email":"a","refreshToken":"r"})", "Other.Label")));
    // The record itself is complete; only the label differs from kSessionContext, so unsealing is
    // what fails.
    EXPECT_FALSE(ReadSessionFile(Path()));
    EXPECT_FALSE(ReadSessionFile(folder_.Join(L"missing.bin")));
    ASSERT_TRUE(folder_.WriteFile(L"empty.bin", ""));
    // An empty file is turned down before either way of opening it is tried.
    EXPECT_FALSE(ReadSessionFile(folder_.Join(L"empty.bin")));
}

TEST_F(SessionFileTest, OlderFormIsReadThenSealed) {
    ASSERT_TRUE(folder_.WriteFile(L"session.bin",
                                  OlderForm(R"({"email":"old@norvale.example","refreshToken":"rt-old"})")));
    std::optional<SavedSession> read = ReadSessionFile(Path());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->email, "old@norvale.example");
    EXPECT_EQ(read->refreshToken, "rt-old");
    // Reads the raw file again, because the first ReadSessionFile should have replaced the older
    // form on disk.
    std::string bytes = folder_.ReadFile(L"session.bin").value();
    EXPECT_TRUE(bytes.starts_with("NVSEAL"));
    EXPECT_EQ(Unseal(bytes, kSessionContext).value(),
              R"({"email":"old@norvale.example","refreshToken":"rt-old"})");
    // This second read takes the sealed path and must give the same token as the first.
    read = ReadSessionFile(Path());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->refreshToken, "rt-old");
}

// Reading the file leaves nothing of the token in memory handed back to the heap, whichever form
// the file has: the opened plain text and the parsed record are wiped.
TEST_F(SessionFileTest, ReadingLeavesNoTokenInFreedMemory) {
    // The tick count makes the token unlike one left in memory by another test.
    const std::string token = "rt-read-" + std::to_string(GetTickCount64()) + "-kept";
    const std::string json = R"({"email":"ann@norvale.example","refreshToken":")" + token + R"("})";
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Both forms are made before the watch starts, so the count concerns the read alone. The older
    // form also covers the write that follows its first read.
    const Case cases[] = {{"sealed", *Seal(json, kSessionContext)}, {"older form", OlderForm(json)}};
    for (const Case& c : cases) {
        ASSERT_TRUE(folder_.WriteFile(L"session.bin", c.bytes)) << c.what;
        // Declared outside the watch, so the returned token is still in use, not freed, when the
        // blocks are counted.
        std::optional<SavedSession> read;
        {
            test::FreedBlockWatch watch({token});
            read = ReadSessionFile(Path());
            EXPECT_EQ(watch.BlocksHoldingANeedle(), 0) << c.what;
        }
        ASSERT_TRUE(read) << c.what;
        EXPECT_EQ(read->refreshToken, token) << c.what;
    }
}

TEST_F(SessionFileTest, AFileThatDoesNotOpenIsLeftAsItWas) {
    std::string damaged = *Seal(R"({"email":"a","refreshToken":"r"})", kSessionContext);
    // Flips one bit of the last byte. The tag at the front stays whole, so the file still goes to
    // Unseal and is refused there.
    damaged.back() ^= 1;
    // The last case states its length, 4 + 7 = 11 bytes, because a string made from the pointer
    // alone would end at the first zero byte.
    const std::string cases[] = {
        damaged,
        "NVSEA",                                          // six bytes or fewer go to the older form's call
        "NVSEAL",                                         // the tag alone, too
        OlderForm(R"({"email":"a","refreshToken":""})"),  // opens, but holds no token: not rewritten
        std::string("\x01\x00\x00\x00garbage", 11),
    };
    for (const std::string& bytes : cases) {
        ASSERT_TRUE(folder_.WriteFile(L"session.bin", bytes));
        EXPECT_FALSE(ReadSessionFile(Path()));
        // The bytes must match exactly: a file that gives no session is neither deleted nor sealed
        // again.
        EXPECT_EQ(folder_.ReadFile(L"session.bin").value(), bytes);
        EXPECT_FALSE(folder_.Exists(L"session.bin.new"));
    }
}

TEST_F(SessionFileTest, NothingIsWrittenWhenSealingFails) {
    // Both stores are switched off, so that neither can supply a key for the sealing.
    stores_.Tpm().SetAvailable(false);
    stores_.Software().SetAvailable(false);
    EXPECT_FALSE(WriteSessionFile(Path(), {"a", "r"}));
    // Sealing comes before any file work, so its failure leaves no file at all.
    EXPECT_FALSE(folder_.Exists(L"session.bin"));
}

}  // namespace
}  // namespace nv
