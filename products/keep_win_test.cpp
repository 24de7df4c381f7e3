/*
 * Runs the keeping and starting of the installer against real files in a temporary folder and a
 * scratch registry key. KeepTest holds a fake download open and passes it to KeepInstaller, then
 * looks at what lies on disk and in the registry. StartKeptTest builds on it but places a runnable
 * test program at the kept path itself, because the fake download is only text and cannot start.
 * The failure tests also check that nothing was left behind or altered.
 */
#include "products/keep.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/release_file.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "testing/release_signer.h"
#include "testing/scoped_variable.h"
#include "testing/temp_folder.h"
#include "testing/test_program.h"

namespace nv {
namespace {

// One scratch Run key per test process: the runner starts the tests side by side.
std::wstring TestRunKey() {
    return L"Software\\Norvale\\InstallerTests\\Run-" + std::to_wstring(GetCurrentProcessId());
}

// The Run value as stored, or nothing.
std::optional<std::wstring> StoredRunValue() {
    wchar_t data[1024] = {};
    // One character less than the buffer holds, so the zeroed last one still ends the string
    // however much is stored.
    DWORD size = sizeof(data) - sizeof(wchar_t);
    DWORD type = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, TestRunKey().c_str(), L"Norvale", RRF_RT_ANY, &type, data, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(data);
}

// A test root with the user's folders, a downloaded installer outside them, and the Run value under
// a scratch key.
class KeepTest : public testing::Test {
protected:
    void SetUp() override {
        // Process ids are used again, so an earlier run that broke off may have left a key under
        // this name.
        RegDeleteTreeW(HKEY_CURRENT_USER, TestRunKey().c_str());
        locations_ = LocationsUnderRoot(temp_.Join(L"root"));
        ASSERT_TRUE(SafeMakeFolders(locations_.products));
        ASSERT_TRUE(SafeMakeFolders(locations_.desktop));
        ASSERT_TRUE(temp_.MakeFolder(L"download"));
        ASSERT_TRUE(temp_.WriteFile(L"download\\NorvaleInstaller.exe", "MZ the downloaded installer"));
        download_ = temp_.Join(L"download\\NorvaleInstaller.exe");
        // Hold answers with an error text, so an empty one means the file is held.
        ASSERT_EQ(running_.Hold(download_), "");
        paths_ = GetKeptPaths(locations_);
    }
    void TearDown() override {
        // The signed entry outlives the fixture; without this reset the next test in the process
        // would start with it.
        SetOwnSignedEntry(std::nullopt);
        RegDeleteTreeW(HKEY_CURRENT_USER, TestRunKey().c_str());
    }

