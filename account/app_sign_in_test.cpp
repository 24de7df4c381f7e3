// The app sign-ins' table, request body, accepted answer and the refusals' statuses and texts.
#include <gtest/gtest.h>

#include "account/app_sign_in.h"
#include "account/texts.h"
#include "testing/http_answer.h"
#include "testing/log_capture.h"

namespace nv {
namespace {

using test::AnswerOf;

// Checks the app table, the exact request body, the reading of a 2xx answer and the mapping of
// refusals, using made-up answers and no network. The refusal test is a table of status and body
// against the expected status, reason and user text, run for one app, so the texts also show that
// the app's name was filled in.
TEST(AppSignInTest, TheTableNamesThreeApps) {
    EXPECT_TRUE(IsAppCode("ostrenn.fleet"));
    // The match is case-sensitive: the display name "Pellaro" is not the code "pellaro".
    EXPECT_FALSE(IsAppCode("Pellaro"));
    EXPECT_EQ(GetAppDisplayName("brenvik.arena"), "Brenvik Arena");
    // "notepad" is not in the table, so the code itself fills the name's place in the text.
    EXPECT_EQ(MakeAppSignInResult(AppSignInStatus::NotAnApp, "notepad", texts::kAppNotAnApp, "").message,
              "notepad is not an app the installer signs in.");
}

TEST(AppSignInTest, BodyMembersInOrder) {
    // The whole string is compared, so a renamed, moved or quoted member fails here; the time must
    // stay a bare number.
    EXPECT_EQ(MakeAppSignInBody("pellaro", "KEY", "Pellaro on PC", "ws", "SIG", 1700000000),
              R"({"product":"pellaro","deviceKey":"KEY","deviceName":"Pellaro on PC","workstationId":"ws",)"
              R"("installerProof":"SIG","proofTime":1700000000})");
}

TEST(AppSignInTest, OnlyAnAnswerForThisAppWithBothTokensIsTaken) {
    AppSignInFile file;
    // Both tokens are present here, so only the product "ostrenn.fleet" can be what refuses the
    // answer for "pellaro".
    EXPECT_FALSE(ReadAppSignInAnswer(R"({"product":"ostrenn.fleet","accessToken":"a","refreshToken":"r"})",
                                     "pellaro", file));
    EXPECT_FALSE(ReadAppSignInAnswer(R"({"product":"pellaro","accessToken":"a"})", "pellaro", file));
    // The second answer did hold an access token, yet none may reach the file after a refusal.
    EXPECT_TRUE(file.accessToken.empty());
    ASSERT_TRUE(ReadAppSignInAnswer(
        R"({"product":"pellaro","accessToken":"a","refreshToken":"r","userName":"u","displayName":7})",
        "pellaro", file));
    EXPECT_EQ(file.refreshToken, "r");
    EXPECT_EQ(file.userName, "u");
    // The number 7 is not a string, so the name reads as empty while the sign-in itself is still
    // taken.
    EXPECT_EQ(file.displayName, "");
}

TEST(AppSignInTest, RefusalsBecomeStatusesReasonsAndTexts) {
    struct Case {
        int status;
        const char* body;
        AppSignInStatus result;
        const char* reason;
        const char* message;
    };
    // The pairs show where the reason decides: a 404 alone is NotOffered, but with "gone" it is
    // Failed; a 409 with "other_machine" has its own status, but with "odd" it is Failed. The 503
    // has no reason, so its status number becomes the reason.
    const Case cases[] = {
        {401, "", AppSignInStatus::SignInAgain, "", "Sign in to the installer again to sign Pellaro in."},
        {403, R"({"reason":"not_yours"})", AppSignInStatus::ProofRefused, "not_yours",
         "Only the installer's own sign-in signs Pellaro in. Sign out of the installer and sign in again."},
        {403, R"({"reason":"installer_proof"})", AppSignInStatus::ProofRefused, "installer_proof",
         texts::kProofRefused},
        {404, "", AppSignInStatus::NotOffered, "",
         "Norvale does not sign apps in from the installer yet, so Pellaro was not signed in."},
        {404, R"({"reason":"gone"})", AppSignInStatus::Failed, "gone", "Norvale did not sign Pellaro in."},
        {409, R"({"reason":"other_machine"})", AppSignInStatus::OtherComputer, "other_machine",
         "The installer's sign-in belongs to another computer, so Pellaro was not signed in. Sign out of the "
         "installer and sign in again."},
        {409, R"({"reason":"bad_device_key"})", AppSignInStatus::KeyRefused, "bad_device_key",
         "Norvale did not accept Pellaro's key on this computer, so it was not signed in."},
        {409, R"({"reason":"odd"})", AppSignInStatus::Failed, "odd", "Norvale did not sign Pellaro in."},
        {503, "", AppSignInStatus::Failed, "503",
         "The Norvale server could not sign Pellaro in now. The installer asks again at its next start."},
        {0, "", AppSignInStatus::Unreachable, "",
         "The Norvale server could not be reached, so Pellaro was not signed in. The installer asks again at "
         "its "
         "next start."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        // A fresh capture for each case keeps the log of one refusal out of the next one's check.
        test::LogCapture log;
        AppSignInResult result = MapAppSignInRefusal(Auth(), AnswerOf(c.status, c.body), "pellaro");
        EXPECT_EQ(result.status, c.result);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.product, "pellaro");
        if (c.status == 503) {
            EXPECT_NE(log.Text().find("app sign-in pellaro: the API answered 503\r\n"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace nv
