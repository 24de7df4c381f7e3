/*
 * Checks the hooks that add the core's signed statement to a finished job, and the readers that
 * take it back out of the result. Most tests push a job through a hook with a scripted signer and
 * door step, then feed the result to the matching reader, so both sides are held to one format. A
 * statement counts only for the nonce it was asked with, the pairing secret goes to the door step
 * and not into the result, and a refused statement keeps no pairing. The last test drives the
 * retry rule on a simulated clock.
 */
#include "elevated/core_statements.h"

#include <gtest/gtest.h>

#include "corelink/registration_statement.h"
#include "testing/scripted_core.h"
#include "testing/service_fakes.h"

namespace nv {
namespace {

Result Ok() {
    Result result;
    result.ok = true;
    return result;
}

StatementResult Signed(const std::string& nonce, std::string secret) {
    StatementResult result;
    result.status = StatementStatus::Signed;
    // The values go in by position: the eighth is the nonce, the ninth the signature and the tenth
    // the pairing secret. A field added or moved in CoreStatement shifts what the tests below
    // compare.
    result.statement = {"ws-1",          "ck",   "rk",  "dk",  "password",
                        "windows-x64",   "host", nonce, "sig", std::move(secret),
                        "127.0.0.1:5802"};
    return result;
}

StatementResult WithStatus(StatementStatus status, std::string message) {
    StatementResult result;
    result.status = status;
    result.message = std::move(message);
    return result;
}

// A door step that records what it was handed.
struct Door {
    std::vector<std::string> secrets;
    std::string answer;
    DoorStep Step() {
        // The step captures this Door by pointer, so the Door must outlive every use of the step.
        return [this](const CoreStatement& statement) {
            secrets.push_back(statement.pairingSecret);
            return answer;
        };
    }
};

TEST(CoreStatementsTest, StatementJobHandsBackTheStatementAndKeepsItsDoor) {
    const Job job = MakeStatementJob(L"NorvaleCore", kCoreCode, "me@example.com", "n-1");
    Door door;
    door.answer = "The offline door's pairing was not kept: because.";
    std::vector<std::string> asked;
    const Result result = AnswerStatementJob(
        job, Ok(),
        [&](const std::string& eMail, const std::string& nonce) {
            asked.push_back(eMail + " " + nonce);
            return Signed(nonce, "secret");
        },
        door.Step());
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(result.door, door.answer);
    EXPECT_EQ(asked, std::vector<std::string>{"me@example.com n-1"});
    EXPECT_EQ(door.secrets, std::vector<std::string>{"secret"});
    // The search covers the whole text, so neither the secret nor a field name containing that
    // word may appear in what is handed back.
    EXPECT_EQ(result.value.find("secret"), std::string::npos);

    const StatementResult read = ReadStepStatement(result, "n-1");
    EXPECT_EQ(read.status, StatementStatus::Signed);
    EXPECT_EQ(read.statement.nonce, "n-1");
    EXPECT_EQ(read.statement.pairingSecret, "");
    EXPECT_EQ(read.doorNote, door.answer);
    // Read back against another nonce it is no statement.
    EXPECT_EQ(ReadStepStatement(result, "n-2").status, StatementStatus::NotSigned);
}

TEST(CoreStatementsTest, AStaleOrUnsignedStatementKeepsNoPairing) {
    // The core's answer as the channel brings it: a readable statement with a pairing, but for
    // another nonce or without a signature.
    for (const auto& [nonce, signature] : {std::pair{"n-old", "sig"}, std::pair{"n-1", ""}}) {
        ScriptedCore core;
        core.onAttach = [](AttachAnswer& answer) {
            answer.attached = true;
            answer.extendedCommands = 30;
            return ChannelResult{};
        };
        // The scripted core answers with its own nonce whatever it was asked. In the first round a
        // signed "n-old" meets the asked "n-1"; in the second the nonce fits but the signature is
        // empty.
        core.onStatement = [&](std::string_view, CoreStatement& statement, bool& received,
                               CommandCompleted& done) {
            statement = Signed(nonce, "injected-secret").statement;
            statement.signature = signature;
            received = true;
            done.commandId = kCommandId;
            return ChannelResult{};
        };
        // This signer runs AskCoreForStatementOn over the scripted connection instead of returning
        // a ready result, so the test covers the path from the core's answer to the job's result.
        const JobStatementSigner signer = [&](const std::string& eMail, const std::string& asked) {
            auto connection = core.Environment().newConnection();
            return AskCoreForStatementOn(*connection, eMail, asked, StatementOptions{},
                                         [] { return std::vector<std::wstring>{L"S-1-5-32-544"}; });
        };
        Door door;
        const Result result = AnswerStatementJob(MakeStatementJob(L"NorvaleCore", kCoreCode, "", "n-1"), Ok(),
                                                 signer, door.Step());
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, kNotSignedText);
        EXPECT_EQ(result.value, "");
        // The door step must not have run at all: a secret that came with a stale or unsigned
        // statement would otherwise be kept as a pairing.
        EXPECT_TRUE(door.secrets.empty());
    }
}

TEST(CoreStatementsTest, StatementJobRefusals) {
    const Job job = MakeStatementJob(L"NorvaleCore", kCoreCode, "", "n-1");
    struct Case {
        const char* what;
        StatementResult answer;
        // The status the reader gives back, which can differ from the signer's: Locked survives
        // the trip through the result, while NotRunning comes back as NotSigned and only its text
        // tells the two apart.
        StatementStatus read;
        // When the signer gives no text, kNotSignedText is expected in its place, so the refusal
        // still carries a reason.
        std::string message;
    };
    const Case cases[] = {
        {"locked", WithStatus(StatementStatus::Locked, kStatementLockedText), StatementStatus::Locked,
         kStatementLockedText},
        {"not signed, no text", WithStatus(StatementStatus::NotSigned, ""), StatementStatus::NotSigned,
         kNotSignedText},
        {"not running", WithStatus(StatementStatus::NotRunning, kStatementNotRunningText),
         StatementStatus::NotSigned, kStatementNotRunningText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Door door;
        const Result result = AnswerStatementJob(
            job, Ok(), [&](const std::string&, const std::string&) { return c.answer; }, door.Step());
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(door.secrets.empty());
        const StatementResult read = ReadStepStatement(result, "n-1");
        EXPECT_EQ(read.status, c.read);
        EXPECT_EQ(read.message, c.message);
    }
    // A failed job and another op are left alone.
    int calls = 0;
    // Counts its calls, since the results alone would not show that the core was asked needlessly.
    // The door step can be null below because neither job gets as far as a statement.
    const JobStatementSigner count = [&](const std::string&, const std::string&) {
        ++calls;
        return StatementResult();
    };
    EXPECT_EQ(AnswerStatementJob(job, Result::Failure("No."), count, nullptr).message, "No.");
    EXPECT_TRUE(
        AnswerStatementJob(MakeServiceJob("start", L"NorvaleCore", kCoreCode, ""), Ok(), count, nullptr).ok);
    EXPECT_EQ(calls, 0);
}

TEST(CoreStatementsTest, StatementAfterCoreJob) {
    test::FakeServiceControl control;
    // The service has to be running for the signer to be asked; the end of this test stops it to
    // reach the other branch.
    control.services[L"NorvaleCore"].state = kServiceRunning;
    Job start = MakeServiceJob("start", L"NorvaleCore", kCoreCode, "me@example.com");
    std::vector<std::string> asked;
    const JobStatementSigner signer = [&](const std::string&, const std::string& nonce) {
        asked.push_back(nonce);
        return Signed(nonce, "");
    };

    // No nonce: nothing is asked.
    Result result = AddStatementAfterCoreJob(start, Ok(), control, signer, nullptr);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(result.statement, "");
    EXPECT_EQ(result.statementReason, "");

    // One nonce holds a space, the other is 257 characters long. Both are turned away before the
    // signer is asked, yet the job stays ok: its own work succeeded and only the registration is
    // missing.
    for (const std::string& bad : {std::string("n 1"), std::string(257, 'n')}) {
        start.Set("nonce", Json::FromText(bad));
        result = AddStatementAfterCoreJob(start, Ok(), control, signer, nullptr);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.statementReason, "The registration code is not one the core signs.");
        const StatementResult read = ReadCoreJobStatement(result, bad);
        EXPECT_EQ(read.status, StatementStatus::NotSigned);
        EXPECT_EQ(read.message, "The registration code is not one the core signs.");
    }
    EXPECT_TRUE(asked.empty());

    start.Set("nonce", Json::FromText("n-1"));
    result = AddStatementAfterCoreJob(start, Ok(), control, signer, nullptr);
    EXPECT_EQ(result.door, "");  // no pairing secret: nothing to say about the door
    EXPECT_EQ(ReadCoreJobStatement(result, "n-1").status, StatementStatus::Signed);
    EXPECT_EQ(ReadCoreJobStatement(result, "n-2").status, StatementStatus::NotSigned);

    // A locked core travels in its own flag, which lets the reader tell it from the other
    // refusals. This signer records nothing, so it leaves no entry in "asked".
    result = AddStatementAfterCoreJob(
        start, Ok(), control,
        [](const std::string&, const std::string&) { return WithStatus(StatementStatus::Locked, "Locked."); },
        nullptr);
    EXPECT_TRUE(result.statementLocked);
    EXPECT_EQ(ReadCoreJobStatement(result, "n-1").status, StatementStatus::Locked);

    // With the service stopped the hook gives the not-running text without asking the signer:
    // "asked" still holds the single "n-1" of the signed round.
    control.services[L"NorvaleCore"].state = kServiceStopped;
    result = AddStatementAfterCoreJob(start, Ok(), control, signer, nullptr);
    EXPECT_EQ(result.statementReason, kStatementNotRunningText);
    EXPECT_EQ(asked, std::vector<std::string>{"n-1"});
}

TEST(CoreStatementsTest, DoorWithoutAPlaceAndTheRetryRule) {
    CoreStatement statement = Signed("n", "secret").statement;
    // Without a door step the caller gets a sentence to show, and the secret is wiped even though
    // nothing kept it.
    EXPECT_EQ(KeepDoorFromStatement(statement, nullptr),
              "The offline door's pairing was not kept: the administrator step had no place to keep it.");
    EXPECT_EQ(statement.pairingSecret, "");

    // Simulated time that moves only when the rule sleeps, so the 30 seconds pass without real
    // waiting.
    std::uint64_t now = 0;
    std::vector<std::uint32_t> sleeps;
    int asks = 0;
    const StatementResult last = RepeatStatementRequest(
        [&] {
            ++asks;
            return WithStatus(StatementStatus::NotRunning, "not yet " + std::to_string(asks));
        },
        [&] { return now; },
        [&](std::uint32_t ms) {
            sleeps.push_back(ms);
            now += ms;
        });
    // The asks fall at 0, 1000, 2000 and so on up to 30000 ms: 31 asks with 30 sleeps between
    // them. The one at exactly 30000 is still made, and its answer is the one given back.
    EXPECT_EQ(asks, 31);
    EXPECT_EQ(last.message, "not yet 31");
    EXPECT_EQ(sleeps, std::vector<std::uint32_t>(30, 1000));
}

}  // namespace
}  // namespace nv
