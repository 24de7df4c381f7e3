// The account client against the API double: sign-in with a code step, the lists, renewal,
// sign-out and the signed installer calls, each checked by what the double received and verified.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "account/auth.h"
#include "account/installer_call.h"
#include "account/refresh.h"
#include "account/texts.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "testing/account_world.h"
#include "testing/api_world.h"
#include "testing/software_key_store.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

using test::ApiDouble;
using test::ApiWorld;
using test::RecordedRequest;

// The names of a recorded request's headers that the client chose, in the order they came
// (WinHTTP adds its own: Host, User-Agent, Content-Length, Connection, ...).
std::vector<std::string> OwnHeaders(const RecordedRequest& request) {
    static const char* const kOwn[] = {"Authorization", "Content-Type",      "Accept",
                                       "X-Whitelabel",  "X-Installer-Proof", "X-Installer-Proof-Time"};
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) {
        for (const char* own : kOwn) {
            if (name == own)
                names.push_back(name);
        }
    }
    return names;
}

// The member names of a recorded JSON body, in order.
std::vector<std::string> MemberNames(const RecordedRequest& request) {
    std::optional<Json> body = Json::Parse(request.body);
    return body && body->IsObject() ? body->names : std::vector<std::string>{"not an object"};
}

std::vector<RecordedRequest> RequestsTo(const ApiWorld& world, std::string_view apiPath) {
    std::vector<RecordedRequest> found;
    for (RecordedRequest& request : world.Requests()) {
        std::string path = request.target.substr(0, request.target.find('?'));
        if (path == world.Prefix() + std::string(apiPath))
            found.push_back(std::move(request));
    }
    return found;
}

// The client signed in on a world of its own (SignedIn), or asked by each test as it needs.
using AccountApiTest = test::AccountWorldTest;

TEST_F(AccountApiTest, SignInWithCodeListsRenewalAndSignOut) {
    ASSERT_TRUE(world_.Configure(
        R"({"code":"246810","products":{"production":[{"code":"norvale.core","version":"2.0.0"}]}})"));
    AuthAnswer first = auth_.SignIn("ann@norvale.example", password_);
    ASSERT_EQ(first.state, AuthState::CodeNeeded) << first.message;
    EXPECT_EQ(first.message, texts::kEnterCode);
    EXPECT_FALSE(first.pending.empty());

    AuthAnswer wrong = auth_.SignInWithCode(first.pending, "000000");
    EXPECT_EQ(wrong.state, AuthState::Failed);
    EXPECT_EQ(wrong.message, "The code is not right.");
    AuthAnswer tokens = auth_.SignInWithCode(first.pending, "246810");
    ASSERT_EQ(tokens.state, AuthState::Tokens) << tokens.message;
    EXPECT_FALSE(tokens.refreshToken.empty());

    ListResult list = auth_.ListProducts(tokens.accessToken, "production", "win-x64");
    ASSERT_EQ(list.kind, ListKind::Ok) << list.message;
    EXPECT_EQ(Json::Parse(list.body)->items.at(0).GetString("code"), "norvale.core");

    // The access token expires; the renewal made from the saved refresh token brings a new one,
    // proved with the device key, and hands the pair to the keeper.
    ASSERT_TRUE(world_.ExpireAccessTokens());
    EXPECT_EQ(auth_.ListProducts(tokens.accessToken, "production", "win-x64").kind, ListKind::SignInAgain);
    std::vector<Tokens> kept;
    RenewalFunction renew =
        RefreshOnce(auth_, tokens.refreshToken, [&](const Tokens& t) { kept.push_back(t); });
    std::string access = renew(tokens.accessToken);
    ASSERT_FALSE(access.empty());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].accessToken, access);
    EXPECT_NE(kept[0].refreshToken, tokens.refreshToken);
    EXPECT_EQ(world_.Count("verified refresh proof"), 1);
    EXPECT_EQ(auth_.ListProducts(access, "production", "win-x64").kind, ListKind::Ok);

    std::string error = "untouched";
    EXPECT_TRUE(auth_.SignOutTokens(kept[0].refreshToken, &error));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(auth_.ListProducts(access, "production", "win-x64").kind, ListKind::SignInAgain);
    EXPECT_EQ(auth_.Refresh(kept[0].refreshToken).state, AuthState::Failed);

    // What went out: members and headers in their order, nothing more.
    auto signIns = RequestsTo(world_, "/api/auth/signin");
    ASSERT_EQ(signIns.size(), 1u);
    EXPECT_EQ(MemberNames(signIns[0]),
              (std::vector<std::string>{"email", "password", "scope", "hostWorkstationId", "deviceKey",
                                        "deviceName"}));
    EXPECT_EQ(OwnHeaders(signIns[0]), (std::vector<std::string>{"Content-Type", "Accept", "X-Whitelabel"}));
    EXPECT_EQ(signIns[0].Header("X-Whitelabel"), "1");
    auto codes = RequestsTo(world_, "/api/auth/signin/code");
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(MemberNames(codes[1]),
              (std::vector<std::string>{"pending", "code", "scope", "hostWorkstationId", "deviceKey",
                                        "deviceName"}));
    auto refreshes = RequestsTo(world_, "/api/auth/refresh");
    ASSERT_EQ(refreshes.size(), 2u);
    EXPECT_EQ(MemberNames(refreshes[0]),
              (std::vector<std::string>{"refreshToken", "deviceProof", "proofTime", "hostWorkstationId"}));
    EXPECT_TRUE(Json::Parse(refreshes[0].body)->Find("proofTime")->IsNumber());
    auto lists = RequestsTo(world_, "/api/installer/products");
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(lists[0].target,
              world_.Prefix() + "/api/installer/products?channel=production&platform=win-x64");
    EXPECT_EQ(lists[0].method, "GET");
    EXPECT_EQ(OwnHeaders(lists[0]), (std::vector<std::string>{"Authorization", "Accept", "X-Whitelabel"}));
    EXPECT_EQ(lists[0].Header("Authorization"), "Bearer " + tokens.accessToken);
    auto signOuts = RequestsTo(world_, "/api/auth/signout-tokens");
    ASSERT_EQ(signOuts.size(), 1u);
    EXPECT_EQ(signOuts[0].body, R"({"refreshToken":")" + kept[0].refreshToken + R"("})");
}

