/*
 * Tests the start decision and the Keep button against real files under a temporary root and
 * scratch registry keys. The fixture builds an App that seems to run from a download folder and
 * replaces its keepSystem hooks with recorders, so a test sets the conditions (startWorks,
 * otherWindow, held), calls DecideKeep or KeepThisInstaller, and then reads back the recorded
 * starts, posts and pauses along with the files, registry values and log. Fixture state outlives
 * FreshApp, which replaces only the App object.
 */
#include "app/keep_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/safe_file.h"
#include "foundation/text.h"
#include "products/keep.h"
#include "testing/scoped_variable.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

// Scratch registry keys per test process: the runner starts the tests side by side.
std::wstring ScratchKey(const wchar_t* name) {
    return L"Software\\Norvale\\InstallerTests\\" + std::wstring(name) + L"-" +
           std::to_wstring(GetCurrentProcessId());
}

// Gives nullopt when the value is missing or is not a plain string, so a test can tell "no entry
// written" from an entry with empty text.
std::optional<std::wstring> EntryText(const wchar_t* name) {
    wchar_t data[1024] = {};
    // One character less than the buffer is offered, so the zeroed last one still ends the text.
    DWORD size = sizeof(data) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, ScratchKey(L"Uninstall").c_str(), name, RRF_RT_REG_SZ, nullptr, data,
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(data);
}

// Sets the elevation answer for one scope. The destructor clears the override instead of restoring
// an earlier one, so two of these must not be nested; the tests end one scope before they open the
// next.
class ScopedElevation {
public:
    explicit ScopedElevation(bool elevated) { SetElevationOverrideForTests(elevated); }
    ~ScopedElevation() { SetElevationOverrideForTests(std::nullopt); }
};

// A fake handle that stands for another copy's window.
HWND const kOtherWindow = reinterpret_cast<HWND>(0x4711);

// An application under a test root, started from a download, with the kept copy's starts, window
// search, posts and pauses recorded instead of done.
class KeepFlowTest : public testing::Test {
protected:
    void SetUp() override {
        // Process ids are reused, so keys left by an earlier run that broke off could carry the
        // same name; they are removed before the test as well as after it.
        for (const wchar_t* key : {L"Run", L"Uninstall"}) {
            RegDeleteTreeW(HKEY_CURRENT_USER, ScratchKey(key).c_str());
        }
        ASSERT_TRUE(root.MakeFolder(L"download"));
        ASSERT_TRUE(root.WriteFile(L"download\\NorvaleInstaller.exe", "MZ this installer"));
        // Hold reports failure as text, so an empty string means that the file is held. This has
        // to happen before FreshApp's application is used, because keeping reads the program
        // through ownProgram.
        ASSERT_EQ(ownFile.Hold(root.Join(L"download\\NorvaleInstaller.exe")), "");
        FreshApp();
    }
    // A new application object, started from the download.
    void FreshApp() {
        // Only the application is new: files, registry keys, the log and the fixture's switches
        // stay as the test left them. The hooks capture the fixture and not the App, so they read
        // whichever application is current.
        app = std::make_unique<App>();
        app->locations = LocationsUnderRoot(root.Path());
        for (const std::wstring* folder : {&app->locations.products, &app->locations.installer,
                                           &app->locations.desktop, &app->locations.startMenu}) {
            ASSERT_TRUE(SafeMakeFolders(*folder));
        }
        // Derived from the locations, so it must follow their assignment above.
        app->keptPaths = GetKeptPaths(app->locations);
        app->ownExePath = root.Join(L"download\\NorvaleInstaller.exe");
        app->ownProgram = &ownFile;
        // Starts nothing. It checks that the kept program and this installer's own version are
        // asked for, records the arguments, and answers as startWorks says.
        app->keepSystem.startKept = [this](const KeptPaths& paths, const std::string& version,
                                           const std::wstring& arguments) {
            EXPECT_EQ(paths.exe, app->keptPaths.exe);
            EXPECT_EQ(version, "1.0.17");
            starts.push_back(arguments);
            StartResult result;
            result.started = startWorks;
            result.message = startWorks ? "" : "Not started: the kept installer's release file is missing.";
            return result;
        };
        app->keepSystem.findOtherCopy = [this](const std::wstring& program) {
            searched.push_back(program);
            return otherWindow;
        };
        app->keepSystem.post = [this](HWND window, std::uint32_t message) {
            EXPECT_EQ(window, kOtherWindow);
            posted.push_back(message);
        };
        app->keepSystem.sleep = [this](std::uint32_t milliseconds) {
            EXPECT_EQ(milliseconds, 250u);
            // Lets go of the held file at exactly one pause. The count is at least 1 here, so the
            // default of -1 never matches and the file stays held; the exchange leaves the invalid
            // value behind, so TearDown does not close the handle twice.
            if (++pauses == releaseAfterPauses && held != INVALID_HANDLE_VALUE) {
                CloseHandle(std::exchange(held, INVALID_HANDLE_VALUE));
            }
        };
        // There is no real window in these tests, so closing is observed as a count.
        app->windowOps.destroyWindow = [this] { ++destroyed; };
    }
    void TearDown() override {
        // A test may end with the file still held, on purpose or after a failed assertion.
        if (held != INVALID_HANDLE_VALUE) {
            CloseHandle(held);
        }
        for (const wchar_t* key : {L"Run", L"Uninstall"}) {
            RegDeleteTreeW(HKEY_CURRENT_USER, ScratchKey(key).c_str());
        }
    }

