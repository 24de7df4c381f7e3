/*
 * These tests pin the path, suffix, code and digest rules with literal inputs on both sides of
 * each limit. They touch no disk and share no state, so they can run in any order. The path cases
 * sit in a table of inputs and expected answers, the suffix cases are built by combining each kind
 * with several letter cases and positions, and the codes and digests are checked directly.
 */
#include "admin/file_record.h"

#include <string>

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
    // A failure prints the length instead of the text, so the two limit cases show as 1000 and
    // 1001 rather than as a long run of letters.
    for (const auto& c : cases)
        EXPECT_EQ(IsSafeRecordedPath(c.path), c.expected) << c.path.size();
}

TEST(FileRecordRulesTest, ExecutableKindsByTheirSuffixInAnyLetterCase) {
    // Every kind the checked start hashes, written out here rather than taken from the list, so that
    // a kind dropped from the list is caught.
    const std::wstring kinds[] = {L".exe",
                                  L".dll",
                                  L".sys",
                                  L".ocx",
                                  L".cpl",
                                  L".com",
                                  L".scr",
                                  L".drv",
                                  L".winmd",
                                  L".mui",
                                  L".config",
                                  L".manifest",
                                  L".deps.json",
                                  L".runtimeconfig.json",
                                  L".runtimeconfig.dev.json"};
    // Raises only a to z and leaves the dots alone, so ".deps.json" becomes ".DEPS.JSON".
    const auto upper = [](std::wstring text) {
        for (wchar_t& c : text)
            c = (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
        return text;
    };
    // Raises the letters at even positions, counting the dot as 0: ".exe" becomes ".eXe" and
    // ".dll" becomes ".dLl".
    const auto mixed = [](std::wstring text) {
        for (std::size_t i = 0; i < text.size(); i += 2)
            text[i] =
                (text[i] >= L'a' && text[i] <= L'z') ? static_cast<wchar_t>(text[i] - L'a' + L'A') : text[i];
        return text;
    };
    for (const std::wstring& kind : kinds) {
        // Three spellings of each of the 15 kinds give 45 suffixes, each put through the six
        // checks below.
        for (const std::wstring& suffix : {kind, upper(kind), mixed(kind)}) {
            EXPECT_TRUE(IsExecutableKind(L"app" + suffix)) << suffix;
            EXPECT_TRUE(IsExecutableKind(L"bin\\sub\\app" + suffix)) << suffix;
            // A name that is nothing but the suffix still counts, since ends_with also matches the
            // whole text.
            EXPECT_TRUE(IsExecutableKind(suffix)) << suffix;
            // The kind only at the end of the name, and only with its dot.
            EXPECT_FALSE(IsExecutableKind(L"app" + suffix + L".bak")) << suffix;
            EXPECT_FALSE(IsExecutableKind(L"app" + suffix.substr(1))) << suffix;
            EXPECT_FALSE(IsExecutableKind(suffix.substr(1))) << suffix;
        }
    }
    // Near misses: ".json" alone is not a kind, "x.dev.json" lacks the ".runtimeconfig" part,
    // "x.sy" is one letter short, and the empty name is shorter than every suffix.
    for (const wchar_t* name : {L"settings.json", L"lib.dll.bak", L"readme.txt", L"x.dev.json", L"x.sy", L""})
        EXPECT_FALSE(IsExecutableKind(name)) << name;
}

TEST(FileRecordRulesTest, CodesAndDigestsARecordAccepts) {
    EXPECT_TRUE(IsRecordCode("norvale.desk"));
    EXPECT_TRUE(IsRecordCode("Nv_desk-2"));
    EXPECT_TRUE(IsRecordCode(std::string(100, 'a')));
    // One case for each way to fail: 101 bytes against the limit of 100, a space, either slash,
    // the two dot names, and nothing at all.
    for (const std::string& code :
         {std::string(101, 'a'), std::string("two words"), std::string("a/b"), std::string("a\\b"),
          std::string("."), std::string(".."), std::string()}) {
        EXPECT_FALSE(IsRecordCode(code)) << code;
    }
    const std::string digest(64, 'a');
    // The 16 distinct digits plus 48 zeros make the required 64 characters and use every digit the
    // check accepts.
    EXPECT_TRUE(IsRecordedSha256("0123456789abcdef" + std::string(48, '0')));
    EXPECT_FALSE(IsRecordedSha256(std::string(63, 'a')));
    EXPECT_FALSE(IsRecordedSha256(digest + "a"));
    EXPECT_FALSE(IsRecordedSha256("A" + std::string(63, 'a')));  // upper case is not the recorded form
    EXPECT_FALSE(IsRecordedSha256("g" + std::string(63, 'a')));
}

}  // namespace
}  // namespace nv