TEST_F(AccountApiTest, CodePromptIsTheServersOwnEvenWhenEmpty) {
    ASSERT_TRUE(world_.Configure(R"({"code":"1","codeMessage":""})"));
    AuthAnswer answer = auth_.SignIn("ann@norvale.example", password_);
    EXPECT_EQ(answer.state, AuthState::CodeNeeded);
    EXPECT_EQ(answer.message, "");
    ASSERT_TRUE(world_.Configure(R"({"codeMessage":"Type the code from your phone."})"));
    EXPECT_EQ(auth_.SignIn("ann@norvale.example", password_).message, "Type the code from your phone.");
}

TEST_F(AccountApiTest, BodiesFollowTheInstalledFunctions) {
    // No device key function: no deviceKey and no deviceName.
    auth_.devicePublicKey = nullptr;
    SignedIn();
    auto signIns = RequestsTo(world_, "/api/auth/signin");
    ASSERT_EQ(signIns.size(), 1u);
    EXPECT_EQ(MemberNames(signIns[0]),
              (std::vector<std::string>{"email", "password", "scope", "hostWorkstationId"}));

    // Nor scope nor workstation id when they are not set.
    Auth bare = auth_;
    bare.scope.clear();
    bare.hostWorkstationId = [] { return std::optional<std::string>(""); };
    AuthAnswer tokens = bare.SignIn("ann@norvale.example", password_);
    EXPECT_EQ(RequestsTo(world_, "/api/auth/signin").back().body,
              R"({"email":"ann@norvale.example","password":")" + password_ + R"("})");

    // Without a signer the renewal carries no proof (this sign-in sent no key, so none is needed).
    bare.signer = nullptr;
    AuthAnswer renewed = bare.Refresh(tokens.refreshToken);
    EXPECT_EQ(renewed.state, AuthState::Tokens) << renewed.message;
    EXPECT_EQ(RequestsTo(world_, "/api/auth/refresh").back().body,
              R"({"refreshToken":")" + tokens.refreshToken + R"("})");
}

