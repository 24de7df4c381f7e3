// The core channel client and the core jobs against nv-test-core.exe, a separate process that
// plays the core's end of the channel with frames of its own.
#include "corelink/core_channel_win.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "corelink/activation.h"
#include "corelink/core_attach.h"
#include "corelink/plimb/plimb_security.h"
#include "corelink/trusted_owners.h"
#include "testing/freed_blocks.h"
#include "testing/test_core.h"

namespace nv {
namespace {

constexpr const char* kEmail = "me@example.com";

ChannelOptions OptionsFor(const TestCore& core, std::uint32_t attachMs = 10000,
                          std::uint32_t commandMs = 10000) {
    ChannelOptions options = CoreJobOptions(commandMs);
    options.channel = core.Channel();
    options.attachTimeoutMs = attachMs;
    return options;
}

ConnectOptions ConnectFor(const TestCore& core) {
    ConnectOptions options;
    options.channelName = core.Channel();
    return options;
}

SecretText Secret(const std::wstring& text) {
    return SecretText::FromWide(text.data(), text.size());
}

bool HasLine(const TestCore& core, const std::string& part) {
    for (const std::string& line : core.Transcript())
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

class OnePrompt : public ChoosePrompt {
public:
    std::deque<std::wstring> answers;
    std::vector<std::string> shown;
    bool Ask(std::string_view text, SecretText& first, SecretText& second) override {
        shown.emplace_back(text);
        if (answers.empty())
            return false;
        first = Secret(answers.front());
        second = Secret(answers.front());
        answers.pop_front();
        return true;
    }
};

const std::wstring kPassword = L"a-good-password-16";

TEST(CoreChannelTest, AttachesCallsAndSaysGoodbye) {
    TestCore core(L"--stray-id --logged-in=me@example.com");
    ASSERT_TRUE(core.Started());
    CoreChannel channel;
    ASSERT_EQ(channel.Connect(ConnectFor(core)).text, "");
    EXPECT_TRUE(channel.ThroughGlobal());
    const std::wstring name = channel.ConnectionName();
    EXPECT_EQ(name.size(), 38u);
    EXPECT_EQ(name.rfind(L"ba-ui-", 0), 0u);

    AttachAnswer answer;
    ASSERT_EQ(channel.Attach(kEmail, "", "installer", answer, 10000).text, "");
    EXPECT_TRUE(answer.attached);
    EXPECT_TRUE(answer.loggedIn);
    EXPECT_EQ(answer.eMail, kEmail);
    EXPECT_EQ(answer.extendedCommands, 30);
    EXPECT_TRUE(answer.hasDataDoor);

    // A completion for another id comes first and is passed over.
    Frame frame = BuildNameFrame("desk");
    CommandCompleted done;
    ASSERT_EQ(channel.Call(frame, done, 10000).text, "");
    EXPECT_TRUE(frame.empty());
    EXPECT_EQ(done.commandId, 1);
    EXPECT_EQ(done.outcome, 0);

    channel.Disconnect();
    EXPECT_FALSE(channel.HoldsAnything());
    ASSERT_TRUE(core.WaitForLine("<- goodbye", 5000));
    EXPECT_TRUE(
        HasLine(core, "<- hello connection=\"" + std::string(name.begin(), name.end()) + "\" session="));
    EXPECT_TRUE(HasLine(core, "<- attach eMail=\"me@example.com\" password=\"\" product=\"installer\""));
    EXPECT_TRUE(HasLine(core, "<- detach"));
}

TEST(CoreChannelTest, RefusesBeforeAnyFrame) {
    struct Case {
        const wchar_t* arguments;
        std::int32_t code;
        std::string text;
        bool serviceOnly = false;  // the core's service is required, its owners checked
    };
    const Case cases[] = {
        {L"--frozen-heartbeat", 2, kNotAliveText},
        // A heartbeat that moves, but later than the time-out: the connect keeps its rule.
        {L"--heartbeat-ms=5000", 2, kNotAliveText},
        {L"--unpublished", 1, kNoCoreText},
        // A bad block in the Global namespace is passed over for this session's; here it is in ours.
        {L"--session --wrong-format", 3, "-runtime' is format 3; this build reads 2."},
        {L"--session --wrong-magic", 3, "-runtime' is not a BrenvikArena runtime block."},
        // A core ring made for 32768 bytes where 65536 are expected.
        {L"--capacity=32768", 3,
         "it already exists with a size of 33792 bytes, but 66560 bytes were requested."},
        // The channel's region is the Administrators', but the runtime block is another account's.
        {L"--runtime-owner=user", kChannelOwnerNotAllowed, kOwnerNotAllowedText, true},
    };
    for (const Case& c : cases) {
        TestCore core(c.arguments);
        ASSERT_TRUE(core.Started()) << c.code;
        ConnectOptions options = ConnectFor(core);
        options.heartbeatTimeoutMs = 500;
        if (c.serviceOnly) {
            options.serviceRequired = true;
            options.allowedOwnerSids = TrustedOwnerSids(kCoreServiceName);
        }
        CoreChannel channel;
        const ChannelResult result = channel.Connect(options);
        EXPECT_EQ(result.code, c.code);
        EXPECT_NE(result.text.find(c.text), std::string::npos) << result.text;
        EXPECT_FALSE(channel.HoldsAnything());
        EXPECT_FALSE(HasLine(core, "<- hello"));
    }
    CoreChannel unnamed;
    ConnectOptions bad;
    bad.channelName = L"";
    EXPECT_EQ(unnamed.Connect(bad).code, 6);
    EXPECT_EQ(unnamed.Connect(ConnectOptions{}, std::wstring(512, L'x')).text, kBadNameText);

    Frame frame = BuildUnlockFrame("secret-secret-16");
    CommandCompleted done;
    EXPECT_EQ(unnamed.Call(frame, done, 1000).code, 7);
    EXPECT_TRUE(frame.empty());
}

// The cores a connection reaches: one without its signal is found by polling, and one that serves
// only this session is reached without the Global namespace, with no session in hello.
TEST(CoreChannelTest, ReachesCoresWithOrWithoutSignalAndNamespace) {
    struct Case {
        const wchar_t* arguments;
        bool throughGlobal;
    };
    const Case cases[] = {
        {L"", true},
        {L"--no-signal", true},
        {L"--session", false},
        {L"--session --no-signal", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(PlimbUtf8(c.arguments));
        TestCore core(c.arguments);
        ASSERT_TRUE(core.Started());
        CoreChannel channel;
        ASSERT_EQ(channel.Connect(ConnectFor(core)).text, "");
        EXPECT_EQ(channel.ThroughGlobal(), c.throughGlobal);
        AttachAnswer answer;
        ASSERT_EQ(channel.Attach(kEmail, "", "installer", answer, 10000).text, "");
        EXPECT_TRUE(answer.attached);
        Frame frame = BuildNameFrame("desk");
        CommandCompleted done;
        ASSERT_EQ(channel.Call(frame, done, 10000).text, "");
        EXPECT_EQ(done.commandId, 1);
        const std::wstring name = channel.ConnectionName();
        channel.Disconnect();
        ASSERT_TRUE(core.WaitForLine("<- goodbye", 5000));
        const std::string hello = "<- hello connection=\"" + PlimbUtf8(name) + "\"";
        EXPECT_TRUE(HasLine(core, hello));
        EXPECT_EQ(HasLine(core, hello + " session="), c.throughGlobal);
    }
}

// While an answer is awaited, the core's heartbeat tells a dead core from a busy one. A core that
// dies after the connect (here on reading a command) is noticed by its heartbeat, not at the
// deadline. A core may move its heartbeat from the loop that runs a command: the heartbeat may stand
// still for up to ten heartbeat time-outs, and the answer's own time-out still ends the wait when it
// is the shorter.
TEST(CoreChannelTest, ADeadCoreIsNoticedByItsHeartbeatABusyOneOnlyAfterTenHeartbeatTimeOuts) {
    struct Case {
        const wchar_t* arguments;
        std::uint32_t heartbeatMs;
        std::uint32_t commandMs;
        std::int32_t code;
        std::string text;
        bool exits;
    };
    const Case cases[] = {
        // Ends on reading the command: its heartbeat stops, long before the command's time-out.
        {L"--exit-on-command", 500, 20000, kChannelNotAlive, kNotAliveText, true},
        // Still for five heartbeat time-outs, then answered.
        {L"--busy-ms=1500", 300, 20000, 0, "", false},
        // Still for good: dead after ten heartbeat time-outs, before the command's time-out.
        {L"--busy-ms=60000", 300, 20000, kChannelNotAlive, kNotAliveText, false},
        // Ten heartbeat time-outs are longer than the command's time-out, which ends the wait.
        {L"--busy-ms=60000", 3000, 1500, kChannelTimedOut, "The core did not answer within 1 seconds.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(PlimbUtf8(c.arguments) + ", heartbeat time-out " + std::to_string(c.heartbeatMs));
        TestCore core(c.arguments);
        ASSERT_TRUE(core.Started());
        ConnectOptions options = ConnectFor(core);
        options.heartbeatTimeoutMs = c.heartbeatMs;
        CoreChannel channel;
        ASSERT_EQ(channel.Connect(options).text, "");
        AttachAnswer answer;
        ASSERT_EQ(channel.Attach(kEmail, "", "installer", answer, 10000).text, "");
        Frame frame = BuildNameFrame("desk");
        CommandCompleted done;
        const ChannelResult called = channel.Call(frame, done, c.commandMs);
        EXPECT_EQ(called.code, c.code);
        EXPECT_EQ(called.text, c.text);
        if (c.exits) {
            EXPECT_TRUE(core.WaitForExit(5000));
        }
    }
}

// The attach frame carries the activation password: it is wiped once it is in the core's ring, so no
// piece of the password is left in memory handed back to the heap.
TEST(CoreChannelTest, AnAttachLeavesNoPieceOfItsPasswordInFreedMemory) {
    TestCore core(L"--lock=2 --password=a-good-password-16");
    ASSERT_TRUE(core.Started());
    CoreChannel channel;
    ASSERT_EQ(channel.Connect(ConnectFor(core)).text, "");
    const std::string password = "an-activation-password-" + std::to_string(GetTickCount64());
    AttachAnswer answer;
    {
        test::FreedBlockWatch watch({password});
        ASSERT_EQ(channel.Attach(kEmail, password, "installer", answer, 10000).text, "");
        EXPECT_EQ(watch.BlocksHoldingANeedle(), 0);
    }
    EXPECT_EQ(answer.lock, 2);
    ASSERT_TRUE(core.WaitForLine("<- attach", 5000));
    EXPECT_TRUE(HasLine(core, "password=\"" + password + "\""));
}

// A password the core never read does not stay in this connection's "-in" ring once it is gone.
TEST(CoreChannelTest, UnreadFramesAreScrubbedFromTheOwnRingOnDisconnect) {
    TestCore core(L"--stall-ms=120000");
    ASSERT_TRUE(core.Started());
    CoreChannel channel;
    ASSERT_EQ(channel.Connect(ConnectFor(core)).text, "");
    ASSERT_TRUE(core.WaitForLine("opened", 5000));
    // The core holds the region too, so it outlives the connection; the test looks at it after.
    PlimbRegion in;
    bool found = false;
    ASSERT_TRUE(OpenRegion(L"", channel.ConnectionName() + L"-in", -1, false, in, found, false).ok);
    ASSERT_TRUE(found);
    const std::string password = "a-password-never-read-" + std::to_string(GetTickCount64());
    Frame frame = BuildUnlockFrame(password);
    CommandCompleted done;
    EXPECT_EQ(channel.Call(frame, done, 300).code, kChannelTimedOut);
    const auto data = [&] {
        return std::string_view(reinterpret_cast<const char*>(in.Payload()),
                                static_cast<std::size_t>(in.payloadSize));
    };
    ASSERT_NE(data().find(password), std::string_view::npos);  // unread while connected
    channel.Disconnect();
    EXPECT_EQ(data().find(password), std::string_view::npos);
    // The entries stay whole: the goodbye behind the scrubbed frame is still there to be read.
    const std::uint8_t goodbye[] = {0x09, 0, 0, 0, 0x05, 0, 0, 0, 0x05};
    EXPECT_NE(data().find(std::string_view(reinterpret_cast<const char*>(goodbye), sizeof goodbye)),
              std::string_view::npos);
}

TEST(CoreChannelTest, SecretsGoOnlyToTheCoresService) {
    // A core serving only this session: the status without an account falls back to it; a job
    // that carries the account's e-mail or a password does not.
    TestCore session(L"--session --lock=2 --password=a-good-password-16");
    ASSERT_TRUE(session.Started());
    const CoreJobEnvironment& env = RealCoreJobEnvironment();
    const CoreAdmission status = AttachOnce("", OptionsFor(session), env);
    EXPECT_EQ(status.code, kAdmissionLetIn);
    EXPECT_EQ(status.lock, 2);
    EXPECT_EQ(AttachOnce(kEmail, OptionsFor(session), env).message, kNoCoreServiceText);
    SecretText password = Secret(kPassword);
    SecretText none;
    const ActivationOutcome unlock =
        RunActivationCommand(ActivationKind::Unlock, "", password, none, OptionsFor(session), env);
    EXPECT_EQ(unlock.status, kActivationNotRunning);
    EXPECT_EQ(unlock.message, kNoCoreServiceText);
    EXPECT_FALSE(HasLine(session, "<- unlock"));

    // A core in the Global namespace owned by an account that is not trusted is refused, and
    // nothing of the channel stays open.
    TestCore impostor(L"--owner=user --lock=2");
    ASSERT_TRUE(impostor.Started());
    ConnectOptions checked = ConnectFor(impostor);
    checked.serviceRequired = true;
    checked.allowedOwnerSids = TrustedOwnerSids(kCoreServiceName);
    CoreChannel channel;
    const ChannelResult refused = channel.Connect(checked);
    EXPECT_EQ(refused.code, kChannelOwnerNotAllowed);
    EXPECT_EQ(refused.text, kOwnerNotAllowedText);
    EXPECT_FALSE(channel.HoldsAnything());
    const CoreAdmission admission = AttachWithRetry(kEmail, OptionsFor(impostor), env);
    EXPECT_EQ(admission.code, kAdmissionRefused);  // final at once, not tried for 30 s
    EXPECT_FALSE(HasLine(impostor, "<- hello"));
}

TEST(CoreChannelTest, TimeOutsAreWordedInWholeSeconds) {
    TestCore core(L"--no-answer");
    ASSERT_TRUE(core.Started());
    CoreChannel channel;
    ASSERT_TRUE(channel.Connect(ConnectFor(core)).Ok());
    AttachAnswer answer;
    const ChannelResult attach = channel.Attach(kEmail, "", "installer", answer, 1500);
    EXPECT_EQ(attach.code, 4);
    EXPECT_EQ(attach.text, "The core did not answer the attach within 1 seconds.");
    Frame frame = BuildNameFrame("x");
    CommandCompleted done;
    const ChannelResult call = channel.Call(frame, done, 1200);
    EXPECT_EQ(call.code, 4);
    EXPECT_EQ(call.text, "The core did not answer within 1 seconds.");
}

TEST(CoreChannelTest, UnreadableAnswersShowTheDifferentBuildsText) {
    TestCore core(L"--bad-type");
    ASSERT_TRUE(core.Started());
    const CoreAdmission admission = AttachOnce("", OptionsFor(core), RealCoreJobEnvironment());
    EXPECT_EQ(admission.code, kAdmissionChannelFailure);
    EXPECT_EQ(admission.message,
              "This program and the core are different builds. Update both in the installer.");
}

TEST(CoreChannelTest, ActivationRoadsAgainstTheTestCore) {
    const CoreJobEnvironment& env = RealCoreJobEnvironment();
    // Status of a core waiting for its first password, then choosing it.
    {
        TestCore core(L"--lock=1");
        ASSERT_TRUE(core.Started());
        const CoreAdmission status = AttachOnce(kEmail, OptionsFor(core), env);
        EXPECT_EQ(status.code, kAdmissionLetIn);
        EXPECT_EQ(status.lock, 1);
        OnePrompt prompt;
        prompt.answers = {L"too-short", kPassword};
        const ChooseResult chosen = ChooseActivationPassword(kEmail, prompt, OptionsFor(core), env);
        EXPECT_EQ(chosen.status, 1) << chosen.message;
        EXPECT_EQ(prompt.shown,
                  (std::vector<std::string>{"", "The activation password has at least 16 characters."}));
        EXPECT_EQ(AttachOnce(kEmail, OptionsFor(core), env).lock, 0);
    }
    // Unlock with a wrong password, then the right one; then change it.
    {
        TestCore core(L"--lock=2 --password=a-good-password-16");
        ASSERT_TRUE(core.Started());
        SecretText wrong = Secret(L"not-the-password");
        SecretText none;
        const ActivationOutcome refused =
            RunActivationCommand(ActivationKind::Unlock, kEmail, wrong, none, OptionsFor(core), env);
        EXPECT_EQ(refused.status, kActivationNotDone);
        EXPECT_FALSE(refused.message.empty());
        EXPECT_TRUE(wrong.Empty());
        SecretText right = Secret(kPassword);
        const ActivationOutcome unlocked =
            RunActivationCommand(ActivationKind::Unlock, kEmail, right, none, OptionsFor(core), env);
        EXPECT_EQ(unlocked.status, kActivationDone) << unlocked.message;
        EXPECT_EQ(unlocked.admission.lock, 0);
        SecretText current = Secret(kPassword);
        SecretText next = Secret(L"another-good-password");
        const ActivationOutcome changed =
            RunActivationCommand(ActivationKind::Change, kEmail, current, next, OptionsFor(core), env);
        EXPECT_EQ(changed.status, kActivationDone) << changed.message;
        EXPECT_TRUE(current.Empty() && next.Empty());
    }
    // Move the keys of a core whose chip could take them.
    {
        TestCore core(L"--key-protection=2 --chip-could-hold --password=a-good-password-16");
        ASSERT_TRUE(core.Started());
        OnePrompt prompt;
        prompt.answers = {kPassword};
        const KeysMoveResult moved = MoveKeysToChip(kEmail, prompt, OptionsFor(core), env);
        EXPECT_EQ(moved.status, 1) << moved.message;
        const CoreAdmission after = AttachOnce(kEmail, OptionsFor(core), env);
        EXPECT_EQ(after.keyProtection, 1u);
        EXPECT_TRUE(core.WaitForLine("<- command 14", 1000));
    }
}

}  // namespace
}  // namespace nv
