/*
 * Tests the name checks and the naming job against a scripted core, which records connects,
 * commands and disconnects and answers through the hooks onConnect, onAttach and onCommand. The
 * table tests walk their cases in a loop and add the name or label of the case to a failure. The
 * job tests compare kind and sentence, then look at what reached the core: whether a command was
 * sent, and with which connect options.
 */
#include "corelink/core_name.h"

#include <gtest/gtest.h>

#include "corelink/records/record_codec.h"
#include "testing/scripted_core.h"

namespace nv {
namespace {

TEST(CoreNameCheck, TrimsTheEndsAndRefusesControlsAndLength) {
    struct Case {
        std::string name;
        std::string trimmed;
        std::string error;
    };
    const std::string long80(80, 'n');
    const std::string emoji = "\xF0\x9F\x93\x88";  // outside the BMP: two UTF-16 units
    const char* kLong = "The name has up to 80 characters.";
    const char* kControl = "The name cannot hold control characters.";
    // The refused rows also expect a trimmed name, since CheckCoreName fills it before it refuses.
    const Case cases[] = {
        {" \t\r\nDesk core \n", "Desk core", ""},
        {long80 + "   ", long80, ""},
        {long80 + "n", long80 + "n", kLong},
        {"Desk\tcore", "Desk\tcore", kControl},
        {"Desk\xC2\x85"
         "core",
         "Desk\xC2\x85"
         "core",
         kControl},  // U+0085 inside
        {"\xC2\x85\xC2\xA0"
         "Desk\xC2\xA0"
         "core\xC2\xA0\xC2\x85",
         "Desk\xC2\xA0"
         "core",
         ""},
        {"Desk\x7F", "Desk\x7F", kControl},
        {"\xE3\x80\x80"
         "Desk\xE3\x80\x80",
         "Desk", ""},  // an ideographic space at both ends
        {std::string(39, 'n') + emoji, std::string(39, 'n') + emoji, ""},     // 41 units
        {std::string(78, 'n') + emoji, std::string(78, 'n') + emoji, ""},     // 80 units
        {std::string(79, 'n') + emoji, std::string(79, 'n') + emoji, kLong},  // 81 units
        {" \t ", "", ""},
    };
    for (const Case& c : cases) {
        // A leftover value, so a check that did not write trimmed would show up.
        std::string trimmed = "old";
        EXPECT_EQ(CheckCoreName(c.name, trimmed), c.error) << c.name;
        EXPECT_EQ(trimmed, c.trimmed) << c.name;
    }
}

TEST(CoreNameCheck, ChangedOnlyWhenTheTrimmedNamesDiffer) {
    EXPECT_EQ(ChangedCoreName("  DESK-PC\n", "DESK-PC"), "");
    // Only the case differs, and the byte comparison counts that as a change.
    EXPECT_EQ(ChangedCoreName("desk-pc", "DESK-PC"), "desk-pc");
    EXPECT_EQ(ChangedCoreName(" Trading box ", "DESK-PC"), "Trading box");
    EXPECT_EQ(ChangedCoreName("", ""), "");
}

// Builds an onAttach hook that fills the answer and reports success, so a refusal arrives in the
// answer and not as a channel failure. The capture is by value because the hook runs after the
// arguments are gone.
std::function<ChannelResult(AttachAnswer&)> Answer(std::int32_t lock, bool attached, std::int32_t extended,
                                                   std::string reason = "") {
    return [=](AttachAnswer& answer) {
        answer.lock = lock;
        answer.attached = attached;
        answer.extendedCommands = extended;
        answer.reason = reason;
        return ChannelResult{};
    };
}

TEST(NameCoreJob, ReadsTheAttachAnswerInOrderAndSendsOnlyToANamingCore) {
    struct Case {
        const char* what;
        std::function<ChannelResult(AttachAnswer&)> attach;
        std::int32_t kind;
        std::string message;
        bool sent;
    };
    // Extended numbers 22 and 23 sit on either side of the limit kFirstNamingCore. The locked row
    // is also not attached, which shows that the lock is tested first.
    const Case cases[] = {
        {"locked, not attached", Answer(2, false, 30), kJobLocked,
         "The core is locked: it takes its name once it is activated.", false},
        {"refused", Answer(0, false, 30, "Not today."), kJobNotLetIn, "Not today.", false},
        {"refused without reason", Answer(0, false, 30), kJobNotLetIn, kNotLetInText, false},
        {"older", Answer(0, true, 22), kJobOlderCore,
         "This core is older and cannot be named from here: rename it in the arena's Settings after an "
         "update.",
         false},
        {"first naming core", Answer(0, true, 23), kJobDone, "The core has its name.", true},
    };
    for (const Case& c : cases) {
        ScriptedCore core;
        core.onAttach = c.attach;
        const CoreJobOutcome outcome =
            NameCore("me@example.com", "  Desk core ", CoreJobOptions(60000), core.Environment());
        EXPECT_EQ(outcome.kind, c.kind) << c.what;
        EXPECT_EQ(outcome.message, c.message) << c.what;
        // Ends the test on a mismatch, because commands[0] is read below.
        ASSERT_EQ(core.commands.size(), c.sent ? 1u : 0u) << c.what;
        // Refusals must close the connection as well, and just once.
        EXPECT_EQ(core.disconnects, 1) << c.what;
        // The e-mail goes only to the core's own service.
        ASSERT_EQ(core.connects.size(), 1u);
        EXPECT_TRUE(core.connects[0].serviceRequired);
        EXPECT_EQ(core.connects[0].allowedOwnerSids, core.owners);
        EXPECT_FALSE(core.connects[0].adminMode);
        if (c.sent) {
            const Frame& frame = core.commands[0];
            ASSERT_GE(frame.size(), 3u);
            // Bytes 1 and 2 hold a number with the low byte first, so 23 is 0x17 then 0x00; the
            // record starts at byte 3.
            EXPECT_EQ(frame[1] | (frame[2] << 8), 23);
            RecordReader reader(frame.data() + 3, frame.size() - 3);
            reader.EnterRecord("command");
            // The name arrives trimmed: the job was given two leading blanks and one trailing one.
            EXPECT_EQ(reader.ReadText("name"), "Desk core");
        }
    }
}

TEST(NameCoreJob, RefusalsChannelFailuresAndBadNames) {
    // A bad name opens no connection.
    ScriptedCore untouched;
    // 81 units, one above kMaxCoreNameUnits.
    const CoreJobOutcome bad =
        NameCore("", std::string(81, 'x'), CoreJobOptions(60000), untouched.Environment());
    EXPECT_EQ(bad.kind, kJobNotTaken);
    EXPECT_EQ(bad.message, "The name has up to 80 characters.");
    EXPECT_TRUE(untouched.connects.empty());

    // Without an e-mail any core of the session may answer.
    ScriptedCore refusing;
    refusing.onAttach = Answer(0, true, 30);
    refusing.onCommand = [](const Frame&, CommandCompleted& done) {
        done.commandId = 1;
        // An outcome other than 0 is a no; with the reason left empty, the job must supply its own
        // sentence.
        done.outcome = 3;
        return ChannelResult{};
    };
    const CoreJobOutcome refused = NameCore("", "Desk", CoreJobOptions(60000), refusing.Environment());
    EXPECT_EQ(refused.kind, kJobNotTaken);
    EXPECT_EQ(refused.message, "The core did not take the name.");
    EXPECT_FALSE(refusing.connects[0].serviceRequired);

    ScriptedCore absent;
    // The failure comes from Connect, so the job ends before an attach.
    absent.onConnect = [](const ConnectOptions&) { return ChannelResult{kChannelNoCore, kNoCoreText}; };
    const CoreJobOutcome notRunning = NameCore("", "Desk", CoreJobOptions(60000), absent.Environment());
    EXPECT_EQ(notRunning.kind, kJobNotRunning);
    EXPECT_EQ(notRunning.message, kNoCoreText);

    // A channel served by someone other than the core's service is a refusal, never tried again.
    ScriptedCore impostor;
    impostor.onConnect = [](const ConnectOptions&) {
        return ChannelResult{kChannelOwnerNotAllowed, kOwnerNotAllowedText};
    };
    const CoreJobOutcome notTrusted =
        NameCore("me@example.com", "Desk", CoreJobOptions(60000), impostor.Environment());
    EXPECT_EQ(notTrusted.kind, kJobNotLetIn);
    EXPECT_EQ(notTrusted.message, kOwnerNotAllowedText);
    EXPECT_TRUE(impostor.commands.empty());

    ScriptedCore silent;
    silent.onAttach = Answer(0, true, 30);
    // The attach succeeds and only the command fails, which the job reports as a channel failure
    // with the text of the result.
    silent.onCommand = [](const Frame&, CommandCompleted&) { return ChannelResult{4, "late"}; };
    const CoreJobOutcome late = NameCore("", "Desk", CoreJobOptions(60000), silent.Environment());
    EXPECT_EQ(late.kind, kJobChannelFailure);
    EXPECT_EQ(late.message, "late");
}

}  // namespace
}  // namespace nv