TEST_F(AccountApiTest, NothingIsSentWhenTheDeviceKeyFails) {
    Auth noKey = auth_;
    noKey.devicePublicKey = [] { return std::optional<std::string>(); };
    AuthAnswer answer = noKey.SignIn("ann@norvale.example", password_);
    EXPECT_EQ(answer.state, AuthState::Failed);
    EXPECT_EQ(answer.message, texts::kNoDeviceKey);
    EXPECT_FALSE(answer.noAnswer);
    EXPECT_EQ(noKey.SignInWithCode("p", "1").message, texts::kNoDeviceKey);

    // A signer that gives nothing, or an empty signature: the renewal is not sent at all.
    for (const std::optional<std::string>& signature :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        Auth noSignature = auth_;
        noSignature.signer = [signature](const std::string&) { return signature; };
        answer = noSignature.Refresh("rt-anything");
        EXPECT_EQ(answer.state, AuthState::Failed);
        EXPECT_EQ(answer.message, texts::kRenewalNotSigned);
        EXPECT_TRUE(world_.Requests().empty());
    }
}

TEST_F(AccountApiTest, RefusalsAndLostAnswers) {
    AuthAnswer wrong = auth_.SignIn("ann@norvale.example", "not-" + password_);
    EXPECT_EQ(wrong.state, AuthState::Failed);
    EXPECT_EQ(wrong.message, "The e-mail or the password is not right.");

    ASSERT_TRUE(world_.Configure(R"({"drop":{"/api/auth/signin":1}})"));
    AuthAnswer dropped = auth_.SignIn("ann@norvale.example", password_);
    EXPECT_TRUE(dropped.noAnswer);
    EXPECT_EQ(dropped.message, texts::kUnreachable);

    // A refresh token used a second time ends the sign-in.
    AuthAnswer tokens = SignedIn();
    EXPECT_EQ(auth_.Refresh(tokens.refreshToken).state, AuthState::Tokens);
    AuthAnswer reused = auth_.Refresh(tokens.refreshToken);
    EXPECT_EQ(reused.state, AuthState::Failed);
    EXPECT_EQ(reused.message, texts::kTokenReused);

    // A renewal signed by another device's key.
    AuthAnswer fresh = SignedIn();
    testing::ScopedSoftwareKeyStores otherStores;  // the same key name, another key
    ASSERT_TRUE(auth_.devicePublicKey());
    AuthAnswer refused = auth_.Refresh(fresh.refreshToken);
    EXPECT_EQ(refused.message, texts::kOtherDevice);

    // The sign-out of an empty token sends nothing; a lost answer says so.
    std::size_t before = world_.Requests().size();
    EXPECT_TRUE(auth_.SignOutTokens(""));
    EXPECT_EQ(world_.Requests().size(), before);
    ASSERT_TRUE(world_.Configure(R"({"drop":{"/api/auth/signout-tokens":1}})"));
    std::string error;
    EXPECT_FALSE(auth_.SignOutTokens(fresh.refreshToken, &error));
    EXPECT_EQ(error, texts::kUnreachable);
}

TEST_F(AccountApiTest, ListsMapEachRefusalAndTheCap) {
    AuthAnswer tokens = SignedIn();
    ASSERT_TRUE(world_.Configure(R"({"channels":["production"],"versions":{"norvale.core":[]}})"));
    EXPECT_EQ(auth_.ListProducts(tokens.accessToken, "prerelease", "win-x64").kind,
              ListKind::ChannelNotAvailable);
    ListResult versions = auth_.ListVersions(tokens.accessToken, "norvale.core", "production", "win-x64");
    EXPECT_EQ(versions.kind, ListKind::Ok) << versions.message;
    EXPECT_EQ(versions.body, "[]");
    versions = auth_.ListVersions(tokens.accessToken, "norvale.tool", "production", "win-x64");
    EXPECT_EQ(versions.kind, ListKind::NotFound);
    EXPECT_EQ(versions.message, texts::kNoOlderVersions);
    EXPECT_EQ(auth_.ListVersions(tokens.accessToken, "norvale.core", "prerelease", "win-x64").kind,
              ListKind::ChannelNotAvailable);

    std::size_t before = world_.Requests().size();
    for (const char* code : {"Norvale.core", "norvale core", ""}) {
        ListResult bad = auth_.ListVersions(tokens.accessToken, code, "production", "win-x64");
        EXPECT_EQ(bad.kind, ListKind::Failed);
        EXPECT_EQ(bad.message, texts::kNotAProduct);
    }
    EXPECT_EQ(world_.Requests().size(), before);
    EXPECT_EQ(RequestsTo(world_, "/api/installer/products/norvale.tool/versions").at(0).target,
              world_.Prefix() +
                  "/api/installer/products/norvale.tool/versions?channel=production&platform=win-x64");

    // An answer of exactly the cap is read; one byte more is no answer.
    ASSERT_TRUE(world_.Configure(R"({"pad":{"/api/installer/products":4194304}})"));
    ListResult full = auth_.ListProducts(tokens.accessToken, "production", "win-x64");
    EXPECT_EQ(full.kind, ListKind::Ok);
    EXPECT_EQ(full.body.size(), 4194304u);
    ASSERT_TRUE(world_.Configure(R"({"pad":{"/api/installer/products":4194305}})"));
    ListResult over = auth_.ListProducts(tokens.accessToken, "production", "win-x64");
    EXPECT_EQ(over.kind, ListKind::Failed);
    EXPECT_EQ(over.message, texts::kUnreachable);
    EXPECT_EQ(over.body, "");
}

