#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "account/refresh.h"
#include "app/sign_in_win.h"
#include "foundation/safe_file.h"
#include "testing/api_double.h"
#include "testing/api_world.h"
#include "testing/software_key_store.h"
#include "testing/temp_folder.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

using test::ApiDouble;
using test::ApiWorld;

std::string Entry(const std::string& code) {
    return R"({"code":")" + code + R"(","name":"Brenvik Desk","type":"archive","version":"2.0.0",)" +
           R"("url":"https://dl.example/desk.zip","sha256":")" + std::string(64, 'a') +
           R"(","signature":"s","platform":"win-x64"})";
}

// An application object whose installer folder lies one level inside a temporary folder (account.json
// goes to the parent), talking to a world of the API double.
class SignInFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        NV_REQUIRE_API_DOUBLE();
        password = "pw-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
        ASSERT_TRUE(world.Configure(R"({"email":"ann@norvale.example","password":")" + password +
                                    R"(","code":"246810","products":{"production":[)" +
                                    Entry("brenvik.desk") + "]}}"));
        CreateDirectoryW(folder.Join(L"Installer").c_str(), nullptr);
    }
    void TearDown() override { JoinAllWorkers(*app); }

    void Prepare(App& target) {
        target.locations.installer = folder.Join(L"Installer");
        target.auth.baseUrl = world.BaseUrl();
        InstallDeviceKey(target.auth);
        target.auth.hostWorkstationId = [] { return std::optional<std::string>("ws_testhost"); };
        target.flows.startLoad = [&target](const std::wstring& text) { StartLoad(target, text); };
    }

    // Waits for the one result of the busy worker and hands it to the message callback.
    void Deliver(std::uint32_t message) {
        for (int i = 0; i < 1500 && app->results.Size() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(app->results.Size(), 1u);
        HandleAppMessage(*app, message, 0, 0);
    }

    void Type(const wchar_t* email, const wchar_t* secret) {
        app->screens.email = email;
        app->screens.password = secret;
    }

    testing::ScopedSoftwareKeyStores stores;
    ApiWorld world;
    TempFolder folder;
    std::string password;
    std::unique_ptr<App> app = std::make_unique<App>();
};

