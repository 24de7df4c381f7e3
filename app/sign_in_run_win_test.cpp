// Signing in through the program's window, end to end: the program (with the tests' key stores,
// since Wine's never keep a key) against a world of the API double, driven through its window;
// what it shows, what it wrote (state.json, session.bin, account.json) and what it logged.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "account/texts.h"
#include "foundation/json.h"
#include "foundation/text.h"
#include "testing/api_world.h"
#include "testing/program_copy.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

using test::ApiWorld;
using test::ProgramCopy;
using test::ProgramStart;
using test::ProgramWindow;
using test::ViewNumber;
using test::ViewText;
constexpr char kCode[] = "246810";

std::string Entry(const std::string& code, const std::string& name) {
    return R"({"code":")" + code + R"(","name":")" + name + R"(","type":"archive","version":"2.0.0",)" +
           R"("url":"https://dl.example/p.zip","sha256":")" + std::string(64, 'a') +
           R"(","signature":"s","platform":"win-x64"})";
}

std::vector<std::string> RowNames(const Json& view) {
    std::vector<std::string> names;
    if (const Json* rows = view.Find("rows"); rows != nullptr) {
        for (const Json& row : rows->items) {
            names.push_back(ViewText(row, "name"));
        }
    }
    return names;
}

bool Screen(const Json& view, int screen, int mode = 0) {
    return ViewNumber(view, "screen") == screen && (screen != 0 || ViewNumber(view, "signInMode") == mode);
}

class SignInRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        NV_REQUIRE_API_DOUBLE();
        password = "pw-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
        ASSERT_TRUE(world.Configure(R"({"email":"ann@norvale.example","password":")" + password +
                                    R"(","code":")" + kCode + R"(","products":{"production":[)" +
                                    Entry("brenvik.desk", "Brenvik Desk") + "," +
                                    Entry("brenvik.charts", "Brenvik Charts") + R"(],"prerelease":[)" +
                                    Entry("brenvik.desk", "Brenvik Desk Preview") + "]}}"));
        computer.UseSoftKeysProgram();
    }

    ProgramStart Start(const std::string& api) const { return computer.Start(api); }
    ProgramStart Start() const { return Start(world.BaseUrl()); }

    std::string Installer(const wchar_t* name) const { return computer.InstallerFile(name); }

    // Every token the double saw: bearer tokens of the lists and refresh tokens sent back.
    std::set<std::string> TokensSeen() const {
        std::set<std::string> tokens;
        for (const auto& request : world.Requests()) {
            if (auto bearer = request.Header("Authorization"); bearer && bearer->rfind("Bearer ", 0) == 0) {
                tokens.insert(bearer->substr(7));
            }
            if (auto body = Json::Parse(request.body); body && !body->GetString("refreshToken").empty()) {
                tokens.insert(body->GetString("refreshToken"));
            }
        }
        return tokens;
    }

    // Signs in with the e-mail and password typed and pressed, up to the code form.
    void SignInUpToTheCode(ProgramWindow& program, const std::string& typedPassword) {
        ASSERT_TRUE(test::SubmitSignIn(program, L"ann@norvale.example", Utf8ToWide(typedPassword)));
    }

    ApiWorld world;
    ProgramCopy computer;
    std::string password;
};

