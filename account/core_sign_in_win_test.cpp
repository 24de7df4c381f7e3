// Core sign-in and sign-out, the live core list and the app sign-ins against the API double: what
// the double received and verified, and the files the app sign-ins leave.
#include <windows.h>

#include <gtest/gtest.h>

#include "account/app_sign_in.h"
#include "account/core_list.h"
#include "account/core_sign_in.h"
#include "account/texts.h"
#include "foundation/device_key.h"
#include "foundation/json.h"
#include "testing/account_world.h"
#include "testing/api_world.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

using test::ApiDouble;
using test::ApiWorld;

// Runs the real calls for core sign-in, the core list and app sign-ins against the API double,
// then checks both the results and what the double counted. SetUp signs in once and keeps the
// access token, which the tests pass to each call, and points the local location at a temporary
// folder where the app sign-in files land. A test configures the double's answers before it calls;
// an id left out of the configuration gets the double's ordinary answer. Counts add up over a
// test, so their place among the calls matters.
class CoreAndAppSignInTest : public test::AccountWorldTest {
protected:
    void SetUp() override {
        AccountWorldTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be tested here before the sign-in relies on what it prepared.
        if (IsSkipped() || HasFatalFailure())
            return;
        const AuthAnswer answer = SignedIn();
        ASSERT_EQ(answer.state, AuthState::Tokens);
        access_ = answer.accessToken;
        locations_.local = folder_.Path();
    }

    // The wait on a clock that moves only when it sleeps.
    CoreWaitOptions TestClockOptions() {
        // Total, interval and poll keep their defaults of 60000, 3000 and 1000 ms; only the clock
        // is replaced.
        CoreWaitOptions options;
        options.tick = [this] { return now_; };
        options.sleep = [this](std::uint32_t ms) { now_ += ms; };
        return options;
    }

    std::string access_;
    TempFolder folder_;
    Locations locations_;
    // Moved only by the sleep callback, so the real time of the HTTP calls does not count as
    // waiting.
    std::uint64_t now_ = 0;
};

TEST_F(CoreAndAppSignInTest, ASignInWaitsForACoreThatConnectsOnTheThirdTry) {
    // The double answers offline twice and then signs the core in, so the third try succeeds.
    ASSERT_TRUE(world_.Configure(R"({"coreSignIns":{"ws-1":{"offlineCalls":2}}})"));
    CoreSignInResult result = WaitForCoreToConnect(
        [&] { return SignCoreInOrOut(auth_, access_, "ws-1", nullptr, true, false); }, TestClockOptions());
    EXPECT_EQ(result.kind, CoreSignInKind::SignedIn);
    EXPECT_EQ(world_.Count("core sign-in ws-1"), 3);
    EXPECT_EQ(world_.Count("core offline ws-1"), 2);
    // One for each try: a repeated sign-in brings its own proof and is verified again.
    EXPECT_EQ(world_.Count("verified installer proof"), 3);
    // Two offline answers mean two intervals of 3000 ms.
    EXPECT_GE(result.elapsedMs, 6000u);
}

TEST_F(CoreAndAppSignInTest, SignInByItselfAsksOnlyIfNobodyAndSignOutIsAnswered) {
    ASSERT_TRUE(world_.Configure(
        R"({"coreSignIns":{"ws-2":{"outcome":"already_signed_in","signedInBy":"another_person",
            "signOut":{"status":200,"outcome":"refused","error":"Someone else is signed in."}}}})"));
    CoreSignInResult result = SignInByItselfCall(auth_, access_, nullptr)("ws-2");
    EXPECT_EQ(result.kind, CoreSignInKind::AlreadySignedIn);
    EXPECT_EQ(DescribeSignedInState(result), "Signed in by another person");
    // Read before the next call, which signs in to the same core without the flag.
    EXPECT_EQ(world_.Count("core sign-in only if nobody ws-2"), 1);
    // Without only-if-nobody the same answer is not taken.
    EXPECT_EQ(SignCoreInOrOut(auth_, access_, "ws-2", nullptr, true, false).kind, CoreSignInKind::Failed);

    // A refusal by the core arrives with status 200 and outcome refused; its error text reaches
    // the user unchanged.
    CoreSignInResult out = SignCoreInOrOut(auth_, access_, "ws-2", nullptr, false, false);
    EXPECT_EQ(out.kind, CoreSignInKind::Refused);
    EXPECT_EQ(DescribeCoreSignOut(out), "Someone else is signed in.");
    EXPECT_EQ(SignCoreInOrOut(auth_, access_, "ws-3", nullptr, false, false).kind, CoreSignInKind::SignedOut);
    // With both values empty the missing id is reported first; the next line has an id and so gets
    // as far as the empty token.
    EXPECT_EQ(SignCoreInOrOut(auth_, "", "", nullptr, true, false).kind, CoreSignInKind::NoWorkstationId);
    EXPECT_EQ(SignCoreInOrOut(auth_, "", "ws-3", nullptr, true, false).kind, CoreSignInKind::SignInAgain);
}

