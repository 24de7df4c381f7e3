/*
 * Runs the reading and making of workstation ids against real files and the real system calls.
 * Each reading case is written to a temporary folder and read back by path. Made ids cannot be
 * predicted, so only their form and their being different are checked.
 */
#include "foundation/workstation_id.h"

#include <gtest/gtest.h>

#include <set>

#include "testing/temp_folder.h"

namespace nv {
namespace {

bool IsUrlCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

TEST(WorkstationIdFile, ReadsTheIdOfAFile) {
    TempFolder folder;
    const std::string id = "ws_ABEiM0RVZneImaq7zN3u-w";
    std::string long5000;
    // Letters only, so trimming removes nothing and the result shows the 4,096-byte limit alone.
    for (int i = 0; i < 5000; ++i)
        long5000.push_back(static_cast<char>('A' + i % 26));
    const struct {
        const wchar_t* file;
        std::string bytes;
        std::optional<std::string> expected;
    } cases[] = {
        {L"crlf.id", id + "\r\n", id},
        {L"mark.id", "\xEF\xBB\xBF  " + id, id},
        {L"partial-mark.id", "\xEF\xBB" + id, "\xEF\xBB" + id},
        {L"blank.id", " \t\r\n", std::nullopt},
        {L"empty.id", "", std::nullopt},
        {L"mark-only.id", "\xEF\xBB\xBF", std::nullopt},
        {L"long.id", long5000, long5000.substr(0, 4096)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(folder.WriteFile(c.file, c.bytes));
        // The file names are plain ASCII, so copying them character by character into a narrow
        // string for the message loses nothing.
        EXPECT_EQ(ReadWorkstationId(folder.Join(c.file)), c.expected)
            << std::string(c.file, c.file + wcslen(c.file));
    }
    EXPECT_FALSE(ReadWorkstationId(folder.Join(L"missing.id")).has_value());
    EXPECT_FALSE(ReadWorkstationId(L"").has_value());
    EXPECT_FALSE(ReadWorkstationId(folder.Path()).has_value());  // a folder, not a file
}

TEST(WorkstationIdFile, MadeIdsHaveTheirFormAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        // Odd rounds pass a computer name and even rounds pass no text at all, which has to work
        // as well.
        std::optional<std::string> id =
            MakeWorkstationId(i % 2 ? std::vector<std::string>{"DESK-7"} : std::vector<std::string>{});
        ASSERT_TRUE(id.has_value());
        // Three characters of prefix and 22 of Base64.
        ASSERT_EQ(id->size(), 25u) << *id;
        EXPECT_EQ(id->substr(0, 3), "ws_") << *id;
        for (char c : id->substr(3))
            EXPECT_TRUE(IsUrlCharacter(c)) << *id;
        // The last character carries just two bits of the digest, so only these four can occur.
        EXPECT_NE(std::string("AQgw").find(id->back()), std::string::npos) << *id;
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 64u);  // a fresh GUID and time every time
}

}  // namespace
}  // namespace nv