TEST_F(SignInRunTest, CodeStepTheChannelsListAndTheKeptSessionAtTheNextStart) {
    {
        ProgramWindow program(Start());
        ASSERT_TRUE(program.Started());
        ASSERT_NE(program.Window(), nullptr);
        EXPECT_EQ(program.Title(), L"Norvale Installer 1.0.17");
        SignInUpToTheCode(program, password);

        // The account asks for a code: the code form with the prompt.
        ASSERT_TRUE(program.WaitFor(
            [](const Json& v) {
                return Screen(v, 0, 1) && ViewText(v, "errorText") == texts::kEnterCode &&
                       ViewNumber(v, "focus") == PressId::CodeField;
            },
            "the code form"));
        EXPECT_TRUE(program.Screenshot("e2e_sign_in_code"));

        // A wrong code keeps the code form; "Start over" leads back to the e-mail and password.
        ASSERT_TRUE(program.Type(PressId::CodeField, L"000000"));
        ASSERT_TRUE(program.Press(PressId::SignIn));
        ASSERT_TRUE(program.WaitFor(
            [](const Json& v) {
                return Screen(v, 0, 1) && ViewText(v, "errorText") == "The code is not right.";
            },
            "the wrong code's message"));
        EXPECT_TRUE(program.Screenshot("e2e_sign_in_wrong_code"));
        ASSERT_TRUE(program.Press(PressId::StartOver));
        ASSERT_TRUE(
            program.WaitFor([](const Json& v) { return Screen(v, 0, 0) && ViewText(v, "errorText").empty(); },
                            "the form again"));

        // Again, with the right code: signed in, the production list shows.
        SignInUpToTheCode(program, password);
        ASSERT_TRUE(program.WaitFor([](const Json& v) { return Screen(v, 0, 1); }, "the code form again"));
        ASSERT_TRUE(program.Type(PressId::CodeField, Utf8ToWide(kCode)));
        ASSERT_TRUE(program.Press(PressId::SignIn));
        auto view = program.WaitFor(
            [](const Json& v) {
                return Screen(v, 1) && !test::ViewFlag(v, "working") && RowNames(v).size() == 2;
            },
            "the products of the production channel");
        ASSERT_TRUE(view);
        EXPECT_EQ(RowNames(*view), (std::vector<std::string>{"Brenvik Desk", "Brenvik Charts"}));
        EXPECT_EQ(ViewText(*view, "statusText"), "2 products on the production channel");
        EXPECT_EQ(ViewText(*view, "accountText"), "ann@norvale.example");
        EXPECT_TRUE(program.Screenshot("e2e_products_after_sign_in"));

        // A row is selected by a click; the other channel's list comes with its segment, and the
        // choice is kept in state.json.
        ASSERT_TRUE(program.Press(PressId::ProductRowBase + 1));
        ASSERT_TRUE(program.WaitFor([](const Json& v) { return ViewNumber(v, "selectedRow") == 1; },
                                    "the second row selected"));
        ASSERT_TRUE(program.Press(PressId::ChannelPrerelease));
        view = program.WaitFor(
            [](const Json& v) {
                return Screen(v, 1) && !test::ViewFlag(v, "working") &&
                       ViewText(v, "statusText") == "1 product on the prerelease channel";
            },
            "the products of the pre-release channel");
        ASSERT_TRUE(view);
        EXPECT_EQ(RowNames(*view), std::vector<std::string>{"Brenvik Desk Preview"});
        EXPECT_TRUE(program.Screenshot("e2e_products_prerelease"));
        EXPECT_EQ(Json::Parse(Installer(L"state.json")).value_or(Json()).GetString("channel"), "prerelease");
        ASSERT_TRUE(program.Press(PressId::ChannelProduction));
        ASSERT_TRUE(program.WaitFor(
            [](const Json& v) {
                return !test::ViewFlag(v, "working") &&
                       ViewText(v, "statusText") == "2 products on the production channel";
            },
            "the production channel again"));

        // Refresh asks the server again.
        const auto lists = [this] {
            int n = 0;
            for (const auto& request : world.Requests()) {
                n += request.target.find("/api/installer/products?channel=production&platform=win-x64") !=
                     std::string::npos;
            }
            return n;
        };
        const int before = lists();
        ASSERT_TRUE(program.Press(PressId::Refresh));
        ASSERT_TRUE(
            program.WaitFor([&](const Json& v) { return !test::ViewFlag(v, "working") && lists() > before; },
                            "the list asked for again"));

        // Quit with the close box.
        ASSERT_TRUE(program.Press(PressId::Close));
        EXPECT_EQ(program.WaitForExit(30000), 0u);
    }
    EXPECT_EQ(world.Count("wrong code"), 1);
    const auto state = Json::Parse(Installer(L"state.json"));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->GetString("email"), "ann@norvale.example");
    EXPECT_EQ(computer.root.ReadFile(L"Roaming\\Norvale\\account.json").value_or(""),
              "{\n  \"email\": \"ann@norvale.example\"\n}");
    ASSERT_FALSE(Installer(L"session.bin").empty());

    // The next start signs in by itself from the kept session, proved with this computer's key.
    {
        ProgramWindow program(Start());
        ASSERT_TRUE(program.Started());
        auto view = program.WaitFor(
            [](const Json& v) {
                return Screen(v, 1) && !test::ViewFlag(v, "working") && RowNames(v).size() == 2;
            },
            "the products from the kept session");
        ASSERT_TRUE(view);
        EXPECT_EQ(ViewText(*view, "accountText"), "ann@norvale.example");
        EXPECT_TRUE(program.Screenshot("e2e_products_kept_session"));
        program.Key(VK_ESCAPE);
        EXPECT_EQ(program.WaitForExit(30000), 0u);
    }
    EXPECT_EQ(world.Count("refresh"), 1);
    EXPECT_EQ(world.Count("verified refresh proof"), 1);

    // With this computer's clock ten minutes behind the server's, the renewal is refused for the
    // clock: the products screen names it and the kept session stays for the next start.
    ASSERT_TRUE(world.Configure(R"({"skew":600})"));
    {
        ProgramWindow program(Start());
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(program.WaitFor(
            [](const Json& v) {
                return Screen(v, 1) &&
                       ViewText(v, "statusText")
                               .rfind("This computer's clock is 10 minutes behind Norvale's clock", 0) == 0;
            },
            "the clock's text"));
        EXPECT_TRUE(program.Screenshot("e2e_products_clock_behind"));
        program.Key(VK_ESCAPE);
        EXPECT_EQ(program.WaitForExit(30000), 0u);
    }
    EXPECT_EQ(world.Count("refused refresh proof: clock"), 1);
    EXPECT_FALSE(Installer(L"session.bin").empty());
    ASSERT_TRUE(world.Configure(R"({"skew":0})"));

    // With the server out of reach the kept session stays: the products screen says why.
    {
        ProgramWindow program(Start("https://localhost:1"));
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(program.WaitFor(
            [](const Json& v) { return Screen(v, 1) && ViewText(v, "statusText") == texts::kUnreachable; },
            "the unreachable server's text"));
        EXPECT_TRUE(program.Screenshot("e2e_products_server_unreachable"));
        program.Key(VK_ESCAPE);
        EXPECT_EQ(program.WaitForExit(30000), 0u);
    }
    EXPECT_FALSE(Installer(L"session.bin").empty());

    // Nothing secret reached the log, the state file or the sealed session in the clear.
    const std::set<std::string> tokens = TokensSeen();
    EXPECT_GE(tokens.size(), 3u);
    const std::string log = Installer(L"installer.log");
    EXPECT_FALSE(log.empty());
    for (const std::string& file : {log, Installer(L"state.json"), Installer(L"session.bin")}) {
        EXPECT_EQ(file.find(password), std::string::npos);
        EXPECT_EQ(file.find(kCode), std::string::npos);
        for (const std::string& token : tokens) {
            EXPECT_EQ(file.find(token), std::string::npos) << token;
        }
    }
}

