/*
 * Checks how attach answers and channel errors become admissions and sentences, and how the attach
 * functions connect and retry. The first two tests call the pure functions directly. The others go
 * through a ScriptedCore, whose environment supplies the connections, the clock and the sleeps, so
 * thirty seconds of retries take no real time. What it recorded shows which options, e-mails and
 * waits were used.
 */
#include "corelink/core_attach.h"

#include <gtest/gtest.h>

#include "corelink/plimb/plimb_ring.h"
#include "testing/scripted_core.h"

namespace nv {
namespace {

TEST(CoreAttachTest, AnswerBecomesAdmission) {
    struct Case {
        const char* what;
        AttachAnswer answer;
        std::uint32_t code;
        std::int32_t lock;
        std::uint32_t keys;
        bool chip;
        std::string eMail;
        std::string message;
    };
    // The e-mail is filled in every answer, so a row that expects an empty one proves that
    // AdmissionFromAnswer dropped it.
    const auto answer = [](bool attached, std::int32_t lock, std::int32_t keys, bool chip, bool loggedIn,
                           const char* reason) {
        AttachAnswer a;
        a.attached = attached;
        a.lock = lock;
        a.keyProtection = keys;
        a.chipCouldHold = chip;
        a.loggedIn = loggedIn;
        a.eMail = "me@example.com";
        a.reason = reason;
        return a;
    };
    // The first row contradicts itself on purpose: not attached, keys in the chip, chip offered
    // and signed in. Lock 1 overrides all of it, giving let in, protection 2, no chip offer and no
    // e-mail. In the row with protection 3 the chip offer goes as well, because it counts only
    // with protection 2.
    const Case cases[] = {
        {"locked to choose, not attached", answer(false, 1, 1, true, true, ""), 0, 1, 2, false, "", ""},
        {"locked to type, reason kept", answer(true, 2, 0, false, true, "Type it."), 0, 2, 2, false, "",
         "Type it."},
        {"refused, no reason", answer(false, 0, 2, false, false, ""), 1, 0, 0, false, "", kNotLetInText},
        {"refused with words", answer(false, 0, 2, false, false, "Busy."), 1, 0, 0, false, "", "Busy."},
        {"open, chip could take", answer(true, 0, 2, true, true, ""), 0, 0, 2, true, "me@example.com", ""},
        {"keys in chip: chip flag dropped", answer(true, 0, 1, true, true, ""), 0, 0, 1, false,
         "me@example.com", ""},
        {"unknown protection", answer(true, 0, 3, true, false, ""), 0, 0, 0, false, "", ""},
        {"not signed in: no e-mail", answer(true, 0, 2, false, false, ""), 0, 0, 2, false, "", ""},
    };
    for (const Case& c : cases) {
        const CoreAdmission admission = AdmissionFromAnswer(c.answer);
        EXPECT_EQ(admission.code, c.code) << c.what;
        EXPECT_EQ(admission.lock, c.lock) << c.what;
        EXPECT_EQ(admission.keyProtection, c.keys) << c.what;
        EXPECT_EQ(admission.chipCouldTake, c.chip) << c.what;
        EXPECT_EQ(admission.eMail, c.eMail) << c.what;
        EXPECT_EQ(admission.message, c.message) << c.what;
    }
}

TEST(CoreAttachTest, ChannelErrorsInTheUsersWords) {
    EXPECT_EQ(ChannelErrorText({3, "Region x: too small."}),
              "This program and the core are different builds. Update both in the installer.");
    // A damaged or blocked ring is no sign of two builds.
    for (const std::string& broken :
         {RingDamagedText("an entry at byte 8 is shorter than its header."), std::string(kRingStuckText)}) {
        EXPECT_EQ(ChannelErrorText({3, broken}), kBrokenChannelText) << broken;
    }
    // The words about a damaged ring stand behind the unreadable-answer prefix here, so this is
    // not a broken ring. Finding them somewhere in the text must not be enough.
    EXPECT_EQ(ChannelErrorText({3, std::string(kUnreadableAnswerText) + "The ring is damaged: no."}),
              "This program and the core are different builds. Update both in the installer.");
    EXPECT_EQ(ChannelErrorText({5, "full"}), "The core is too busy to answer now. Try again in a moment.");
    EXPECT_EQ(ChannelErrorText({6, "no"}),
              "The installer could not open the core's channel on this computer.");
    EXPECT_EQ(ChannelErrorText({1, kNoCoreText}), kNoCoreText);
    // Whole seconds, rounded down: 1500 ms is shown as 1.
    EXPECT_EQ(ChannelErrorText({4, AnswerTimeoutText(1500)}), "The core did not answer within 1 seconds.");
    EXPECT_EQ(AttachTimeoutText(10000), "The core did not answer the attach within 10 seconds.");
    EXPECT_EQ(AnswerTimeoutText(120000), "The core did not answer within 120 seconds.");
}

TEST(CoreAttachTest, ConnectsAsTheInstallerAndChecksThePeerOfAnEmail) {
    ScriptedCore core;
    const CoreJobEnvironment env = core.Environment();
    ChannelOptions options = CoreJobOptions(120000);
    // Differs from the 3000 that CoreJobOptions sets, so the check below proves that the value is
    // passed on from the options.
    options.heartbeatTimeoutMs = 2500;

    // Nobody signed in: nothing to protect, so a core in this session will do.
    EXPECT_EQ(AttachOnce("", options, env).code, kAdmissionLetIn);
    // Stops the test here if nothing connected, since the lines below index the list.
    ASSERT_EQ(core.connects.size(), 1u);
    EXPECT_EQ(core.connects[0].channelName, L"ba-core");
    EXPECT_TRUE(core.connects[0].global);
    EXPECT_EQ(core.connects[0].heartbeatTimeoutMs, 2500u);
    EXPECT_FALSE(core.connects[0].adminMode);
    EXPECT_FALSE(core.connects[0].serviceRequired);
    EXPECT_TRUE(core.connects[0].allowedOwnerSids.empty());
    EXPECT_EQ(core.disconnects, 1);

    // The account's e-mail goes only to the core's service, owned by a trusted account.
    EXPECT_EQ(AttachOnce("me@example.com", options, env).code, kAdmissionLetIn);
    EXPECT_TRUE(core.connects[1].serviceRequired);
    EXPECT_EQ(core.connects[1].allowedOwnerSids, core.owners);
    // The first attach carried an empty e-mail, the second the account's, each on a connection of
    // its own.
    EXPECT_EQ(core.attachedEmails, (std::vector<std::string>{"", "me@example.com"}));
    EXPECT_EQ(core.disconnects, 2);
}

TEST(CoreAttachTest, RetriesWhileTheCoreStartsButNotARefusal) {
    ScriptedCore core;
    const CoreJobEnvironment env = core.Environment();
    const ChannelOptions options = CoreJobOptions(120000);

    // Set after the environment was taken, so the test relies on the environment's connections
    // asking this core for its callbacks at the time of the connect.
    core.onConnect = [](const ConnectOptions&) { return ChannelResult{kChannelNoCore, kNoCoreText}; };
    const CoreAdmission absent = AttachWithRetry("", options, env);
    EXPECT_EQ(absent.code, kAdmissionNotRunning);
    EXPECT_EQ(absent.message, kNoCoreText);
    EXPECT_EQ(core.connects.size(), 31u);  // at 0, 1, ..., 30 s
    // One sleep fewer than connects: after the try at 30000 ms the time is up, and the loop ends
    // without sleeping again.
    EXPECT_EQ(core.sleeps, std::vector<std::uint32_t>(30, 1000));
    EXPECT_EQ(core.disconnects, 31);

    // A core that appears after three seconds is attached then.
    ScriptedCore late;
    // Fails at 0, 1000 and 2000 ms and succeeds at 3000 ms, which makes four connects.
    late.onConnect = [&late](const ConnectOptions&) {
        return late.now < 3000 ? ChannelResult{kChannelNoCore, kNoCoreText} : ChannelResult{};
    };
    EXPECT_EQ(AttachWithRetry("", options, late.Environment()).code, kAdmissionLetIn);
    EXPECT_EQ(late.connects.size(), 4u);

    // Refusals are final: the core's own, and a channel served by an account that is not trusted.
    ScriptedCore refusing;
    refusing.onAttach = [](AttachAnswer& answer) {
        // Lock and reason are left alone, so this is an open core that refuses without words and
        // gets the fixed sentence.
        answer.attached = false;
        return ChannelResult{};
    };
    EXPECT_EQ(AttachWithRetry("", options, refusing.Environment()).message, kNotLetInText);
    EXPECT_EQ(refusing.connects.size(), 1u);

    ScriptedCore impostor;
    impostor.onConnect = [](const ConnectOptions&) {
        return ChannelResult{kChannelOwnerNotAllowed, kOwnerNotAllowedText};
    };
    const CoreAdmission refused = AttachWithRetry("me@example.com", options, impostor.Environment());
    EXPECT_EQ(refused.code, kAdmissionRefused);
    EXPECT_EQ(refused.message, kOwnerNotAllowedText);
    EXPECT_EQ(impostor.connects.size(), 1u);
    // The connect already failed, so no attach was made and the e-mail never left the installer.
    EXPECT_TRUE(impostor.attachedEmails.empty());

    // Other channel failures are tried again, and worded for the user.
    ScriptedCore broken;
    // The connect succeeds and only the attach fails. That is retried like a missing core, from a
    // fresh connection each time, up to the same 31 tries.
    broken.onAttach = [](AttachAnswer&) {
        return ChannelResult{3, "The core's answer could not be read: x"};
    };
    const CoreAdmission failed = AttachWithRetry("", options, broken.Environment());
    EXPECT_EQ(failed.code, kAdmissionChannelFailure);
    // The user sees the fixed sentence for code 3; the text from the callback is not part of it.
    EXPECT_EQ(failed.message,
              "This program and the core are different builds. Update both in the installer.");
    EXPECT_EQ(broken.connects.size(), 31u);
}

}  // namespace
}  // namespace nv
