/*
 * Points the account client at a fresh world of the double and creates one account there, so a
 * test can get a signed-in token pair with one call.
 */
#include "testing/account_world.h"

#include <windows.h>

namespace nv::test {

void AccountWorldTest::SetUp() {
    NV_REQUIRE_API_DOUBLE();
    auth_.baseUrl = world_.BaseUrl();
    auth_.whitelabel = "1";
    auth_.scope = "installer";
    InstallDeviceKey(auth_);
    auth_.hostWorkstationId = [] { return std::optional<std::string>("ws_testhost"); };
    // Process id and tick count together make the password differ from run to run.
    password_ = "pw-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
    ASSERT_TRUE(
        world_.Configure(std::string(R"({"email":")") + kEmail + R"(","password":")" + password_ + R"("})"));
}

AuthAnswer AccountWorldTest::SignedIn() {
    AuthAnswer answer = auth_.SignIn(kEmail, password_);
    EXPECT_EQ(answer.state, AuthState::Tokens) << answer.message;
    return answer;
}

}  // namespace nv::test