TEST_F(SignInRunTest, WrongPasswordAndUnreachableServerShowTheirTexts) {
    {
        ProgramWindow program(Start());
        ASSERT_TRUE(program.Started());
        SignInUpToTheCode(program, "not-" + password);
        ASSERT_TRUE(program.WaitFor(
            [](const Json& v) {
                return Screen(v, 0, 0) &&
                       ViewText(v, "errorText") == "The e-mail or the password is not right." &&
                       ViewNumber(v, "focus") == PressId::PasswordField;
            },
            "the wrong password's message"));
        // The e-mail stays, the password field is emptied.
        EXPECT_TRUE(program.Screenshot("e2e_sign_in_wrong_password"));
        DWORD_PTR length = 1;
        SendMessageTimeoutW(GetDlgItem(program.Window(), PressId::PasswordField), WM_GETTEXTLENGTH, 0, 0,
                            SMTO_ABORTIFHUNG, 10000, &length);
        EXPECT_EQ(length, 0u);
        program.Key(VK_ESCAPE);
        EXPECT_EQ(program.WaitForExit(30000), 0u);
    }
    EXPECT_EQ(world.Count("wrong password"), 1);
    {
        ProgramWindow program(Start("https://localhost:1"));
        ASSERT_TRUE(program.Started());
        SignInUpToTheCode(program, password);
        ASSERT_TRUE(program.WaitFor(
            [](const Json& v) { return Screen(v, 0, 0) && ViewText(v, "errorText") == texts::kUnreachable; },
            "the unreachable server's text"));
        EXPECT_TRUE(program.Screenshot("e2e_sign_in_server_unreachable"));
        program.Key(VK_ESCAPE);
        EXPECT_EQ(program.WaitForExit(30000), 0u);
    }
    EXPECT_TRUE(Installer(L"session.bin").empty());
    EXPECT_EQ(Installer(L"installer.log").find(password), std::string::npos);
}

}  // namespace
}  // namespace nv
