/*
 * Pins down the string decisions behind the product actions. A table of folders goes through the
 * prefix function, each with its expected prefix or null for a refusal. The release notes, the log
 * lines and the platform choice are compared with their exact texts, because those are shown or
 * logged as they are.
 */
#include "app/product_actions.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

TEST(CloseWindowsPrefixTest, OnlyAnAbsoluteFolderBelowARootNamesPrograms) {
    struct Case {
        const wchar_t* folder;
        const wchar_t* prefix;  // null: no window is asked
    };
    const Case cases[] = {
        {L"C:\\Users\\A\\Products\\X", L"c:\\users\\a\\products\\x\\"},
        {L"C:\\Users\\A\\Products\\X\\", L"c:\\users\\a\\products\\x\\"},
        {L"\\\\server\\share\\Products\\X", L"\\\\server\\share\\products\\x\\"},
        {L"", nullptr},
        {L"C:", nullptr},
        {L"C:\\", nullptr},
        {L"C:\\\\", nullptr},
        {L"C:Products", nullptr},
        {L"Products\\X", nullptr},
        {L"\\Products\\X", nullptr},
        {L"\\\\server\\share", nullptr},
        {L"\\\\server\\share\\", nullptr},
        {L"C:\\Products\\..", nullptr},
        {L"C:\\Products\\X\\..\\..", nullptr},
        {L"C:/Products/X", nullptr},
    };
    for (const Case& c : cases) {
        // Adds the folder's length to a failure message, as a hint to which table entry failed.
        SCOPED_TRACE(std::wstring(c.folder).size());
        const auto prefix = CloseWindowsPrefix(c.folder);
        if (c.prefix == nullptr) {
            EXPECT_FALSE(prefix.has_value());
        } else {
            // Stops the test here when there is no prefix, since the next line reads it.
            ASSERT_TRUE(prefix.has_value());
            EXPECT_EQ(*prefix, c.prefix);
        }
    }
    // The neighbour X2 does not begin with X's prefix.
    EXPECT_NE(std::wstring(L"c:\\users\\a\\products\\x2\\app.exe")
                  .rfind(*CloseWindowsPrefix(L"C:\\Users\\A\\Products\\X"), 0),
              0u);
}

TEST(OlderVersionsTextTest, NotesLogLinesAndPlatforms) {
    Product release;
    release.version = "2.4.0";
    release.releasedUtc = "2026-05-01T10:00:00Z";
    EXPECT_EQ(OlderReleaseNote(release, "2.3.0"), "released 2026-05-01 \u00b7 newer than 2.3.0");
    release.version = "2.2.0";
    EXPECT_EQ(OlderReleaseNote(release, "2.3.0"), "released 2026-05-01 \u00b7 older than 2.3.0");
    // Seven characters are fewer than the ten of a full date, so the release part and its
    // separator both disappear.
    release.releasedUtc = "2026-05";
    EXPECT_EQ(OlderReleaseNote(release, "2.3.0"), "older than 2.3.0");
    // With neither a full date nor an installed version the note is empty.
    EXPECT_EQ(OlderReleaseNote(release, ""), "");

    EXPECT_EQ(OlderChosenLogLine("nv.a", "1.0", false, "2.0"), "older version chosen: nv.a 1.0 over 2.0");
    EXPECT_EQ(OlderChosenLogLine("brenvik.core", "4.1", true, ""),
              "older version chosen: brenvik.core 4.1 (linux)");

    Product desk;
    desk.platform = "win-x64";
    EXPECT_EQ(OlderVersionsPlatform(desk, false), "win-x64");
    // The server flag wins over the product's own "win-x64".
    EXPECT_EQ(OlderVersionsPlatform(desk, true), "linux-x64");
    desk.platform = "linux-arm64";
    // The product's own Linux platform is kept as it is, not replaced by "linux-x64".
    EXPECT_EQ(OlderVersionsPlatform(desk, false), "linux-arm64");
}

}  // namespace
}  // namespace nv