    // A kept copy of the given version (the version file as written).
    void PlaceKeptCopy(const std::string& versionFile) {
        // The version text is written byte for byte, so a case can supply an empty file, a
        // trailing line end or text that is no version.
        ASSERT_TRUE(SafeMakeFolders(app->locations.products + L"\\installer"));
        ASSERT_TRUE(WriteFileAtomically(app->keptPaths.exe, "MZ the kept installer"));
        ASSERT_TRUE(WriteFileAtomically(app->keptPaths.versionFile, versionFile));
    }
    std::string Log() const {
        // A log that was never written reads as empty, which lets a test check that nothing was
        // logged.
        return root.ReadFile(L"Roaming\\Norvale\\Installer\\installer.log").value_or("");
    }
    std::string Kept() const {
        std::string bytes;
        return ReadWholeFile(app->keptPaths.exe, bytes) ? bytes : std::string("(missing)");
    }

    // These two variables point the registry code at the scratch keys, which is where EntryText
    // and the clean-up look. They are declared before app and so are destroyed after it.
    test::ScopedVariable runKey{L"NV_INSTALLER_RUN_KEY", ScratchKey(L"Run")};
    test::ScopedVariable uninstallKey{L"NV_INSTALLER_UNINSTALL_KEY", ScratchKey(L"Uninstall")};
    TempFolder root;
    HeldProgram ownFile;  // the download, held as the program holds its own file
    std::unique_ptr<App> app;
    bool startWorks = true;
    HWND otherWindow = nullptr;
    std::vector<std::wstring> starts;
    std::vector<std::wstring> searched;
    std::vector<std::uint32_t> posted;
    int pauses = 0;
    int releaseAfterPauses = -1;
    HANDLE held = INVALID_HANDLE_VALUE;
    int destroyed = 0;
};

TEST_F(KeepFlowTest, TheKeptVersionDecidesBetweenHandOverAndTheKeepScreen) {
    struct Case {
        std::optional<std::string> versionFile;
        int state;
        bool handedOver;
    };
    // Numbers are compared part by part: 1.0.9 is older than 1.0.17 because 9 is less than 17,
    // though as text it would sort later. Trailing line ends do not count, and 2.0 shows that
    // fewer parts are accepted.
    const Case cases[] = {
        {std::nullopt, 2, false}, {"", 2, false},          {"1.0.16", 3, false}, {"1.0.9\r\n", 3, false},
        {"1.0.17", 1, true},      {"1.0.18\r\n", 1, true}, {"2.0", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.versionFile.value_or("(no kept copy)"));
        // Removes the program but not the version file, so the case without a kept copy has to
        // stay first, before any version file exists.
        DeleteFileW(app->keptPaths.exe.c_str());
        if (c.versionFile) {
            PlaceKeptCopy(*c.versionFile);
        }
        starts.clear();
        EXPECT_EQ(DecideKeep(*app), c.handedOver);
        EXPECT_EQ(app->keepState, c.state);
        EXPECT_EQ(starts.size(), c.handedOver ? 1u : 0u);
        EXPECT_EQ(Kept(), c.versionFile ? "MZ the kept installer" : "(missing)");  // nothing was kept yet
    }
}

TEST_F(KeepFlowTest, TheHandOverPassesOnRemoveOrElseTray) {
    PlaceKeptCopy("1.0.17");
    struct Case {
        bool remove, tray;
        std::wstring arguments;
    };
    // These are the four combinations of the two requests; the last shows that remove wins over
    // tray.
    for (const Case& c : {Case{false, false, L""}, Case{false, true, L"--tray"},
                          Case{true, false, L"--remove"}, Case{true, true, L"--remove"}}) {
        app->removalRequested = c.remove;
        app->trayRequested = c.tray;
        starts.clear();
        EXPECT_TRUE(DecideKeep(*app));
        EXPECT_EQ(starts, std::vector<std::wstring>{c.arguments});
    }
    EXPECT_EQ(Log(), "");  // a hand-over that worked is not logged
}