TEST_F(AccountApiTest, AccountAnswersOverTheirCapAreNoAnswer) {
    ASSERT_TRUE(world_.Configure(R"({"pad":{"/api/auth/signin":8388609}})"));
    AuthAnswer over = auth_.SignIn("ann@norvale.example", password_);
    EXPECT_EQ(over.state, AuthState::Failed);
    EXPECT_TRUE(over.noAnswer);
    EXPECT_EQ(over.message, texts::kUnreachable);
    ASSERT_TRUE(world_.Configure(R"({"pad":{"/api/auth/signin":8388608}})"));
    EXPECT_EQ(auth_.SignIn("ann@norvale.example", password_).state, AuthState::Tokens);
}

// --- Signed installer calls ---

TEST_F(AccountApiTest, InstallerCallIsProvedAndRenewedOnceOn401) {
    AuthAnswer tokens = SignedIn();
    std::string access = tokens.accessToken;
    HttpAnswer answer = SendAuthorizedCall(auth_, access, nullptr, "/api/installer/cores/list", "{}");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"({"cores": []})");
    EXPECT_EQ(world_.Count("verified installer proof"), 1);
    auto calls = RequestsTo(world_, "/api/installer/cores/list");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(OwnHeaders(calls[0]),
              (std::vector<std::string>{"Authorization", "Content-Type", "Accept", "X-Whitelabel",
                                        "X-Installer-Proof", "X-Installer-Proof-Time"}));
    EXPECT_EQ(calls[0].body, "{}");

    // Expired: one renewal, one repeat, and the caller's token is the new one.
    ASSERT_TRUE(world_.ExpireAccessTokens());
    int kept = 0;
    RenewalFunction renew = RefreshOnce(auth_, tokens.refreshToken, [&](const Tokens&) { ++kept; });
    answer = SendAuthorizedCall(auth_, access, renew, "/api/installer/cores/list", "{}");
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(access, tokens.accessToken);
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(RequestsTo(world_, "/api/installer/cores/list").size(), 3u);

    // A renewal that brings the same token (or none) leaves the 401 after one send.
    ASSERT_TRUE(world_.ExpireAccessTokens());
    std::string before = access;
    answer = SendAuthorizedCall(
        auth_, access, [](const std::string& t) { return t; }, "/api/installer/cores/list", "{}");
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(access, before);
    EXPECT_EQ(RequestsTo(world_, "/api/installer/cores/list").size(), 4u);

    // A renewal that brings a token the server refuses too: the second 401 is the answer, and the
    // caller's token holds the new text anyway.
    answer = SendAuthorizedCall(
        auth_, access, [](const std::string&) { return std::string("at-unknown"); },
        "/api/installer/cores/list", "{}");
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(access, "at-unknown");
    EXPECT_EQ(RequestsTo(world_, "/api/installer/cores/list").size(), 6u);
}

TEST_F(AccountApiTest, OnlyCoreCallsCarryAProof) {
    AuthAnswer tokens = SignedIn();
    std::string access = tokens.accessToken;
    for (const char* path : {"/api/installer/apps/signin", "/api/installer/cores"}) {
        SendAuthorizedCall(auth_, access, nullptr, path, "{}");
        auto sent = RequestsTo(world_, path);
        ASSERT_EQ(sent.size(), 1u) << path;
        EXPECT_FALSE(sent[0].Header("X-Installer-Proof")) << path;
        EXPECT_EQ(OwnHeaders(sent[0]),
                  (std::vector<std::string>{"Authorization", "Content-Type", "Accept", "X-Whitelabel"}));
    }
}