TEST_F(CoreAndAppSignInTest, TheLiveListIsFetchedWithAProof) {
    ASSERT_TRUE(world_.Configure(
        R"({"cores":[{"workstationId":"ws-9","hostName":"srv","platform":"linux-x64","connected":true}]})"));
    CoreList list = FetchCoreList(auth_, access_, nullptr);
    ASSERT_EQ(list.kind, CoreListKind::Live);
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_TRUE(list.entries[0].connected);
    // Must stay ahead of the two calls below, as the count covers the whole test so far.
    EXPECT_EQ(world_.Count("verified installer proof"), 1);
    // An empty token and one the API does not accept end differently: the first has the reason
    // no_token, the second the kind SignInNeeded.
    EXPECT_EQ(FetchCoreList(auth_, "", nullptr).reason, "no_token");
    EXPECT_EQ(FetchCoreList(auth_, "not-a-token", nullptr).kind, CoreListKind::SignInNeeded);
}

TEST_F(CoreAndAppSignInTest, AnAppIsSignedInIntoASealedFileOfItsOwn) {
    AppSignInOptions options;
    options.workstationId = "ws-1";
    options.hostName = "DESK";
    // A fixed time makes signedInUtc in the file predictable.
    options.nowText = [] { return std::string("2026-01-02T03:04:05Z"); };
    AppSignInResult result = SignAppIn(auth_, access_, "pellaro", locations_, options, nullptr);
    ASSERT_EQ(result.status, AppSignInStatus::SignedIn) << result.message;
    EXPECT_EQ(result.message, "Pellaro is signed in on this computer.");
    EXPECT_EQ(world_.Count("app sign-in pellaro"), 1);

    std::optional<std::string> blob = folder_.ReadFile(L"apps\\pellaro.signin");
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->substr(0, 6), "NVSEAL");
    // The purpose string is part of the seal: a file sealed for one app does not open under the
    // name of another.
    EXPECT_FALSE(Unseal(*blob, "Norvale.AppSignIn.brenvik.arena"));
    std::optional<std::string> plain = Unseal(*blob, "Norvale.AppSignIn.pellaro");
    ASSERT_TRUE(plain);
    std::optional<Json> file = Json::Parse(*plain);
    ASSERT_TRUE(file);
    // Compares the whole list in order, so a field added, dropped or moved in the file fails here.
    EXPECT_EQ(file->names, (std::vector<std::string>{"version", "product", "accessToken", "refreshToken",
                                                     "accessExpiresUtc", "userName", "displayName",
                                                     "workstationId", "keyName", "keyProvider", "apiBaseUrl",
                                                     "whitelabel", "signedInUtc"}));
    EXPECT_EQ(file->GetString("keyName"), "Norvale.App.pellaro");
    EXPECT_EQ(file->GetString("signedInUtc"), "2026-01-02T03:04:05Z");
    EXPECT_EQ(file->GetString("apiBaseUrl"), auth_.baseUrl);

    // Takes the last request the double received, so no other API call may come between SignAppIn
    // and this line.
    std::optional<Json> sent = Json::Parse(world_.Requests().back().body);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->GetString("deviceName"), "Pellaro on DESK");
}

