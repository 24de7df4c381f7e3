/*
 * Runs the activation commands, the loop that chooses an activation password and the move of keys
 * into the chip against a ScriptedCore. Its callbacks onConnect, onAttach and onCommand decide
 * what the core answers, and the frames and connect options it records are what the checks read.
 * LockedAt and Answering build the common callbacks, and ListPrompt plays the user in the two jobs
 * that ask. Every scenario makes its own ScriptedCore, because the checks count connects, commands
 * and prompts from zero.
 */
#include "corelink/activation.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>

#include "corelink/records/record_codec.h"
#include "testing/scripted_core.h"

namespace nv {
namespace {

SecretText Secret(const std::wstring& text) {
    return SecretText::FromWide(text.data(), text.size());
}

// A prompt that answers from a list of (first, second) pairs and then cancels; it remembers the
// texts it was shown.
class ListPrompt : public ChoosePrompt {
public:
    // Used up from the front, one pair per prompt. A test that leaves pairs over can show that the
    // job stopped asking by itself and was not cancelled.
    std::deque<std::pair<std::wstring, std::wstring>> answers;
    std::vector<std::string> shown;

    bool Ask(std::string_view text, SecretText& first, SecretText& second) override {
        // Recorded before the list is checked, so a prompt that ends in a cancel is counted in
        // shown as well.
        shown.emplace_back(text);
        if (answers.empty())
            return false;
        // Both entries are filled even for a job that reads only the first. On a cancel neither is
        // touched.
        first = Secret(answers.front().first);
        second = Secret(answers.front().second);
        answers.pop_front();
        return true;
    }
};

// The texts of a command frame, read back with the codec.
std::string FrameText(const Frame& frame, const char* name) {
    // The record begins after a header of three bytes when the first byte is 7, and after that
    // single byte otherwise. Reading from the wrong offset would hand header bytes to the codec as
    // if they were the record.
    const std::size_t head = frame[0] == 7 ? 3 : 1;
    RecordReader reader(frame.data() + head, frame.size() - head);
    reader.EnterRecord("command");
    return reader.ReadText(name);
}

// Makes an attach callback for a core in the given lock state: 0 is open, 1 waits for a password
// to be chosen, 2 waits for it to be typed. The values are captured by copy, so the callback stays
// usable after this call returns.
std::function<ChannelResult(AttachAnswer&)> LockedAt(std::int32_t lock, std::int32_t keys = 2,
                                                     bool chip = false) {
    return [=](AttachAnswer& answer) {
        // Only the open core says that it attached. Locks 1 and 2 are let in all the same, because
        // AdmissionFromAnswer looks at the lock before this flag.
        answer.attached = lock == 0;
        answer.lock = lock;
        answer.keyProtection = keys;
        answer.chipCouldHold = chip;
        return ChannelResult{};
    };
}

// Makes a command callback that completes with the given outcome, where 0 is a yes. The channel
// result is good even for a refusal: a no from the core is an answer that arrived, not a channel
// failure.
std::function<ChannelResult(const Frame&, CommandCompleted&)> Answering(std::int32_t outcome,
                                                                        std::string reason) {
    return [=](const Frame&, CommandCompleted& done) {
        done.commandId = 1;
        done.outcome = outcome;
        done.reason = reason;
        return ChannelResult{};
    };
}

const ChannelOptions kOptions = CoreJobOptions(120000);
const std::wstring kGood = L"correct horse battery";  // 21 units

TEST(ActivationTest, CommandsByKindAndLock) {
    struct Case {
        const char* what;
        ActivationKind kind;
        std::int32_t lock;
        std::int32_t keys;
        std::uint32_t status;
        std::string message;
        std::uint8_t sentKind;  // 0: nothing sent
    };
    // Unlock and Choose have nothing to do on an open core and end without a frame; with the keys
    // in the chip (keys 1) Unlock reports status 1 instead of 0. Change needs an open core, so
    // lock 2 stops it before anything is sent. Of the rows that send, Unlock at lock 2 uses 0xC6,
    // while Choose at lock 1 and Change at lock 0 share 0xC7.
    const Case cases[] = {
        {"unlock an open core on the chip", ActivationKind::Unlock, 0, 1, 1,
         "This core's keys are held by this computer's chip: it has no activation password.", 0},
        {"unlock an open core", ActivationKind::Unlock, 0, 2, 0, "The core is activated.", 0},
        {"choose on an open core", ActivationKind::Choose, 0, 2, 0, "The core is activated.", 0},
        {"change on a locked core", ActivationKind::Change, 2, 2, 1,
         "This core is locked: type its activation password to activate it.", 0},
        {"unlock a locked core", ActivationKind::Unlock, 2, 2, 0, "", 0xC6},
        {"choose on a core waiting for it", ActivationKind::Choose, 1, 2, 0, "", 0xC7},
        {"change on an open core", ActivationKind::Change, 0, 2, 0, "", 0xC7},
    };
    for (const Case& c : cases) {
        ScriptedCore core;
        core.onAttach = LockedAt(c.lock, c.keys);
        SecretText first = Secret(L"first-password-1");
        SecretText second = Secret(L"second-password-2");
        const ActivationOutcome outcome =
            RunActivationCommand(c.kind, "me@example.com", first, second, kOptions, core.Environment());
        EXPECT_EQ(outcome.status, c.status) << c.what;
        EXPECT_EQ(outcome.message, c.message) << c.what;
        EXPECT_EQ(core.commands.size(), c.sentKind ? 1u : 0u) << c.what;
        if (c.sentKind) {
            EXPECT_EQ(core.commands[0][0], c.sentKind) << c.what;
            // The admission handed back describes the core after the accepted command, not the
            // attach answer: the Unlock row attached at lock 2 and must still report lock 0 here.
            EXPECT_EQ(outcome.admission.lock, 0) << c.what;
            EXPECT_EQ(outcome.admission.keyProtection, 2u) << c.what;
        }
        // Passwords go only to the core's service, checked; the entries hold nothing afterwards.
        ASSERT_EQ(core.connects.size(), 1u);
        EXPECT_TRUE(core.connects[0].serviceRequired) << c.what;
        EXPECT_EQ(core.connects[0].allowedOwnerSids, core.owners) << c.what;
        // Admin mode is asked for only when a password is chosen; unlocking and changing connect
        // without it.
        EXPECT_EQ(core.connects[0].adminMode, c.kind == ActivationKind::Choose) << c.what;
        EXPECT_EQ(core.disconnects, 1) << c.what;
        // Holds for the rows that sent nothing too: the command takes the entries over whatever
        // its outcome, so a caller that wants to try again must ask for them again.
        EXPECT_TRUE(first.Empty() && first.BufferSize() == 0 && first.WideCount() == 0) << c.what;
        EXPECT_TRUE(second.Empty() && second.BufferSize() == 0) << c.what;
    }
}

TEST(ActivationTest, ChangeSendsTheNewPasswordTwiceAndTheOldOne) {
    ScriptedCore core;
    SecretText current = Secret(L"the-current-one-1");
    SecretText next = Secret(L"the-next-one-22222");
    // For Change the first entry is the password in force and the second the new one. Swapping
    // them would still send a well-formed frame, which is why each field is read back below.
    RunActivationCommand(ActivationKind::Change, "", current, next, kOptions, core.Environment());
    ASSERT_EQ(core.commands.size(), 1u);
    EXPECT_EQ(FrameText(core.commands[0], "password"), "the-next-one-22222");
    EXPECT_EQ(FrameText(core.commands[0], "repeat"), "the-next-one-22222");
    EXPECT_EQ(FrameText(core.commands[0], "oldPassword"), "the-current-one-1");
}

// Each row breaks one step, connect, attach or command, or lets the command through, and names the
// status: 3 for no core service, 2 for an owner that is not allowed, 4 for a time-out, 1 for a
// refusal and 0 for success. A reason from the core is shown word for word; a refusal without one
// gets a fixed sentence.
TEST(ActivationTest, FailuresMapToStatuses) {
    struct Case {
        std::function<ChannelResult(const ConnectOptions&)> connect;
        std::function<ChannelResult(AttachAnswer&)> attach;
        std::function<ChannelResult(const Frame&, CommandCompleted&)> command;
        std::uint32_t status;
        std::string message;
    };
    const auto ok = [](const ConnectOptions&) { return ChannelResult{}; };
    const Case cases[] = {
        {[](const ConnectOptions&) {
             return ChannelResult{1, kNoCoreServiceText};
         },
         LockedAt(2), Answering(0, ""), 3, kNoCoreServiceText},
        {[](const ConnectOptions&) {
             return ChannelResult{8, kOwnerNotAllowedText};
         },
         LockedAt(2), Answering(0, ""), 2, kOwnerNotAllowedText},
        {ok, LockedAt(2),
         [](const Frame&, CommandCompleted&) {
             return ChannelResult{4, AnswerTimeoutText(120000)};
         },
         4, "The core did not answer within 120 seconds."},
        {ok, LockedAt(2), Answering(1, ""), 1, "The core said no and gave no reason."},
        {ok, LockedAt(2), Answering(1, "The activation password is not right."), 1,
         "The activation password is not right."},
        {ok, LockedAt(2), Answering(0, "Welcome back."), 0, "Welcome back."},
    };
    for (const Case& c : cases) {
        ScriptedCore core;
        core.onConnect = c.connect;
        core.onAttach = c.attach;
        core.onCommand = c.command;
        SecretText first = Secret(kGood);
        SecretText second;
        const ActivationOutcome outcome =
            RunActivationCommand(ActivationKind::Unlock, "", first, second, kOptions, core.Environment());
        EXPECT_EQ(outcome.status, c.status) << c.message;
        EXPECT_EQ(outcome.message, c.message);
        // The entry is emptied even in the rows where the connect failed and the password was
        // never put in a frame.
        EXPECT_TRUE(first.Empty());
    }
}

TEST(ActivationTest, ChooseAsksUntilTheCoreTakesIt) {
    // Already activated: never asks.
    {
        ScriptedCore core;
        ListPrompt prompt;
        // The core is left at its defaults, which are open, so the result is status 0 with no
        // message and the empty answer list is never reached.
        const ChooseResult result = ChooseActivationPassword("", prompt, kOptions, core.Environment());
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.message, "");
        EXPECT_TRUE(prompt.shown.empty());
    }
    // 15 units, then two that differ in their last character, then a refusal while still waiting,
    // then a password the core takes.
    {
        ScriptedCore core;
        // The lock follows the number of commands received: it stays 1 through the first, refused
        // command and turns 0 with the second. The loop goes on after the refusal because the core
        // still waits.
        core.onAttach = [&core](AttachAnswer& answer) {
            answer.lock = core.commands.size() < 2 ? 1 : 0;
            return ChannelResult{};
        };
        core.onCommand = [&core](const Frame&, CommandCompleted& done) {
            done.commandId = 1;
            // The command being answered is already counted here, so size 1 means the first one.
            done.outcome = core.commands.size() == 1 ? 1 : 0;
            done.reason = core.commands.size() == 1 ? "Pick a longer one." : "";
            return ChannelResult{};
        };
        ListPrompt prompt;
        // The first two pairs are turned down before a frame is built, so four prompts give only
        // two commands. "sixteen-units-ab" has exactly 16 units, the shortest length that is
        // accepted.
        prompt.answers = {{std::wstring(15, L'x'), std::wstring(15, L'x')},
                          {L"sixteen-units-ab", L"sixteen-units-ac"},
                          {L"sixteen-units-ab", L"sixteen-units-ab"},
                          {kGood, kGood}};
        const ChooseResult result = ChooseActivationPassword("", prompt, kOptions, core.Environment());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.message, "The core is activated.");
        // Each prompt shows why the previous entry failed, and the first shows nothing.
        EXPECT_EQ(prompt.shown,
                  (std::vector<std::string>{"", "The activation password has at least 16 characters.",
                                            "The two passwords are not the same.", "Pick a longer one."}));
        ASSERT_EQ(core.commands.size(), 2u);
        EXPECT_EQ(FrameText(core.commands[1], "password"), "correct horse battery");
        EXPECT_EQ(FrameText(core.commands[1], "repeat"), "correct horse battery");
    }
    // The refusal that says to choose elsewhere ends the loop; so does a refusal from a core that
    // no longer waits; and cancelling.
    for (const char* reason : {kChooseElsewhereText, "Other."}) {
        ScriptedCore core;
        // Compared as strings, since comparing the two pointers would test addresses and not the
        // words.
        const bool elsewhere = std::string(reason) == kChooseElsewhereText;
        // The first attach finds the core waiting; the command's attach finds it waiting still, or
        // now waiting for the password to be typed.
        core.onAttach = [&core, elsewhere](AttachAnswer& answer) {
            answer.lock = elsewhere || core.attachedEmails.size() == 1 ? 1 : 2;
            return ChannelResult{};
        };
        core.onCommand = Answering(1, reason);
        ListPrompt prompt;
        // The second pair must stay unused: a loop that wrongly went on would show a second prompt
        // and fail the size check.
        prompt.answers = {{kGood, kGood}, {kGood, kGood}};
        const ChooseResult result = ChooseActivationPassword("", prompt, kOptions, core.Environment());
        EXPECT_EQ(result.status, 3) << reason;
        EXPECT_EQ(result.message, reason);
        EXPECT_EQ(prompt.shown.size(), 1u) << reason;
    }
    {
        ScriptedCore core;
        // The core waits for a password, but the prompt has no answers and cancels at once: status
        // 2, and no command goes out.
        core.onAttach = LockedAt(1);
        ListPrompt prompt;
        const ChooseResult result = ChooseActivationPassword("", prompt, kOptions, core.Environment());
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.message,
                  "The activation password was not chosen: the core stays locked until it is.");
        EXPECT_TRUE(core.commands.empty());
    }
}