TEST_F(AccountApiTest, ClockSkewBecomesTheMinutesText) {
    AuthAnswer tokens = SignedIn();
    ASSERT_TRUE(world_.Configure(R"({"skew":-400})"));
    std::string access = tokens.accessToken;
    HttpAnswer answer = SendAuthorizedCall(auth_, access, nullptr, "/api/installer/cores/list", "{}");
    ASSERT_EQ(answer.status, 403);
    EXPECT_EQ(world_.Count("refused installer proof: clock"), 1);
    std::string message;
    std::string reason;
    ASSERT_TRUE(CheckInstallerCallFailure(auth_, answer, &message, &reason));
    EXPECT_EQ(reason, "installer_proof");
    EXPECT_EQ(message.substr(0, 49), "This computer's clock is 7 minutes ahead of Norva");

    // A renewal proved at a time the server finds too far off: the clock is named, not "another
    // device", and the sign-in itself stays good once the clocks agree.
    AuthAnswer renewed = auth_.Refresh(tokens.refreshToken);
    EXPECT_EQ(renewed.state, AuthState::Failed);
    EXPECT_TRUE(renewed.clockOff);
    EXPECT_EQ(renewed.message.substr(0, 49), "This computer's clock is 7 minutes ahead of Norva");
    ASSERT_TRUE(world_.Configure(R"({"skew":0})"));
    EXPECT_EQ(auth_.Refresh(tokens.refreshToken).state, AuthState::Tokens);
}

TEST_F(AccountApiTest, ProofOfAnotherKeyIsRefused) {
    AuthAnswer tokens = SignedIn();
    testing::ScopedSoftwareKeyStores otherStores;  // the same key name, another key
    ASSERT_TRUE(auth_.devicePublicKey());
    std::string access = tokens.accessToken;
    HttpAnswer answer = SendAuthorizedCall(auth_, access, nullptr, "/api/installer/cores/list", "{}");
    EXPECT_TRUE(IsInstallerProofRefusal(answer));
    EXPECT_EQ(world_.Count("refused installer proof: signature"), 1);
}

TEST_F(AccountApiTest, UnsignedCoreCallIsNeverSent) {
    TempFolder folder;
    SetLogTarget(folder.Join(L"installer.log"), false);
    Auth noSigner = auth_;
    noSigner.signer = [](const std::string&) { return std::optional<std::string>(""); };
    std::string access = "at-x";
    bool renewed = false;
    HttpAnswer answer = SendAuthorizedCall(
        noSigner, access,
        [&](const std::string&) {
            renewed = true;
            return std::string("at-y");
        },
        "/api/installer/cores/signin", R"({"workstationId":"ws_1"})");
    SetLogTarget(L"", false);
    EXPECT_EQ(answer.status, 0);
    EXPECT_TRUE(answer.deviceKeyFailed);
    EXPECT_FALSE(answer.certificateRejected);
    EXPECT_EQ(answer.error, texts::kInstallerKeyFailed);
    EXPECT_FALSE(renewed);
    EXPECT_TRUE(world_.Requests().empty());
    EXPECT_NE(
        folder.ReadFile(L"installer.log")
            .value_or("")
            .find("installer call /api/installer/cores/signin: the device key could not sign it; nothing was "
                  "sent"),
        std::string::npos);
}

TEST_F(AccountApiTest, ProofHeadersAreReplacedAndSignedOverTheUpperCaseMethod) {
    std::string signed_;
    Auth capture = auth_;
    capture.clock = [] { return std::int64_t{-12}; };
    capture.signer = [&](const std::string& message) {
        signed_ = message;
        return std::optional<std::string>("c2ln");
    };
    HttpRequest request = MakeInstallerPost(capture, "at", "/api/installer/cores/list?x=1", "{}");
    request.method = L"post";
    request.headers.insert(request.headers.begin(), {L"x-installer-PROOF", L"old"});
    request.headers.emplace_back(L"X-INSTALLER-PROOF-TIME", L"1");
    ASSERT_TRUE(capture.AddInstallerProof(request));
    EXPECT_EQ(signed_,
              "nv-installer-call-v1\nPOST\n/api/installer/cores/list\n" + *Sha256Hex("{}") + "\n-12");
    std::vector<std::pair<std::wstring, std::wstring>> expected = {
        {L"Authorization", L"Bearer at"}, {L"Content-Type", L"application/json"},
        {L"Accept", L"application/json"}, {L"X-Whitelabel", L"1"},
        {L"X-Installer-Proof", L"c2ln"},  {L"X-Installer-Proof-Time", L"-12"},
    };
    EXPECT_EQ(request.headers, expected);

    capture.signer = nullptr;
    EXPECT_FALSE(capture.AddInstallerProof(request));
    EXPECT_EQ(request.headers.size(), 4u);  // the old proof is gone all the same
}