    std::string Read(const std::wstring& path) const {
        std::string bytes;
        // A text no test file contains, so a missing file cannot pass for an empty one.
        return ReadWholeFile(path, bytes) ? bytes : std::string("(missing)");
    }
    static bool Exists(const std::wstring& path) {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    Result Keep(const KeepChoices& choices) {
        return KeepInstaller(locations_, download_, running_, "1.0.17", choices, SetRunValue);
    }

    // As a member it is set before SetUp and lasts beyond TearDown, so HasRunValue and SetRunValue
    // use the scratch key for the whole test.
    test::ScopedVariable runKey_{L"NV_INSTALLER_RUN_KEY", TestRunKey()};
    TempFolder temp_;
    Locations locations_;
    std::wstring download_;
    HeldProgram running_;  // the download, held as the program holds its own file
    KeptPaths paths_;
};

TEST_F(KeepTest, PathsLieInTheProductsFolderAndTheLinksNeedTheirFolders) {
    const std::wstring folder = locations_.products + L"\\installer";
    EXPECT_EQ(paths_.exe, folder + L"\\Norvale.Installer.exe");
    EXPECT_EQ(paths_.versionFile, folder + L"\\installer.version");
    EXPECT_EQ(paths_.startMenuLink, locations_.startMenu + L"\\Norvale.lnk");
    EXPECT_EQ(paths_.desktopLink, locations_.desktop + L"\\Norvale.lnk");

    // Only the products folder is known here: the program still gets its path, while both links
    // come out empty.
    Locations bare;
    bare.products = locations_.products;
    const KeptPaths noLinks = GetKeptPaths(bare);
    EXPECT_EQ(noLinks.exe, paths_.exe);
    EXPECT_EQ(noLinks.startMenuLink, L"");
    EXPECT_EQ(noLinks.desktopLink, L"");
    EXPECT_EQ(GetKeptPaths(Locations{}).exe, L"");
}

TEST_F(KeepTest, PathsDifferingOnlyInCaseOrSlashesAreTheSame) {
    std::wstring upper = paths_.exe;
    for (wchar_t& c : upper) {
        c = static_cast<wchar_t>(towupper(c));
    }
    std::wstring slashes = paths_.exe;
    for (wchar_t& c : slashes) {
        c = c == L'\\' ? L'/' : c;
    }
    // The folder "other" does not exist; ".." is resolved in the text alone, so the path still
    // matches.
    const std::wstring dotted = locations_.products + L"\\other\\..\\installer\\Norvale.Installer.exe";
    for (const std::wstring& same : {paths_.exe, upper, slashes, dotted}) {
        EXPECT_TRUE(IsSamePath(same, paths_.exe)) << WideToUtf8(same);
    }
    // An empty path, a longer name in the same folder and a file elsewhere must each differ.
    for (const std::wstring& other : {std::wstring(), paths_.exe + L".new", download_}) {
        EXPECT_FALSE(IsSamePath(other, paths_.exe)) << WideToUtf8(other);
    }
    EXPECT_FALSE(IsSamePath(L"", L""));
}

TEST_F(KeepTest, KeepingPutsTheProgramVersionLinksAndRunValueInPlace) {
    const Result kept = Keep(KeepChoices{true, true});
    EXPECT_TRUE(kept.ok);
    EXPECT_EQ(kept.message, "Kept on this computer.");
    EXPECT_EQ(Read(paths_.exe), "MZ the downloaded installer");
    EXPECT_FALSE(Exists(paths_.exe + L".new"));
    EXPECT_EQ(Read(paths_.versionFile), "1.0.17");  // no line end
    EXPECT_EQ(ReadKeptVersion(paths_), "1.0.17");
    EXPECT_TRUE(Exists(paths_.startMenuLink));
    EXPECT_TRUE(Exists(paths_.desktopLink));
    EXPECT_FALSE(Exists(paths_.exe + L".release"));  // this process holds no signed entry
    // The path is quoted because it may hold spaces; without quotes Windows could split it before
    // "--tray".
    EXPECT_EQ(StoredRunValue(), L"\"" + paths_.exe + L"\" --tray");
    EXPECT_TRUE(HasRunValue());

    // Kept again with both choices off: the Run value goes, the Desktop link stays.
    EXPECT_TRUE(Keep(KeepChoices{false, false}).ok);
    EXPECT_EQ(StoredRunValue(), std::nullopt);
    EXPECT_FALSE(HasRunValue());
    // Turning the Desktop choice off only skips writing the link. KeepInstaller never deletes one,
    // whereas the Run value is removed.
    EXPECT_TRUE(Exists(paths_.desktopLink));
}

TEST_F(KeepTest, TheKeptCopyItselfIsAlreadyKeptAndNothingIsWritten) {
    ASSERT_TRUE(Keep(KeepChoices{false, false}).ok);
    // With the version file gone, a second keep that went past the early return would be seen by
    // writing it again.
    ASSERT_TRUE(DeleteFileW(paths_.versionFile.c_str()));
    // The kept path in upper case and with forward slashes, so the match depends on IsSamePath and
    // not on equal text.
    std::wstring running = paths_.exe;
    for (wchar_t& c : running) {
        c = c == L'\\' ? L'/' : static_cast<wchar_t>(towupper(c));
    }
    const Result again =
        KeepInstaller(locations_, running, running_, "1.0.17", KeepChoices{true, true}, SetRunValue);
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.message, "Already kept.");
    // Both choices were on, so a link or Run value would be here if any later step had run.
    EXPECT_FALSE(Exists(paths_.versionFile));
    EXPECT_FALSE(Exists(paths_.desktopLink));
    EXPECT_FALSE(HasRunValue());
}

TEST_F(KeepTest, TheReleaseRecordIsKeptOnlyForTheVersionKept) {
    // The entry's version equals the "1.0.17" that Keep passes, so the record is written beside
    // the kept program.
    SetOwnSignedEntry(SignedInstallerEntry(download_, "1.0.17"));
    ASSERT_TRUE(Keep(KeepChoices{false, false}).ok);
    Product record;
    EXPECT_TRUE(ReadReleaseFile(paths_.exe, "1.0.17", record));

    // The entry now says 1.0.18 while Keep still passes 1.0.17. The mismatch must also delete the
    // record that the first keep wrote.
    SetOwnSignedEntry(SignedInstallerEntry(download_, "1.0.18"));
    ASSERT_TRUE(Keep(KeepChoices{false, false}).ok);
    EXPECT_FALSE(Exists(paths_.exe + L".release"));
}

TEST_F(KeepTest, TheKeptCopyIsWrittenFromTheHeldFileWhateverNowStandsAtThePath) {
    // The running program's name now names another file: the kept copy is still the held one's bytes.
    ASSERT_TRUE(temp_.WriteFile(L"download\\Planted.exe", "MZ a planted program"));
    // The path and the held file disagree on purpose: the path only serves the "already kept"
    // check, and the bytes come from running_.
    const Result kept = KeepInstaller(locations_, temp_.Join(L"download\\Planted.exe"), running_, "1.0.17",
                                      KeepChoices{false, false}, SetRunValue);
    EXPECT_TRUE(kept.ok) << kept.message;
    EXPECT_EQ(Read(paths_.exe), "MZ the downloaded installer");
    // While held, the running program's file can be neither renamed nor replaced.
    EXPECT_FALSE(MoveFileExW(download_.c_str(), (download_ + L".renamed").c_str(), 0));
    // Has to follow the failed move at once, before another call changes the last error. A sharing
    // violation shows that the open handle stopped the move, not a missing file or a lack of
    // rights.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

TEST_F(KeepTest, FailuresSayWhatHappenedAndLeaveTheKeptCopyAlone) {
    Locations noProducts = locations_;
    // Without a products folder the program's path is empty, so KeepInstaller returns before it
    // touches the disk.
    noProducts.products.clear();
    const Result nowhere =
        KeepInstaller(noProducts, download_, running_, "1.0.17", KeepChoices{}, SetRunValue);
    EXPECT_FALSE(nowhere.ok);
    EXPECT_EQ(nowhere.message, "Windows did not say where this person's programs go.");

    // A program that could not hold its own file keeps nothing: one another program has open for
    // writing, one that is missing, and one that never tried.
    ASSERT_TRUE(temp_.WriteFile(L"download\\Written.exe", "MZ being written"));
    const std::wstring written = temp_.Join(L"download\\Written.exe");
    // The writer lets others read and write, so Hold fails only because it does not itself put up
    // with a writer.
    HANDLE writer = CreateFileW(written.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    HeldProgram busyFile;
    const std::string busyText = busyFile.Hold(written);
    // Closed before the keeps below: the file is free by then, but busyFile still holds nothing,
    // and a keep does not try again.
    CloseHandle(writer);
    EXPECT_EQ(busyText,
              "This installer makes no copy of itself: its own file " + WideToUtf8(written) +
                  " could not be opened and held (32: is something writing it?). Nothing was changed.");
    HeldProgram missingFile;
    const std::wstring missing = temp_.Join(L"download\\missing.exe");
    EXPECT_NE(missingFile.Hold(missing), "");
    const HeldProgram never;
    // Three ways to end up without a held file, one result: the message is the object's own text,
    // and neither the program nor its ".new" copy appears.
    for (const HeldProgram* unheld : std::vector<const HeldProgram*>{&busyFile, &missingFile, &never}) {
        const Result none = KeepInstaller(locations_, written, *unheld, "1.0.17", KeepChoices{}, SetRunValue);
        EXPECT_FALSE(none.ok);
        EXPECT_EQ(none.message, unheld->NotHeldText());
        EXPECT_FALSE(Exists(paths_.exe));
        EXPECT_FALSE(Exists(paths_.exe + L".new"));
    }
    EXPECT_EQ(never.NotHeldText(),
              "This installer makes no copy of itself: it does not hold its own file. Nothing was changed.");

    // The copy cannot be written (a folder stands at its name).
    ASSERT_TRUE(SafeMakeFolders(paths_.exe + L".new"));
    // A folder already has the name the copy needs, so CopyTo fails and the keep ends before any
    // later step.
    const Result noCopy = Keep(KeepChoices{});
    EXPECT_FALSE(noCopy.ok);
    EXPECT_EQ(noCopy.message, "The installer could not be copied to " +
                                  WideToUtf8(locations_.products + L"\\installer") + ".");
    EXPECT_FALSE(HasRunValue());
    // The folder must go, or the next keep would fail at the same place.
    ASSERT_TRUE(RemoveDirectoryW((paths_.exe + L".new").c_str()));

    // Another copy runs from the kept place: its file cannot be replaced.
    ASSERT_TRUE(Keep(KeepChoices{false, false}).ok);
    ASSERT_TRUE(temp_.WriteFile(L"download\\Newer.exe", "MZ a newer installer"));
    HeldProgram newer;
    ASSERT_EQ(newer.Hold(temp_.Join(L"download\\Newer.exe")), "");
    // Stands for a running copy: the handle shares reading only, so the file can be neither
    // replaced nor deleted while it is open.
    HANDLE running = CreateFileW(paths_.exe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(running, INVALID_HANDLE_VALUE);
    // Both choices are on, so that a Run value would show if the keep went on after the failed
    // move.
    const Result busy = KeepInstaller(locations_, temp_.Join(L"download\\Newer.exe"), newer, "1.0.17",
                                      KeepChoices{true, true}, SetRunValue);
    CloseHandle(running);
    EXPECT_FALSE(busy.ok);
    EXPECT_EQ(
        busy.message,
        "The installer could not be put in place (is another copy of it running?). Nothing was changed.");
    // The earlier program is still whole, and the newer bytes that were already copied to ".new"
    // have been cleared away.
    EXPECT_EQ(Read(paths_.exe), "MZ the downloaded installer");
    EXPECT_FALSE(Exists(paths_.exe + L".new"));
    EXPECT_FALSE(HasRunValue());
}

TEST_F(KeepTest, KeptVersionNeedsTheProgramAndReadsTheFileAsWritten) {
    // No keep runs in this test, so the folder has to be made before files can be written to it.
    ASSERT_TRUE(SafeMakeFolders(locations_.products + L"\\installer"));
    ASSERT_TRUE(WriteFileAtomically(paths_.versionFile, "1.0.17\r\n"));
    EXPECT_EQ(ReadKeptVersion(paths_), "");  // a version file without its program is no kept copy
    ASSERT_TRUE(WriteFileAtomically(paths_.exe, "MZ"));
    EXPECT_EQ(ReadKeptVersion(paths_), "1.0.17");
    ASSERT_TRUE(WriteFileAtomically(paths_.versionFile, " 1.0.16 \r\n"));
    // Spaces and line ends are cut from the end only; the leading space stays part of the version.
    EXPECT_EQ(ReadKeptVersion(paths_), " 1.0.16");
    ASSERT_TRUE(WriteKeptVersion(paths_, "1.0.17"));
    EXPECT_EQ(Read(paths_.versionFile), "1.0.17");
    ASSERT_TRUE(DeleteFileW(paths_.versionFile.c_str()));
    EXPECT_EQ(ReadKeptVersion(paths_), "");
}

TEST_F(KeepTest, RunValueIsWrittenAndDeletedUnderTheTestKey) {
    // The scratch key itself does not exist yet, so the answer comes from the failed open.
    EXPECT_FALSE(HasRunValue());
    EXPECT_TRUE(SetRunValue(L""));  // a value that is not there counts as deleted
    EXPECT_TRUE(SetRunValue(L"\"C:\\x.exe\" --tray"));
    EXPECT_TRUE(HasRunValue());
    EXPECT_EQ(StoredRunValue(), L"\"C:\\x.exe\" --tray");
    EXPECT_TRUE(SetRunValue(L""));
    // Now the key is there and only the value is missing, which is the other way to get false.
    EXPECT_FALSE(HasRunValue());
}

// The kept program is the stand-in test program, told to end at once.
class StartKeptTest : public KeepTest {
protected:
    // Builds a kept copy by hand instead of through KeepInstaller, so that a test can pair any
    // version with or without a record.
    void KeepTestProgram(const std::string& version, bool withRecord) {
        ASSERT_TRUE(SafeMakeFolders(locations_.products + L"\\installer"));
        ASSERT_TRUE(
            CopyFileW((TestToolsFolder() + L"\\nv-test-program.exe").c_str(), paths_.exe.c_str(), FALSE));
        // Tells the test program how to end; the start test expects the 7 back as its exit code.
        ASSERT_TRUE(WriteFileAtomically(paths_.exe + L".exit", "7 0"));
        ASSERT_TRUE(WriteKeptVersion(paths_, version));
        if (withRecord) {
            // The entry is made from the copied file, so the copy has to be in place first.
            ASSERT_TRUE(WriteReleaseFile(paths_.exe, SignedInstallerEntry(paths_.exe, version)));
        }
    }
    // Waits for the started program and gives its exit code.
    static DWORD Ended(const StartResult& start) {
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, start.processId);
        if (process == nullptr) {
            return 0;  // already gone
        }
        WaitForSingleObject(process, 30000);
        DWORD code = STILL_ACTIVE;
        // If the wait ran out, the code read here is STILL_ACTIVE (259), which fails the caller's
        // comparison with 7 instead of hanging the test.
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
        return code;
    }
};

TEST_F(StartKeptTest, AsAdministratorOnlyACopyOfThisVersionOrNewerWithItsRecordStarts) {
    struct Case {
        std::string kept;
        bool record;
        bool started;
    };
    // The caller is at 1.0.17 in each case. An equal or newer copy starts with its record; an
    // older one, or one without a record, is refused.
    const Case cases[] = {
        {"1.0.17", true, true},
        {"1.0.18", true, true},
        {"1.0.16", true, false},  // older: its record is not handed on
        {"1.0.17", false, false},
    };
    // The destructor lifts the override even if the test returns early, so later tests do not run
    // as administrator by mistake.
    struct Elevated {
        Elevated() { SetElevationOverrideForTests(true); }
        ~Elevated() { SetElevationOverrideForTests(std::nullopt); }
    } elevated;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept + (c.record ? " with record" : " without record"));
        // KeepTestProgram writes a record only when asked and never removes one, so the last case
        // would otherwise find the record of the case before it.
        DeleteFileW((paths_.exe + L".release").c_str());
        KeepTestProgram(c.kept, c.record);
        const StartResult start = StartKeptInstaller(paths_, "1.0.17", L"--tray");
        EXPECT_EQ(start.started, c.started) << start.message;
        if (start.started) {
            // The exit code proves that the kept program itself ran, not just that a start was
            // reported.
            EXPECT_EQ(Ended(start), 7u);
        } else {
            // A refused start must give a reason that can be shown; the wording is left open.
            EXPECT_NE(start.message, "");
        }
    }
}

}  // namespace
}  // namespace nv
