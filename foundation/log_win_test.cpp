/*
 * Runs the Windows log against real files in a temporary folder: appends, trims, strict targets
 * and concurrent writers. The LogFile fixture supplies the folder and path, and its TearDown
 * resets the log target and test hooks, which are process-wide and would otherwise carry over into
 * the next test. IsStampedLine checks the shape of the stamp but not its time, because that comes
 * from the system clock. The expected sizes rest on each line adding 22 bytes to its text: 20 for
 * the stamp and 2 for CR LF.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <thread>
#include <vector>

#include "foundation/file_rules.h"
#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

class LogFile : public ::testing::Test {
protected:
    // Runs even when a failed ASSERT leaves the test body early, so the target and the overrides
    // are reset on that path too.
    void TearDown() override {
        SetLogTarget(L"", false);
        SetHandleFactsHookForTests(nullptr);
        SetElevationOverrideForTests(std::nullopt);
    }

    // When ReadFile gives no value, the text "<missing>" takes its place, so a comparison fails
    // with a readable message.
    std::string Content() const { return temp.ReadFile(L"installer.log").value_or("<missing>"); }

    TempFolder temp;
    // Initialised from `temp`, which must therefore stay declared before it.
    std::wstring path = temp.Join(L"installer.log");
};

// "YYYY-MM-DD hh:mm:ss " + text + CR LF, one line per entry.
bool IsStampedLine(const std::string& line, const std::string& text) {
    // Static, so the pattern is compiled once although the threaded test checks hundreds of lines.
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d $)");
    // The size is compared first: on a line shorter than 20 bytes, substr(20) would throw.
    return line.size() == 20 + text.size() + 2 && std::regex_match(line.substr(0, 20), stamp) &&
           line.substr(20) == text + "\r\n";
}

TEST_F(LogFile, AppendCreatesTheFileAndAddsStampedLines) {
    AppendLogLine(path, "install ok: brenvik.desk");
    AppendLogLine(path, "registration: done");
    std::string content = Content();
    // Two stamps of 20, texts of 24 and 18, and two CR LF pairs make 86 bytes; the first line ends
    // at 20 + 24 + 2 = 46.
    ASSERT_EQ(content.size(), 2 * 20 + 24 + 18 + 4u) << content;
    EXPECT_TRUE(IsStampedLine(content.substr(0, 46), "install ok: brenvik.desk")) << content;
    EXPECT_TRUE(IsStampedLine(content.substr(46), "registration: done")) << content;
}

struct TrimCase {
    std::size_t size;
    std::size_t lineFeed;  // where the one line feed of the second half stands
    std::size_t keptBytes;
};

TEST_F(LogFile, TrimsToTheNewerHalfOnlyPastOneMebibyte) {
    const TrimCase cases[] = {
        {1048576, 600000, 1048576},           // exactly 1 MiB stays whole
        {1048577, 600000, 1048577 - 600001},  // one byte more: cut after the line feed
        {1048577, 1048576, 0},                // a line feed as the last byte keeps nothing
    };
    // The outcome must be the same with elevation overridden to false and to true.
    for (bool elevated : {false, true}) {
        SetElevationOverrideForTests(elevated);
        for (const TrimCase& c : cases) {
            std::string old(c.size, 'o');
            old[100] = '\n';  // a line feed in the first half does not count
            old[c.lineFeed] = '\n';
            ASSERT_TRUE(temp.WriteFile(L"installer.log", old));
            AppendLogLine(path, "next: line");
            std::string content = Content();
            // The new line takes 20 + 10 + 2 = 32 bytes. In the second case 448,576 old bytes
            // survive, giving 448,608.
            ASSERT_EQ(content.size(), c.keptBytes + 32) << c.size << " elevated " << elevated;
            EXPECT_EQ(content.substr(0, c.keptBytes), old.substr(old.size() - c.keptBytes));
            EXPECT_TRUE(IsStampedLine(content.substr(c.keptBytes), "next: line"));
        }
    }
}

TEST_F(LogFile, NoLineFeedInTheSecondHalfLeavesOnlyTheNewLine) {
    std::string old(1048577, 'o');
    // The search starts at byte 524,288, far past this line feed, so the trim keeps nothing.
    old[10] = '\n';
    ASSERT_TRUE(temp.WriteFile(L"installer.log", old));
    AppendLogLine(path, "next: line");
    EXPECT_TRUE(IsStampedLine(Content(), "next: line")) << Content().size();
}

TEST_F(LogFile, TargetReceivesLogLinesAndWindowsErrors) {
    SetLogTarget(path, false);
    LogLine("install ok: a");
    EXPECT_EQ(LogWindowsError("The service could not be started", 1053),
              "The service could not be started. It did not answer in time.");
    EXPECT_EQ(LogWindowsError("The file could not be read", 2), "The file could not be read.");
    std::string content = Content();
    // The first line is 20 + 13 + 2 = 35 bytes.
    EXPECT_TRUE(IsStampedLine(content.substr(0, 35), "install ok: a")) << content;
    // The leading space is the stamp's last character, which ties the match to the start of an
    // entry. The search stops at the code because a system message may follow it.
    EXPECT_NE(content.find(" The service could not be started (1053)"), std::string::npos) << content;
    EXPECT_NE(content.find(" The file could not be read (2)"), std::string::npos) << content;
}

TEST_F(LogFile, StrictTargetNeverCreatesTheFile) {
    SetLogTarget(path, true);
    LogLine("job: started");
    EXPECT_FALSE(temp.Exists(L"installer.log"));
}

TEST_F(LogFile, StrictTargetAppendsToAnExistingFileWithoutTrimming) {
    // Past the threshold and without a line feed, this content would be emptied by a trim, so
    // finding it intact shows that none ran.
    std::string old(1048577, 'o');
    ASSERT_TRUE(temp.WriteFile(L"installer.log", old));
    SetLogTarget(path, true);
    LogLine("job: started");
    std::string content = Content();
    // 34 is 20 for the stamp, 12 for the text and 2 for CR LF.
    ASSERT_EQ(content.size(), old.size() + 34);
    EXPECT_EQ(content.substr(0, old.size()), old);
    EXPECT_TRUE(IsStampedLine(content.substr(old.size()), "job: started"));
}

TEST_F(LogFile, StrictTargetRefusesALogFileWithASecondName) {
    ASSERT_TRUE(temp.WriteFile(L"elsewhere.txt", "kept\r\n"));
    // Both names now lead to the same file, so a line appended through installer.log would show up
    // in elsewhere.txt.
    ASSERT_TRUE(CreateHardLinkW(path.c_str(), temp.Join(L"elsewhere.txt").c_str(), nullptr));
    SetLogTarget(path, true);
    LogLine("job: started");
    EXPECT_EQ(temp.ReadFile(L"elsewhere.txt"), "kept\r\n");
    EXPECT_NE(LastRefusalText().find("installer.log has a second name (a hard link)"), std::string::npos)
        << LastRefusalText();
}

TEST_F(LogFile, StrictTargetRefusesALogFileThatIsALink) {
    ASSERT_TRUE(temp.WriteFile(L"installer.log", "old\r\n"));
    // Wine makes no Windows links: the handle is given the facts of a symbolic link.
    SetHandleFactsHookForTests([](HandleFacts& facts) {
        facts.attributes |= kAttributeReparsePoint;
        facts.reparseTag = 0xA000000C;
    });
    SetLogTarget(path, true);
    LogLine("job: started");
    // Removed before the file is read back, so the link facts do not reach later handle checks.
    SetHandleFactsHookForTests(nullptr);
    EXPECT_EQ(Content(), "old\r\n");
    EXPECT_NE(LastRefusalText().find("installer.log is a link"), std::string::npos) << LastRefusalText();
}

TEST_F(LogFile, ThreadedAppendsAndTrimsLoseNoLine) {
    // The door keeper appends to installer.log while the log target trims the same file on another
    // thread. Each writer's lines that survive must be whole and a run without gaps ending at its
    // last line: trimming only ever drops the oldest part of the file.
    std::string filler;
    // Lines of 100 bytes bring the filler to 1,048,600, so the first append already has to trim.
    while (filler.size() <= kLogTrimThreshold)
        filler += std::string(99, 'f') + "\n";
    ASSERT_TRUE(temp.WriteFile(L"installer.log", filler));
    SetLogTarget(path, false);
    constexpr int kWriters = 12;
    constexpr int kLines = 30;
    // The 360 lines of roughly 2,900 bytes add over a million bytes, enough to pass the threshold
    // again while the writers run.
    const std::string pad(2900, 'p');
    std::atomic<int> ready{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // `w` is captured by value because the loop changes it; the rest is shared by reference
        // and outlives the threads, which are joined below.
        writers.emplace_back([&, w] {
            ready.fetch_add(1);
            // Spinning until all twelve threads have started makes their appends overlap.
            while (ready.load() < kWriters) {
            }
            for (int i = 0; i < kLines; ++i) {
                const std::string line = "w" + std::to_string(w) + " " + std::to_string(i) + " " + pad;
                // Even writers append directly and odd ones go through the log target, so both
                // routes compete for the same file.
                if (w % 2 == 0)
                    AppendLogLine(path, line);
                else
                    LogLine(line);
            }
        });
    }
    for (std::thread& t : writers)
        t.join();
    const std::string content = Content();
    std::vector<std::vector<int>> seen(kWriters);
    // Skip what is left of the filler.
    std::size_t start = content.find(" w");
    ASSERT_NE(start, std::string::npos);
    // Steps back from the match, which lies inside a line, to that line's start. With no earlier
    // line feed, npos + 1 wraps to 0, the start of the file.
    start = content.rfind('\n', start) + 1;
    while (start < content.size()) {
        const std::size_t end = content.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "a torn line at " << start;
        const std::string line = content.substr(start, end + 2 - start);
        int w = -1, i = -1;
        // Skips the 20-byte stamp; a result of 2 means both the writer and the line number were
        // read.
        ASSERT_EQ(std::sscanf(line.c_str() + 20, "w%d %d ", &w, &i), 2) << line.substr(0, 40);
        ASSERT_TRUE(w >= 0 && w < kWriters);
        // The whole line is rebuilt from its two numbers, so bytes of another writer inside the
        // padding fail the check.
        EXPECT_TRUE(IsStampedLine(line, "w" + std::to_string(w) + " " + std::to_string(i) + " " + pad));
        seen[w].push_back(i);
        start = end + 2;
    }
    for (int w = 0; w < kWriters; ++w) {
        ASSERT_FALSE(seen[w].empty()) << w;
        // Line numbers start at 0, so the last is 29. A run such as 17 to 29 passes, while 17
        // followed by 19 fails below.
        EXPECT_EQ(seen[w].back(), kLines - 1) << "writer " << w << " lost its last line";
        for (std::size_t k = 1; k < seen[w].size(); ++k)
            EXPECT_EQ(seen[w][k], seen[w][k - 1] + 1) << "writer " << w << " lost a line";
    }
}

TEST(WindowsErrorText, AddsTheCodeAndTheSystemMessage) {
    std::string text = WindowsErrorText("http: the request", 5);
    ASSERT_TRUE(text.starts_with("http: the request (5): ")) << text;
    // The prefix checked above is 23 characters long, so anything longer contains message text.
    EXPECT_GT(text.size(), 23u);
    char last = text.back();
    EXPECT_TRUE(last != '\r' && last != '\n' && last != ' ') << text;

    // The system is expected to have no message for this code, so the text ends after the number,
    // without ": ".
    EXPECT_EQ(WindowsErrorText("removal: a delete", 0x20001234u), "removal: a delete (536875572)");
}

}  // namespace
}  // namespace nv
