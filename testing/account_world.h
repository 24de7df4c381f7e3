#pragma once
// A test of the account client against a world of its own in the API double: the client points at
// the world with the installer's whitelabel and scope, this computer's key (held by the tests' key
// stores: Wine keeps none) proves its calls, the host's workstation id is "ws_testhost", and the
// world knows one account, kEmail with a password of this test's own.

#include <gtest/gtest.h>

#include <string>

#include "account/auth.h"
#include "testing/api_world.h"
#include "testing/software_key_store.h"

namespace nv::test {

class AccountWorldTest : public ::testing::Test {
protected:
    static constexpr char kEmail[] = "ann@norvale.example";

    // Skips without the double (fails instead under CI); sets up the client and the world's account.
    void SetUp() override;

    // A signed-in pair of tokens of the world's account (no code step); anything else fails the test.
    AuthAnswer SignedIn();

    nv::testing::ScopedSoftwareKeyStores stores_;
    ApiWorld world_;
    Auth auth_;
    std::string password_;
};

}  // namespace nv::test