TEST_F(CoreAndAppSignInTest, RefusalsAndForeignAnswersWriteNoFile) {
    // The first answer is a 200 with tokens but names another product, so it must be turned down
    // as a bad answer and its tokens not stored.
    ASSERT_TRUE(world_.Configure(R"({"appSignIns":{
        "pellaro":{"status":200,"body":{"product":"ostrenn.fleet","accessToken":"a","refreshToken":"r"}},
        "ostrenn.fleet":{"status":409,"reason":"other_machine"},
        "brenvik.arena":{"status":503}}})"));
    AppSignInOptions options;
    options.workstationId = "ws-1";
    struct Case {
        const char* code;
        AppSignInStatus status;
        const char* reason;
    };
    const Case cases[] = {
        {"pellaro", AppSignInStatus::Failed, "answer"},
        {"ostrenn.fleet", AppSignInStatus::OtherComputer, "other_machine"},
        {"brenvik.arena", AppSignInStatus::Failed, "503"},
        {"notepad", AppSignInStatus::NotAnApp, "not_an_app"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        AppSignInResult result = SignAppIn(auth_, access_, c.code, locations_, options, nullptr);
        EXPECT_EQ(result.status, c.status) << result.message;
        EXPECT_EQ(result.reason, c.reason);
    }
    EXPECT_FALSE(folder_.Exists(L"apps\\pellaro.signin"));
    EXPECT_FALSE(folder_.Exists(L"apps\\ostrenn.fleet.signin"));

    // These three stop for local reasons. The double would still give the foreign answer, which
    // ends in Failed, so the different statuses show which check decided.
    options.workstationId.clear();
    EXPECT_EQ(SignAppIn(auth_, access_, "pellaro", locations_, options, nullptr).status,
              AppSignInStatus::NoWorkstationId);
    options.workstationId = "ws-1";
    // The optional holds a value, but the AppKeyMade in it is left at its defaults, and that
    // counts as no key made.
    options.makeKey = [](const std::wstring&) { return std::optional<AppKeyMade>(AppKeyMade{}); };
    EXPECT_EQ(SignAppIn(auth_, access_, "pellaro", locations_, options, nullptr).status,
              AppSignInStatus::KeyNotMade);
    std::string none;
    // makeKey still gives no key, so SignInAgain instead of KeyNotMade shows that the token is
    // checked first.
    EXPECT_EQ(SignAppIn(auth_, none, "pellaro", locations_, options, nullptr).status,
              AppSignInStatus::SignInAgain);
}

TEST_F(CoreAndAppSignInTest, ForgettingTriesEveryFileAndReportsOneHeldOpen) {
    std::string error;
    // With no apps folder there is nothing to forget, and that is success.
    EXPECT_TRUE(ForgetAppSignIns(locations_, &error));
    EXPECT_TRUE(error.empty());
    ASSERT_TRUE(folder_.MakeFolder(L"apps"));
    // The .new names are included because forgetting must remove them too, even where the finished
    // file is absent, as with the last one.
    for (const wchar_t* name : {L"apps\\brenvik.arena.signin", L"apps\\pellaro.signin",
                                L"apps\\pellaro.signin.new", L"apps\\ostrenn.fleet.signin.new"})
        ASSERT_TRUE(folder_.WriteFile(name, "x"));
    // Sharing only reads, without FILE_SHARE_DELETE, makes Windows refuse to delete the file while
    // this handle is open.
    HANDLE held = CreateFileW(folder_.Join(L"apps\\brenvik.arena.signin").c_str(), GENERIC_READ,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(ForgetAppSignIns(locations_, &error));
    CloseHandle(held);
    EXPECT_FALSE(error.empty());
    // The held file makes the call return false but does not keep the others from being deleted.
    EXPECT_FALSE(folder_.Exists(L"apps\\pellaro.signin"));
    EXPECT_FALSE(folder_.Exists(L"apps\\pellaro.signin.new"));
    EXPECT_FALSE(folder_.Exists(L"apps\\ostrenn.fleet.signin.new"));
    // Succeeds now that the handle is closed, and shows that the error pointer may be null.
    EXPECT_TRUE(ForgetAppSignIns(locations_, nullptr));
}

}  // namespace
}  // namespace nv
