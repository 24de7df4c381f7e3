/*
 * Checks the log's pure text rules without a file, a clock or a log target: the two line forms,
 * the reason for each error code, and the trim. The trim tests get their contents from LogOfSize,
 * with sizes and line feeds placed on or next to the threshold and the middle byte, so that an
 * off-by-one in either comparison shows.
 */
#include "foundation/log.h"

#include <gtest/gtest.h>

#include <string>

namespace nv {
namespace {

TEST(LogFormat, LineIsUtcStampTextAndCrLf) {
    EXPECT_EQ(FormatLogLine(2026, 3, 7, 4, 5, 9, "install ok: brenvik.desk 2.1.0"),
              "2026-03-07 04:05:09 install ok: brenvik.desk 2.1.0\r\n");
    // A three-digit year is padded to four, and an empty text still leaves the stamp's trailing
    // space.
    EXPECT_EQ(FormatLogLine(999, 12, 31, 23, 59, 59, ""), "0999-12-31 23:59:59 \r\n");
    EXPECT_EQ(DebuggerLogLine("registration: done"), "Norvale.Installer: registration: done\n");
}

TEST(LogFormat, ShortReasonsForWindowsErrors) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {5, ". Windows did not allow it."},
        {32, ". Another program is using it."},
        {33, ". Another program is using it."},
        {39, ". The disk is full."},
        {112, ". The disk is full."},
        {1053, ". It did not answer in time."},
        {2, "."},
        {0, "."},
        {0xFFFFFFFFu, "."},
    };
    for (const auto& [code, reason] : cases)
        EXPECT_EQ(ShortReasonForError(code), reason) << code;
}

// A log of `size` bytes of 'x' with line feeds at the given offsets.
std::string LogOfSize(std::size_t size, std::initializer_list<std::size_t> lineFeeds) {
    std::string content(size, 'x');
    // Offsets must be below `size`, since this indexing is not checked.
    for (std::size_t at : lineFeeds)
        content[at] = '\n';
    return content;
}

TEST(LogTrim, ExactlyOneMebibyteIsKept) {
    // The line feed at 524,288 is the middle byte, so a threshold test with >= would cut here.
    EXPECT_FALSE(TrimmedLogContent(LogOfSize(1048576, {10, 524288, 1048575})).has_value());
    EXPECT_FALSE(TrimmedLogContent("").has_value());
}

TEST(LogTrim, PastOneMebibyteKeepsWhatFollowsTheFirstLineFeedFromTheMiddle) {
    // 1,048,577 bytes: the middle is byte 524,288. An earlier line feed does not count.
    std::string content = LogOfSize(1048577, {524287, 524290, 800000});
    // The marker sits right after the line feed at 524,290, so front() shows exactly where the cut
    // fell.
    content[524291] = 'A';
    std::optional<std::string> kept = TrimmedLogContent(content);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->size(), 1048577u - 524291u);
    EXPECT_EQ(kept->front(), 'A');
    EXPECT_EQ(*kept, content.substr(524291));
}

TEST(LogTrim, LineFeedExactlyAtTheMiddleCounts) {
    std::string content = LogOfSize(1048578, {524289});  // middle of 1,048,578 is 524,289
    std::optional<std::string> kept = TrimmedLogContent(content);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->size(), 1048578u - 524290u);
}

TEST(LogTrim, NoLineFeedInTheSecondHalfEmptiesTheLog) {
    // The middle is 524,288, which puts the line feed at 524,287 one byte too early to count.
    std::optional<std::string> kept = TrimmedLogContent(LogOfSize(1048577, {3, 524287}));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, "");
    // A line feed as the very last byte leaves nothing after it either.
    kept = TrimmedLogContent(LogOfSize(1048577, {1048576}));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, "");
}

}  // namespace
}  // namespace nv
