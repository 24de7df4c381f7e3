// The password, the code and the refresh tokens leave no trace: not in memory handed back to the
// heap, not in installer.log, not in any file the client wrote.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "account/auth.h"
#include "account/session_file.h"
#include "foundation/log.h"
#include "testing/api_world.h"
#include "testing/freed_blocks.h"
#include "testing/software_key_store.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

using test::ApiDouble;
using test::ApiWorld;

// Takes one account through sign-in, code, renewal, product list and sign-out against an API
// double, and checks that its secrets are not left behind. Unique mixes the process id and tick
// count into the password and code, so a hit comes from this run and not from older text. The
// calls under test run inside FreedBlockWatch scopes, and each answer supplies the token for a
// later step, so the order matters. At the end the files in the folder are searched for the same
// secrets.
std::string Unique(const char* what) {
    return std::string(what) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(GetTickCount64()) + "-zq";
}

TEST(AccountSecretsTest, SecretsLeaveNoTraceInFreedMemoryTheLogOrFiles) {
    NV_REQUIRE_API_DOUBLE();
    testing::ScopedSoftwareKeyStores stores;
    ApiWorld world;
    TempFolder folder;
    // The log goes into the temporary folder so that the file search at the end covers it.
    SetLogTarget(folder.Join(L"installer.log"), false);
    const std::string email = "ann@norvale.example";
    const std::string password = Unique("pw");
    const std::string code = Unique("code");
    // The values are spliced into the JSON without escaping, so they must not contain quotes or
    // backslashes.
    ASSERT_TRUE(world.Configure(R"({"email":")" + email + R"(","password":")" + password + R"(","code":")" +
                                code + R"("})"));
    Auth auth;
    auth.baseUrl = world.BaseUrl();
    auth.whitelabel = "1";
    auth.scope = "installer";
    InstallDeviceKey(auth);

    AuthAnswer first;
    {
        // The count is read while the watch is still in scope. The answer is declared outside, so
        // its own buffers are not among the freed blocks.
        test::FreedBlockWatch watch({password});
        first = auth.SignIn(email, password);
        EXPECT_EQ(watch.BlocksHoldingANeedle(), 0) << "the password is left in freed memory";
    }
    ASSERT_EQ(first.state, AuthState::CodeNeeded) << first.message;
    {
        // A wrong password is refused (and its answer logged nothing of it).
        std::string wrong = "not-" + password;
        // The wrong password contains the right one, so the later file search for the password
        // would also find this one in the log.
        test::FreedBlockWatch watch({wrong});
        EXPECT_EQ(auth.SignIn(email, wrong).state, AuthState::Failed);
        EXPECT_EQ(watch.BlocksHoldingANeedle(), 0);
    }
    AuthAnswer tokens;
    {
        // The pending value from the first answer is watched along with the code, since both are
        // passed to this call.
        test::FreedBlockWatch watch({code, first.pending});
        tokens = auth.SignInWithCode(first.pending, code);
        EXPECT_EQ(watch.BlocksHoldingANeedle(), 0) << "the code is left in freed memory";
    }
    ASSERT_EQ(tokens.state, AuthState::Tokens) << tokens.message;
    AuthAnswer renewed;
    {
        test::FreedBlockWatch watch({tokens.refreshToken});
        renewed = auth.Refresh(tokens.refreshToken);
        EXPECT_EQ(watch.BlocksHoldingANeedle(), 0) << "the refresh token is left in freed memory";
    }
    ASSERT_EQ(renewed.state, AuthState::Tokens) << renewed.message;
    {
        test::FreedBlockWatch watch({renewed.accessToken});
        // The channel is not available, but the call still takes the access token, and that is
        // what this step watches.
        EXPECT_EQ(auth.ListProducts(renewed.accessToken, "nowhere", "win-x64").kind,
                  ListKind::ChannelNotAvailable);
        EXPECT_EQ(watch.BlocksHoldingANeedle(), 0) << "the access token is left in freed memory";
    }
    // Puts a file made from a real refresh token into the folder, so the search below also checks
    // the sealed form.
    ASSERT_TRUE(WriteSessionFile(folder.Join(L"session.bin"), {email, renewed.refreshToken}));
    {
        test::FreedBlockWatch watch({renewed.refreshToken});
        EXPECT_TRUE(auth.SignOutTokens(renewed.refreshToken));
        EXPECT_EQ(watch.BlocksHoldingANeedle(), 0) << "the refresh token is left in freed memory";
    }
    // The used token again: refused, and the refusal is logged without it.
    EXPECT_EQ(auth.Refresh(tokens.refreshToken).state, AuthState::Failed);
    test::ScriptedAnswer broken;
    broken.path = world.Prefix() + "/api/auth/refresh";
    broken.status = 502;
    // The body repeats the refresh token, so logging the body of a failed answer would make the
    // search below fail.
    broken.body = "<html>" + renewed.refreshToken + "</html>";
    ASSERT_TRUE(ApiDouble::Script(broken));
    EXPECT_EQ(auth.Refresh(renewed.refreshToken).state, AuthState::Failed);
    SetLogTarget(L"", false);

    // Every file the run wrote, the log first.
    std::filesystem::path root(folder.Path());
    std::string log;
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (entry.path().filename() == "installer.log")
            log = content;
        // Pointers avoid further copies of the secrets. An empty secret would be found at position
        // 0 and fail the check, so each of them must really have been issued.
        for (const std::string* secret : std::initializer_list<const std::string*>{
                 &password, &code, &first.pending, &tokens.accessToken, &tokens.refreshToken,
                 &renewed.accessToken, &renewed.refreshToken}) {
            EXPECT_EQ(content.find(*secret), std::string::npos)
                << entry.path().string() << " holds " << *secret;
        }
    }
    // Without the count, the search would also pass on an empty folder, and a leftover temporary
    // file would go unnoticed.
    EXPECT_EQ(files, 2);  // installer.log and session.bin
    // Shows that the failure was logged, so the absence of secrets in the log means something.
    EXPECT_NE(log.find("api: answered 502"), std::string::npos) << log;
}

}  // namespace
}  // namespace nv
