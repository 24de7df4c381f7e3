/*
 * Brings a core statement from the elevated step that had it signed back to its caller, as text
 * inside a Result. On the signing side a job's Result gets the statement, or the reason there is
 * none; on the reading side that Result becomes a StatementResult again, and the nonce is compared
 * once more. The pairing secret goes to the door step and is wiped before the statement is written
 * as text, so only the door's note travels on. A separate helper repeats a request while the core
 * is not running or its channel fails.
 */
#include "elevated/core_statements.h"

#include "admin/job_rules.h"
#include "corelink/registration_statement.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "products/service_control.h"

namespace nv {

namespace {

constexpr const char* kNotHandedText = "The core's statement could not be handed back.";

// Status 0 with the statement when the handed text reads and carries the nonce; else status 1
// and a log line that names what was wrong.
StatementResult ReadHanded(const std::string& text, const std::string& nonce, const std::string& door,
                           const char* where) {
    StatementResult result;
    CoreStatement statement;
    std::string error;
    if (ReadHandedStatement(text, statement, error) && statement.nonce == nonce) {
        result.status = StatementStatus::Signed;
        result.statement = std::move(statement);
        result.doorNote = door;
        return result;
    }
    // An empty error stands for text that was read but carries a different nonce.
    LogLine(std::string("registration: ") + where +
            " could not be read: " + (error.empty() ? "another code" : error));
    result.status = StatementStatus::NotSigned;
    result.message = kNotSignedText;
    return result;
}

}  // namespace

// Asks at least once, and returns a signed, locked or refused answer at once. The time is checked
// before the pause, so the last request can begin after the limit: with a limit of 1000, a pause
// of 300 and instant answers, requests go out at 0, 300, 600, 900 and 1200.
StatementResult RepeatStatementRequest(const std::function<StatementResult()>& ask,
                                       const std::function<std::uint64_t()>& nowMs,
                                       const std::function<void(std::uint32_t)>& sleepMs) {
    const std::uint64_t start = nowMs();
    StatementResult result = ask();
    while (
        (result.status == StatementStatus::NotRunning || result.status == StatementStatus::ChannelFailure) &&
        nowMs() - start < kStatementRetryForMs) {
        sleepMs(kStatementRetryEveryMs);
        result = ask();
    }
    return result;
}

// Returns the note for Result::door, empty when the statement brought no pairing. The door step
// must run first, while the secret is still there.
std::string KeepDoorFromStatement(CoreStatement& statement, const DoorStep& doorStep) {
    if (statement.pairingSecret.empty())
        return {};
    std::string text = doorStep
                           ? doorStep(statement)
                           : "The offline door's pairing was not kept: the administrator step had no place "
                             "to keep it.";
    // Clearing a string only resets its length, so the bytes are overwritten beforehand.
    WipeBytes(statement.pairingSecret.data(), statement.pairingSecret.size());
    statement.pairingSecret.clear();
    return text;
}

// Here the statement is the job's whole purpose, so a refusal makes the Result fail. Locked
// survives as activation "locked", which ReadStepStatement turns back; other refusals arrive there
// as NotSigned.
Result AnswerStatementJob(const Job& job, Result result, const JobStatementSigner& signer,
                          const DoorStep& doorStep) {
    if (!result.ok || !signer || job.GetString("op") != "core-statement")
        return result;
    StatementResult answer = signer(JobEmail(job), job.GetString("nonce"));
    if (answer.status != StatementStatus::Signed) {
        result.ok = false;
        result.message = answer.message.empty() ? kNotSignedText : answer.message;
        result.activation = answer.status == StatementStatus::Locked ? "locked" : "";
        return result;
    }
    // Only a statement signed for this job's nonce reaches here (the request checks it), so only
    // its pairing is kept.
    result.door = KeepDoorFromStatement(answer.statement, doorStep);
    result.value = WriteHandedStatement(answer.statement);
    result.ok = !result.value.empty();
    result.message = result.ok ? "" : kNotHandedText;
    return result;
}

// Unlike AnswerStatementJob, this leaves ok true when no statement comes: the core job itself
// succeeded, and only statementReason tells why.
Result AddStatementAfterCoreJob(const Job& job, Result result, ServiceControl& control,
                                const JobStatementSigner& signer, const DoorStep& doorStep) {
    // A job without a nonce asked for no statement, so it gets no reason either.
    if (!result.ok || !signer || !IsCoreApplyOrStart(job) || job.Find("nonce") == nullptr)
        return result;
    const std::string nonce = job.GetString("nonce");
    if (!IsSignableNonce(nonce)) {
        result.statementReason = "The registration code is not one the core signs.";
        return result;
    }
    if (control.Query(Utf8ToWide(job.GetString("name"))).state != kServiceRunning) {
        result.statementReason = kStatementNotRunningText;
        return result;
    }
    StatementResult answer = signer(JobEmail(job), nonce);
    if (answer.status != StatementStatus::Signed) {
        result.statementReason = answer.message.empty() ? kNotSignedText : answer.message;
        result.statementLocked = answer.status == StatementStatus::Locked;
        return result;
    }
    result.door = KeepDoorFromStatement(answer.statement, doorStep);
    result.statement = WriteHandedStatement(answer.statement);
    if (result.statement.empty())
        result.statementReason = kNotHandedText;
    return result;
}

StatementResult ReadStepStatement(const Result& result, const std::string& nonce) {
    if (result.ok)
        return ReadHanded(result.value, nonce, result.door, "the elevated step's statement");
    StatementResult answer;
    answer.status = result.activation == "locked" ? StatementStatus::Locked : StatementStatus::NotSigned;
    answer.message = result.message.empty() ? kNotSignedText : result.message;
    return answer;
}

// The statement decides first, then its reason. Without either, a failed job's own message is
// passed on.
StatementResult ReadCoreJobStatement(const Result& result, const std::string& nonce) {
    if (!result.statement.empty())
        return ReadHanded(result.statement, nonce, result.door, "the core job's statement");
    StatementResult answer;
    answer.status = result.statementLocked ? StatementStatus::Locked : StatementStatus::NotSigned;
    if (!result.statementReason.empty())
        answer.message = result.statementReason;
    else
        answer.message = result.ok ? kNotSignedText : result.message;
    return answer;
}

}  // namespace nv