TEST_F(KeepFlowTest, AFailedHandOverIsLoggedAndThisCopyOpens) {
    PlaceKeptCopy("1.0.18");
    startWorks = false;
    {
        // Not as administrator: this copy offers to take the kept copy's place.
        ScopedElevation user(false);
        EXPECT_FALSE(DecideKeep(*app));
        EXPECT_EQ(app->keepState, 2);
        EXPECT_FALSE(app->noKeep);
        EXPECT_EQ(
            app->screens.errorText,
            L"The kept installer (1.0.18) could not be started. Keep this one in its place, or run it once.");
        HandleShown(*app);
        EXPECT_EQ(app->screens.screen, Screen::Keep);
        // The failed start moved the state from 1 to 2, not 3, so the screen does not speak of an
        // older copy.
        EXPECT_FALSE(app->screens.keptCopyOlder);
    }
    EXPECT_NE(
        Log().find("start: the kept copy was not started: Not started: the kept installer's release file "
                   "is missing.\r\n"),
        std::string::npos)
        << Log();

    // As administrator: this copy goes on by itself, with a notice and without the keep screen.
    FreshApp();
    ScopedElevation administrator(true);
    EXPECT_FALSE(DecideKeep(*app));
    EXPECT_TRUE(app->noKeep);
    EXPECT_EQ(app->screens.statusText, Utf8ToWide(kElevatedHandOverNotice));
    HandleShown(*app);
    // noKeep takes the place of the keep offer: the same failed start led to the Keep screen
    // above.
    EXPECT_EQ(app->screens.screen, Screen::SignIn);
}

TEST_F(KeepFlowTest, ASecondStartOfTheKeptCopySignalsTheOpenWindowAndEnds) {
    PlaceKeptCopy("1.0.17");
    std::wstring sameFile = app->keptPaths.exe;
    for (wchar_t& c : sameFile) {
        // Spells the path in capitals with forward slashes, so the test passes only if paths are
        // compared as the same file and not as equal text.
        c = c == L'\\' ? L'/' : static_cast<wchar_t>(towupper(c));
    }
    app->ownExePath = sameFile;
    otherWindow = kOtherWindow;
    struct Case {
        bool remove, tray;
        std::vector<std::uint32_t> posted;
    };
    for (const Case& c :
         {Case{false, false, {AppMessage::ShowWindow}}, Case{true, false, {AppMessage::ShowAndRemove}},
          Case{true, true, {AppMessage::ShowAndRemove}}, Case{false, true, {}}}) {
        app->removalRequested = c.remove;
        app->trayRequested = c.tray;
        posted.clear();
        EXPECT_TRUE(DecideKeep(*app));
        EXPECT_EQ(app->keepState, 0);
        EXPECT_EQ(posted, c.posted);
    }
    // The search uses the path this process was started with, not the spelling in keptPaths.
    EXPECT_EQ(searched.back(), sameFile);
    EXPECT_TRUE(starts.empty());
    EXPECT_EQ(EntryText(L"DisplayVersion"), std::nullopt);  // the open window's copy keeps its files
}