// --- The shared refresh ---

TEST_F(AccountApiTest, TwoWorkersMeetingA401AtOnceRefreshOnce) {
    AuthAnswer tokens = SignedIn();
    // The refresh is held back so that the second worker comes while the first one's is in flight.
    ASSERT_TRUE(world_.Configure(R"({"delay":{"/api/auth/refresh":0.5}})"));
    std::atomic<int> kept{0};
    auto keeper = [&](const Tokens&) { ++kept; };
    RenewalFunction first = RefreshOnce(auth_, tokens.refreshToken, keeper);
    RenewalFunction second = RefreshOnce(auth_, tokens.refreshToken, keeper);
    std::string a;
    std::string b;
    std::thread one([&] { a = first(tokens.accessToken); });
    std::thread two([&] { b = second(tokens.accessToken); });
    one.join();
    two.join();
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    EXPECT_EQ(kept.load(), 1);
    EXPECT_EQ(RequestsTo(world_, "/api/auth/refresh").size(), 1u);

    // Called again, each finds its refresh token renewed already: no request, no keeper.
    EXPECT_EQ(first(a), a);
    EXPECT_EQ(kept.load(), 1);
    EXPECT_EQ(RequestsTo(world_, "/api/auth/refresh").size(), 1u);
}

TEST_F(AccountApiTest, SharedRefreshLogsFailuresAndKeepsOneEntry) {
    AuthAnswer one = SignedIn();  // also makes the device key, so that renewals are signed
    AuthAnswer two = SignedIn();
    TempFolder folder;
    SetLogTarget(folder.Join(L"installer.log"), false);
    bool madeNow = true;
    EXPECT_EQ(RefreshShared(auth_, "", &madeNow).state, AuthState::Failed);
    EXPECT_FALSE(madeNow);
    EXPECT_EQ(folder.ReadFile(L"installer.log").value_or(""), "");
    EXPECT_EQ(RefreshShared(auth_, "rt-never-issued").state, AuthState::Failed);
    ASSERT_TRUE(world_.Configure(R"({"drop":{"/api/auth/refresh":1}})"));
    AuthAnswer lost = RefreshShared(auth_, "rt-never-issued");
    EXPECT_TRUE(lost.noAnswer);
    std::string log = folder.ReadFile(L"installer.log").value_or("");
    EXPECT_NE(log.find("sign-in: the refresh after a 401 was refused\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("sign-in: the refresh after a 401 could not reach the API\r\n"), std::string::npos)
        << log;

    // A renewal from another refresh token replaces the one entry: going back to the first sends
    // it again, and the server then sees it used twice.
    AuthAnswer renewedOne = RefreshShared(auth_, one.refreshToken, &madeNow);
    EXPECT_EQ(renewedOne.state, AuthState::Tokens) << renewedOne.message;
    EXPECT_TRUE(madeNow);
    EXPECT_EQ(RefreshShared(auth_, one.refreshToken, &madeNow).state, AuthState::Tokens);
    EXPECT_FALSE(madeNow);
    EXPECT_EQ(RefreshShared(auth_, two.refreshToken).state, AuthState::Tokens);
    AuthAnswer again = RefreshShared(auth_, one.refreshToken, &madeNow);
    EXPECT_EQ(again.message, texts::kTokenReused);
    EXPECT_EQ(RequestsTo(world_, "/api/auth/refresh").size(), 5u);
    SetLogTarget(L"", false);
}

TEST_F(AccountApiTest, ASignOutForgetsTheSharedRenewal) {
    AuthAnswer tokens = SignedIn();
    bool madeNow = false;
    const AuthAnswer renewed = RefreshShared(auth_, tokens.refreshToken, &madeNow);
    ASSERT_EQ(renewed.state, AuthState::Tokens) << renewed.message;
    ASSERT_TRUE(madeNow);
    ForgetSharedRefresh();
    // Nothing remembered hands the renewed tokens out again: the old refresh token goes to the
    // server, which has taken it once already.
    const AuthAnswer after = RefreshShared(auth_, tokens.refreshToken);
    EXPECT_EQ(after.state, AuthState::Failed);
    EXPECT_EQ(after.message, texts::kTokenReused);
    EXPECT_EQ(RequestsTo(world_, "/api/auth/refresh").size(), 2u);
}

}  // namespace
}  // namespace nv
