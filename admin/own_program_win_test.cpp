#include "admin/own_program.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "foundation/file_rules.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

// A program file of several read blocks, held as the program holds its own.
class HeldProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        content_ = std::string(200000, 'p') + "tail";
        ASSERT_TRUE(folder_.WriteFile(L"program.exe", content_));
        program_ = folder_.Join(L"program.exe");
    }
    TempFolder folder_;
    std::string content_;
    std::wstring program_;
};

TEST_F(HeldProgramTest, TheHeldProgramStaysWhereItIsAndItsCopiesAreItsBytes) {
    HeldProgram own;
    ASSERT_EQ(own.Hold(program_), "");
    EXPECT_TRUE(own.Held());
    EXPECT_EQ(own.Sha256(), Sha256Hex(content_).value());
    // Neither renamed, nor deleted, nor written while it is held.
    EXPECT_FALSE(MoveFileExW(program_.c_str(), folder_.Join(L"renamed.exe").c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(DeleteFileW(program_.c_str()));
    EXPECT_EQ(CreateFileW(program_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);

    const std::wstring copy = folder_.Join(L"copy.exe");
    ASSERT_EQ(own.CopyTo(copy, false, "not copied"), "");
    EXPECT_EQ(folder_.ReadFile(L"copy.exe"), content_);
    EXPECT_EQ(own.CopyTo(copy, false, "not copied"), "not copied")
        << "an existing copy is replaced only when asked";
    ASSERT_TRUE(folder_.WriteFile(L"copy.exe", "MZ something else"));
    ASSERT_EQ(own.CopyTo(copy, true, "not copied"), "");
    EXPECT_EQ(folder_.ReadFile(L"copy.exe"), content_);

    // A start checks the copy again: it must still be the held program's bytes.
    HeldExe held;
    EXPECT_EQ(own.HoldCopy(copy, held), "");
    EXPECT_TRUE(held.Held());
    held.Close();
    ASSERT_TRUE(folder_.WriteFile(L"copy.exe", "MZ a planted program"));
    EXPECT_EQ(own.HoldCopy(copy, held), NotOwnCopyText(copy));
    EXPECT_EQ(NotOwnCopyText(copy), "Not started: " + WideToUtf8(copy) +
                                        " is not a copy of the running installer (its SHA-256 differs).");
    EXPECT_FALSE(held.Held());
}

TEST_F(HeldProgramTest, AProgramFileThatCannotBeHeldThroughNoLinkIsNeverCopied) {
    // A second name is a way to the file that the hold does not control: refused even when not
    // elevated, like a link.
    const std::wstring second = folder_.Join(L"second-name.exe");
    ASSERT_TRUE(CreateHardLinkW(second.c_str(), program_.c_str(), nullptr));
    HeldProgram own;
    const std::string text = own.Hold(program_);
    EXPECT_TRUE(text.starts_with("This installer makes no copy of itself: Refused: " + WideToUtf8(program_)))
        << text;
    EXPECT_TRUE(text.ends_with(" Nothing was changed.")) << text;
    EXPECT_FALSE(own.Held());
    EXPECT_EQ(own.NotHeldText(), text);
    HeldExe held;
    for (const std::string& refusal :
         {own.CopyTo(folder_.Join(L"copy.exe"), true, "not copied"), own.HoldCopy(program_, held)}) {
        EXPECT_EQ(refusal, text);
    }
    EXPECT_FALSE(folder_.Exists(L"copy.exe"));
    EXPECT_EQ(
        HeldProgram().Hold(L""),
        "This installer makes no copy of itself: Windows did not say where its own file is. Nothing was "
        "changed.");
}

}  // namespace
}  // namespace nv
