// The program as a person starts it: NorvaleInstaller.exe under Wine and Xvfb, with its folders
// under a temporary root, driven through its window (testing/window_driver.h).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "foundation/json.h"
#include "foundation/text.h"
#include "testing/program_copy.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

using test::kInstallerFolder;
using test::ProgramCopy;
using test::ProgramWindow;
using test::ViewNumber;
using test::ViewText;

bool OnSignInForm(const Json& view) {
    return ViewNumber(view, "screen") == 0 && ViewNumber(view, "signInMode") == 0;
}

TEST(ProgramRunTest, WindowOpensPressesThroughItsScreensAndClosesWithExitCodeZero) {
    ProgramCopy computer;
    {
        ProgramWindow program(computer.Start());
        ASSERT_TRUE(program.Started());
        ASSERT_NE(program.Window(), nullptr);
        EXPECT_EQ(program.Title(), L"Norvale Installer 1.0.17");

        // Nobody signed in, no manifest: the first paint is the sign-in form, the e-mail field
        // focused and the version in the footer.
        auto view = program.WaitFor(
            [](const Json& v) { return OnSignInForm(v) && ViewNumber(v, "focus") == PressId::EmailField; },
            "the sign-in form");
        ASSERT_TRUE(view);
        EXPECT_EQ(ViewText(*view, "version"), "1.0.17");
        EXPECT_TRUE(test::ViewRegion(*view, PressId::SignIn));
        EXPECT_TRUE(program.Screenshot("program_first_paint"));

        // Sign in with empty fields: the card says what is missing, no request is made.
        ASSERT_TRUE(program.Press(PressId::SignIn));
        ASSERT_TRUE(program.WaitFor(
            [](const Json& v) {
                return OnSignInForm(v) && ViewText(v, "errorText") == "Enter your e-mail and password.";
            },
            "the empty-fields message"));
        // The typed e-mail reaches the model; the password is shown only while its eye is on.
        ASSERT_TRUE(program.Type(PressId::EmailField, L"ann@norvale.example"));
        ASSERT_TRUE(program.WaitFor(
            [](const Json& v) { return ViewText(v, "email") == "ann@norvale.example"; }, "the typed e-mail"));
        ASSERT_TRUE(program.Type(PressId::PasswordField, L"not shown"));
        ASSERT_TRUE(program.Press(PressId::ShowPassword));
        ASSERT_TRUE(program.WaitFor([](const Json& v) { return test::ViewFlag(v, "showPassword"); },
                                    "the password shown"));
        EXPECT_TRUE(program.Screenshot("program_sign_in_typed"));

        // Esc on a screen without a dialog is the close box: the program ends normally.
        program.Key(VK_ESCAPE);
        EXPECT_EQ(program.WaitForExit(30000), 0u);
    }
    // Its folders were made under the root.
    EXPECT_TRUE(computer.root.IsFolder(kInstallerFolder));

    // With a manifest.json in the installer folder the list shows at once, nobody signed in.
    ASSERT_TRUE(computer.WriteManifest(
        R"({"products":[{"code":"brenvik.desk","name":"Brenvik Desk","type":"archive","version":"2.0.0",)"
        R"("url":"https://dl.example/desk.zip","sha256":")" +
        std::string(64, 'a') + R"(","signature":"s","platform":"win-x64"}]})"));
    {
        ProgramWindow program(computer.Start());
        ASSERT_TRUE(program.Started());
        auto view = program.WaitFor(
            [](const Json& v) { return ViewNumber(v, "screen") == 1 && !v.Find("rows")->items.empty(); },
            "the products of the manifest");
        ASSERT_TRUE(view);
        EXPECT_EQ(ViewText(*view, "statusText"),
                  "(the list is from manifest.json) 1 product on the production channel");
        EXPECT_EQ(ViewText(view->Find("rows")->items[0], "name"), "Brenvik Desk");
        EXPECT_FALSE(test::ViewFlag(*view, "signedIn")) << "nobody to sign out";
        EXPECT_TRUE(program.Screenshot("program_products_from_manifest"));

        // A row selected by a click; Refresh reads the manifest again; the close box ends the run.
        ASSERT_TRUE(program.Press(PressId::ProductRowBase));
        ASSERT_TRUE(program.WaitFor([](const Json& v) { return ViewNumber(v, "selectedRow") == 0; },
                                    "the row selected"));
        ASSERT_TRUE(program.Press(PressId::Refresh));
        ASSERT_TRUE(program.WaitFor(
            [](const Json& v) {
                return !test::ViewFlag(v, "working") && ViewNumber(v, "selectedRow") == 0 &&
                       ViewText(v, "statusText").rfind("(the list is from manifest.json) 1 product", 0) == 0;
            },
            "the list read again, the selection kept"));
        EXPECT_TRUE(program.Screenshot("program_products_row_selected"));
        ASSERT_TRUE(program.Press(PressId::Close));
        EXPECT_EQ(program.WaitForExit(30000), 0u);
    }
}

// A job file that does not exist, and a finishing copy handed a path that is not the kept
// program: nothing is done and the process ends at once with code 1.
TEST(ProgramRunTest, ModesWithNothingToDoEndAtOnceWithCodeOne) {
    ProgramCopy computer;
    const TempFolder& root = computer.root;
    ASSERT_TRUE(root.MakeFolder(kInstallerFolder));
    ASSERT_TRUE(root.WriteFile(L"kept", "not the kept program"));
    for (const std::wstring& args :
         {std::wstring(L"--job C:\\nothing.json"), L"--finish-removal 1 \"" + root.Join(L"kept") + L"\""}) {
        ProgramWindow program(computer.Start({}, args));
        ASSERT_TRUE(program.Started());
        EXPECT_EQ(program.WaitForExit(30000), 1u) << WideToUtf8(args);
    }
    EXPECT_TRUE(root.Exists(L"kept"));
}

}  // namespace
}  // namespace nv