TEST(ActivationTest, MoveKeysAsksAgainOnlyForAWrongPassword) {
    {
        ScriptedCore core;
        // A core still waiting for its password to be chosen has no keys to move, so the job ends
        // before it asks.
        core.onAttach = LockedAt(1);
        ListPrompt prompt;
        const KeysMoveResult result = MoveKeysToChip("", prompt, kOptions, core.Environment());
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.message,
                  "The core does not say that this computer's chip could take its keys: nothing to move.");
        EXPECT_TRUE(prompt.shown.empty());
    }
    {
        ScriptedCore core;
        core.onAttach = LockedAt(0, 1);
        ListPrompt prompt;
        EXPECT_EQ(MoveKeysToChip("", prompt, kOptions, core.Environment()).message,
                  "This core's keys are held by this computer's chip already.");
    }
    {
        ScriptedCore core;
        core.onAttach = LockedAt(0, 2, true);
        int calls = 0;
        core.onCommand = [&calls](const Frame&, CommandCompleted& done) {
            done.commandId = 1;
            // The counter goes up here and is only read on the next line, so both lines see the
            // same call number: call 1 is refused, call 2 accepted.
            done.outcome = ++calls == 1 ? 1 : 0;
            done.reason = calls == 1 ? kTooManyAttemptsText : "";
            return ChannelResult{};
        };
        ListPrompt prompt;
        // The empty entry is answered with the wrong-password text without a command, "wrong-one"
        // is refused by the core, and the third entry succeeds. Only the first field of each pair
        // is used.
        prompt.answers = {{L"", L""}, {L"wrong-one", L"ignored"}, {kGood, L""}};
        const KeysMoveResult result = MoveKeysToChip("", prompt, kOptions, core.Environment());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(prompt.shown, (std::vector<std::string>{"", kWrongPasswordText, kTooManyAttemptsText}));
        ASSERT_EQ(core.commands.size(), 2u);  // the empty entry never reached the core
        EXPECT_EQ(core.commands[1][0], 7);
        EXPECT_EQ(core.commands[1][1], 14);
        EXPECT_EQ(FrameText(core.commands[1], "password"), "correct horse battery");
        EXPECT_TRUE(core.connects.back().adminMode);
        EXPECT_TRUE(core.connects.back().serviceRequired);
    }
    {
        ScriptedCore core;
        // At lock 2 the user is asked although the answer does not offer the chip. The refusal is
        // not about the password, so it ends the job with status 3 after one prompt.
        core.onAttach = LockedAt(2);
        core.onCommand = Answering(1, "No chip.");
        ListPrompt prompt;
        prompt.answers = {{kGood, L""}};
        const KeysMoveResult result = MoveKeysToChip("", prompt, kOptions, core.Environment());
        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(result.message, "No chip.");
    }
}

}  // namespace
}  // namespace nv
