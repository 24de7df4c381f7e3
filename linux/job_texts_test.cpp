/*
 * Pins the exact sentences and the accepted texts, so a changed wording or limit shows up here.
 * Most tests keep one job or outcome and change it step by step, which means that later checks
 * rest on the state earlier lines left behind. Tables hold the cases that differ only in their
 * words, and the failing word or text is printed with the check. Besides the sentences, the tests
 * cover fact lookup, FailOutcome, IsSafeToken and LinuxPackageName.
 */
#include "linux/job_texts.h"

#include "linux/own_key.h"
#include "linux/package_transfer.h"

#include <gtest/gtest.h>

#include <string>

namespace nv {
namespace {

TEST(LinuxOutcomeTest, TheFirstFactOfANameAndAFailureKeepWhatWasGathered) {
    LinuxOutcome outcome;
    // The name "workstation" stands twice, so the lookup below shows that the first entry wins.
    outcome.facts = {{"os", "Debian"}, {"workstation", "first"}, {"workstation", "second"}};
    EXPECT_EQ(outcome.Fact("workstation"), "first");
    // Names are matched with their case, and a name that is not there gives an empty text.
    EXPECT_EQ(outcome.Fact("Workstation"), "");

    outcome.ok = true;
    outcome.text = "The core 1.0 is installed on srv.";
    outcome.hostKey = {"ssh-ed25519", "QUJD"};
    outcome.hostKeyChecked = true;
    outcome.log = {"ssh u@srv:22 check (password)"};
    // FailOutcome changes the outcome it is given and also returns it, so the loop checks both
    // objects. Only ok and text change; the host key, the log and the facts stay.
    const LinuxOutcome failed = FailOutcome(outcome, "Cancelled.");
    // The cast gives both pointers the same type, which the braced list needs to have its element
    // type deduced.
    for (const LinuxOutcome* o : {&failed, static_cast<const LinuxOutcome*>(&outcome)}) {
        EXPECT_FALSE(o->ok);
        EXPECT_EQ(o->text, "Cancelled.");
        EXPECT_EQ(o->hostKey.blob, "QUJD");
        EXPECT_TRUE(o->hostKeyChecked);
        EXPECT_EQ(o->log.size(), 1u);
        EXPECT_EQ(o->Fact("os"), "Debian");
    }
}

// One outcome and one refusal run through all the calls, so the order of the lines is part of what
// is tested.
TEST(CoreStateLineTest, EachKindFillsItsWordsAndTheRefusalText) {
    LinuxOutcome outcome;
    std::string refusal;
    EXPECT_TRUE(ApplyCoreStateLine("status", "refused", "the chip is cleared", outcome, refusal));
    EXPECT_EQ(outcome.reason, "the chip is cleared");
    EXPECT_TRUE(ApplyCoreStateLine("activation", "refused", "", outcome, refusal));
    EXPECT_EQ(refusal, "The core refused the password.");
    EXPECT_TRUE(ApplyCoreStateLine("activation", "refused", "Too short.", outcome, refusal));
    EXPECT_EQ(refusal, "Too short.");
    // The word is "activate", not "activated": it clears the reason but leaves "Too short." as the
    // refusal.
    EXPECT_TRUE(ApplyCoreStateLine("status", "activate", "", outcome, refusal));
    EXPECT_EQ(outcome.reason, "") << "any status but refused clears the reason";
    EXPECT_EQ(refusal, "Too short.") << "only an activated core clears the refusal";
    EXPECT_TRUE(ApplyCoreStateLine("status", "activated", "", outcome, refusal));
    EXPECT_EQ(refusal, "");
    // The status line before this one emptied the reason, so the text seen next can only come from
    // the chip line.
    EXPECT_TRUE(ApplyCoreStateLine("activation", "chip", "keys sealed elsewhere", outcome, refusal));
    EXPECT_EQ(outcome.reason, "keys sealed elsewhere");
    EXPECT_TRUE(ApplyCoreStateLine("name", "done", "The core is called Atlas.", outcome, refusal));
    EXPECT_TRUE(ApplyCoreStateLine("door", "older", "", outcome, refusal));
    EXPECT_TRUE(ApplyCoreStateLine("protection", "chip", "", outcome, refusal));
    EXPECT_EQ(outcome.nameText, "The core is called Atlas.");
    EXPECT_EQ(outcome.doorWord, "older");
    EXPECT_EQ(outcome.protection, "chip");
    // Kinds that are not core state give false.
    EXPECT_FALSE(ApplyCoreStateLine("fact", "os", "Debian", outcome, refusal));
    EXPECT_FALSE(ApplyCoreStateLine("ask", "choose", "", outcome, refusal));
}

TEST(JobSentencesTest, DoorActivationNameAndRemoval) {
    LinuxJob job;
    LinuxOutcome outcome;
    // The word is set while setDoor is still false, which proves that the job's wish is tested
    // before the word.
    outcome.doorWord = "done";
    EXPECT_EQ(TellDoorResult(job, outcome), "") << "no door was asked";
    job.setDoor = true;
    struct Door {
        const char* word;
        const char* text;
        const char* sentence;
    };
    // The last two rows have an empty and an unknown word. Both end in the locked sentence, and
    // the text "x" does not appear in it.
    for (const Door& c : {
             Door{"done", "", " The data door is set."},
             Door{"done", "Port 5900 is set.", " Port 5900 is set."},
             Door{"older", "", " This core is older and does not take this setting: update it, then set it."},
             Door{"refused", "", " The data door was not set: the core did not take it."},
             Door{"", "",
                  " The data door was not set: The core is locked: it takes this setting once it is "
                  "activated."},
             Door{"strange", "x",
                  " The data door was not set: The core is locked: it takes this setting once it "
                  "is activated."},
         }) {
        outcome.doorWord = c.word;
        outcome.doorText = c.text;
        EXPECT_EQ(TellDoorResult(job, outcome), c.sentence) << c.word;
    }

    // Only the status is set, with no activation word and no reason, so this reaches the fixed
    // chip text through the status alone.
    LinuxOutcome locked;
    locked.status = "refused";
    EXPECT_EQ(TellActivationResult(locked),
              " The core is locked: its chip does not open its keys. No activation password opens it.");
    // The status is still "refused", so this shows that a cancelled activation is told first.
    locked.activation = "cancelled";
    EXPECT_NE(TellActivationResult(locked).find("was not chosen"), std::string::npos);
    EXPECT_EQ(TellActivationResult(LinuxOutcome{}), "");

    LinuxOutcome named;
    EXPECT_EQ(TellNameResult(named), "");
    named.nameWord = "done";
    EXPECT_EQ(TellNameResult(named), " The core has its name.");
    named.nameWord = "refused";
    named.nameText = "Too long.";
    EXPECT_EQ(TellNameResult(named), " The core's name was not given: Too long.");

    EXPECT_EQ(TellRemoval("srv", "purged"),
              "The core was removed from srv, with its keys, sign-ins and data.");
    // Any rest other than "purged" or "kept" takes this path; the words themselves are not shown.
    EXPECT_EQ(TellRemoval("srv", "nothing was installed"), "Nothing of the core was installed on srv.");
}

// Failing to take the key or the rule off a server leaves it there: the user must hear that, not the
// sentence about putting it there.
TEST(JobSentencesTest, KeyAndRuleFailuresSayWhetherTheyStayOnTheServer) {
    // The job holds only a pointer to the key, so the key must outlive it. Its content does not
    // matter here: TellOwnKeyResult only tests the pointer for null.
    const OwnSshKey key;
    LinuxJob job;
    LinuxOutcome outcome;
    outcome.keyWord = "added";
    EXPECT_EQ(TellOwnKeyResult(job, outcome), "") << "a job without this computer's key tells nothing";
    job.ownKey = &key;
    struct Case {
        LinuxJobKind kind;
        const char* keyWord;
        const char* ruleWord;
        const char* key;
        const char* rule;
    };
    // Each row feeds a key word and a rule word at once. The same "failed" gives different
    // sentences for Install and Uninstall, and the last row has words that are told with silence.
    const Case cases[] = {
        {LinuxJobKind::Install, "failed", "failed",
         " This computer's ssh key could not be put on the server (~/.ssh could not be made): the password "
         "is "
         "asked again next time.",
         " The sudo rule for the Norvale script could not be set (visudo refused): the password is asked "
         "again "
         "next time."},
        {LinuxJobKind::Uninstall, "failed", "failed",
         " This computer's ssh key could not be taken off the server (~/.ssh could not be made): it stays "
         "there.",
         " The sudo rule for the Norvale script could not be taken off the server (visudo refused): it stays "
         "there."},
        {LinuxJobKind::Uninstall, "removed", "removed", " This computer's ssh key was taken off the server.",
         " The sudo rule for the Norvale script was taken off the server."},
        {LinuxJobKind::Activate, "present", "absent", "", ""},
    };
    for (const Case& c : cases) {
        job.kind = c.kind;
        outcome.keyWord = c.keyWord;
        // The detail texts are set for every row, so the "removed" row also proves that a success
        // does not show them.
        outcome.keyText = "~/.ssh could not be made";
        outcome.ruleWord = c.ruleWord;
        outcome.ruleText = "visudo refused";
        EXPECT_EQ(TellOwnKeyResult(job, outcome), c.key) << c.keyWord;
        EXPECT_EQ(TellSudoRuleResult(job, outcome), c.rule) << c.ruleWord;
    }
    // The kind is still Activate from the last row, which does no harm because "added" is told
    // without looking at the kind.
    outcome.keyWord = "added";
    outcome.keyRefused = true;
    EXPECT_NE(TellOwnKeyResult(job, outcome).find("it is back"), std::string::npos);
    EXPECT_EQ(TellSudoRuleStays("srv", false), "");
    EXPECT_NE(TellSudoRuleStays("srv", true).find("stays on srv too"), std::string::npos);
}

// Runs each text through three checks whose rules differ, so a row shows where they part. "-x"
// passes as a token and as an id but not as a registration code, while "a/b" and "n~=" pass only
// as a code.
TEST(JobTokensTest, WhatMayReachACommandLine) {
    struct Case {
        std::string text;
        bool token, code, id;
    };
    // The long rows sit at the limits: an id ends at 100 characters, a token at 200, and a code of
    // 257 is one too long. The row of escaped bytes is one accented letter in UTF-8, which all
    // three turn down.
    const Case cases[] = {
        {"1.2.3+build_4-rc", true, true, false},
        {"brenvik.core", true, true, false},
        {"abc_DEF-123", true, true, true},
        {"", false, false, false},
        {"-x", true, false, true},
        {"a b", false, false, false},
        {"a/b", false, true, false},
        {"a,b", false, false, false},
        {"n~=", false, true, false},
        {"\xc3\xa9", false, false, false},
        {std::string(100, 'a'), true, true, true},
        {std::string(101, 'a'), true, true, false},
        {std::string(200, 'a'), true, true, false},
        {std::string(201, 'a'), false, true, false},
        {std::string(257, 'a'), false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSafeToken(c.text), c.token) << c.text;
        EXPECT_EQ(IsRegistrationCode(c.text), c.code) << c.text;
        EXPECT_EQ(IsWorkstationIdToPass(c.text), c.id) << c.text;
    }
    // The package name is the product's code and version joined by "-", followed by a fixed
    // ending.
    Product core;
    core.code = "brenvik.core";
    core.version = "2.4.1";
    EXPECT_EQ(LinuxPackageName(core), "brenvik.core-2.4.1-linux-x64.tar.gz");
}

}  // namespace
}  // namespace nv
