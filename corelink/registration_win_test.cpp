// The statement over the real channel from nv-test-core.exe, and a core registered to and taken
// off an account of the API double with it.
#include <windows.h>

#include <gtest/gtest.h>

#include "account/auth.h"
#include "corelink/registration.h"
#include "corelink/registration_statement.h"
#include "foundation/text.h"
#include "testing/account_world.h"
#include "testing/freed_blocks.h"
#include "testing/test_core.h"

namespace nv {
namespace {

StatementOptions OptionsFor(const TestCore& core) {
    StatementOptions options;
    options.channelName = core.Channel();
    options.statementTimeoutMs = 5000;
    return options;
}

TEST(RegistrationChannelTest, TheTestCoreSignsTheNonce) {
    TestCore core;
    ASSERT_TRUE(core.Started());
    const StatementResult result = AskCoreForStatement("ann@norvale.example", "nonce-42", OptionsFor(core));
    ASSERT_EQ(result.status, StatementStatus::Signed) << result.message;
    EXPECT_EQ(result.statement.nonce, "nonce-42");
    EXPECT_EQ(result.statement.signature, "signature-of-nonce-42");
    EXPECT_EQ(result.statement.workstationId, "test-workstation");
    // A core on Windows hands out its offline door with the secret to pair with it.
    EXPECT_EQ(result.statement.pairingSecret, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
    EXPECT_EQ(result.statement.offlineDoor, "127.0.0.1:5802");
    EXPECT_TRUE(core.WaitForLine("nonce-42", 2000));

    TestCore older(L"--no-pairing");
    ASSERT_TRUE(older.Started());
    const StatementResult without = AskCoreForStatement("", "nonce-43", OptionsFor(older));
    ASSERT_EQ(without.status, StatementStatus::Signed) << without.message;
    EXPECT_EQ(without.statement.pairingSecret, "");
    EXPECT_EQ(without.statement.offlineDoor, "");
}

TEST(RegistrationChannelTest, CoresThatAreNotAsked) {
    struct Case {
        const wchar_t* arguments;
        StatementStatus status;
    };
    const Case cases[] = {
        {L"--extended=28", StatementStatus::OlderCore},
        {L"--lock=1", StatementStatus::Locked},
        {L"--owner=user", StatementStatus::OwnerNotTrusted},
        {L"--session", StatementStatus::NotRunning},  // the service is looked for in Global only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.arguments));
        TestCore core(c.arguments);
        ASSERT_TRUE(core.Started());
        const StatementResult result = AskCoreForStatement("", "nonce-1", OptionsFor(core));
        EXPECT_EQ(result.status, c.status) << result.message;
        bool asked = false;
        for (const std::string& line : core.Transcript())
            asked = asked || line.find("nonce-1") != std::string::npos;
        EXPECT_FALSE(asked);
    }
}

// The client signed in on a world of its own.
using RegistrationApiTest = test::AccountWorldTest;

TEST_F(RegistrationApiTest, RegisterAgainAndUnregisterWithTheTestCore) {
    const AuthAnswer tokens = SignedIn();
    ASSERT_EQ(tokens.state, AuthState::Tokens);

    TestCore core;
    ASSERT_TRUE(core.Started());
    const StatementSigner signer = [&](const std::string& nonce) {
        return AskCoreForStatement("ann@norvale.example", nonce, OptionsFor(core));
    };
    RegistrationResult result = RegisterCore(auth_, tokens.accessToken, "Desk", signer, nullptr, "");
    EXPECT_EQ(result.kind, RegistrationKind::Registered) << result.message;
    EXPECT_EQ(result.message, "Desk is registered to your account.");
    EXPECT_EQ(result.workstationId, "test-workstation");
    EXPECT_GT(result.machineId, 0);
    result = RegisterCore(auth_, tokens.accessToken, "Desk", signer, nullptr, "");
    EXPECT_EQ(result.kind, RegistrationKind::AlreadyRegistered) << result.message;

    // A statement for another nonce is never sent: the core is asked, nothing is registered.
    const StatementSigner stale = [&](const std::string&) { return signer("nvr-stale"); };
    result = RegisterCore(auth_, tokens.accessToken, "Desk", stale, nullptr, "");
    EXPECT_EQ(result.kind, RegistrationKind::NotSigned);
    EXPECT_EQ(world_.Count("nonce"), 3);
    EXPECT_EQ(world_.Count("registered") + world_.Count("already registered"), 2);

    UnregistrationResult removed = UnregisterCore(auth_, tokens.accessToken, "test-workstation", nullptr);
    EXPECT_EQ(removed.kind, UnregistrationKind::Removed) << removed.message;
    EXPECT_EQ(UnregistrationText(removed), "Desk is removed from your Norvale account.");
    removed = UnregisterCore(auth_, tokens.accessToken, "test-workstation", nullptr);
    EXPECT_EQ(removed.kind, UnregistrationKind::NotRegistered) << removed.message;
    EXPECT_EQ(world_.Count("verified installer proof"), 7);
}

// Every call works on one copy of the access token and wipes it: nothing of the token is left in
// memory handed back to the heap.
TEST_F(RegistrationApiTest, TheAccessTokenLeavesNoCopyInFreedMemory) {
    const AuthAnswer tokens = SignedIn();
    ASSERT_EQ(tokens.state, AuthState::Tokens);
    ASSERT_GT(tokens.accessToken.size(), 15u);  // held on the heap, where a copy could linger
    TestCore core;
    ASSERT_TRUE(core.Started());
    const StatementSigner signer = [&](const std::string& nonce) {
        return AskCoreForStatement("ann@norvale.example", nonce, OptionsFor(core));
    };
    test::FreedBlockWatch watch({tokens.accessToken});
    EXPECT_FALSE(FetchRegistrationNonce(auth_, tokens.accessToken, nullptr, nullptr).empty());
    EXPECT_EQ(watch.BlocksHoldingANeedle(), 0) << "the nonce";
    const RegistrationResult result = RegisterCore(auth_, tokens.accessToken, "Desk", signer, nullptr, "");
    EXPECT_EQ(result.kind, RegistrationKind::Registered) << result.message;
    EXPECT_EQ(watch.BlocksHoldingANeedle(), 0) << "the registration";
    const UnregistrationResult removed =
        UnregisterCore(auth_, tokens.accessToken, "test-workstation", nullptr);
    EXPECT_EQ(removed.kind, UnregistrationKind::Removed) << removed.message;
    EXPECT_EQ(watch.BlocksHoldingANeedle(), 0) << "the unregistration";
}

}  // namespace
}  // namespace nv
