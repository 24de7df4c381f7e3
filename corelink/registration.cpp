/*
 * Registers this computer's core with a Norvale account, takes it off again, and turns the
 * outcomes into texts for the user. Registering fetches a nonce, has the caller's signer produce a
 * statement over it, posts the statement and maps the server's outcome to a kind. HTTP goes
 * through the InstallerPost callback, which may replace the access token on the way, so the
 * functions that call it hand one working token from call to call. Failed calls go first to
 * CheckInstallerCallFailure and then to ReadApiError, whose kind number picks the result. Failures
 * come back as result values with a kind and a message.
 */
#include "corelink/registration.h"

#include <cmath>

#include "foundation/json.h"
#include "corelink/registration_statement.h"
#include "foundation/log.h"

namespace nv {

namespace {

constexpr const char* kNoncePath = "/api/installer/cores/nonce";
constexpr const char* kRegisterPath = "/api/installer/cores/register";
constexpr const char* kUnregisterPath = "/api/installer/cores/unregister";
constexpr const char* kUnreachableText =
    "The Norvale server cannot be reached. Check the internet connection; the program tries again.";
// Put before the message of a failed removal by UnregistrationText, so the messages stored in
// results leave this sentence out.
constexpr const char* kStillOnAccountText = "The core is still on your Norvale account.";
constexpr const char* kNotSaidRemovedText =
    "Norvale did not say it was removed: look in the Tamsor (My cores).";

// Status 0, which ReadApiError treats as no answer from the server, fails this test as well.
bool Succeeded(const HttpAnswer& answer) {
    return answer.status >= 200 && answer.status <= 299;
}

// A body that is not JSON, or is JSON but not an object, becomes an empty object. Callers then
// handle it like an answer that lacks the field they look for, with no separate parse error.
Json BodyObject(const HttpAnswer& answer) {
    std::optional<Json> json = Json::Parse(answer.body);
    if (!json || !json->IsObject())
        return Json::MakeObject();
    return std::move(*json);
}

// A number truncated toward zero; 0 when absent, not a number, or out of range.
std::int64_t WholeNumber(const Json& object, std::string_view name) {
    const Json* value = object.Find(name);
    // NaN needs the finite test, because comparing it with 9.2e18 is false and would let it
    // through. The limit lies just under 2^63, about 9.22e18, since converting a double that does
    // not fit into int64 is undefined. For example, -2.7 gives -2 and 1e19 gives 0.
    if (value == nullptr || !value->IsNumber() || !std::isfinite(value->number) ||
        std::fabs(value->number) >= 9.2e18)
        return 0;
    return static_cast<std::int64_t>(std::trunc(value->number));
}

// Builds a result with only kind and message set; the other fields keep their defaults.
RegistrationResult Kind(RegistrationKind kind, std::string message) {
    RegistrationResult result;
    result.kind = kind;
    result.message = std::move(message);
    return result;
}

// Known reason codes win over the server's own error text, and that text wins over the general 5xx
// sentence. A 503 with an error text therefore shows that text, and the fixed fallback is used
// only when nothing more exact applies.
std::string RefusalText(const ApiErrorAnswer& error) {
    if (error.reason == "registration_nonce")
        return "The registration took too long or was used already. Try again.";
    if (error.reason == "registration_signature")
        return "Norvale did not accept the core's signature, so the core was not registered.";
    if (error.reason == "core_revoked")
        return "This core was removed from your account. Register it again from the installer.";
    if (error.reason == "workstation_id_taken")
        return "This computer's core is registered to another account. Remove it there first, or remove the "
               "past user's data here.";
    if (!error.error.empty())
        return error.error;
    if (error.status >= 500)
        return "The Norvale server could not register the core now. Try again in a few minutes.";
    return kNotRegisteredText;
}

}  // namespace

// Sorts a failed answer into a kind: 0 for no answer, 1 for 401, 2 for a 404 without a reason, 3
// for the rest. A 404 that carries a reason comes from an API that knows the call, so it counts as
// a refusal and not as a call the server does not offer. Only kind 3 is logged, under the given
// area. Call it only after Succeeded has said no, since a 200 would also end up as kind 3.
ApiErrorAnswer ReadApiError(const HttpAnswer& answer, std::string_view area) {
    ApiErrorAnswer error;
    error.status = answer.status;
    // Without an answer there is no body to read. The kind keeps its default, which callers take
    // as 0, and the certificate flag tells a rejected certificate from a plain connection failure.
    if (answer.status == 0) {
        error.certificate = answer.certificateRejected;
        return error;
    }
    const Json body = BodyObject(answer);
    error.reason = body.GetString("reason");
    error.error = body.GetString("error");
    if (answer.status == 401) {
        error.kind = 1;
    } else if (answer.status == 404 && error.reason.empty()) {
        error.kind = 2;
    } else {
        error.kind = 3;
        LogLine(std::string(area) + ": the API answered " + std::to_string(answer.status) +
                (error.reason.empty() ? std::string() : " " + error.reason));
    }
    return error;
}

RegistrationResult RegistrationErrorResult(const Auth& auth, const HttpAnswer& answer) {
    RegistrationResult result;
    std::string message;
    std::string reason;
    // This check comes first: when it recognises the failure, its message and reason are used as
    // they are, and ReadApiError neither sorts nor logs the answer.
    if (CheckInstallerCallFailure(auth, answer, &message, &reason)) {
        result.kind = RegistrationKind::Refused;
        result.code = std::move(reason);
        result.message = std::move(message);
        return result;
    }
    const ApiErrorAnswer error = ReadApiError(answer, "registration");
    result.code = error.reason;
    switch (error.kind) {
        case 0:
            result.kind = RegistrationKind::Unreachable;
            result.message = error.certificate ? kCertificateNotKnownText : kUnreachableText;
            break;
        case 1:
            result.kind = RegistrationKind::SignInAgain;
            result.message = kRegisterSignInText;
            break;
        case 2:
            result.kind = RegistrationKind::NotOffered;
            result.message = "Norvale does not register cores yet: the core works as before.";
            break;
        default:
            result.kind = RegistrationKind::Refused;
            result.message = RefusalText(error);
            break;
    }
    return result;
}

// The fields come from the signed statement unchanged, including its nonce and signature. Only the
// display name is passed separately by the caller.
std::string BuildRegisterBody(const CoreStatement& statement, std::string_view name) {
    Json body = Json::MakeObject();
    body.Set("workstationId", Json::FromText(statement.workstationId));
    body.Set("coreKey", Json::FromText(statement.coreKey));
    body.Set("relayKey", Json::FromText(statement.relayKey));
    body.Set("dataKey", Json::FromText(statement.dataKey));
    body.Set("keyProtection", Json::FromText(statement.keyProtection));
    body.Set("platform", Json::FromText(statement.platform));
    body.Set("hostName", Json::FromText(statement.hostName));
    body.Set("nonce", Json::FromText(statement.nonce));
    body.Set("signature", Json::FromText(statement.signature));
    body.Set("name", Json::FromText(std::string(name)));
    return body.Dump();
}

std::string FillCoreName(const RegistrationResult& result, std::string_view templateText) {
    std::string text(templateText);
    // Only the first placeholder is replaced, and 6 is the length of "{name}". With the name
    // "Desk", "{name} is registered" becomes "Desk is registered"; a template without the
    // placeholder is returned as it is.
    const std::size_t at = text.find("{name}");
    if (at != std::string::npos)
        text.replace(at, 6, result.name.empty() ? std::string("This core") : result.name);
    return text;
}

// The three successful kinds are worded from the kind and the name, so calling this again on a
// finished result gives the same text. For the other kinds the stored message is the text.
std::string RegistrationText(const RegistrationResult& result) {
    switch (result.kind) {
        case RegistrationKind::Registered:
            return FillCoreName(result, "{name} is registered to your account.");
        case RegistrationKind::AlreadyRegistered:
            return FillCoreName(result, "{name} was registered to your account already: nothing changed.");
        case RegistrationKind::Replaced:
            return FillCoreName(
                result, "{name} is registered again with its new keys: the old keys no longer open it.");
        default:
            return result.message;
    }
}

std::string UnregistrationText(const UnregistrationResult& result) {
    switch (result.kind) {
        case UnregistrationKind::Removed:
            return (result.name.empty() ? std::string("The core") : result.name) +
                   " is removed from your Norvale account.";
        case UnregistrationKind::NotRegistered:
            return "The core was not on your Norvale account: nothing to remove there.";
        case UnregistrationKind::NoWorkstationId:
            return result.message;
        case UnregistrationKind::NotSignedIn:
            // NotSignedIn arises in two ways. The fixed text for a user with no sign-in stands
            // alone, while the one for a token the server turned down falls through and gets the
            // "still on your account" sentence in front.
            if (result.message == kUnregisterNotSignedInText)
                return result.message;
            [[fallthrough]];
        default:
            return std::string(kStillOnAccountText) + " " + result.message;
    }
}

namespace {

// The nonce call with the caller's token, which a renewal on the way replaces.
std::string FetchNonce(const Auth& auth, const InstallerPost& post, std::string& accessToken,
                       RegistrationResult* result) {
    // The returned nonce is empty exactly when the fetch failed, so callers test the string. The
    // failure is written to result only then, and result may be null.
    RegistrationResult failure;
    std::string nonce;
    if (accessToken.empty()) {
        failure = Kind(RegistrationKind::SignInAgain, kRegisterSignInText);
    } else {
        const HttpAnswer answer = post(accessToken, kNoncePath, "{}");
        if (!Succeeded(answer)) {
            failure = RegistrationErrorResult(auth, answer);
        } else {
            nonce = BodyObject(answer).GetString("nonce");
            // A successful status without a usable nonce still counts as a refusal, because there
            // would be nothing to sign.
            if (nonce.empty()) {
                failure = Kind(RegistrationKind::Refused, kNotRegisteredText);
                LogLine("registration: the nonce answer had no nonce");
            }
        }
    }
    if (nonce.empty() && result != nullptr)
        *result = std::move(failure);
    return nonce;
}

}  // namespace

// The token is const for the caller, so a renewal during this call is not handed back. A later
// RegisterCoreWith starts again from the token its caller passes in.
std::string FetchRegistrationNonceWith(const Auth& auth, const InstallerPost& post,
                                       const std::string& accessToken, RegistrationResult* result) {
    HeldToken working(accessToken);
    return FetchNonce(auth, post, working.text, result);
}

RegistrationResult RegisterCoreWith(const Auth& auth, const InstallerPost& post, const std::string& token,
                                    std::string_view name, const StatementSigner& signer, std::string nonce) {
    // The one working copy of the token, which a renewal on the way replaces.
    HeldToken working(token);
    // A reference, not another copy: a token renewed during the nonce call is then the one sent
    // with the register call.
    std::string& accessToken = working.text;
    if (accessToken.empty())
        return Kind(RegistrationKind::SignInAgain, kRegisterSignInText);
    // A caller that fetched a nonce earlier passes it in, and then no second one is requested. It
    // must be the nonce its statement was signed for.
    if (nonce.empty()) {
        RegistrationResult failure;
        nonce = FetchNonce(auth, post, accessToken, &failure);
        if (nonce.empty())
            return failure;
    }
    // The signer can run only now, since the nonce is part of what it signs. If it does not sign,
    // nothing is sent to the register address.
    StatementResult signedStatement = signer(nonce);
    if (signedStatement.status != StatementStatus::Signed) {
        RegistrationResult result =
            Kind(RegistrationKind::NotSigned,
                 signedStatement.message.empty() ? kNotSignedText : signedStatement.message);
        // Tells the caller that signing failed because of the Locked status and not for another
        // reason.
        result.locked = signedStatement.status == StatementStatus::Locked;
        return result;
    }
    // The signer is a callback and may return a statement made earlier without looking at its
    // argument. Comparing the nonces here stops a mismatched statement before it is sent.
    if (signedStatement.statement.nonce != nonce) {
        LogLine("registration: the core signed another nonce");
        return Kind(RegistrationKind::NotSigned, kNotSignedText);
    }
    const HttpAnswer answer =
        post(accessToken, kRegisterPath, BuildRegisterBody(signedStatement.statement, name));
    if (!Succeeded(answer))
        return RegistrationErrorResult(auth, answer);
    const Json body = BodyObject(answer);
    const std::string outcome = body.GetString("outcome");
    RegistrationResult result;
    if (outcome == "registered") {
        result.kind = RegistrationKind::Registered;
    } else if (outcome == "already_registered") {
        result.kind = RegistrationKind::AlreadyRegistered;
    } else if (outcome == "replaced") {
        result.kind = RegistrationKind::Replaced;
    } else {
        // The HTTP call succeeded, but the outcome is empty or unknown. It is reported as refused,
        // with the raw outcome kept in code, so the user is not told of a registration that was
        // not confirmed.
        LogLine("registration: an outcome this build does not know: " + outcome);
        result = Kind(RegistrationKind::Refused, kNotRegisteredText);
        result.code = outcome;
        return result;
    }
    result.machineId = WholeNumber(body, "machineId");
    result.name = body.GetString("name");
    // Taken from the statement that was sent, not from the answer.
    result.workstationId = signedStatement.statement.workstationId;
    // Must come after the name is set, because the text is built from it; with an empty name it
    // would speak of "This core".
    result.message = RegistrationText(result);
    return result;
}

// Picks one of three ways after a core job. A statement asked for during the job comes first, even
// when alreadyRegistered is set; next, a core already registered is reported without calling the
// server; otherwise the full registration runs with the given signer.
RegistrationResult RegisterAfterCoreJobWith(const Auth& auth, const InstallerPost& post,
                                            const std::string& accessToken, std::string_view name,
                                            const std::shared_ptr<HandedStatement>& handed,
                                            bool alreadyRegistered, const StatementSigner& signer) {
    if (handed && handed->asked) {
        // The statement made during the core job: the administrator step is not asked again.
        const StatementResult made = handed->result;
        return RegisterCoreWith(
            auth, post, accessToken, name, [made](const std::string&) { return made; }, handed->nonce);
    }
    if (alreadyRegistered) {
        RegistrationResult result;
        // No name was fetched, so the text begins with "This core", and machineId keeps its
        // default.
        result.kind = RegistrationKind::AlreadyRegistered;
        result.message = RegistrationText(result);
        return result;
    }
    // The empty nonce makes RegisterCoreWith fetch a fresh one.
    return RegisterCoreWith(auth, post, accessToken, name, signer, std::string());
}

// A missing id or token is settled before any request is sent, with the id checked first. Failure
// messages are stored without the "still on your account" sentence; UnregistrationText adds it
// when the text is shown.
UnregistrationResult UnregisterCoreWith(const Auth& auth, const InstallerPost& post, const std::string& token,
                                        std::string_view workstationId) {
    HeldToken working(token);
    std::string& accessToken = working.text;
    UnregistrationResult result;
    if (workstationId.empty()) {
        result.kind = UnregistrationKind::NoWorkstationId;
        result.message = kUnregisterNoIdText;
        return result;
    }
    if (accessToken.empty()) {
        result.kind = UnregistrationKind::NotSignedIn;
        result.message = kUnregisterNotSignedInText;
        return result;
    }
    Json request = Json::MakeObject();
    request.Set("workstationId", Json::FromText(std::string(workstationId)));
    const HttpAnswer answer = post(accessToken, kUnregisterPath, request.Dump());
    if (!Succeeded(answer)) {
        std::string message;
        std::string reason;
        if (CheckInstallerCallFailure(auth, answer, &message, &reason)) {
            result.kind = UnregistrationKind::Failed;
            result.code = std::move(reason);
            result.message = std::move(message);
            return result;
        }
        const ApiErrorAnswer error = ReadApiError(answer, "unregister");
        result.code = error.reason;
        switch (error.kind) {
            case 0:
                result.kind = UnregistrationKind::Unreachable;
                result.message =
                    error.certificate
                        ? kCertificateNotKnownText
                        : "The Norvale server could not be reached: remove it in the Tamsor (My cores).";
                break;
            case 1:
                result.kind = UnregistrationKind::NotSignedIn;
                result.message = "Sign in again, then remove it in the Tamsor (My cores).";
                break;
            case 2:
                result.kind = UnregistrationKind::NotOffered;
                result.message = "Norvale does not take cores off accounts from the installer yet.";
                break;
            default:
                result.kind = UnregistrationKind::Failed;
                // The server's own text comes first, then the general 5xx sentence, then the one
                // that says the removal was not confirmed.
                if (!error.error.empty())
                    result.message = error.error;
                else if (error.status >= 500)
                    result.message =
                        "The Norvale server could not do it now: remove it in the Tamsor (My cores).";
                else
                    result.message = kNotSaidRemovedText;
                break;
        }
        return result;
    }
    const Json body = BodyObject(answer);
    const std::string outcome = body.GetString("outcome");
    result.workstationId = body.GetString("workstationId");
    // Only two outcomes are accepted, and an id in the answer must equal the one asked for. An
    // answer without an id passes. Anything else is reported as failed, so the user is not told
    // that a core was removed when the answer speaks of another one.
    if ((outcome != "revoked" && outcome != "not_registered") ||
        (!result.workstationId.empty() && result.workstationId != workstationId)) {
        LogLine("unregister: an answer this build does not take: " + outcome + " " + result.workstationId);
        result.kind = UnregistrationKind::Failed;
        result.code = outcome;
        result.message = kNotSaidRemovedText;
        return result;
    }
    // A core that was not registered is no failure: the account is already in the state the user
    // wanted.
    result.kind = outcome == "revoked" ? UnregistrationKind::Removed : UnregistrationKind::NotRegistered;
    result.machineId = WholeNumber(body, "machineId");
    result.name = body.GetString("name");
    result.message = UnregistrationText(result);
    return result;
}

// Runs the step first and unregisters only if it succeeded; after a failed step the core stays on
// the account and *result is not touched. A failed removal does not change ok, which speaks for
// the step alone, so callers learn of it from the added text or from *result.
Result RunThenUnregister(const std::function<Result()>& step, const std::string& workstationId,
                         const std::function<UnregistrationResult(const std::string&)>& unregister,
                         UnregistrationResult* result) {
    Result stepResult = step();
    if (!stepResult.ok)
        return stepResult;
    UnregistrationResult taken;
    // An empty function stands for a user who is not signed in. It is tested before the id, so
    // with both absent the user reads the sign-in text.
    if (!unregister) {
        taken.kind = UnregistrationKind::NotSignedIn;
        taken.message = kUnregisterNotSignedInText;
    } else if (workstationId.empty()) {
        taken.kind = UnregistrationKind::NoWorkstationId;
        taken.message = kUnregisterNoIdText;
    } else {
        taken = unregister(workstationId);
    }
    if (!stepResult.message.empty())
        stepResult.message += " ";
    // The text is built before taken is moved into *result, since the move may leave its strings
    // empty. The two messages are joined by one space, or the second stands alone if the step had
    // none.
    stepResult.message += UnregistrationText(taken);
    if (result != nullptr)
        *result = std::move(taken);
    return stepResult;
}

}  // namespace nv
