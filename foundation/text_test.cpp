#include "foundation/text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace nv {
namespace {

TEST(FillPlaceholder, ReplacesEveryOccurrenceOnce) {
    struct Case {
        std::string templateText;
        std::string key;
        std::string value;
        std::string filled;
    };
    const Case cases[] = {
        {"{n}-{n}", "n", "{n}", "{n}-{n}"},
        {"{n}-{n}", "n", "7", "7-7"},
        {"{n}-{n}", "n", "", "-"},
        {"{host}", "n", "7", "{host}"},
        {"{n", "n", "7", "{n"},
        {"", "n", "7", ""},
        {"Installing {product} on {host}.", "product", "Brenvik Desk", "Installing Brenvik Desk on {host}."},
        {"{n}{n}{n}", "n", "{n}{n}", "{n}{n}{n}{n}{n}{n}"},
        {"a{n}", "n", "{", "a{"},
        // A value that forms a needle together with the rest of the template
        // is not expanded: the search resumes behind the value.
        {"{n}n}", "n", "{", "{n}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FillPlaceholder(c.templateText, c.key, c.value), c.filled)
            << c.templateText << " / " << c.key << " = " << c.value;
    }
}

TEST(WipeWideString, ZeroesTheCodeUnitsAndEmptiesTheText) {
    std::wstring field(30, L'p');
    const wchar_t* storage = field.data();
    WipeWideString(field);
    EXPECT_TRUE(field.empty());
    ASSERT_EQ(field.data(), storage);  // wiped where it was, not reallocated
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(storage[i], L'\0') << i;

    std::wstring empty;
    WipeWideString(empty);
    EXPECT_TRUE(empty.empty());
}

// Only A-Z fold: what compares equal must not depend on the user's locale.
TEST(AsciiCase, OnlyAsciiLettersFold) {
    EXPECT_TRUE(EqualsIgnoringAsciiCase("Api.Norvale.EXAMPLE", "api.norvale.example"));
    EXPECT_TRUE(EqualsIgnoringAsciiCase(L"X-Installer-Proof", L"x-installer-PROOF"));
    EXPECT_FALSE(EqualsIgnoringAsciiCase("abc", "abcd"));
    EXPECT_FALSE(EqualsIgnoringAsciiCase("[", "{"));  // 0x5B and 0x7B are 32 apart but no letters
    EXPECT_FALSE(EqualsIgnoringAsciiCase(L"\u00C9", L"\u00E9"));
    EXPECT_EQ(AsciiLowered(L"C:\\Program Files\\\u00C9T\u0130"), L"c:\\program files\\\u00C9t\u0130");
    EXPECT_EQ(AsciiUppered(L"Path_{z}`\u00E9\u0131"), L"PATH_{Z}`\u00E9\u0131");
}

TEST(WipeBytes, ZeroesExactlyTheGivenRange) {
    char buffer[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    WipeBytes(buffer + 2, 4);
    EXPECT_EQ(std::string(buffer, 8), std::string("ab\0\0\0\0gh", 8));
}

TEST(SecretText, DefaultIsEmptyAndMovesLeaveNothingBehind) {
    SecretText none;
    EXPECT_TRUE(none.Empty());
    EXPECT_EQ(none.Bytes(), nullptr);
    EXPECT_EQ(none.ByteCount(), 0u);
    EXPECT_EQ(none.WideCount(), 0u);

    SecretText moved(std::move(none));
    EXPECT_TRUE(moved.Empty());
    moved = std::move(moved);  // self-move keeps the secret as it was
    EXPECT_TRUE(moved.Empty());
}

}  // namespace
}  // namespace nv

namespace nv {
namespace {

TEST(Utf16Conversion, CountsAndReplacesAsTheSystemDoes) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"", u""},
        {"core", u"core"},
        {"\xC2\xA0x\xC2\x85", u"\u00A0x\u0085"},
        {"\xE3\x80\x80", u"\u3000"},
        {"\xF0\x9F\x93\x88", u"\U0001F4C8"},  // outside the BMP: two units
        {"a\xFFz", u"a\uFFFDz"},              // an invalid byte
        {"\xE3\x80", u"\uFFFD\uFFFD"},        // a cut sequence
        {"\xC0\xAF", u"\uFFFD\uFFFD"},        // an overlong form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    }
    EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x93\x88").size(), 2u);
    EXPECT_EQ(Utf16ToUtf8(u"\U0001F4C8 \u00A0\u3000"), "\xF0\x9F\x93\x88 \xC2\xA0\xE3\x80\x80");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace nv