TEST_F(SignInFlowTest, CodeStepWayBackKeptSessionAndTheList) {
    Prepare(*app);
    ScreenModel& m = app->screens;

    // Empty fields: a message, no request, the password field emptied.
    Type(L"ann@norvale.example", L"");
    PressSignIn(*app);
    EXPECT_EQ(m.errorText, L"Enter your e-mail and password.");
    EXPECT_EQ(m.signInMode, SignInMode::Password);
    EXPECT_FALSE(app->busyWorker.HasThread());

    // The account asks for a code; a second press while the request runs does nothing.
    Type(L"ann@norvale.example", std::wstring(password.begin(), password.end()).c_str());
    PressSignIn(*app);
    EXPECT_TRUE(m.password.empty());
    EXPECT_EQ(m.signInMode, SignInMode::Message);
    EXPECT_EQ(m.messageText, L"Checking your e-mail and password.");
    PressSignIn(*app);
    Deliver(AppMessage::SignIn);
    EXPECT_EQ(m.signInMode, SignInMode::Code);
    EXPECT_FALSE(app->signInTicket.empty());
    EXPECT_EQ(m.focusField, PressId::CodeField);

    // A wrong code keeps the code form and the ticket; "Start over" leaves it.
    m.signInCode = L"000000";
    PressSignIn(*app);
    Deliver(AppMessage::SignIn);
    EXPECT_EQ(m.signInMode, SignInMode::Code);
    EXPECT_EQ(m.errorText, L"The code is not right.");
    EXPECT_FALSE(app->signInTicket.empty());
    Press(*app, PressId::StartOver);  // not installed yet: nothing
    EXPECT_EQ(m.signInMode, SignInMode::Code);
    app->flows.startOverSignIn = [this] { StartSignInOver(*app); };
    Press(*app, PressId::StartOver);
    EXPECT_EQ(m.signInMode, SignInMode::Password);
    EXPECT_TRUE(app->signInTicket.empty());
    EXPECT_TRUE(m.errorText.empty());

    // Again, with the right code: signed in, the session kept, the list loaded.
    Type(L"ann@norvale.example", std::wstring(password.begin(), password.end()).c_str());
    PressSignIn(*app);
    Deliver(AppMessage::SignIn);
    m.signInCode = L"246810";
    PressSignIn(*app);
    EXPECT_EQ(m.messageText, L"Checking your code.");
    Deliver(AppMessage::SignIn);
    EXPECT_FALSE(app->accessToken.empty());
    EXPECT_EQ(m.messageTitle, L"Loading configuration...");
    EXPECT_TRUE(folder.Exists(L"Installer\\session.bin"));
    EXPECT_EQ(folder.ReadFile(L"account.json").value_or(""), "{\n  \"email\": \"ann@norvale.example\"\n}");
    EXPECT_FALSE(folder.Exists(L"Installer\\account.json"));
    EXPECT_EQ(LoadState(folder.Join(L"Installer\\state.json")).email, "ann@norvale.example");
    Deliver(AppMessage::Load);
    EXPECT_EQ(m.screen, Screen::Products);
    ASSERT_EQ(m.rows.size(), 1u);
    EXPECT_EQ(m.rows[0].name, L"Brenvik Desk");
    EXPECT_EQ(m.statusText, L"1 product on the production channel");
    EXPECT_EQ(m.accountText, L"ann@norvale.example");
    EXPECT_TRUE(m.signedIn) << "\"Sign out\" is offered";
    const std::string session = folder.ReadFile(L"Installer\\session.bin").value_or("");
    EXPECT_EQ(session.find(app->refreshToken), std::string::npos);  // sealed, not in the clear
    JoinAllWorkers(*app);
    const std::string keptRefreshToken = app->refreshToken;

    // The next start lands signed in from the kept session.
    app = std::make_unique<App>();
    Prepare(*app);
    StartFirstFlow(*app);
    EXPECT_EQ(app->screens.signInMode, SignInMode::Message);
    EXPECT_EQ(app->screens.messageTitle, L"Authorization...");
    Deliver(AppMessage::Load);
    EXPECT_EQ(app->screens.screen, Screen::Products);
    EXPECT_FALSE(app->accessToken.empty());
    EXPECT_EQ(app->account, "ann@norvale.example");
    EXPECT_EQ(app->screens.rows.size(), 1u);

    // Forgetting the account removes both files and the state's e-mail.
    ClearLocalSession(*app);
    EXPECT_FALSE(folder.Exists(L"Installer\\session.bin"));
    EXPECT_FALSE(folder.Exists(L"account.json"));
    EXPECT_TRUE(LoadState(folder.Join(L"Installer\\state.json")).email.empty());
    // Nor is the renewal made at that start handed out again from memory.
    EXPECT_EQ(RefreshShared(app->auth, keptRefreshToken).state, AuthState::Failed);
}

TEST_F(SignInFlowTest, WrongPasswordAndRefusedKeptSession) {
    Prepare(*app);
    Type(L"ann@norvale.example", L"not-the-password");
    PressSignIn(*app);
    Deliver(AppMessage::SignIn);
    EXPECT_EQ(app->screens.signInMode, SignInMode::Password);
    EXPECT_FALSE(app->screens.errorText.empty());
    EXPECT_EQ(app->screens.focusField, PressId::PasswordField);
    EXPECT_TRUE(app->accessToken.empty());

    // A kept sign-in the server no longer knows: deleted, the form with the e-mail filled in.
    ASSERT_TRUE(WriteSessionFile(folder.Join(L"Installer\\session.bin"), {"ann@norvale.example", "unknown"}));
    app->screens.email.clear();
    StartFirstFlow(*app);
    Deliver(AppMessage::Load);
    EXPECT_EQ(app->screens.screen, Screen::SignIn);
    EXPECT_EQ(app->screens.signInMode, SignInMode::Password);
    EXPECT_EQ(app->screens.email, L"ann@norvale.example");
    EXPECT_FALSE(folder.Exists(L"Installer\\session.bin"));
}

TEST_F(SignInFlowTest, RenewedTokensOfAnEarlierSessionAreDropped) {
    Prepare(*app);
    app->accessToken = "a1";
    app->refreshToken = "r1";
    KeepRenewedTokens(*app, RenewedTokens{"r0", "a-old", "r-old"});
    EXPECT_EQ(app->accessToken, "a1");
    KeepRenewedTokens(*app, RenewedTokens{"r1", "a2", "r2"});
    EXPECT_EQ(app->accessToken, "a2");
    EXPECT_EQ(app->refreshToken, "r2");
    app->refreshToken.clear();  // signed out meanwhile
    KeepRenewedTokens(*app, RenewedTokens{"r2", "a3", "r3"});
    EXPECT_TRUE(app->refreshToken.empty());
}

}  // namespace
}  // namespace nv
