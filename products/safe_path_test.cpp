#include "products/safe_path.h"

#include <gtest/gtest.h>

#include <string>

namespace nv {
namespace {

struct RefusedCase {
    const char* why;
    std::string name;
};

TEST(SafeRelativePath, RefusesNamesThatCouldLeaveOrMisnameTheFolder) {
    const RefusedCase cases[] = {
        {"climbs out", "a/../b"},
        {"climbs out at the end", "a/.."},
        {"dot component", "./a"},
        {"absolute", "/a"},
        {"absolute with backslash", "\\a"},
        {"UNC", "\\\\server\\share\\a"},
        {"drive", "C:x"},
        {"stream", "a.txt:hidden"},
        {"ends in a dot", "a."},
        {"component ends in a dot", "dir./a"},
        {"ends in a space", "a "},
        {"pipe", "a|b"},
        {"question mark", "a?"},
        {"quote", "a\"b"},
        {"star", "*.txt"},
        {"angle", "a<b"},
        {"tab", "a\tb"},
        {"line feed", "a\nb"},
        {"NUL byte", std::string("a\0b", 3)},
        {"device", "nul"},
        {"device with extension", "aux.dat"},
        {"device in any case", "Com9"},
        {"device in a folder", "dir/con.txt"},
        {"LPT0 with extension", "LPT0.log"},
        {"PRN", "prn"},
        {"device with spaces before its extension", "nul .txt"},
        {"device with spaces in a folder", "dir/CON  .a.b"},
        {"COM with a superscript one", "COM\xc2\xb9"},
        {"LPT with a superscript two and extension", "lpt\xc2\xb2.txt"},
        {"LPT with a superscript three", "LPT\xc2\xb3"},
        {"console input", "CONIN$"},
        {"console output with extension", "conout$.log"},
        {"empty", ""},
        {"only separators", "//\\/"},
        {"1,025 bytes", std::string(1025, 'a')},
    };
    for (const RefusedCase& c : cases) {
        std::wstring out = L"untouched";
        EXPECT_FALSE(SafeRelativePath(c.name, &out)) << c.why;
        EXPECT_EQ(out, L"untouched") << c.why;
    }
}

struct AcceptedCase {
    std::string name;
    std::wstring expected;
};

TEST(SafeRelativePath, AcceptsAndJoinsComponentsWithBackslashes) {
    const AcceptedCase cases[] = {
        {"a//b", L"a\\b"},
        {"dir/", L"dir"},
        {"a\\b/c", L"a\\b\\c"},
        {"bin/app.exe", L"bin\\app.exe"},
        {"COM10", L"COM10"},
        {"con-x", L"con-x"},
        {"console.txt", L"console.txt"},
        {"COMA", L"COMA"},
        {"COM\xc2\xbc", L"COM\u00bc"},  // a superscript-like digit that is no device
        {"nul-x .txt", L"nul-x .txt"},
        {".hidden", L".hidden"},
        {"a..b", L"a..b"},
        {"del\x7f", L"del\x7f"},
        {"caf\xc3\xa9/r\xc3\xa9sum\xc3\xa9.txt", L"caf\u00e9\\r\u00e9sum\u00e9.txt"},
    };
    for (const AcceptedCase& c : cases) {
        std::wstring out;
        EXPECT_TRUE(SafeRelativePath(c.name, &out)) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(SafeRelativePath, LengthLimitIsOnUtf8Bytes) {
    const std::string longest(1024, 'a');
    std::wstring out;
    EXPECT_TRUE(SafeRelativePath(longest, &out));
    EXPECT_EQ(out.size(), 1024u);
    // 513 two-byte letters make 1,026 bytes; the first 512 of them exactly 1,024.
    std::string wide;
    for (int i = 0; i < 513; ++i)
        wide += "\xc3\xa9";
    EXPECT_FALSE(SafeRelativePath(wide));
    EXPECT_TRUE(SafeRelativePath(wide.substr(0, 1024)));
}

TEST(SafeRelativePath, InvalidUtf8BecomesReplacementNotASeparator) {
    // 0xC0 0xAF is an overlong '/', 0xC0 0xAE an overlong '.': neither may act
    // as the character it imitates.
    std::wstring out;
    ASSERT_TRUE(
        SafeRelativePath("a\xc0\xaf"
                         "b",
                         &out));
    EXPECT_EQ(out.find_first_of(L"/\\"), std::wstring::npos);
    ASSERT_TRUE(SafeRelativePath("\xc0\xae\xc0\xae/x", &out));
    EXPECT_EQ(out.find(L'.'), std::wstring::npos);
    EXPECT_EQ(out.substr(out.size() - 2), L"\\x");
}

}  // namespace
}  // namespace nv
