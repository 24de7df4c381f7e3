/*
 * Checks the text rules behind the kept installer: splitting paths, trimming the version file's
 * bytes, quoting the start-with-Windows command and choosing its registry key. The tests pass text
 * in and compare the text that comes back, so they set up no files or registry values. Most run
 * through a table of cases, where a new rule needs only a new row.
 */
#include "products/keep.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>

namespace nv {
namespace {

TEST(KeptPathTextTest, ParentAndLastPartSplitAtEitherSlash) {
    struct Case {
        std::wstring path, parent, last;
    };
    // Mixed slashes split at whichever comes last. A path ending in a slash has an empty last
    // part, and a bare name has an empty parent.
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
    // The last row depends on the order of steps: 250 digits, 10 spaces and "5" are first cut to
    // 256 bytes, leaving 6 spaces at the end, which the trim then removes. Trimming first would
    // stop at the "5" and keep those spaces.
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
    // The folder has a blank in it: without the quotes the command line could be split after "a".
    EXPECT_EQ(RunValueData(L"C:\\Users\\a b\\Norvale.Installer.exe"),
              L"\"C:\\Users\\a b\\Norvale.Installer.exe\" --tray");
}

// The removal deletes the start-with-Windows value where the hook points: a hook moves it only
// among the tests' own keys, never onto another program's.
TEST(KeptPathTextTest, RunKeyHookCountsOnlyBelowTheTestsKeysWithin255Characters) {
    const std::wstring standard = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    const std::wstring prefix = L"Software\\Norvale\\InstallerTests\\";
    // The prefix has 32 characters, so 223 more make exactly 255, the longest hook accepted. One
    // more character falls back to the standard key.
    const std::wstring longest = prefix + std::wstring(255 - prefix.size(), L'k');
    // The refused rows include near misses: the prefix with nothing after it, a sibling key that
    // merely starts with the same letters, a ".." part and a trailing backslash.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"", standard},
        {prefix + L"Run-1", prefix + L"Run-1"},
        {prefix + L"T\\Run", prefix + L"T\\Run"},
        {longest, longest},
        {longest + L"k", standard},
        {L"T", standard},
        {std::wstring(255, L'k'), standard},
        {L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", standard},
        {L"Software\\Norvale\\Tests\\Run", standard},
        {L"Software\\Norvale\\InstallerTests", standard},
        {prefix, standard},
        {L"Software\\Norvale\\InstallerTestsX\\Run", standard},
        {prefix + L"..", standard},
        {prefix + L"T\\", standard},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // A failure shows only the index, counted from 0 in table order.
        EXPECT_TRUE(RunKeyFromHook(cases[i].first) == cases[i].second) << "case " << i;
    }
}

}  // namespace
}  // namespace nv
