/*
 * Runs the statement request against a scripted core, whose hooks decide how connect, attach and
 * the sign command answer. The core records the nonces it was asked to sign and counts the
 * disconnects, so the tests can check how far a request got as well as what it returned. One table
 * varies the statement itself, a second covers the refusals around the command, and the last test
 * checks the connect options without a channel.
 */
#include "corelink/registration_statement.h"

#include <gtest/gtest.h>

#include "testing/scripted_core.h"

namespace nv {
namespace {

// A fixed list, so the expected owners do not depend on the computer the tests run on.
const std::function<std::vector<std::wstring>()> kOwners = [] {
    return std::vector<std::wstring>{L"S-1-5-18", L"S-1-5-32-544"};
};

// A core that lets the installer in and takes the sign-statement command.
ScriptedCore OpenCore(std::int32_t extended = 29) {
    ScriptedCore core;
    // The number is captured by value because the hook runs after this function has returned.
    core.onAttach = [extended](AttachAnswer& answer) {
        answer.attached = true;
        // 29 is taken as new enough while the older core row below gives 28 and is refused, so
        // together they pin the limit.
        answer.extendedCommands = extended;
        return ChannelResult{};
    };
    return core;
}

StatementResult Ask(ScriptedCore& core, std::string_view nonce = "nonce-1") {
    auto connection = core.Environment().newConnection();
    // Default options keep serviceRequired on, which is why the rows below expect the service's
    // own texts for a wrong owner and an absent channel.
    return AskCoreForStatementOn(*connection, "me@example.com", nonce, StatementOptions{}, kOwners);
}

TEST(RegistrationStatementTest, SignedOnlyForTheNonceAskedAndWithASignature) {
    struct Case {
        const char* what;
        std::string nonce;      // in the core's statement
        std::string signature;  // in the core's statement
        StatementStatus status;
    };
    // The blank and prefix rows hold the nonce check to full equality: trimming would let "nonce-1
    // " through, and comparing only the statement's length would let "nonce-" through.
    const Case cases[] = {
        {"the nonce asked for, signed", "nonce-1", "sig", StatementStatus::Signed},
        {"another nonce", "nonce-2", "sig", StatementStatus::NotSigned},
        {"the nonce with a trailing blank", "nonce-1 ", "sig", StatementStatus::NotSigned},
        {"a prefix of the nonce", "nonce-", "sig", StatementStatus::NotSigned},
        {"no signature", "nonce-1", "", StatementStatus::NotSigned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedCore core = OpenCore();
        core.onStatement = [&c](std::string_view, CoreStatement& statement, bool& received,
                                CommandCompleted& done) {
            statement.nonce = c.nonce;
            statement.signature = c.signature;
            // The pairing is filled in for each row, so the empty fields expected of a refused
            // statement show that it was dropped, not that it was missing.
            statement.pairingSecret = "door-secret";
            statement.offlineDoor = "127.0.0.1:5802";
            received = true;
            done.commandId = kCommandId;
            return ChannelResult{};
        };
        const StatementResult result = Ask(core);
        EXPECT_EQ(result.status, c.status);
        // One entry means the command was sent once, with the nonce unchanged, even when the
        // answer was then refused.
        EXPECT_EQ(core.statementNonces, std::vector<std::string>{"nonce-1"});
        EXPECT_EQ(core.disconnects, 1);
        if (c.status == StatementStatus::Signed) {
            EXPECT_EQ(result.message, "");
            EXPECT_EQ(result.statement.pairingSecret, "door-secret");
        } else {
            // Nothing of a refused statement survives: its pairing must never be kept.
            EXPECT_EQ(result.message, kNotSignedText);
            EXPECT_EQ(result.statement.pairingSecret, "");
            EXPECT_EQ(result.statement.offlineDoor, "");
            EXPECT_EQ(result.statement.signature, "");
        }
    }
}

// The commands column counts the sign requests that reached the core: 0 means the refusal came
// before the nonce was sent, 1 means the answer to the command was refused.
TEST(RegistrationStatementTest, RefusalsBeforeAndAfterTheCommand) {
    struct Case {
        const char* what;
        std::function<void(ScriptedCore&)> script;
        StatementStatus status;
        std::string message;
        std::size_t commands;
    };
    const Case cases[] = {
        {"owner not trusted",
         [](ScriptedCore& core) {
             core.onConnect = [](const ConnectOptions&) {
                 return ChannelResult{kChannelOwnerNotAllowed, kOwnerNotAllowedText};
             };
         },
         StatementStatus::OwnerNotTrusted, kStatementOwnerText, 0},
        {"not running",
         [](ScriptedCore& core) {
             core.onConnect = [](const ConnectOptions&) {
                 return ChannelResult{kChannelNoCore, kNoChannelText};
             };
         },
         StatementStatus::NotRunning, kStatementNotRunningText, 0},
        {"locked and refusing",
         [](ScriptedCore& core) {
             // Refuses the attach and reports a lock at once: the lock text must win over "No.",
             // so the lock has to be checked before the attached flag.
             core.onAttach = [](AttachAnswer& answer) {
                 answer.attached = false;
                 answer.reason = "No.";
                 answer.lock = kLockToType;
                 return ChannelResult{};
             };
         },
         StatementStatus::Locked, kStatementLockedText, 0},
        {"not let in",
         [](ScriptedCore& core) {
             // No lock is set here, so the core's own reason becomes the message.
             core.onAttach = [](AttachAnswer& answer) {
                 answer.reason = "Go away.";
                 return ChannelResult{};
             };
         },
         StatementStatus::NotLetIn, "Go away.", 0},
        {"older core (28)", [](ScriptedCore& core) { core = OpenCore(28); }, StatementStatus::OlderCore,
         kStatementOlderText, 0},
        {"no answer in time",
         [](ScriptedCore& core) {
             // The text counts whole seconds: 1500 ms reads as 1, not 2.
             core.onStatement = [](std::string_view, CoreStatement&, bool&, CommandCompleted&) {
                 return ChannelResult{kChannelTimedOut, AnswerTimeoutText(1500)};
             };
         },
         StatementStatus::ChannelFailure, "The core did not answer within 1 seconds.", 1},
        {"refused with a reason, statement sent anyway",
         [](ScriptedCore& core) {
             core.onStatement = [](std::string_view nonce, CoreStatement& statement, bool& received,
                                   CommandCompleted& done) {
                 // Nonce and signature would both pass, so the outcome of 1 alone must turn this
                 // statement down.
                 statement.nonce = std::string(nonce);
                 statement.signature = "sig";
                 received = true;
                 done.outcome = 1;
                 done.reason = "Not now.";
                 return ChannelResult{};
             };
         },
         StatementStatus::NotSigned, "Not now.", 1},
        {"completed without a statement",
         [](ScriptedCore& core) {
             // The outcome is left at its default and no reason is given, so the missing statement
             // alone leads to NotSigned with the fallback text.
             core.onStatement = [](std::string_view, CoreStatement&, bool&, CommandCompleted& done) {
                 done.commandId = kCommandId;
                 return ChannelResult{};
             };
         },
         StatementStatus::NotSigned, kNotSignedText, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedCore core = OpenCore();
        // Runs after OpenCore, so a script replaces only the hooks it names; the older core row
        // replaces the whole core.
        c.script(core);
        const StatementResult result = Ask(core);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(core.statementNonces.size(), c.commands);
        EXPECT_GE(core.disconnects, 1);
    }
}

TEST(RegistrationStatementTest, OwnersAreCheckedOnlyForTheService) {
    StatementOptions options;
    ConnectOptions connect = ConnectOptionsForStatement(options, kOwners);
    EXPECT_TRUE(connect.serviceRequired);
    EXPECT_TRUE(connect.adminMode);
    EXPECT_EQ(connect.allowedOwnerSids, (std::vector<std::wstring>{L"S-1-5-18", L"S-1-5-32-544"}));
    // An own list is used as it stands: the result holds S-1-5-99 alone, with nothing from kOwners
    // added.
    options.allowedOwnerSids = {L"S-1-5-99"};
    EXPECT_EQ(ConnectOptionsForStatement(options, kOwners).allowedOwnerSids, options.allowedOwnerSids);
    // The own list is still set here, so the empty result shows that serviceRequired switches off
    // both sources of owners.
    options.serviceRequired = false;
    EXPECT_TRUE(ConnectOptionsForStatement(options, kOwners).allowedOwnerSids.empty());
}

}  // namespace
}  // namespace nv