TEST_F(KeepFlowTest, TheKeptCopyRepairsItsFilesAndEntryAndReadsItsTrayMode) {
    // This is not a version at all, yet the kept copy is recognised by its path, so the text is
    // simply replaced by 1.0.17.
    PlaceKeptCopy("edited by hand");
    app->ownExePath = app->keptPaths.exe;
    EXPECT_FALSE(DecideKeep(*app));
    EXPECT_EQ(app->keepState, 0);
    EXPECT_EQ(ReadKeptVersion(app->keptPaths), "1.0.17");
    EXPECT_NE(GetFileAttributesW(app->keptPaths.startMenuLink.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(EntryText(L"DisplayVersion"), L"1.0.17");
    EXPECT_EQ(EntryText(L"UninstallString"), L"\"" + app->keptPaths.exe + L"\" --remove");
    EXPECT_FALSE(app->trayMode);

    ASSERT_TRUE(SetRunValue(RunValueData(app->keptPaths.exe)));
    EXPECT_FALSE(DecideKeep(*app));
    EXPECT_TRUE(app->trayMode);  // started at sign-in: the start-with-Windows value exists
    ASSERT_TRUE(SetRunValue(L""));
    app->trayRequested = true;
    // DecideKeep runs again on the same App; trayMode is worked out anew on each such call, and
    // the tray request alone is enough.
    EXPECT_FALSE(DecideKeep(*app));
    EXPECT_TRUE(app->trayMode);
}

TEST_F(KeepFlowTest, KeepingStartsTheKeptCopyAndClosesThisOne) {
    // Nothing is kept yet, so this gives state 2 and the keep below runs without asking another
    // copy to close.
    ASSERT_FALSE(DecideKeep(*app));
    // The two choices are set to opposite values, so mixing them up would fail both the run value
    // check and the desktop link check.
    app->screens.keepDesktopShortcut = false;
    app->screens.keepStartWithWindows = true;
    app->screens.errorText = L"an earlier failure";
    KeepThisInstaller(*app);
    EXPECT_EQ(app->screens.errorText, L"");
    EXPECT_EQ(Kept(), "MZ this installer");
    EXPECT_EQ(ReadKeptVersion(app->keptPaths), "1.0.17");
    EXPECT_TRUE(HasRunValue());
    EXPECT_EQ(GetFileAttributesW(app->keptPaths.desktopLink.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(EntryText(L"DisplayIcon"), app->keptPaths.exe + L",0");
    EXPECT_EQ(starts, std::vector<std::wstring>{L""});
    EXPECT_TRUE(app->quitting);
    EXPECT_EQ(destroyed, 1);
    EXPECT_NE(Log().find("keep ok: Kept on this computer.\r\n"), std::string::npos) << Log();
}

TEST_F(KeepFlowTest, AKeptCopyThatDoesNotStartLeavesThisOneOnItsFirstFlow) {
    startWorks = false;
    // The second round keeps over the first round's result. The fake start fails in both, so
    // elevation decides only which notice is shown.
    for (const bool elevated : {false, true}) {
        ScopedElevation as(elevated);
        KeepThisInstaller(*app);
        EXPECT_FALSE(app->quitting);
        EXPECT_EQ(destroyed, 0);
        EXPECT_EQ(app->screens.screen, Screen::SignIn);
        EXPECT_EQ(app->screens.statusText,
                  Utf8ToWide(elevated ? kKeptElevatedNotice : kKeptNotStartedNotice));
    }
    EXPECT_NE(Log().find("keep: the kept copy was not started: Not started: "), std::string::npos) << Log();
}

TEST_F(KeepFlowTest, AnOlderKeptCopyIsAskedToCloseAndTheKeepIsRetried) {
    PlaceKeptCopy("1.0.16");
    otherWindow = kOtherWindow;
    ASSERT_FALSE(DecideKeep(*app));
    // The retries depend on this state; with any other value the first failure would be final.
    ASSERT_EQ(app->keepState, 3);
    // The old copy still runs from its file for three pauses.
    held = CreateFileW(app->keptPaths.exe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    releaseAfterPauses = 3;
    KeepThisInstaller(*app);
    EXPECT_EQ(posted, std::vector<std::uint32_t>{AppMessage::CloseForGood});
    EXPECT_EQ(searched.back(), app->keptPaths.exe);
    // Calls 1 to 3 fail, the third pause releases the file and call 4 succeeds, so no further
    // pause follows.
    EXPECT_EQ(pauses, 3);
    EXPECT_EQ(Kept(), "MZ this installer");
    EXPECT_TRUE(app->quitting);
}

TEST_F(KeepFlowTest, AFailedKeepShowsItsMessageAndIsFinalUnlessTheKeptCopyIsOlder) {
    // An older kept copy that never lets go: 20 calls, 19 pauses, then the message.
    PlaceKeptCopy("1.0.16");
    ASSERT_FALSE(DecideKeep(*app));
    held = CreateFileW(app->keptPaths.exe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // No other window is set here, so nothing is posted, yet the retries still run: they follow
    // from state 3 and not from a window having been found.
    KeepThisInstaller(*app);
    EXPECT_EQ(pauses, 19);
    const std::wstring busy =
        L"The installer could not be put in place (is another copy of it running?). Nothing was changed.";
    EXPECT_EQ(app->screens.errorText, busy);
    EXPECT_FALSE(app->quitting);
    EXPECT_TRUE(starts.empty());
    // The failed attempts left the old program's bytes in place.
    EXPECT_EQ(Kept(), "MZ the kept installer");
    EXPECT_NE(Log().find("keep failed: " + WideToUtf8(busy) + "\r\n"), std::string::npos) << Log();

    // With no older kept copy a failure is final at once.
    pauses = 0;
    // The file is still held, so this keep fails as well; only the state differs, and the loop is
    // not entered.
    app->keepState = 2;
    KeepThisInstaller(*app);
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(app->screens.errorText, busy);
}

}  // namespace
}  // namespace nv
