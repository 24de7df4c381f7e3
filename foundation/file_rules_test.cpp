/*
 * Checks the handle judgement with made-up facts, then the per-thread refusal text, the strict
 * depth and the facts hook. The judgement is driven by one table: each row starts from a plain
 * file or folder that passes and changes at most a few facts, so a failure points at the rule
 * behind the change. Refusal text and hook outlive a test, so the tests that set them also clear
 * them.
 */
#include "foundation/file_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace nv {
namespace {

// Cuts each wide character to one char, which is no UTF-8 conversion: 0xC4 becomes the single byte
// 0xC4. That is enough here, since the expected texts are written with the same byte.
std::string Narrow(const std::wstring& w) {
    return std::string(w.begin(), w.end());
}

// Passes as PathKind::File: no reparse point, equal paths and exactly one known name. Rows that
// expect a refusal break one of these on purpose.
HandleFacts PlainFile() {
    HandleFacts f;
    f.attributes = 0x20;  // archive
    f.finalPath = L"C:\\Data\\file.txt";
    f.askedLongPath = L"C:\\Data\\file.txt";
    f.linkCountKnown = true;
    f.linkCount = 1;
    return f;
}

// Leaves linkCountKnown false, so the rows where it passes also show that a folder is not judged
// by its link count.
HandleFacts PlainFolder() {
    HandleFacts f;
    f.attributes = kAttributeDirectory;
    f.finalPath = L"C:\\Data";
    f.askedLongPath = L"C:\\Data";
    return f;
}

TEST(HandleJudgement, DecidesInTheOrderLinkWayNameKind) {
    struct Case {
        const char* what;
        HandleFacts facts;
        PathKind kind;
        HandleVerdict verdict;
        std::string reason;
    };
    // Takes the facts by value, so a row changes its own copy and the rows stay independent.
    auto with = [](HandleFacts f, auto change) {
        change(f);
        return f;
    };
    // Written out instead of using kReasonIsLink, so that a change to the user's wording fails
    // here.
    const std::string isLink = "is a link (a junction or a symbolic link)";
    const std::string secondName = "has a second name (a hard link)";
    const Case cases[] = {
        {"plain file", PlainFile(), PathKind::File, HandleVerdict::Pass, ""},
        {"plain folder", PlainFolder(), PathKind::Folder, HandleVerdict::Pass, ""},
        {"either takes both", PlainFolder(), PathKind::Either, HandleVerdict::Pass, ""},
        {"junction",
         with(PlainFolder(),
              [](HandleFacts& f) {
                  f.attributes |= kAttributeReparsePoint;
                  // The tag has the bit 0x20000000 set (0xA is binary 1010), which makes this
                  // folder a link.
                  f.reparseTag = 0xA0000003;
              }),
         PathKind::Folder, HandleVerdict::Refused, isLink},
        {"folder symbolic link",
         with(PlainFolder(),
              [](HandleFacts& f) {
                  f.attributes |= kAttributeReparsePoint;
                  f.reparseTag = 0xA000000C;
              }),
         PathKind::Either, HandleVerdict::Refused, isLink},
        {"cloud placeholder folder passes",
         with(PlainFolder(),
              [](HandleFacts& f) {
                  f.attributes |= kAttributeReparsePoint;
                  // Here the same bit is clear (0x9 is binary 1001), so the folder passes although
                  // it carries a reparse point.
                  f.reparseTag = 0x9000001A;
              }),
         PathKind::Folder, HandleVerdict::Pass, ""},
        {"any reparse point on a file",
         with(PlainFile(),
              [](HandleFacts& f) {
                  f.attributes |= kAttributeReparsePoint;
                  f.reparseTag = 0x80000013;  // deduplication: no name surrogate, still refused
              }),
         PathKind::File, HandleVerdict::Refused, isLink},
        {"link wins over a wrong kind",
         with(PlainFile(), [](HandleFacts& f) { f.attributes |= kAttributeReparsePoint; }), PathKind::Folder,
         HandleVerdict::Refused, isLink},
        {"other final path", with(PlainFile(), [](HandleFacts& f) { f.finalPath = L"D:\\Target\\File.txt"; }),
         PathKind::File, HandleVerdict::Refused,
         "is reached through a link on the way (Windows opens d:\\target\\file.txt for it)"},
        {"no final path", with(PlainFile(), [](HandleFacts& f) { f.finalPath.clear(); }), PathKind::File,
         HandleVerdict::Refused, "is reached through a link on the way (Windows opens  for it)"},
        {"no long path", with(PlainFile(), [](HandleFacts& f) { f.askedLongPath.clear(); }), PathKind::File,
         HandleVerdict::Refused,
         "is reached through a link on the way (Windows opens c:\\data\\file.txt for it)"},
        {"letter case and a trailing backslash pass",
         with(PlainFolder(), [](HandleFacts& f) { f.finalPath = L"c:\\DATA\\"; }), PathKind::Folder,
         HandleVerdict::Pass, ""},
        {"non-ASCII case differs",
         with(PlainFile(),
              [](HandleFacts& f) {
                  // The two names differ only in the case of one letter outside ASCII. The
                  // comparison does not fold it, so they count as different paths, and the refusal
                  // shows 0xC4 unchanged while the ASCII letters are lowered.
                  f.finalPath = L"C:\\Data\\\xC4.txt";
                  f.askedLongPath = L"C:\\Data\\\xE4.txt";
              }),
         PathKind::File, HandleVerdict::Refused,
         "is reached through a link on the way (Windows opens c:\\data\\\xC4.txt for it)"},
        {"way wins over a second name",
         with(PlainFile(),
              [](HandleFacts& f) {
                  // Breaks two rules at once. The path is compared before the names are counted,
                  // so the reason must speak of the link on the way.
                  f.finalPath = L"C:\\Elsewhere";
                  f.linkCount = 2;
              }),
         PathKind::File, HandleVerdict::Refused,
         "is reached through a link on the way (Windows opens c:\\elsewhere for it)"},
        {"hard link", with(PlainFile(), [](HandleFacts& f) { f.linkCount = 2; }), PathKind::File,
         HandleVerdict::Refused, secondName},
        {"unknown link count", with(PlainFile(), [](HandleFacts& f) { f.linkCountKnown = false; }),
         PathKind::Either, HandleVerdict::Refused, secondName},
        {"no names at all", with(PlainFile(), [](HandleFacts& f) { f.linkCount = 0; }), PathKind::File,
         HandleVerdict::Refused, secondName},
        {"folder as file", PlainFolder(), PathKind::File, HandleVerdict::NotAFile, ""},
        {"file as folder", PlainFile(), PathKind::Folder, HandleVerdict::NotAFolder, ""},
    };
    for (const Case& c : cases) {
        const HandleJudgement j = JudgeHandle(c.facts, c.kind, Narrow);
        EXPECT_EQ(j.verdict, c.verdict) << c.what;
        // The reason is compared on passing rows too, where it must stay empty.
        EXPECT_EQ(j.reason, c.reason) << c.what;
    }
}

TEST(RefusalText, SentenceAndRefusalOr) {
    EXPECT_EQ(
        RefusalSentence("C:\\Users\\ann\\x", kReasonSwapped),
        "Refused: C:\\Users\\ann\\x was changed while it was being removed (a link put in its place). "
        "Running as administrator, the installer follows no link in your folders, so it stopped there.");
    // The text lives as long as the thread, so anything an earlier test left would hide the
    // caller's own text in the next check.
    ClearRefusalText();
    EXPECT_EQ(RefusalOr("Own text."), "Own text.");
    SetRefusalText("Refused: x.");
    EXPECT_EQ(LastRefusalText(), "Refused: x.");
    EXPECT_EQ(RefusalOr("Own text."), "Refused: x.");
    // Another thread has its own, empty text.
    std::string seen = "unset";
    // Joined at once, so the write to seen is finished before it is read below.
    std::thread([&] { seen = RefusalOr("Other."); }).join();
    EXPECT_EQ(seen, "Other.");
    ClearRefusalText();
    EXPECT_EQ(LastRefusalText(), "");
}

TEST(StrictDepth, ScopesNestPerThreadAndKeepTheRefusalText) {
    // Asserted, since every depth below is counted from zero.
    ASSERT_EQ(StrictDepth(), 0);
    SetRefusalText("kept");
    {
        StrictScope outer;
        EXPECT_EQ(StrictDepth(), 1);
        EXPECT_EQ(LastRefusalText(), "kept");  // entering does not clear it
        {
            StrictScope inner;
            EXPECT_EQ(StrictDepth(), 2);
            int other = -1;
            // Runs while this thread is at depth 2; the new thread still starts at 0.
            std::thread([&] { other = StrictDepth(); }).join();
            EXPECT_EQ(other, 0);
        }
        EXPECT_EQ(StrictDepth(), 1);
    }
    EXPECT_EQ(StrictDepth(), 0);
    ClearRefusalText();
}

TEST(HandleFactsHook, ChangesFactsUntilRemoved) {
    // The same facts go through both calls: the first, with no hook set, must leave them alone,
    // the second must add the reparse bit.
    HandleFacts f = PlainFolder();
    ApplyHandleFactsHook(f);
    EXPECT_EQ(f.attributes, kAttributeDirectory);
    SetHandleFactsHookForTests([](HandleFacts& facts) { facts.attributes |= kAttributeReparsePoint; });
    EXPECT_TRUE(HasHandleFactsHook());
    ApplyHandleFactsHook(f);
    // The tag is passed by hand because the hook changes only the attributes. The result is true
    // only if the reparse bit arrived in f.
    EXPECT_TRUE(IsLinkAttributes(f.attributes, kReparseTagNameSurrogate));
    // Needed for more than this check: the hook is process-wide and would go on changing facts for
    // later tests.
    SetHandleFactsHookForTests(nullptr);
    EXPECT_FALSE(HasHandleFactsHook());
}

}  // namespace
}  // namespace nv
