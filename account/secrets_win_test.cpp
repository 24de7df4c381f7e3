// The password, the code and the refresh tokens leave no trace: not in memory handed back to the
// heap, not in installer.log, not in any file the client wrote.
#include <windows.h>
#include <malloc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "account/auth.h"
#include "account/session_file.h"
#include "foundation/log.h"
#include "testing/api_world.h"
#include "testing/test_service.h"
#include "testing/software_key_store.h"
#include "testing/temp_folder.h"

namespace {

// While armed, every heap block freed through operator delete is searched for the needles; a block
// that still holds one is counted. The needles' own storage stays alive while armed.
std::atomic<bool> g_armed{false};
const std::string* g_needles[4] = {};
std::atomic<int> g_blocksHoldingASecret{0};

void NoteFree(void* block) noexcept {
    if (block == nullptr || !g_armed.load(std::memory_order_acquire))
        return;
    const char* bytes = static_cast<const char*>(block);
    const std::size_t size = _msize(block);
    for (const std::string* needle : g_needles) {
        if (needle && !needle->empty() &&
            std::search(bytes, bytes + size, needle->begin(), needle->end()) != bytes + size)
            ++g_blocksHoldingASecret;
    }
}

}  // namespace

// The library's operator new takes its memory from malloc, so these give it back the same way.
void operator delete(void* block) noexcept {
    NoteFree(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    NoteFree(block);
    std::free(block);
}

namespace nv {
namespace {

using test::ApiDouble;
using test::ApiWorld;

// Arms the freed-block search for one call.
class WatchFreedBlocks {
public:
    explicit WatchFreedBlocks(std::initializer_list<const std::string*> needles) {
        std::size_t i = 0;
        for (const std::string* needle : needles)
            g_needles[i++] = needle;
        g_blocksHoldingASecret = 0;
        g_armed.store(true, std::memory_order_release);
    }
    ~WatchFreedBlocks() {
        g_armed.store(false, std::memory_order_release);
        std::fill(std::begin(g_needles), std::end(g_needles), nullptr);
    }
    int Found() const { return g_blocksHoldingASecret.load(); }
};

std::string Unique(const char* what) {
    return std::string(what) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(GetTickCount64()) + "-zq";
}

TEST(AccountSecretsTest, SecretsLeaveNoTraceInFreedMemoryTheLogOrFiles) {
    if (!ApiDouble::Available()) {
        if (test::RunningInCi())
            GTEST_FAIL() << "the API double is not running";
        GTEST_SKIP() << "the API double is not running";
    }
    testing::ScopedSoftwareKeyStores stores;
    ApiWorld world;
    TempFolder folder;
    SetLogTarget(folder.Join(L"installer.log"), false);
    const std::string email = "ann@norvale.example";
    const std::string password = Unique("pw");
    const std::string code = Unique("code");
    ASSERT_TRUE(world.Configure(R"({"email":")" + email + R"(","password":")" + password + R"(","code":")" +
                                code + R"("})"));
    Auth auth;
    auth.baseUrl = world.BaseUrl();
    auth.whitelabel = "1";
    auth.scope = "installer";
    InstallDeviceKey(auth);

    AuthAnswer first;
    {
        WatchFreedBlocks watch({&password});
        first = auth.SignIn(email, password);
        EXPECT_EQ(watch.Found(), 0) << "the password is left in freed memory";
    }
    ASSERT_EQ(first.state, AuthState::CodeNeeded) << first.message;
    {
        // A wrong password is refused (and its answer logged nothing of it).
        std::string wrong = "not-" + password;
        WatchFreedBlocks watch({&wrong});
        EXPECT_EQ(auth.SignIn(email, wrong).state, AuthState::Failed);
        EXPECT_EQ(watch.Found(), 0);
    }
    AuthAnswer tokens;
    {
        WatchFreedBlocks watch({&code, &first.pending});
        tokens = auth.SignInWithCode(first.pending, code);
        EXPECT_EQ(watch.Found(), 0) << "the code is left in freed memory";
    }
    ASSERT_EQ(tokens.state, AuthState::Tokens) << tokens.message;
    AuthAnswer renewed;
    {
        WatchFreedBlocks watch({&tokens.refreshToken});
        renewed = auth.Refresh(tokens.refreshToken);
        EXPECT_EQ(watch.Found(), 0) << "the refresh token is left in freed memory";
    }
    ASSERT_EQ(renewed.state, AuthState::Tokens) << renewed.message;
    EXPECT_EQ(auth.ListProducts(renewed.accessToken, "nowhere", "win-x64").kind,
              ListKind::ChannelNotAvailable);
    ASSERT_TRUE(WriteSessionFile(folder.Join(L"session.bin"), {email, renewed.refreshToken}));
    {
        WatchFreedBlocks watch({&renewed.refreshToken});
        EXPECT_TRUE(auth.SignOutTokens(renewed.refreshToken));
        EXPECT_EQ(watch.Found(), 0) << "the refresh token is left in freed memory";
    }
    // The used token again: refused, and the refusal is logged without it.
    EXPECT_EQ(auth.Refresh(tokens.refreshToken).state, AuthState::Failed);
    test::ScriptedAnswer broken;
    broken.path = world.Prefix() + "/api/auth/refresh";
    broken.status = 502;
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
        for (const std::string* secret : std::initializer_list<const std::string*>{
                 &password, &code, &first.pending, &tokens.accessToken, &tokens.refreshToken,
                 &renewed.accessToken, &renewed.refreshToken}) {
            EXPECT_EQ(content.find(*secret), std::string::npos)
                << entry.path().string() << " holds " << *secret;
        }
    }
    EXPECT_EQ(files, 2);  // installer.log and session.bin
    EXPECT_NE(log.find("api: answered 502"), std::string::npos) << log;
}

}  // namespace
}  // namespace nv
