/*
 * Runs the load decisions without files or a network. Entry and List build manifest texts, and
 * FakeServer hands RunLoad a set of callbacks that answer from its fields and write down each list
 * request and renewal. Most load tests feed the outcome on to ReadLoadedLists and compare the
 * summary and the catalogs, while the order and number of requests come from the fake's record.
 * The address rules are checked apart, from a table of hooks and expected results.
 */
#include "app/load.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace nv {
namespace {

// Builds one product as JSON text. The hash is 64 characters, the length of a SHA-256 in hex, and
// a service gets its two extra fields. Another type text goes in as it is, which is how a test
// makes an entry that the parser leaves out.
std::string Entry(const std::string& code, const std::string& platform = "win-x64",
                  const char* type = "archive") {
    std::string entry = R"({"code":")" + code + R"(","name":"N","type":")" + type +
                        R"(","version":"1.0.0","url":"https://dl.example/p.zip","sha256":")" +
                        std::string(64, 'a') + R"(","signature":"s","platform":")" + platform + R"(")";
    if (std::string(type) == "service") {
        entry += R"(,"serviceName":"NvCore","exe":"core.exe")";
    }
    return entry + "}";
}

// The comma goes before each entry but the first, so an empty vector still gives valid JSON with
// an empty list.
std::string List(const std::vector<std::string>& entries) {
    std::string text = R"({"products":[)";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        text += (i ? "," : "") + entries[i];
    }
    return text + "]}";
}

AuthAnswer Tokens(std::string access, std::string refresh) {
    AuthAnswer answer;
    answer.state = AuthState::Tokens;
    answer.accessToken = std::move(access);
    answer.refreshToken = std::move(refresh);
    return answer;
}

ListResult Listed(ListKind kind, std::string body = {}, std::string message = {}) {
    return ListResult{kind, std::move(body), std::move(message)};
}

// A scripted server: the token each request needs, the answers of the lists and the renewal, and a
// record of every request made.
struct FakeServer {
    // Left unset, readManifest returns nothing and RunLoad goes on to the tokens.
    std::optional<std::string> manifest;
    std::optional<SavedSession> kept;
    AuthAnswer refreshAnswer = Tokens("fresh-access", "fresh-refresh");
    // The one token Get accepts; a successful renewal through Sources() changes it to the token
    // handed out.
    std::string validToken = "access";
    std::map<std::string, ListResult> lists;  // by path, for the valid token
    std::vector<std::string> requests;

    // The request is recorded before the token is looked at, so refused ones count too. A path
    // without a scripted answer gives NotFound, which lets a test script only the lists it cares
    // about.
    ListResult Get(std::string_view token, std::string_view path) {
        requests.push_back("GET " + std::string(path));
        if (token != validToken) {
            return Listed(ListKind::SignInAgain, {}, "Sign in again.");
        }
        auto found = lists.find(std::string(path));
        return found == lists.end() ? Listed(ListKind::NotFound, {}, "not here") : found->second;
    }

    // The callbacks hold `this`, so the server must outlive the LoadSources and stay where it is.
    LoadSources Sources() {
        LoadSources sources;
        sources.readManifest = [this] { return manifest; };
        sources.readSession = [this] { return kept; };
        sources.refresh = [this](std::string_view) {
            requests.push_back("refresh");
            // Makes the new token the valid one, so that the retry after a renewal is accepted.
            if (refreshAnswer.state == AuthState::Tokens) {
                validToken = refreshAnswer.accessToken;
            }
            return refreshAnswer;
        };
        // A copy of the same callback: both kinds of renewal are recorded as "refresh" and cannot
        // be told apart in the record.
        sources.refreshShared = sources.refresh;
        sources.getWithToken = [this](std::string_view token, std::string_view path) {
            return Get(token, path);
        };
        // Builds the same path as the other way in, so a list is scripted once whichever callback
        // asks for it.
        sources.listProducts = [this](std::string_view token, std::string_view channel,
                                      std::string_view platform) {
            return Get(token, ProductListPath(channel, platform));
        };
        return sources;
    }
};

