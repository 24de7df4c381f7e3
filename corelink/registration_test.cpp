/*
 * Drives registration and unregistration through a scripted API and signer functions, so no server
 * or core is needed. The script answers by path and records each call, which lets the tests check
 * the result and also how many requests were sent, in which order, with which token and body.
 * Tables cover the failures, where the call count shows the step at which a registration stopped.
 * The remaining tests follow a whole registration, a statement handed over by an earlier job, and
 * an unregistration that runs after another step.
 */
#include "corelink/registration.h"

#include <gtest/gtest.h>

#include <map>

#include "corelink/registration_statement.h"
#include "testing/http_answer.h"

namespace nv {
namespace {

// The API as one script: each path answers what the test set, and every call is recorded.
struct FakeApi {
    struct Call {
        std::string token;
        std::string path;
        std::string body;
    };
    // A path without an entry gets a default-built answer, because Post looks it up with
    // operator[], which inserts one.
    std::map<std::string, HttpAnswer> answers;
    std::vector<Call> calls;
    std::string renewedToken;  // when set, the first call renews the token to it

    void Answer(const std::string& path, std::int32_t status, std::string body) {
        answers[path] = test::AnswerOf(status, std::move(body));
    }
    InstallerPost Post() {
        // The function holds a pointer to this object, so the FakeApi must outlive it and stay
        // where it is.
        return [this](std::string& token, std::string_view path, std::string_view body) {
            // The token is the caller's own copy, so writing to it renews it for the calls that
            // follow. The exchange empties renewedToken, so this happens once. It comes before the
            // recording, so the first call is already recorded with the new token.
            if (!renewedToken.empty())
                token = std::exchange(renewedToken, std::string());
            calls.push_back({token, std::string(path), std::string(body)});
            return answers[std::string(path)];
        };
    }
    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (const Call& call : calls)
            paths.push_back(call.path);
        return paths;
    }
};

constexpr const char* kNonce = "/api/installer/cores/nonce";
constexpr const char* kRegister = "/api/installer/cores/register";
constexpr const char* kUnregister = "/api/installer/cores/unregister";

StatementResult SignedFor(const std::string& nonce) {
    StatementResult result;
    result.status = StatementStatus::Signed;
    // The values follow the field order of CoreStatement; a field added or moved there shifts
    // them. The first nine come back in the same order in the register body expected below.
    result.statement = {"ws-1", "ck", "rk", "dk", "password", "windows-x64", "host", nonce, "sig", "", ""};
    return result;
}

// Follows a registration from start to end: the nonce the API gave must reach the signer, and the
// same nonce must be in the body sent to the register path.
TEST(RegistrationTest, RegistersWithTheNonceTheCoreSigned) {
    FakeApi api;
    api.Answer(kNonce, 200, R"({"nonce":"n-1"})");
    // The machine id 12.9 is cut to 12, not rounded to 13. The name differs from the "Desk core"
    // asked for, so the message shows which one is used: the server's.
    api.Answer(kRegister, 200, R"({"outcome":"registered","machineId":12.9,"name":"Desk"})");
    api.renewedToken = "renewed";
    std::vector<std::string> asked;
    // The empty nonce in the last argument makes the call fetch one; the handed statement test
    // below registers without that request.
    const RegistrationResult result = RegisterCoreWith(
        Auth{}, api.Post(), "token", "Desk core",
        [&](const std::string& nonce) {
            asked.push_back(nonce);
            return SignedFor(nonce);
        },
        "");
    EXPECT_EQ(result.kind, RegistrationKind::Registered);
    EXPECT_EQ(result.machineId, 12);
    EXPECT_EQ(result.workstationId, "ws-1");
    EXPECT_EQ(result.message, "Desk is registered to your account.");
    EXPECT_EQ(asked, std::vector<std::string>{"n-1"});
    // An ASSERT, because the lines below index calls[0] and calls[1] and must not run with fewer
    // calls.
    ASSERT_EQ(api.Paths(), (std::vector<std::string>{kNonce, kRegister}));
    // The nonce request has no fields but still sends a JSON object, not an empty body.
    EXPECT_EQ(api.calls[0].body, "{}");
    EXPECT_EQ(api.calls[1].token, "renewed");  // the renewed token serves the rest of the registration
    EXPECT_EQ(
        api.calls[1].body,
        R"({"workstationId":"ws-1","coreKey":"ck","relayKey":"rk","dataKey":"dk","keyProtection":"password",)"
        R"("platform":"windows-x64","hostName":"host","nonce":"n-1","signature":"sig","name":"Desk core"})");
}

// The calls column tells where each row stopped: 0 before any request, 1 after the nonce request,
// 2 after the register request. With no token nothing is sent, and a signer that fails keeps the
// register call from being made.
TEST(RegistrationTest, FailuresAndTheirTexts) {
    struct Case {
        const char* what;
        std::string token;
        std::int32_t nonceStatus;
        std::string nonceBody;
        std::function<StatementResult(const std::string&)> signer;
        std::int32_t registerStatus;
        std::string registerBody;
        RegistrationKind kind;
        std::string code;
        std::string message;
        std::size_t calls;
        // Stays false for rows that leave it out; only the locked core's row sets it, although
        // other rows end as NotSigned too.
        bool locked = false;
    };
    const auto signer = [](const std::string& nonce) { return SignedFor(nonce); };
    const auto status = [](StatementStatus s, std::string message) {
        // Status and text are captured by value, because the signer is kept in the table after
        // this helper has returned.
        return [s, message](const std::string&) {
            StatementResult result;
            result.status = s;
            result.message = message;
            return result;
        };
    };
    const std::string ok = R"({"nonce":"n-1"})";
    // Some rows differ in one point only. A 404 with a reason is a refusal, while a bare 404 means
    // the server does not register cores. A signer that reports Signed for "n-2" when "n-1" was
    // asked is turned down before the register call, so registration compares the nonce itself. An
    // outcome word it does not know, such as "queued", is kept in the code and shown with the
    // general text.
    const Case cases[] = {
        {"no token", "", 200, ok, signer, 200, "", RegistrationKind::SignInAgain, "", kRegisterSignInText, 0},
        {"nonce answer {}", "t", 200, "{}", signer, 200, "", RegistrationKind::Refused, "",
         kNotRegisteredText, 1},
        {"nonce answer not an object", "t", 200, "[]", signer, 200, "", RegistrationKind::Refused, "",
         kNotRegisteredText, 1},
        {"no answer", "t", 0, "", signer, 200, "", RegistrationKind::Unreachable, "",
         "The Norvale server cannot be reached. Check the internet connection; the program tries again.", 1},
        {"401", "t", 401, "", signer, 200, "", RegistrationKind::SignInAgain, "", kRegisterSignInText, 1},
        {"locked", "t", 200, ok, status(StatementStatus::Locked, "Locked."), 200, "",
         RegistrationKind::NotSigned, "", "Locked.", 1, true},
        {"not signed, no text", "t", 200, ok, status(StatementStatus::NotSigned, ""), 200, "",
         RegistrationKind::NotSigned, "", kNotSignedText, 1},
        {"another nonce", "t", 200, ok, [](const std::string&) { return SignedFor("n-2"); }, 200, "",
         RegistrationKind::NotSigned, "", kNotSignedText, 1},
        {"404 nonce reason", "t", 200, ok, signer, 404, R"({"reason":"registration_nonce"})",
         RegistrationKind::Refused, "registration_nonce",
         "The registration took too long or was used already. Try again.", 2},
        {"404 without reason", "t", 200, ok, signer, 404, "", RegistrationKind::NotOffered, "",
         "Norvale does not register cores yet: the core works as before.", 2},
        {"409 taken", "t", 200, ok, signer, 409, R"({"reason":"workstation_id_taken"})",
         RegistrationKind::Refused, "workstation_id_taken",
         "This computer's core is registered to another account. Remove it there first, or remove the past "
         "user's data here.",
         2},
        {"502 with error", "t", 200, ok, signer, 502, R"({"error":"Down for a minute."})",
         RegistrationKind::Refused, "", "Down for a minute.", 2},
        {"502 bare", "t", 200, ok, signer, 502, "", RegistrationKind::Refused, "",
         "The Norvale server could not register the core now. Try again in a few minutes.", 2},
        {"unknown outcome", "t", 200, ok, signer, 200, R"({"outcome":"queued"})", RegistrationKind::Refused,
         "queued", kNotRegisteredText, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeApi api;
        api.Answer(kNonce, c.nonceStatus, c.nonceBody);
        // Set for each row, even where the register call must not happen; the call count is what
        // shows that it was not used.
        api.Answer(kRegister, c.registerStatus, c.registerBody);
        const RegistrationResult result = RegisterCoreWith(Auth{}, api.Post(), c.token, "", c.signer, "");
        // The name passed to the call above is empty, so these texts do not depend on a core name.
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.locked, c.locked);
        EXPECT_EQ(api.calls.size(), c.calls);
    }
}

// The same handed object is used twice with alreadyRegistered set: first with a statement that was
// asked for, then marked as offline only. The first must register, the second must answer from the
// flag alone.
TEST(RegistrationTest, HandedStatementAndAlreadyRegistered) {
    FakeApi api;
    // The id is the string "7" here, to check that only a JSON number is read as a machine id.
    api.Answer(kRegister, 200, R"({"outcome":"replaced","machineId":"7"})");
    int asked = 0;
    const StatementSigner signer = [&](const std::string& nonce) {
        ++asked;
        return SignedFor(nonce);
    };
    auto handed = std::make_shared<HandedStatement>();
    // Marks the statement as asked for with the job's own nonce, "n-job", which is also the nonce
    // inside the signed statement.
    handed->asked = true;
    handed->nonce = "n-job";
    handed->result = SignedFor("n-job");
    RegistrationResult result = RegisterAfterCoreJobWith(Auth{}, api.Post(), "t", "", handed, true, signer);
    // Replaced instead of AlreadyRegistered shows that a usable handed statement goes before the
    // alreadyRegistered flag: new keys must reach the server.
    EXPECT_EQ(result.kind, RegistrationKind::Replaced);
    EXPECT_EQ(result.machineId, 0);  // a string is no machine id
    EXPECT_EQ(result.message,
              "This core is registered again with its new keys: the old keys no longer open it.");
    EXPECT_EQ(asked, 0);
    // The path list has no nonce request: the handed statement brings its own, and a fresh one
    // would not match what the core signed.
    EXPECT_EQ(api.Paths(), std::vector<std::string>{kRegister});

    // Offline only: not registered with, and the already-registered flag answers without a call.
    api.calls.clear();
    handed->asked = false;
    handed->offlineOnly = true;
    result = RegisterAfterCoreJobWith(Auth{}, api.Post(), "t", "", handed, true, signer);
    EXPECT_EQ(result.kind, RegistrationKind::AlreadyRegistered);
    EXPECT_EQ(result.message, "This core was registered to your account already: nothing changed.");
    EXPECT_TRUE(api.calls.empty());
    // The counter is not reset between the two parts, so 0 here covers both: the signer was not
    // asked at all.
    EXPECT_EQ(asked, 0);
}

// Checks the kind together with the text shown for it, since one kind can have several texts:
// NotSignedIn reads differently for a missing token than for a 401 from the server.
TEST(RegistrationTest, Unregistration) {
    struct Case {
        const char* what;
        std::string token;
        std::string id;
        std::int32_t status;
        std::string body;
        UnregistrationKind kind;
        std::string text;  // UnregistrationText
        std::size_t calls;
    };
    // The first row lacks both id and token and expects NoWorkstationId, so the id is checked
    // first. A revoked answer without an id counts as removed, but one that names "ws-2" when
    // "ws-1" was sent is a failure, because it does not show that this core was taken off.
    const Case cases[] = {
        {"no id, no token", "", "", 200, "", UnregistrationKind::NoWorkstationId, kUnregisterNoIdText, 0},
        {"no token", "", "ws-1", 200, "", UnregistrationKind::NotSignedIn, kUnregisterNotSignedInText, 0},
        {"revoked", "t", "ws-1", 200, R"({"outcome":"revoked","workstationId":"ws-1","name":"Desk"})",
         UnregistrationKind::Removed, "Desk is removed from your Norvale account.", 1},
        {"revoked without id or name", "t", "ws-1", 200, R"({"outcome":"revoked"})",
         UnregistrationKind::Removed, "The core is removed from your Norvale account.", 1},
        {"revoked, another id", "t", "ws-1", 200, R"({"outcome":"revoked","workstationId":"ws-2"})",
         UnregistrationKind::Failed,
         "The core is still on your Norvale account. Norvale did not say it was removed: look in the Tamsor "
         "(My "
         "cores).",
         1},
        {"not registered", "t", "ws-1", 200, R"({"outcome":"not_registered"})",
         UnregistrationKind::NotRegistered,
         "The core was not on your Norvale account: nothing to remove there.", 1},
        {"401", "t", "ws-1", 401, "", UnregistrationKind::NotSignedIn,
         "The core is still on your Norvale account. Sign in again, then remove it in the Tamsor (My cores).",
         1},
        {"404", "t", "ws-1", 404, "", UnregistrationKind::NotOffered,
         "The core is still on your Norvale account. Norvale does not take cores off accounts from the "
         "installer "
         "yet.",
         1},
        {"500", "t", "ws-1", 500, "", UnregistrationKind::Failed,
         "The core is still on your Norvale account. The Norvale server could not do it now: remove it in "
         "the "
         "Tamsor (My cores).",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeApi api;
        api.Answer(kUnregister, c.status, c.body);
        const UnregistrationResult result = UnregisterCoreWith(Auth{}, api.Post(), c.token, c.id);
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(UnregistrationText(result), c.text);
        // An ASSERT, so that calls[0] is read below only when a call was recorded.
        ASSERT_EQ(api.calls.size(), c.calls);
        if (c.calls == 1) {
            EXPECT_EQ(api.calls[0].body, R"({"workstationId":"ws-1"})");
        }
    }
}

TEST(RegistrationTest, RunThenUnregister) {
    int unregistered = 0;
    // Counts its calls and answers NotRegistered whatever id it gets, so the counter shows when
    // RunThenUnregister really used it.
    const auto unregister = [&](const std::string&) {
        ++unregistered;
        UnregistrationResult result;
        result.kind = UnregistrationKind::NotRegistered;
        return result;
    };
    // A failed step must come back with its message unchanged and without an unregistration: the
    // core is still there, so it stays on the account.
    Result failed = Result::Failure("Not removed.");
    EXPECT_EQ(RunThenUnregister([&] { return failed; }, "ws-1", unregister, nullptr).message, "Not removed.");
    EXPECT_EQ(unregistered, 0);

    Result done;
    done.ok = true;
    done.message = "Removed.";
    UnregistrationResult written;
    // The two texts are joined by one blank: "Removed." and the unregistration's sentence. The
    // last argument receives the full unregistration result; the other calls pass null, so it is
    // optional.
    Result result = RunThenUnregister([&] { return done; }, "ws-1", unregister, &written);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "Removed. The core was not on your Norvale account: nothing to remove there.");
    EXPECT_EQ(written.kind, UnregistrationKind::NotRegistered);

    // With an empty step message the unregistration's text stands alone, which the exact
    // comparison below checks for a leading blank as well.
    done.message.clear();
    result = RunThenUnregister([&] { return done; }, "", unregister, nullptr);
    EXPECT_EQ(result.message, kUnregisterNoIdText);
    // A null function stands for having no signed-in account: the text says so, and nothing is
    // called.
    result = RunThenUnregister([&] { return done; }, "ws-1", nullptr, nullptr);
    EXPECT_EQ(result.message, kUnregisterNotSignedInText);
    // Still 1 from the "Removed." run: neither the empty id nor the null function led to another
    // call.
    EXPECT_EQ(unregistered, 1);
}

}  // namespace
}  // namespace nv
