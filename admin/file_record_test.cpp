#include "admin/file_record.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

TEST(FileRecordRulesTest, RecordedPathsStayInsideTheProductFolder) {
    const struct {
        std::wstring path;
        bool expected;
    } cases[] = {
        {L"app.exe", true},
        {L"bin\\App.exe", true},
        {L"a\\b\\c\\..d\\e.txt", true},  // dots inside a name are a name
        {std::wstring(1000, L'a'), true},
        {std::wstring(1001, L'a'), false},
        {L"", false},
        {L"\\app.exe", false},
        {L"bin\\", false},
        {L"bin\\\\app.exe", false},
        {L"bin\\..\\..\\app.exe", false},
        {L".\\app.exe", false},
        {L"C:app.exe", false},
        {L"bin/app.exe", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSafeRecordedPath(c.path), c.expected) << c.path.size();
}

TEST(FileRecordRulesTest, ExecutableKindsByTheirSuffixInAnyLetterCase) {
    for (const wchar_t* name :
         {L"App.EXE", L"bin\\lib.DLL", L"x.Deps.Json", L"x.runtimeconfig.json", L"x.runtimeconfig.dev.json",
          L"app.exe.config", L"app.exe.manifest", L"de\\app.resources.mui", L"Windows.winmd", L".dll"}) {
        EXPECT_TRUE(IsExecutableKind(name)) << name;
    }
    for (const wchar_t* name : {L"settings.json", L"lib.dll.bak", L"readme.txt", L"dll", L"exe", L""}) {
        EXPECT_FALSE(IsExecutableKind(name)) << name;
    }
}

TEST(FileRecordRulesTest, CodesAndDigestsARecordAccepts) {
    EXPECT_TRUE(IsRecordCode("norvale.desk"));
    EXPECT_TRUE(IsRecordCode("Nv_desk-2"));
    EXPECT_TRUE(IsRecordCode(std::string(100, 'a')));
    for (const std::string& code :
         {std::string(101, 'a'), std::string("two words"), std::string("a/b"), std::string("a\\b"),
          std::string("."), std::string(".."), std::string()}) {
        EXPECT_FALSE(IsRecordCode(code)) << code;
    }
    const std::string digest(64, 'a');
    EXPECT_TRUE(IsRecordedSha256("0123456789abcdef" + std::string(48, '0')));
    EXPECT_FALSE(IsRecordedSha256(std::string(63, 'a')));
    EXPECT_FALSE(IsRecordedSha256(digest + "a"));
    EXPECT_FALSE(IsRecordedSha256("A" + std::string(63, 'a')));  // upper case is not the recorded form
    EXPECT_FALSE(IsRecordedSha256("g" + std::string(63, 'a')));
}

}  // namespace
}  // namespace nv
