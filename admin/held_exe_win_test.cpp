/*
 * Exercises the hold on real files in a temporary folder: the digest, the lock, moves between
 * records and the wording of refusals. Writable and Readable open the same path a second time, so
 * the lock is judged by what Windows enforces and not by what the record says of itself. The
 * fixture writes its two files anew for each test, because gtest builds a new fixture object every
 * time.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "admin/held_exe.h"
#include "foundation/file_rules.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

// Begins with a blank because it follows the reason's full stop directly.
constexpr char kAdministratorSentence[] =
    " Running as administrator, the installer starts only a program Norvale signed.";

// Whether someone else could open the file for writing right now.
bool Writable(const std::wstring& path) {
    // This open tolerates other readers and writers itself, so for an ordinary existing file it is
    // the holder's refusal to share writing that makes it fail.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

// Whether someone else could open the file for reading right now (what the unpacking of a held
// download does).
bool Readable(const std::wstring& path) {
    // Sharing only reading is enough here, because the held handle has read access and nothing
    // more.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

class HeldExeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // 200,004 bytes with a different ending, so a digest that missed the tail would not match.
        content_ = std::string(200000, 'x') + "tail";
        ASSERT_TRUE(folder_.WriteFile(L"app.exe", content_));
        ASSERT_TRUE(folder_.WriteFile(L"other.exe", "other"));
    }
    TempFolder folder_;
    std::string content_;
};

TEST_F(HeldExeTest, HashIsTakenFromTheHeldFileWhichNobodyCanWrite) {
    const std::wstring path = folder_.Join(L"app.exe");
    HeldExe held;
    // Starts with old text to show that the digest replaces it.
    std::string sha256 = "stale";
    EXPECT_EQ(HoldAndHash(path, held, sha256), "");
    EXPECT_EQ(sha256, Sha256Hex(content_).value());
    EXPECT_TRUE(held.Held());
    // Compared as files and not as text, since the final path may be spelt differently from the
    // path asked for.
    EXPECT_TRUE(IsSameFileOrFolder(held.path, path)) << WideToUtf8(held.path);
    EXPECT_FALSE(Writable(path));
    EXPECT_TRUE(Readable(path));
    // Deleting needs delete sharing from every open handle, and the hold grants only read sharing.
    EXPECT_FALSE(DeleteFileW(path.c_str()));

    held.Close();
    EXPECT_FALSE(held.Held());
    EXPECT_TRUE(held.path.empty());
    EXPECT_TRUE(Writable(path));
}

TEST_F(HeldExeTest, MovingAndReplacingCloseWhatWasHeld) {
    const std::wstring app = folder_.Join(L"app.exe");
    const std::wstring other = folder_.Join(L"other.exe");
    HeldExe first;
    std::string sha256;
    ASSERT_EQ(HoldAndHash(app, first, sha256), "");

    HeldExe second(std::move(first));
    // Read after the move on purpose: the move constructor leaves its source empty, and callers
    // may rely on that.
    EXPECT_FALSE(first.Held());
    EXPECT_TRUE(first.path.empty());
    EXPECT_TRUE(second.Held());
    EXPECT_FALSE(Writable(app));

    // Without the self check in the assignment, Close would drop the handle before it could be
    // taken over.
    second = std::move(second);  // onto itself: still held
    EXPECT_TRUE(second.Held());
    EXPECT_FALSE(Writable(app));

    HeldExe third;
    ASSERT_EQ(HoldAndHash(other, third, sha256), "");
    second = std::move(third);  // the app is let go, the other file stays held
    EXPECT_TRUE(Writable(app));
    EXPECT_FALSE(Writable(other));

    // A new hold into a record first lets go of what it held, even when the new hold fails.
    EXPECT_NE(HoldAndHash(folder_.Join(L"missing.exe"), second, sha256), "");
    EXPECT_FALSE(second.Held());
    EXPECT_TRUE(sha256.empty());
    EXPECT_TRUE(Writable(other));
}

TEST_F(HeldExeTest, RefusalsAreWholeSentences) {
    const std::wstring app = folder_.Join(L"app.exe");
    // The writer's access conflicts with the read-only sharing the hold asks for, so the hold
    // fails with 32, the sharing violation.
    HANDLE writer = CreateFileW(app.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    HeldExe held;
    std::string sha256;
    EXPECT_EQ(HoldAndHash(app, held, sha256),
              "Not started: " + WideToUtf8(app) +
                  " could not be opened and held (32: is something writing it?)." + kAdministratorSentence);
    EXPECT_FALSE(held.Held());
    EXPECT_TRUE(sha256.empty());
    CloseHandle(writer);

    // Code 2 is "file not found": the sentence stays the same and only the number tells the causes
    // apart.
    const std::wstring missing = folder_.Join(L"missing.exe");
    EXPECT_EQ(HoldAndHash(missing, held, sha256),
              "Not started: " + WideToUtf8(missing) +
                  " could not be opened and held (2: is something writing it?)." + kAdministratorSentence);
}

TEST_F(HeldExeTest, StrictModeRefusalPassesThroughUnchanged) {
    const std::wstring app = folder_.Join(L"app.exe");
    const std::wstring second = folder_.Join(L"second-name.exe");
    // The second hard link gives the file two names, which the file layer refuses under
    // StrictScope.
    ASSERT_TRUE(CreateHardLinkW(second.c_str(), app.c_str(), nullptr));
    StrictScope strict;
    HeldExe held;
    std::string sha256;
    std::string text = HoldAndHash(app, held, sha256);
    // The text begins with the file layer's own word, not with "Not started:", so no frame was put
    // around it.
    EXPECT_TRUE(text.starts_with("Refused: " + WideToUtf8(app) + " ")) << text;
    EXPECT_EQ(text, LastRefusalText());
    EXPECT_FALSE(held.Held());
    EXPECT_TRUE(sha256.empty());
}

}  // namespace
}  // namespace nv
