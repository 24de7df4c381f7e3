// The program as a person starts it: NorvaleInstaller.exe under Wine and Xvfb, with its folders
// under a temporary root, driven through its window (testing/window_driver.h).
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/modes_win.h"
#include "foundation/json.h"
#include "foundation/locations.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"
#include "products/keep.h"
#include "products/removal.h"
#include "products/self_update.h"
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
        test::ProgramStart start = computer.Start({}, args);
        start.variables.push_back({L"NV_INSTALLER_NO_WINDOW", L"1"});
        ProgramWindow program(start);
        ASSERT_TRUE(program.Started());
        EXPECT_EQ(program.WaitForExit(30000), 1u) << WideToUtf8(args);
    }
    EXPECT_TRUE(root.Exists(L"kept"));
}

// Every mode of the program started as its elevated copy would be (every Wine process is elevated),
// with paths of the user's choosing: a file in another folder, another account's kept program, a
// copy of the program in a folder of the user's. Nothing outside what the program computes for its
// own account changes, and each refusal says why in the account's log.
TEST(ProgramRunTest, EveryModeActsOnlyOnWhatItComputesForItsOwnAccount) {
    ProgramCopy computer;
    const TempFolder& root = computer.root;
    ASSERT_TRUE(root.MakeFolder(kInstallerFolder));
    const Locations own = LocationsUnderRoot(root.Path());
    const std::wstring kept = GetKeptPaths(own).exe;
    ASSERT_TRUE(SafeMakeFolders(ParentFolder(kept)));
    ASSERT_TRUE(CopyFileW(computer.Program().c_str(), kept.c_str(), FALSE));
    // The user's own folder: a file to harm with its neighbours, a job for the elevated copy, a copy
    // of the program, and another account's kept installer.
    const std::map<std::wstring, std::string> theirs = {
        {L"user\\victim.txt", "the victim"},
        {L"user\\victim.txt.old", "the victim's way back"},
        {L"user\\job.json", R"({"op":"delete-core-data"})"},
        {L"other\\Roaming\\Norvale\\Products\\installer\\Norvale.Installer.exe", "another account's"},
    };
    // The account's window made its log; as administrator the log is only appended to.
    ASSERT_TRUE(root.WriteFile(std::wstring(kInstallerFolder) + L"\\installer.log", ""));
    ASSERT_TRUE(root.MakeFolder(L"user"));
    ASSERT_TRUE(root.MakeFolder(L"other\\Roaming\\Norvale\\Products\\installer"));
    for (const auto& [name, bytes] : theirs) {
        ASSERT_TRUE(root.WriteFile(name, bytes));
    }
    const std::wstring victim = root.Join(L"user\\victim.txt");
    const std::wstring userCopy = root.Join(L"user\\Norvale.Installer.exe");
    ASSERT_TRUE(CopyFileW(computer.Program().c_str(), userCopy.c_str(), FALSE));
    const std::wstring otherKept = GetKeptPaths(LocationsUnderRoot(root.Join(L"other"))).exe;
    // The finishing copy's own place in this account's temporary folder, named for a removing
    // process that still runs (this one), so that no other start takes it for a leftover.
    // A fresh prefix has no such folder until a program made it.
    ASSERT_TRUE(SafeMakeFolders(FinishingCopyFolder()));
    const std::wstring finishing = FinishingCopyFolder() + L"\\" + FinishingCopyName(GetCurrentProcessId());
    ASSERT_TRUE(CopyFileW(computer.Program().c_str(), finishing.c_str(), FALSE));
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    const std::string staging = WideToUtf8(InstallerStagingFolder(own));

    struct Case {
        const char* name;
        std::wstring program;
        std::wstring arguments;
        DWORD code;
        std::string said;  // in the account's log; empty: nothing to say
    } cases[] = {
        {"--update-from from the user's copy", userCopy, L"--update-from 1 \"" + victim + L"\"", 1,
         NotTheKeptInstallerText(WideToUtf8(victim), WideToUtf8(kept))},
        {"--update-from of the kept program from the user's copy", userCopy,
         L"--update-from 1 \"" + kept + L"\"", 1, NotFromStagingFolderText(staging)},
        {"--updated from the user's copy", userCopy, L"--updated \"" + victim + L"\" 1", 1,
         NotKeptUpdatedText(WideToUtf8(kept))},
        {"--updated of the kept program, another staged path", kept, L"--updated \"" + victim + L"\" 1", 1,
         NotStagedUpdatedText(WideToUtf8(victim), staging)},
        {"--finish-removal from the user's copy", userCopy,
         L"--finish-removal " + pid + L" \"" + kept + L"\"", 1,
         NotTheFinishingCopyText(WideToUtf8(finishing))},
        {"--finish-removal of another account's kept program", finishing,
         L"--finish-removal " + pid + L" \"" + otherKept + L"\"", 1,
         NotTheKeptProgramText(WideToUtf8(otherKept), WideToUtf8(kept))},
        {"--finish-removal of a file in another folder", finishing,
         L"--finish-removal " + pid + L" \"" + victim + L"\"", 1,
         NotTheKeptProgramText(WideToUtf8(victim), WideToUtf8(kept))},
        // The job runner reads only a job file in the job folder of the account that asked; its log
        // is that account's own (it honours no test hook), so only its code is looked at here.
        {"--job of a file in the user's folder", userCopy, L"--job \"" + root.Join(L"user\\job.json") + L"\"",
         1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ProgramStart start = computer.Start({}, c.arguments);
        start.program = c.program;
        start.variables.push_back({L"NV_INSTALLER_NO_WINDOW", L"1"});
        // A variable the user may have left: only the start ssh makes answers from a pipe, and 0 names
        // none, so a mode that read it would end with 2.
        start.variables.push_back({L"NV_INSTALLER_ASKPASS", L"0"});
        ProgramWindow program(start);
        ASSERT_TRUE(program.Started());
        EXPECT_EQ(program.WaitForExit(60000), c.code);
        if (!c.said.empty()) {
            EXPECT_NE(computer.Log().find(c.said), std::string::npos) << computer.Log();
        }
        for (const auto& [name, bytes] : theirs) {
            EXPECT_EQ(root.ReadFile(name), bytes) << WideToUtf8(name);
        }
        EXPECT_FALSE(root.Exists(L"user\\victim.txt.new"));
        EXPECT_FALSE(root.Exists(L"user\\victim.txt.release"));
        EXPECT_FALSE(root.Exists(L"user\\job.json.result"));
        EXPECT_TRUE(root.Exists(L"user\\Norvale.Installer.exe"));
        EXPECT_TRUE(IsRegularFile(kept));
    }

    // The window, in its tray and removal starts too, takes no path at all: one given is left alone.
    for (const wchar_t* mode : {L"", L"--tray ", L"--remove "}) {
        SCOPED_TRACE(WideToUtf8(mode));
        test::ProgramStart start = computer.Start({}, mode + (L"\"" + victim + L"\""));
        start.program = userCopy;
        ProgramWindow program(start);
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(program.WaitFor([](const Json& v) { return v.Find("screen") != nullptr; }, "the window"));
        PostMessageW(program.Window(), WM_CLOSE, 0, 0);
        EXPECT_EQ(program.WaitForExit(30000), 0u);
        for (const auto& [name, bytes] : theirs) {
            EXPECT_EQ(root.ReadFile(name), bytes) << WideToUtf8(name);
        }
    }
    DeleteFileW(finishing.c_str());
}

}  // namespace
}  // namespace nv
