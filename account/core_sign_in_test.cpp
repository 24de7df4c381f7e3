// The core sign-in's answer mapping, its wait for a connecting core (on a test clock) and its texts.
#include <gtest/gtest.h>

#include <atomic>

#include "account/core_sign_in.h"
#include "account/texts.h"
#include "foundation/http.h"
#include "testing/http_answer.h"
#include "testing/log_capture.h"

namespace nv {
namespace {

using test::AnswerOf;

// Checks the core sign-in without a network: hand-made HTTP answers go through
// MapCoreSignInAnswer, and the waits run on TestClock, so a minute of retrying needs no real
// sleep. TestClock serves WaitForCoreToConnect from both ends: Options supplies the tick, the
// sleep and the progress callback, and Answering supplies the call to repeat. Both work on the
// same now and the same records, which the assertions read afterwards. The text tests build
// results by hand and compare the wording for sign-in, sign-out and the short signed-in state.
TEST(CoreSignInTest, BodyHasTheIdAndOnlyIfNobodyAsJsonTrue) {
    EXPECT_EQ(MakeCoreSignInBody("ws-1", false), R"({"workstationId":"ws-1"})");
    EXPECT_EQ(MakeCoreSignInBody("ws-1", true), R"({"workstationId":"ws-1","onlyIfNobody":true})");
}

// The same body can map differently by direction and flag: already_signed_in is taken only with
// onlyIfNobody, and core_offline is CoreOffline for a sign-in but Failed for a sign-out.
TEST(CoreSignInTest, AnswersBecomeKindsAndReasons) {
    struct Case {
        int status;
        const char* body;
        bool signIn;
        bool onlyIfNobody;
        CoreSignInKind kind;
        const char* reason;
        const char* logged;  // the log line, or "" for none
    };
    // With a 503 the kind still follows the API's reason word, but the reason kept is server_503:
    // no_answer gives CoreDidNotAnswer and an empty body gives Failed, both with server_503. A 404
    // means NotRegistered only when its reason says so; without one it is NotOffered.
    const Case cases[] = {
        {200, R"({"outcome":"signed_in"})", true, false, CoreSignInKind::SignedIn, "", ""},
        {200, R"({"outcome":"signed_out"})", false, false, CoreSignInKind::SignedOut, "", ""},
        {200, R"({"outcome":"already_signed_in","signedInBy":"you"})", true, true,
         CoreSignInKind::AlreadySignedIn, "", ""},
        {200, R"({"outcome":"already_signed_in","signedInBy":"you"})", true, false, CoreSignInKind::Failed,
         "already_signed_in", "core sign-in: an answer this build does not take: already_signed_in"},
        {200, R"({"outcome":"signed_out"})", true, false, CoreSignInKind::Failed, "signed_out",
         "core sign-in: an answer this build does not take: signed_out"},
        {200, R"({"outcome":"refused","reason":"core_locked"})", true, false, CoreSignInKind::Refused,
         "core_locked", ""},
        {200, "not json", true, false, CoreSignInKind::Failed, "",
         "core sign-in: an answer this build does not take: "},
        {409, R"({"reason":"core_offline"})", true, false, CoreSignInKind::CoreOffline, "core_offline",
         "core sign-in: the API answered 409 core_offline"},
        {409, R"({"reason":"core_offline"})", false, false, CoreSignInKind::Failed, "core_offline",
         "core sign-out: the API answered 409 core_offline"},
        {503, R"({"reason":"no_answer"})", true, false, CoreSignInKind::CoreDidNotAnswer, "server_503",
         "core sign-in: the API answered 503 server_503"},
        {503, "", true, false, CoreSignInKind::Failed, "server_503",
         "core sign-in: the API answered 503 server_503"},
        {404, "", true, false, CoreSignInKind::NotOffered, "", "core sign-in: the API answered 404"},
        {404, R"({"reason":"not_registered"})", true, false, CoreSignInKind::NotRegistered, "not_registered",
         "core sign-in: the API answered 404 not_registered"},
        {403, R"({"reason":"core_revoked"})", false, false, CoreSignInKind::Revoked, "core_revoked", ""},
        {403, R"({"reason":"not_owner"})", true, false, CoreSignInKind::NotOwner, "not_owner", ""},
        {401, "", true, false, CoreSignInKind::SignInAgain, "", ""},
        {403, R"({"reason":"installer_proof"})", true, false, CoreSignInKind::Failed, "installer_proof", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        // Created inside the loop, so a line logged for an earlier row cannot satisfy a later
        // row's check.
        test::LogCapture log;
        CoreSignInResult result =
            MapCoreSignInAnswer(Auth(), AnswerOf(c.status, c.body), c.signIn, c.onlyIfNobody);
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.reason, c.reason);
        // Searched only where the row names a line. The line end is part of the search, so the
        // bare 404 row does not match a line that goes on with a reason.
        if (*c.logged) {
            EXPECT_NE(log.Text().find(std::string(c.logged) + "\r\n"), std::string::npos) << log.Text();
        }
    }
}

TEST(CoreSignInTest, AProofRefusalCarriesTheSignInAgainText) {
    CoreSignInResult result =
        MapCoreSignInAnswer(Auth(), AnswerOf(403, R"({"reason":"installer_proof"})"), true, false);
    // The kind is plain Failed here, so the message carries the advice, and the describer returns
    // it unchanged without the core's name.
    EXPECT_EQ(result.message, texts::kProofRefused);
    EXPECT_EQ(DescribeCoreSignIn(result, "x"), texts::kProofRefused);
}

TEST(CoreSignInTest, NoAnswerGivesUnreachableWithTheCertificateTextWhenRefused) {
    // A default HttpAnswer is a call that got no reply. Setting certificateRejected changes the
    // text, while the kind stays Unreachable.
    HttpAnswer none;
    EXPECT_EQ(MapCoreSignInAnswer(Auth(), none, true, false).message, texts::kUnreachable);
    none.certificateRejected = true;
    CoreSignInResult result = MapCoreSignInAnswer(Auth(), none, false, false);
    EXPECT_EQ(result.kind, CoreSignInKind::Unreachable);
    EXPECT_EQ(DescribeCoreSignOut(result), kCertificateNotKnownText);
}

// A millisecond clock that moves only when the wait sleeps or a call takes time.
struct TestClock {
    // Starts away from zero, so a tick and a time waited cannot be confused: after one interval
    // the tick is 8000 and the time waited is 3000.
    std::uint64_t now = 5000;
    // How long each sign-in call takes; Answering adds it to now after noting the start time.
    std::uint64_t callMs = 0;
    int calls = 0;
    std::vector<std::uint64_t> callTimes;
    std::vector<std::uint32_t> progress;
    // Runs after now has moved, so a test can act at a chosen moment in the middle of a wait.
    std::function<void(TestClock&)> onSleep;

