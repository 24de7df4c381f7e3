#include "products/keep.h"

#include <gtest/gtest.h>

#include <string>

namespace nv {
namespace {

TEST(KeptPathTextTest, ParentAndLastPartSplitAtEitherSlash) {
    struct Case {
        std::wstring path, parent, last;
    };
    const Case cases[] = {
        {L"C:\\Users\\a\\Norvale.Installer.exe", L"C:\\Users\\a", L"Norvale.Installer.exe"},
        {L"C:/Users/a/Norvale.Installer.exe", L"C:/Users/a", L"Norvale.Installer.exe"},
        {L"C:\\Users/a\\b", L"C:\\Users/a", L"b"},
        {L"C:\\Users\\a\\", L"C:\\Users\\a", L""},
        {L"Norvale.Installer.exe", L"", L"Norvale.Installer.exe"},
        {L"", L"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParentFolder(c.path), c.parent) << std::string(c.path.begin(), c.path.end());
        EXPECT_EQ(LastPathPart(c.path), c.last) << std::string(c.path.begin(), c.path.end());
    }
}

TEST(KeptPathTextTest, VersionFileLosesOnlyTrailingLineEndsAndSpaces) {
    struct Case {
        std::string bytes, version;
    };
    const Case cases[] = {
        {"1.0.17", "1.0.17"},
        {"1.0.17\r\n", "1.0.17"},
        {"1.0.17 \n\r \n", "1.0.17"},
        {" 1.0.17", " 1.0.17"},    // a leading blank stays
        {"1.0.17\t", "1.0.17\t"},  // only LF, CR and space are cut
        {"1.0.17\r\nx", "1.0.17\r\nx"},
        {"\r\n", ""},
        {"", ""},
        {std::string(255, '1') + "\n", std::string(255, '1')},
        {std::string(256, '2') + "3", std::string(256, '2')},  // only the first 256 bytes count
        {std::string(250, '4') + std::string(10, ' ') + "5", std::string(250, '4')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeptVersionFromBytes(c.bytes), c.version) << c.bytes;
    }
}

TEST(KeptPathTextTest, RunValueQuotesTheProgramAndAsksForTheTray) {
    EXPECT_EQ(RunValueData(L"C:\\Users\\a b\\Norvale.Installer.exe"),
              L"\"C:\\Users\\a b\\Norvale.Installer.exe\" --tray");
}

TEST(KeptPathTextTest, RunKeyHookCountsOnlyWithOneTo255Characters) {
    const std::wstring standard = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    EXPECT_EQ(RunKeyFromHook(L""), standard);
    EXPECT_EQ(RunKeyFromHook(L"T"), L"T");
    EXPECT_EQ(RunKeyFromHook(std::wstring(255, L'k')), std::wstring(255, L'k'));
    EXPECT_EQ(RunKeyFromHook(std::wstring(256, L'k')), standard);
}

}  // namespace
}  // namespace nv
