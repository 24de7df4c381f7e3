// How answers become results and texts, the request body writer, the API path and the clock text.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "account/auth.h"
#include "account/installer_call.h"
#include "account/json_body.h"
#include "account/texts.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "testing/http_answer.h"
#include "testing/log_capture.h"

namespace nv {
namespace {

using test::AnswerOf;
using test::LogCapture;

// Pins down how raw answers become states, kinds and user texts, and how the small helpers around
// a request behave: the JSON body writer, the wiping of parsed JSON, the path cut from an address,
// the lines of a proof's message and the clock text. Most tests run a table of inputs against
// exact expected texts. Where logging is part of the rule, a capture is set up before the call,
// and the clock tests install a fixed time so that the results do not depend on the computer.
TEST(AuthAnswerTest, AnswersBecomeStatesAndTexts) {
    struct Case {
        int status;
        const char* body;
        AuthState state;
        const char* message;
        const char* pending;
        const char* access;
        const char* refresh;
    };
    // Near pairs show each rule's edge. With 202 a missing message gives the standard prompt,
    // while an empty one stays empty. A numeric refresh token is dropped but the sign-in stands,
    // while a numeric access token fails it. A "reason" of 5 is passed over and the "error" words
    // are used. 499 and 500 stand on the two sides of the server-busy limit.
    const Case cases[] = {
        {202, R"({"pending":"p1"})", AuthState::CodeNeeded, texts::kEnterCode, "p1", "", ""},
        {202, R"({"pending":"p1","message":""})", AuthState::CodeNeeded, "", "p1", "", ""},
        {202, R"({"pending":"p1","message":"Type the six digits."})", AuthState::CodeNeeded,
         "Type the six digits.", "p1", "", ""},
        {202, R"({"message":"no handle"})", AuthState::Failed, texts::kNotUnderstood, "", "", ""},
        {202, R"({"pending":""})", AuthState::Failed, texts::kNotUnderstood, "", "", ""},
        // "pending" counts only with exactly 202.
        {200, R"({"pending":"p1"})", AuthState::Failed, texts::kNotUnderstood, "", "", ""},
        {200, R"({"accessToken":"a","refreshToken":"r"})", AuthState::Tokens, "", "", "a", "r"},
        {204, R"({"accessToken":"a"})", AuthState::Tokens, "", "", "a", ""},
        {200, R"({"accessToken":"a","refreshToken":7})", AuthState::Tokens, "", "", "a", ""},
        {200, R"({"accessToken":12})", AuthState::Failed, texts::kNotUnderstood, "", "", ""},
        {200, R"(["accessToken","a"])", AuthState::Failed, texts::kNotUnderstood, "", "", ""},
        {200, "", AuthState::Failed, texts::kNotUnderstood, "", "", ""},
        {401, R"({"reason":"token_reused","error":"Used twice."})", AuthState::Failed, texts::kTokenReused,
         "", "", ""},
        {401, R"({"reason":"device_proof","error":"Bad proof."})", AuthState::Failed, texts::kOtherDevice, "",
         "", ""},
        {401, R"({"reason":"other","error":"The password is not right."})", AuthState::Failed,
         "The password is not right.", "", "", ""},
        {401, R"({"reason":5,"error":"Words."})", AuthState::Failed, "Words.", "", "", ""},
        {400, R"({"error":""})", AuthState::Failed, texts::kNotTaken, "", "", ""},
        {499, "nothing", AuthState::Failed, texts::kNotTaken, "", "", ""},
        {500, "<html>down</html>", AuthState::Failed, texts::kServerBusy, "", "", ""},
    };
    for (const Case& c : cases) {
        // Names the status and body of a failing row, since all rows share the same checks.
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        AuthAnswer answer = ParseAuthAnswer(AnswerOf(c.status, c.body));
        EXPECT_EQ(answer.state, c.state);
        EXPECT_EQ(answer.message, c.message);
        EXPECT_EQ(answer.pending, c.pending);
        EXPECT_EQ(answer.accessToken, c.access);
        EXPECT_EQ(answer.refreshToken, c.refresh);
        // Every row has a real status, so even an answer that is not understood must not be
        // reported as no answer.
        EXPECT_FALSE(answer.noAnswer);
    }
}

TEST(AuthAnswerTest, NoAnswerNamesTheCertificateOrTheConnection) {
    // A default answer has status 0, which is what marks it as one that never came.
    HttpAnswer none;
    none.error = "the server did not answer";
    AuthAnswer answer = ParseAuthAnswer(none);
    EXPECT_EQ(answer.state, AuthState::Failed);
    EXPECT_TRUE(answer.noAnswer);
    // The transport's error text set above must not reach the user; the general sentence is
    // expected instead.
    EXPECT_EQ(answer.message, texts::kUnreachable);

    // The same answer with only this flag changed, so the new text can come from nothing else.
    none.certificateRejected = true;
    answer = ParseAuthAnswer(none);
    EXPECT_TRUE(answer.noAnswer);
    EXPECT_EQ(answer.message,
              "The server's certificate is not one this version knows - update the software.");
}

TEST(AuthAnswerTest, OnlyAnAnswerWithoutWordsOfItsOwnIsLogged) {
    LogCapture log;
    // The known reason beats the "error" text "x" in the same body.
    EXPECT_EQ(DescribeApiError(401, R"({"reason":"token_reused","error":"x"})"), texts::kTokenReused);
    EXPECT_EQ(DescribeApiError(409, R"({"error":"Taken."})"), "Taken.");
    // Checked before the next two calls, because they do write to the log.
    EXPECT_EQ(log.Text(), "");
    // An HTML page gives no words of its own, so the status picks the text: 502 is a server fault,
    // while the 404 below is not.
    EXPECT_EQ(DescribeApiError(502, "<html>Bad gateway</html>"), texts::kServerBusy);
    EXPECT_EQ(DescribeApiError(404, ""), texts::kNotTaken);
    std::string text = log.Text();
    EXPECT_NE(text.find("api: answered 502\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("api: answered 404\r\n"), std::string::npos) << text;
}

TEST(ListAnswerTest, StatusesBecomeKinds) {
    struct Case {
        int status;
        const char* body;
        ListKind kind;
        const char* message;
    };
    // The 401 and 403 rows carry server words that must not appear in the message, while the 404
    // and 409 rows must show theirs. The 409 shares the kind Failed with the 503 and with no
    // answer at all.
    const Case cases[] = {
        {200, "[]", ListKind::Ok, ""},
        {204, "", ListKind::Ok, ""},
        {401, R"({"error":"Expired."})", ListKind::SignInAgain, "Sign in again."},
        {403, R"({"error":"No."})", ListKind::ChannelNotAvailable, texts::kChannelNotAvailable},
        {404, R"({"error":"Gone."})", ListKind::NotFound, "Gone."},
        {409, R"({"error":"Busy."})", ListKind::Failed, "Busy."},
        {503, "", ListKind::Failed, texts::kServerBusy},
        {0, "", ListKind::Failed, texts::kUnreachable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ListResult result = MapListAnswer(AnswerOf(c.status, c.body));
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.message, c.message);
        // The body of a refusal must not be handed on, as a caller could take it for a product
        // list.
        EXPECT_EQ(result.body, c.kind == ListKind::Ok ? c.body : "");
    }
}

TEST(JsonBodyTest, WritesMembersCompactAndInOrder) {
    JsonBody body;
    // The quote, the line break and the backslash each need an escape, and the negative number
    // must come out without quotes.
    body.AddText("email", "a\"b@example.com");
    body.AddText("password", "line\nbreak\\");
    body.AddNumber("proofTime", -1700000000);
    body.AddBool("onlyIfNobody", true);
    std::string text = body.Take();
    EXPECT_EQ(
        text,
        R"({"email":"a\"b@example.com","password":"line\nbreak\\","proofTime":-1700000000,"onlyIfNobody":true})");
    std::optional<Json> parsed = Json::Parse(text);
    ASSERT_TRUE(parsed);
    // Parsing and dumping must give back the same bytes, so the two writers agree on escapes,
    // order and spacing.
    EXPECT_EQ(parsed->Dump(), text);  // the same form the JSON writer gives
    // The first Take emptied the writer, so a second one gives an object without members instead
    // of the old text.
    EXPECT_EQ(body.Take(), "{}");
}

TEST(JsonBodyTest, GrowsPastItsFirstBufferWithoutLosingAMember) {
    JsonBody body;
    // One value of 5000 characters forces the text to grow while a member is being added; the next
    // member shows that writing goes on correctly after it.
    std::string big(5000, 'x');
    body.AddText("a", big);
    body.AddText("b", "\x01");
    EXPECT_EQ(body.Take(), "{\"a\":\"" + big + "\",\"b\":\"\\u0001\"}");
}

TEST(JsonBodyTest, WipeJsonLeavesNoTextBehind) {
    // Holds a text directly, one in a list and one in an object inside that list, so the wipe has
    // to cope with nested values.
    std::optional<Json> value = Json::Parse(R"({"accessToken":"secret","list":["x",{"y":"z"}],"n":5})");
    ASSERT_TRUE(value);
    WipeJson(*value);
    // The value ends as null with no names or items, so a caller cannot read a member after the
    // wipe.
    EXPECT_TRUE(value->IsNull());
    EXPECT_TRUE(value->names.empty());
    EXPECT_TRUE(value->items.empty());
}

TEST(InstallerCallRulesTest, ApiPathOfAddressesAndPaths) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://api.norvale.example/api/installer/cores/list?x=1#top", "/api/installer/cores/list"},
        {"https://h/t/1-2/api/installer/cores/signin", "/api/installer/cores/signin"},
        {"/api/a/api/b", "/api/a/api/b"},
        {"https://h/x?next=/api/installer/cores/", "https://h/x"},
        {"/plain/path#/api/", "/plain/path"},
        {"/api/", "/api/"},
        {"/api", "/api"},
        {"", ""},
    };
    for (const auto& [text, path] : cases)
        EXPECT_EQ(ExtractApiPath(text), path) << text;
}

TEST(InstallerCallRulesTest, AppSignInMessageLines) {
    // The proof is signed over this text, so its form is fixed: six lines in this order, parted by
    // single line feeds, with none at the end and the time in plain decimal, even when negative.
    EXPECT_EQ(MakeAppSignInMessage("pellaro", "KEY", "DESK-1", "ws_1", -5),
              "nv-app-signin-v1\npellaro\nKEY\nDESK-1\nws_1\n-5");
}

TEST(InstallerCallRulesTest, ProofRefusalNeedsAStringReasonOn403) {
    // Each line below changes one thing from this accepted answer: the status, the reason's type,
    // the body's outer type or the reason's word.
    EXPECT_TRUE(IsInstallerProofRefusal(AnswerOf(403, R"({"reason":"installer_proof"})")));
    EXPECT_FALSE(IsInstallerProofRefusal(AnswerOf(401, R"({"reason":"installer_proof"})")));
    EXPECT_FALSE(IsInstallerProofRefusal(AnswerOf(403, R"({"reason":1})")));
    EXPECT_FALSE(IsInstallerProofRefusal(AnswerOf(403, R"(["installer_proof"])")));
    EXPECT_FALSE(IsInstallerProofRefusal(AnswerOf(403, R"({"reason":"other"})")));
}

TEST(InstallerCallRulesTest, ClockTextRoundsUpAndNamesTheDirection) {
    Auth auth;
    // A fixed clock makes each offset exact: it is this time minus the server's.
    auth.clock = [] { return std::int64_t{1'800'000'000}; };
    struct Case {
        std::int64_t serverTime;
        const char* minutes;
        const char* direction;
        const char* logged;
    };
    // Minutes are rounded up: 400 s is 6.67 minutes and gives 7, 301 s gives 6, and 3600 s stays
    // 60. The logged offset is positive when this computer is ahead, so a server time 301 s later
    // is logged as -301.
    const Case cases[] = {
        {1'800'000'000 - 400, "7 minutes", "ahead of", "clock is 400 s off the API's"},
        {1'800'000'000 + 301, "6 minutes", "behind", "clock is -301 s off the API's"},
        {1'800'000'000 - 3600, "60 minutes", "ahead of", "clock is 3600 s off the API's"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        HttpAnswer answer = AnswerOf(403, R"({"reason":"installer_proof"})");
        answer.serverTime = c.serverTime;
        std::string text = DescribeInstallerProofRefusal(auth, answer);
        EXPECT_EQ(text,
                  std::string("This computer's clock is ") + c.minutes + " " + c.direction +
                      " Norvale's clock, so the installer's request was not accepted. Set this computer's "
                      "clock right (Windows Settings, Time & language), then try again.");
        EXPECT_NE(log.Text().find(std::string("installer proof refused: this computer's ") + c.logged),
                  std::string::npos)
            << log.Text();
    }
    // An offset of exactly 300 s either way is still accepted as a right clock; one second more,
    // as above, is not. A server time of 0 means none is known and must not be read as a huge
    // offset. All three get the general text and the plain log line.
    for (std::int64_t serverTime :
         {std::int64_t{1'800'000'000 - 300}, std::int64_t{1'800'000'000 + 300}, std::int64_t{0}}) {
        LogCapture log;
        HttpAnswer answer = AnswerOf(403, R"({"reason":"installer_proof"})");
        answer.serverTime = serverTime;
        EXPECT_EQ(DescribeInstallerProofRefusal(auth, answer), texts::kProofRefused);
        EXPECT_NE(log.Text().find("installer proof refused: installer_proof\r\n"), std::string::npos);
    }
}

TEST(InstallerCallRulesTest, CheckTakesOnlyKeyFailuresAndProofRefusals) {
    Auth auth;
    // The marker text shows whether the check wrote to its outputs.
    std::string message = "kept";
    std::string reason = "kept";
    // The flag alone is enough here: the status stays 0, and the failure is still told apart from
    // a server that did not answer.
    HttpAnswer keyFailed;
    keyFailed.deviceKeyFailed = true;
    EXPECT_TRUE(CheckInstallerCallFailure(auth, keyFailed, &message, &reason));
    EXPECT_EQ(message, texts::kInstallerKeyFailed);
    EXPECT_EQ(reason, "installer_key");

    EXPECT_TRUE(
        CheckInstallerCallFailure(auth, AnswerOf(403, R"({"reason":"installer_proof"})"), &message, &reason));
    EXPECT_EQ(message, texts::kProofRefused);
    EXPECT_EQ(reason, "installer_proof");

    // The markers are put back because the two calls above replaced them.
    message = reason = "kept";
    EXPECT_FALSE(
        CheckInstallerCallFailure(auth, AnswerOf(403, R"({"reason":"not_owner"})"), &message, &reason));
    // A plain missing answer is not taken either, so the caller goes on to handle it, and both
    // outputs must be left alone.
    EXPECT_FALSE(CheckInstallerCallFailure(auth, AnswerOf(0, ""), &message, &reason));
    EXPECT_EQ(message, "kept");
    EXPECT_EQ(reason, "kept");
}

}  // namespace
}  // namespace nv