// Written out in full rather than built with ProductListPath, so that a change in the path's form
// makes the tests fail.
const std::string kProduction = "/api/installer/products?channel=production&platform=win-x64";
const std::string kPrerelease = "/api/installer/products?channel=prerelease&platform=win-x64";
const std::string kLinux = "/api/installer/products?channel=production&platform=linux-x64";

// The job has no tokens and no kept sign-in, which would otherwise end in signInNeeded. The empty
// record shows that the manifest is taken before a renewal or a list request.
TEST(LoadTest, ManifestTakesThePlaceOfTheApi) {
    FakeServer server;
    server.manifest = List({Entry("p.one")});
    LoadOutcome outcome = RunLoad({"production", "", "", ""}, server.Sources());
    EXPECT_TRUE(outcome.fromManifest);
    EXPECT_TRUE(outcome.listOk);
    EXPECT_TRUE(server.requests.empty());
    EXPECT_TRUE(outcome.channel.empty());
    LoadedLists lists = ReadLoadedLists(outcome, InstallerState());
    EXPECT_EQ(lists.summary, "(the list is from manifest.json) 1 product on the production channel");
}

TEST(LoadTest, SignedInLoadsBothChannelsAndTheLinuxList) {
    FakeServer server;
    server.lists[kProduction] = Listed(ListKind::Ok, List({Entry("p.one"), Entry("p.two")}));
    server.lists[kPrerelease] = Listed(ListKind::Ok, List({Entry("p.three")}));
    server.lists[kLinux] = Listed(ListKind::Ok, List({Entry("brenvik.core", "linux-x64", "service")}));
    // Any channel text but exactly "prerelease" asks for production.
    LoadOutcome outcome = RunLoad({"Prerelease", "access", "refresh", "me@example.com"}, server.Sources());
    // Compares the whole record, so the order counts and an extra request fails the test as well.
    EXPECT_EQ(server.requests,
              (std::vector<std::string>{"GET " + kProduction, "GET " + kPrerelease, "GET " + kLinux}));
    EXPECT_EQ(outcome.channel, "production");
    EXPECT_FALSE(outcome.tokensRenewed);
    InstallerState state;
    LoadedLists lists = ReadLoadedLists(outcome, state);
    EXPECT_EQ(lists.summary, "2 products on the production channel");
    EXPECT_EQ(lists.otherChannel.products.size(), 1u);
    // The own list holds archives only, so the core found here can only come from the Linux list.
    ASSERT_NE(FindLinuxCore(lists), nullptr);
    EXPECT_EQ(FindLinuxCore(lists)->code, "brenvik.core");
}