    // The times are set here rather than left to the defaults because the expected call counts
    // below are worked out from them. The callbacks hold this, so the clock must outlive the
    // options and stay where it is.
    CoreWaitOptions Options(const std::atomic<bool>* cancel = nullptr) {
        CoreWaitOptions options;
        options.totalMs = 60000;
        options.intervalMs = 3000;
        options.pollMs = 1000;
        options.cancel = cancel;
        options.tick = [this] { return now; };
        options.sleep = [this](std::uint32_t ms) {
            now += ms;
            if (onSleep)
                onSleep(*this);
        };
        options.progress = [this](std::uint32_t waited, std::uint32_t) { progress.push_back(waited); };
        return options;
    }
    // Answers CoreOffline until call number fromCall, counted from 1, and kind from then on. The
    // default is far above the number of calls in a wait, so a test that leaves it out has a core
    // that stays offline.
    std::function<CoreSignInResult()> Answering(CoreSignInKind kind, int fromCall = 1 << 30) {
        return [this, kind, fromCall] {
            callTimes.push_back(now);
            now += callMs;
            CoreSignInResult result;
            result.kind = ++calls >= fromCall ? kind : CoreSignInKind::CoreOffline;
            return result;
        };
    }
};

TEST(CoreWaitTest, AnOfflineCoreIsAskedEveryThreeSecondsForAMinuteWithALastTryAtTheEnd) {
    TestClock clock;
    CoreSignInResult result =
        WaitForCoreToConnect(clock.Answering(CoreSignInKind::CoreOffline), clock.Options());
    EXPECT_EQ(result.kind, CoreSignInKind::CoreOffline);
    // Calls at 5000, 8000 and so on up to 65000: the first one, then 60000 / 3000 = 20 more, the
    // last of them being the try at the end of the total.
    EXPECT_EQ(clock.calls, 21);
    EXPECT_EQ(clock.callTimes.back() - clock.callTimes.front(), 60000u);
    EXPECT_EQ(result.elapsedMs, 60000u);
    ASSERT_FALSE(clock.progress.empty());
    EXPECT_EQ(clock.progress.front(), 0u);
    // Progress comes before each one-second sleep and not after the last, so the values run from 0
    // to 59000, which makes 60 of them.
    EXPECT_EQ(clock.progress.back(), 59000u);
    EXPECT_EQ(clock.progress.size(), 60u);  // about one a second
}

TEST(CoreWaitTest, TheTotalCountsFromTheEndOfTheFirstCall) {
    TestClock clock;
    clock.callMs = 500;
    CoreSignInResult result =
        WaitForCoreToConnect(clock.Answering(CoreSignInKind::CoreOffline), clock.Options());
    EXPECT_EQ(result.kind, CoreSignInKind::CoreOffline);
    // First offline answer at 5500: the last try comes once 60 s have passed since then.
    EXPECT_GE(clock.callTimes.back(), 5500u + 60000u);
    // The wait looks at the clock once a poll, so the last try may start late, but by less than
    // one poll of 1000 ms.
    EXPECT_LT(clock.callTimes.back(), 5500u + 60000u + 1000u);
    // The elapsed time has another starting point than the total: it runs from the start of the
    // first call at 5000 and includes the 500 ms of the last call.
    EXPECT_EQ(result.elapsedMs, clock.now - 5000u);
}

TEST(CoreWaitTest, ACoreThatConnectsLaterIsSignedInOnALaterTry) {
    TestClock clock;
    CoreSignInResult result =
        WaitForCoreToConnect(clock.Answering(CoreSignInKind::SignedIn, 8), clock.Options());
    EXPECT_EQ(result.kind, CoreSignInKind::SignedIn);
    EXPECT_EQ(clock.calls, 8);
    // Seven offline answers, each followed by a 3000 ms interval, come before the eighth call.
    EXPECT_EQ(result.elapsedMs, 21000u);
}

TEST(CoreWaitTest, AStopDuringTheSecondIntervalEndsWithinASecondWithoutALastTry) {
    TestClock clock;
    std::atomic<bool> stop{false};
    std::uint64_t stoppedAt = 0;
    clock.onSleep = [&](TestClock& c) {
        // Sleeps end on whole seconds, so the flag is set at 10000, between the second call at
        // 8000 and the third due at 11000. Testing stop first keeps stoppedAt at the first such
        // moment.
        if (!stop && c.now >= 5000 + 4500) {
            stop = true;
            stoppedAt = c.now;
        }
    };
    CoreSignInResult result =
        WaitForCoreToConnect(clock.Answering(CoreSignInKind::CoreOffline), clock.Options(&stop));
    EXPECT_EQ(result.kind, CoreSignInKind::StoppedWaiting);
    // Still two: neither the call due at 11000 nor a last try was made after the stop.
    EXPECT_EQ(clock.calls, 2);
    EXPECT_LE(clock.now - stoppedAt, 1000u);
    EXPECT_TRUE(result.reason.empty());
    EXPECT_EQ(DescribeCoreSignIn(result, "x"), texts::kCoreStoppedWaiting);
}

TEST(CoreWaitTest, AFirstAnswerThatIsNotOfflineReturnsAtOnceWithoutProgress) {
    TestClock clock;
    clock.callMs = 250;
    CoreSignInResult result =
        WaitForCoreToConnect(clock.Answering(CoreSignInKind::SignedIn, 1), clock.Options());
    EXPECT_EQ(result.kind, CoreSignInKind::SignedIn);
    // Even without a wait, the time of the single call is reported.
    EXPECT_EQ(result.elapsedMs, 250u);
    EXPECT_TRUE(clock.progress.empty());
}

TEST(CoreSignInTextTest, EachOutcomeIsWorded) {
    auto with = [](CoreSignInKind kind, std::string by = {}, std::string reason = {},
                   std::string error = {}) {
        CoreSignInResult result;
        result.kind = kind;
        result.signedInBy = std::move(by);
        result.reason = std::move(reason);
        result.error = std::move(error);
        return result;
    };
    const std::string core = DescribeCore("srv1");
    EXPECT_EQ(core, "The core on srv1");
    EXPECT_EQ(DescribeCore(""), "The core on this computer");
    EXPECT_EQ(DescribeCoreSignIn(with(CoreSignInKind::AlreadySignedIn, "you"), core),
              "The core on srv1 is signed in as you already.");
    EXPECT_EQ(DescribeCoreSignIn(with(CoreSignInKind::AlreadySignedIn, "another_person"), core),
              "The core on srv1 is signed in by another person, so the installer did not sign it in.");
    // A signedInBy word the texts do not know falls back to wording that names nobody in
    // particular.
    EXPECT_EQ(DescribeCoreSignIn(with(CoreSignInKind::AlreadySignedIn, "robot"), core),
              "The core on srv1 has someone signed in on it already, so the installer did not sign it in.");
    // The core's own error text is shown, and the reason word x is not.
    EXPECT_EQ(DescribeCoreSignIn(with(CoreSignInKind::Refused, "", "x", "busy"), core),
              "The core refused: busy");
    // The reason picks the text here: the kind is only Failed, but server_503 gets the busy
    // wording.
    EXPECT_EQ(DescribeCoreSignIn(with(CoreSignInKind::Failed, "", "server_503"), core),
              texts::kCoreServerBusy);
    EXPECT_EQ(DescribeCoreSignIn(with(CoreSignInKind::CoreOffline), core), texts::kCoreOffline);
    EXPECT_EQ(DescribeCoreSignOut(with(CoreSignInKind::Unreachable)),
              "The core is still signed in: the Norvale server could not be reached.");
    EXPECT_EQ(DescribeCoreSignOut(with(CoreSignInKind::Revoked)), texts::kCoreNothingToSignOut);
    // Without an error text from the core, a refused sign-out gets a fixed sentence.
    EXPECT_EQ(DescribeCoreSignOut(with(CoreSignInKind::Refused)), "The core did not sign out.");
    EXPECT_EQ(DescribeCoreSignOut(with(CoreSignInKind::CoreOffline)),
              "The core is still signed in: Norvale did not sign it out.");
    // An offline core counts as having nobody signed in, whereas a Failed result gives no state at
    // all.
    EXPECT_EQ(DescribeSignedInState(with(CoreSignInKind::CoreOffline)), "Nobody is signed in");
    EXPECT_EQ(DescribeSignedInState(with(CoreSignInKind::AlreadySignedIn, "another_person")),
              "Signed in by another person");
    EXPECT_EQ(DescribeSignedInState(with(CoreSignInKind::Failed)), "");
    // Seconds are cut, not rounded: 59999 ms shows as 59 s.
    EXPECT_EQ(DescribeCoreWaiting(59999), "Waiting for the core to connect to Norvale... 59 s");
}

}  // namespace
}  // namespace nv