// Each row starts without an access token, so RunLoad has to go through the kept sign-in before it
// can ask for a list.
TEST(LoadTest, KeptSignInIsRenewedFirst) {
    struct Case {
        const char* what;
        bool kept;
        AuthAnswer refresh;
        bool signInNeeded, sessionRefused, listOk;
        std::string error;
    };
    // The three failing answers keep the default state, which is not Tokens. Only noAnswer and
    // clockOff separate a failure that keeps the sign-in from a refusal.
    AuthAnswer unreachable;
    unreachable.noAnswer = true;
    unreachable.message = "The Norvale server cannot be reached.";
    AuthAnswer refused;
    refused.message = "Sign in again.";
    AuthAnswer clockOff;
    clockOff.clockOff = true;
    clockOff.message = "This computer's clock is 10 minutes behind Norvale' clock.";
    // The first row's answer is never used: without a kept sign-in RunLoad returns before the
    // renewal.
    const Case cases[] = {
        {"no kept sign-in", false, {}, true, false, false, ""},
        {"renewed", true, Tokens("access", "r2"), false, false, true, ""},
        {"server unreachable", true, unreachable, false, false, false,
         "The Norvale server cannot be reached."},
        {"refused", true, refused, true, true, false, ""},
        {"clock off", true, clockOff, false, false, false,
         "This computer's clock is 10 minutes behind Norvale' clock."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer server;
        if (c.kept) {
            server.kept = SavedSession{"kept@example.com", "kept-refresh"};
        }
        server.refreshAnswer = c.refresh;
        // The other channel and the Linux list are left unscripted and give NotFound; the renewed
        // row still expects listOk, since those two are optional.
        server.lists[kProduction] = Listed(ListKind::Ok, List({Entry("p.one")}));
        LoadOutcome outcome = RunLoad({"production", "", "", ""}, server.Sources());
        EXPECT_EQ(outcome.signInNeeded, c.signInNeeded);
        EXPECT_EQ(outcome.sessionRefused, c.sessionRefused);
        EXPECT_EQ(outcome.listOk, c.listOk);
        EXPECT_EQ(outcome.error, c.error);
        // The address comes from the kept sign-in, also in the rows where its renewal fails.
        EXPECT_EQ(outcome.email, c.kept ? "kept@example.com" : "");
        // Here a list can be had only through a renewal, so the two flags agree in every row.
        EXPECT_EQ(outcome.tokensRenewed, c.listOk);
        if (!c.signInNeeded && !c.listOk) {
            // Unreachable: the products screen with the installed products and the text.
            EXPECT_EQ(ReadLoadedLists(outcome, InstallerState()).summary, c.error);
        }
    }
}

// With "stale" the first request gets a 401, then come the renewal, the own list again, the other
// channel and the Linux list: five requests, within the limit of six.
TEST(LoadTest, A401IsRenewedOncePerLoad) {
    FakeServer server;
    server.refreshAnswer = Tokens("new-access", "new-refresh");
    server.lists[kProduction] = Listed(ListKind::Ok, List({Entry("p.one")}));
    LoadOutcome outcome = RunLoad({"production", "stale", "refresh", "me"}, server.Sources());
    EXPECT_TRUE(outcome.listOk);
    EXPECT_TRUE(outcome.tokensRenewed);
    EXPECT_EQ(outcome.accessToken, "new-access");
    EXPECT_EQ(outcome.refreshToken, "new-refresh");
    EXPECT_EQ(server.requests.front(), "GET " + kProduction);
    EXPECT_EQ(server.requests[1], "refresh");
    EXPECT_LE(server.requests.size(), 6u);

    // A second 401 after the renewal: the tokens go and the sign-in form follows.
    FakeServer stubborn;
    stubborn.refreshAnswer = Tokens("still-wrong", "r3");
    stubborn.validToken = "never";
    stubborn.refreshAnswer.accessToken = "still-wrong";
    LoadSources sources = stubborn.Sources();
    // Replaces the fake's own renewal, which would make "still-wrong" the valid token and let the
    // retry succeed. This one leaves validToken at "never", so the second try gets a 401 too.
    sources.refresh = sources.refreshShared = [&](std::string_view) {
        stubborn.requests.push_back("refresh");
        return stubborn.refreshAnswer;
    };
    outcome = RunLoad({"production", "stale", "refresh", "me"}, sources);
    EXPECT_TRUE(outcome.signInNeeded);
    EXPECT_TRUE(outcome.accessToken.empty());
    EXPECT_TRUE(outcome.refreshToken.empty());
    // The own list never succeeds, so the other channel is not asked and cannot cause a second
    // renewal.
    EXPECT_EQ(std::count(stubborn.requests.begin(), stubborn.requests.end(), "refresh"), 1);
}

TEST(LoadTest, SummaryOfFailuresAndLeftOutEntries) {
    struct Case {
        const char* what;
        LoadOutcome outcome;
        std::string summary;
        std::size_t products;
    };
    // Gives an outcome as RunLoad leaves it after a good answer, so ReadLoadedLists is tested on
    // the text alone.
    auto listed = [](std::string text) {
        LoadOutcome outcome;
        outcome.listOk = true;
        outcome.listText = std::move(text);
        return outcome;
    };
    LoadOutcome failed;
    failed.error = "This channel is not open to your account.";
    // The summary is the start of the expected text, which leaves the parser's reason after
    // "a.bad: " open. An empty one means that some text must be there but its wording is not
    // fixed.
    const Case cases[] = {
        {"not JSON", listed("{nope"), "", 0},
        {"not a list", listed("{\"x\":1}"),
         "the manifest is neither a list of products nor an object with \"products\"", 0},
        {"three refused",
         listed(List({Entry("a.bad", "win-x64", "nonsense"), Entry("p.ok"),
                      Entry("b.bad", "win-x64", "nonsense"), Entry("c.bad", "win-x64", "nonsense")})),
         "1 product on the production channel; 3 left out (a.bad: ", 1},
        {"request failed", failed, "This channel is not open to your account.", 0},
        {"nothing at all", LoadOutcome(),
         "Not signed in: press Sign out, then sign in again to see the products.", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadedLists lists = ReadLoadedLists(c.outcome, InstallerState());
        if (c.summary.empty()) {
            EXPECT_FALSE(lists.summary.empty());
        } else {
            EXPECT_EQ(lists.summary.substr(0, c.summary.size()), c.summary);
        }
        // Failed rows expect 0 products, so an unreadable list leaves an empty catalog behind.
        EXPECT_EQ(lists.catalog.products.size(), c.products);
    }
    // Index 2 is the "three refused" row; a row put in above it would move it.
    LoadedLists lists = ReadLoadedLists(cases[2].outcome, InstallerState());
    ASSERT_EQ(lists.leftOut.size(), 3u);
    // rfind with position 0 tests how the line starts. The third line is c.bad, so the log keeps
    // the entries in the order of the manifest.
    EXPECT_EQ(lists.leftOut[2].rfind("manifest: c.bad: ", 0), 0u);
    // The summary names the first entry left out and only counts the others.
    EXPECT_EQ(lists.summary.find("b.bad"), std::string::npos);
}

TEST(ChooseApiBaseUrlTest, OnlyAPortAndAPathOnTheBuildsOwnHostAreTaken) {
    const std::string builtIn = "https://localhost";
    struct Case {
        const char* hook;
        const char* chosen;
    };
    for (const Case& c : std::vector<Case>{
             {"", "https://localhost"},
             {"https://localhost:4433", "https://localhost:4433"},
             {"https://localhost:4433/t/12-3", "https://localhost:4433/t/12-3"},
             {"https://localhost/t/x_y.z", "https://localhost/t/x_y.z"},
             // Another host, a longer host name, user info, another scheme: the build's own.
             {"https://evil.example:4433", "https://localhost"},
             {"https://localhost.evil.example", "https://localhost"},
             {"https://localhost@evil.example", "https://localhost"},
             // A host of the built-in one's length: only the same characters make the same host.
             {"https://evil.site/x", "https://localhost"},
             {"https://evil.site:4433/t", "https://localhost"},
             {"https://localhosT:4433", "https://localhost"},
             {"http://localhost:4433", "https://localhost"},
             // Ports out of range or malformed, paths that climb or carry a query.
             {"https://localhost:", "https://localhost"},
             {"https://localhost:0443", "https://localhost"},
             {"https://localhost:65536", "https://localhost"},
             {"https://localhost:123456", "https://localhost"},
             {"https://localhost:4433/", "https://localhost"},
             {"https://localhost:4433/t/../x", "https://localhost"},
             {"https://localhost:4433//x", "https://localhost"},
             {"https://localhost:4433/t?x=1", "https://localhost"},
             {"https://localhost:4433/t#x", "https://localhost"},
             {"https://localhost:4433\\t", "https://localhost"},
         }) {
        // Prints the hook on failure, as the rows have no name of their own.
        EXPECT_EQ(ChooseApiBaseUrl(builtIn, c.hook), c.chosen) << c.hook;
    }
}

}  // namespace
}  // namespace nv
