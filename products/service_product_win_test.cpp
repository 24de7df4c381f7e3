// The administrator side of service products on real folders with a fake service manager, and the
// user side's refusals and records.
#include "products/service_product.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "foundation/text.h"
#include "testing/service_fakes.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

using test::FakeServiceControl;

// The expected call lists and the account name spell this value out as text, so changing it means
// changing those strings too.
constexpr wchar_t kService[] = L"norvale-core";

// Gives each test a real folder tree in which version 2.0 is already staged in ".new", with
// nothing installed and no service added. A test adds an old version with InstallOld when it needs
// one, sets failures on control_, runs the install, removal or settle step, then checks three
// things: the text in core.exe, which folders exist, and the calls the fake recorded.
class ApplyServiceInstallTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = temp_.Join(L"ProgramFiles\\Norvale\\brenvik.core");
        // Only the maker folder is made here. CreateDirectoryW makes a single level, so
        // WriteVersion needs this parent to exist before it can create the product folder or one
        // of its suffixed neighbours.
        ASSERT_TRUE(temp_.MakeFolder(L"ProgramFiles\\Norvale"));
        WriteVersion(folder_ + L".new", "2.0");
    }
    void TearDown() override {
        // TearDown runs before the fixture's members are destroyed, so the file is released while
        // temp_ still exists.
        if (held_ != INVALID_HANDLE_VALUE)
            CloseHandle(held_);
    }

    // Writes a version as one small program file whose text names it: "2.0" gives "core 2.0",
    // which Program reads back. An existing folder is accepted, so a test can overwrite a version
    // or stage again at the same path. A failed ASSERT_TRUE ends only this helper; the calling
    // test is marked as failed but runs on.
    void WriteVersion(const std::wstring& folder, const std::string& version) {
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        CreateDirectoryW((folder + L"\\bin").c_str(), nullptr);
        ASSERT_TRUE(WriteFileAt(folder + L"\\bin\\core.exe", "core " + version));
    }
    // CREATE_ALWAYS replaces a file that is already there, so a second version record written to
    // the same path wins. An empty string is valid input and leaves an empty file, which is how
    // the start-held marker is made.
    static bool WriteFileAt(const std::wstring& path, const std::string& bytes) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        DWORD written = 0;
        const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(h);
        return ok;
    }
    // Tells which version a folder holds by the text of its program. A missing file and one that
    // cannot be opened, such as one kept by Hold, both give "", so a comparison with "core 1.0"
    // fails instead of crashing. The 64-byte buffer is ample for the short texts WriteVersion
    // writes.
    static std::string Program(const std::wstring& folder) {
        std::string bytes;
        HANDLE h = CreateFileW((folder + L"\\bin\\core.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return "";
        char buffer[64];
        DWORD read = 0;
        if (ReadFile(h, buffer, sizeof buffer, &read, nullptr))
            bytes.assign(buffer, read);
        CloseHandle(h);
        return bytes;
    }
    // True for files and folders alike, since both have attributes.
    static bool Exists(const std::wstring& path) {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    // Keeps a file open with no sharing, so that its folder cannot be removed.
    void Hold(const std::wstring& path) {
        // There is one slot for a held handle. A test that holds a second file must first close
        // this one and set held_ back to INVALID_HANDLE_VALUE, or the first handle is lost and
        // stays open.
        held_ = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held_, INVALID_HANDLE_VALUE) << GetLastError();
    }

    // The old version 1.0 installed, its service in the given state.
    void InstallOld(std::int32_t state) {
        WriteVersion(folder_, "1.0");
        // The old command line has no "--service" argument, unlike the one built from Apply().
        // That difference lets a test tell restored settings from newly written ones.
        control_.Add(kService, state, L"\"" + folder_ + L"\\bin\\core.exe\"");
    }
    // The request most tests start from, or change in one field. It leaves download, release and
    // prepareData unset, so the install works from the folder SetUp staged. The staging and aside
    // paths are the product folder plus ".new" and ".old", the same suffixes the tests check by
    // hand.
    ServiceApply Apply() const {
        ServiceApply apply;
        apply.service = kService;
        apply.displayName = L"Norvale Core";
        apply.description = L"Part of Norvale: Norvale Core.";
        apply.code = "brenvik.core";
        apply.folder = folder_;
        apply.staging = folder_ + L".new";
        apply.aside = folder_ + L".old";
        apply.exe = "bin/core.exe";
        apply.arguments = "--service";
        apply.account = L"NT SERVICE\\norvale-core";
        return apply;
    }
    // Joins the recorded calls as "verb service; verb service". The inner find locates the first
    // space and the outer one the second, and the text is cut there, so "a b c" becomes "a b".
    // With fewer than two spaces find gives npos and the whole call is kept.
    std::string Calls() const {
        std::string all;
        for (const std::string& call : control_.calls)
            all += (all.empty() ? "" : "; ") + call.substr(0, call.find(' ', call.find(' ') + 1));
        return all;
    }

    TempFolder temp_;
    // The installed product's folder, without a trailing separator, so that a suffix such as
    // L".old" appended to it names a neighbour and not a child.
    std::wstring folder_;
    // Failures are set as texts: a non-empty failStop, failRegister or failRemove makes that step
    // fail with this reason, and clearing it lets the step work again. The calls list keeps
    // growing over a test, so tests with several runs clear it in between.
    FakeServiceControl control_;
    HANDLE held_ = INVALID_HANDLE_VALUE;
};

TEST_F(ApplyServiceInstallTest, AFirstInstallPutsTheNewVersionInPlaceRegistersAndStartsIt) {
    const Result result = ApplyServiceInstall(control_, Apply());
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "Installed and running.");
    // With no earlier service there is nothing to stop and no start to hold back, so "stop",
    // "manual" and "automatic" are absent, unlike in an update.
    EXPECT_EQ(Calls(), "query norvale-core; register norvale-core; start norvale-core");
    EXPECT_EQ(Program(folder_), "core 2.0");
    EXPECT_FALSE(Exists(folder_ + L".new"));
    EXPECT_FALSE(Exists(folder_ + L".old"));
    const ServiceDefinition& registered = control_.services[kService].definition;
    // The request's "bin/core.exe" must come out with a backslash, joined to the folder and inside
    // quotes, with the arguments after the closing quote. The quotes keep a path with spaces in
    // one piece.
    EXPECT_EQ(registered.commandLine, L"\"" + folder_ + L"\\bin\\core.exe\" --service");
    EXPECT_EQ(registered.account, L"NT SERVICE\\norvale-core");
    EXPECT_EQ(registered.description, L"Part of Norvale: Norvale Core.");
    EXPECT_TRUE(registered.automaticStart);
    EXPECT_EQ(control_.services[kService].state, kServiceRunning);
}

// An update registers its new version to start only when asked, and lets it start with Windows only
// once the old version's record is gone (the new one confirmed): a restart in between starts
// nothing that the record does not name.
TEST_F(ApplyServiceInstallTest, AnUpdateHoldsTheServicesStartUntilItsNewVersionIsConfirmed) {
    InstallOld(kServiceRunning);
    ASSERT_TRUE(
        WriteFileAt(folder_ + L"\\norvale-release.json", R"({"code":"brenvik.core","version":"1.0"})"));
    bool heldAtRegistration = false;
    // The held state exists only in the middle of the run: by the end the marker is gone and
    // automatic start is back. The hook therefore samples it during registration, and needs all
    // three at once: automatic start off, the marker beside the folder, and the new program
    // already in place.
    control_.onRegister = [&] {
        heldAtRegistration = !control_.services[kService].definition.automaticStart &&
                             Exists(folder_ + kStartHeldSuffix) && Program(folder_) == "core 2.0";
    };
    const Result result = ApplyServiceInstall(control_, Apply());
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(heldAtRegistration);
    // The order is the point here. "manual" comes before "register", so the new version is
    // registered while automatic start is off, and "automatic" follows only after a registration
    // that worked.
    EXPECT_EQ(Calls(),
              "query norvale-core; stop norvale-core; manual norvale-core; register norvale-core; automatic "
              "norvale-core; start norvale-core");
    EXPECT_TRUE(control_.services[kService].definition.automaticStart);
    EXPECT_FALSE(Exists(folder_ + kStartHeldSuffix));
}

// After a run that ended before it confirmed its new version, the next administrator step (here a
// start or stop of the service) puts the recorded version back first: the unconfirmed one goes
// (its running service stopped), the whole old version comes back, the registration points at the
// program computed for the product and the service starts with Windows again.
TEST_F(ApplyServiceInstallTest, TheNextStepPutsTheConfirmedVersionBackBeforeTheServiceRunsAgain) {
    const std::wstring computed = ServiceCommandLine(folder_, "bin/core.exe", "--service");
    // Builds what an interrupted update leaves: a whole 1.0 with its record in ".old", 2.0 in the
    // folder, the start-held marker, and a running service with automatic start off. The
    // registered program is core-2.exe on purpose, so that a registration merely left as it was
    // would not match the computed command line.
    const auto leaveUnconfirmed = [&] {
        WriteVersion(folder_ + L".old", "1.0");
        ASSERT_TRUE(WriteFileAt(folder_ + L".old\\norvale-release.json",
                                R"({"code":"brenvik.core","version":"1.0"})"));
        WriteVersion(folder_, "2.0");
        ASSERT_TRUE(
            WriteFileAt(folder_ + L"\\norvale-release.json", R"({"code":"brenvik.core","version":"2.0"})"));
        ASSERT_TRUE(WriteFileAt(folder_ + kStartHeldSuffix, ""));
        control_.Add(kService, kServiceRunning, L"\"" + folder_ + L"\\bin\\core-2.exe\"");
        control_.services[kService].definition.automaticStart = false;
        control_.calls.clear();
    };
    leaveUnconfirmed();
    // A returned text is the failure and "" is success. While the unconfirmed service cannot be
    // stopped its folder must not be touched, so both versions are expected where they were.
    control_.failStop = "The service did not stop in time.";
    EXPECT_EQ(
        SettleServiceFolderForJob(control_, kService, folder_, "brenvik.core", computed),
        "The service could not be stopped to put the installed version back: The service did not stop in "
        "time.");
    EXPECT_EQ(Program(folder_), "core 2.0") << "nothing more is done";
    EXPECT_EQ(Program(folder_ + L".old"), "core 1.0");

    // The second attempt works on what the failed one left, without building it again. This shows
    // that a refused stop can simply be retried.
    control_.failStop.clear();
    control_.calls.clear();
    EXPECT_EQ(SettleServiceFolderForJob(control_, kService, folder_, "brenvik.core", computed), "");
    // No separate "automatic" call appears, yet automatic start is expected to be on afterwards,
    // so the registration itself has to carry it.
    EXPECT_EQ(Calls(), "query norvale-core; stop norvale-core; query norvale-core; register norvale-core");
    EXPECT_EQ(Program(folder_), "core 1.0");
    EXPECT_EQ(ReadInstalledVersion(folder_, "brenvik.core"), "1.0");
    EXPECT_FALSE(Exists(folder_ + L".old"));
    EXPECT_FALSE(Exists(folder_ + kStartHeldSuffix));
    const ServiceDefinition& registered = control_.services[kService].definition;
    EXPECT_EQ(registered.commandLine, computed);
    // The account is not among the arguments of the settle call, but the registration must still
    // end up with the service's own account.
    EXPECT_EQ(registered.account, L"NT SERVICE\\norvale-core");
    EXPECT_TRUE(registered.automaticStart);

    // Settled, the next step finds nothing to do.
    control_.calls.clear();
    EXPECT_EQ(SettleServiceFolderForJob(control_, kService, folder_, "brenvik.core", computed), "");
    // Not even a query is made, so a settled folder costs the next step no call to the service
    // manager.
    EXPECT_EQ(Calls(), "");
}

TEST_F(ApplyServiceInstallTest, AFailedRegistrationBringsTheOldVersionAndItsSettingsBackAndRestartsIt) {
    InstallOld(kServiceRunning);
    control_.failRegister = "The restart actions cannot be set.";
    const Result result = ApplyServiceInstall(control_, Apply());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(
        result.message,
        "The service could not be registered: The restart actions cannot be set. The old version was kept.");
    EXPECT_EQ(Program(folder_), "core 1.0");
    EXPECT_FALSE(Exists(folder_ + L".old"));
    // The failed registration had written the new settings; the old ones are back.
    // The update held the service from starting by itself while the new version was in the folder;
    // with the old version back it starts with Windows again.
    EXPECT_EQ(Calls(),
              "query norvale-core; stop norvale-core; manual norvale-core; register norvale-core; register "
              "norvale-core; automatic norvale-core; start norvale-core");
    EXPECT_TRUE(control_.services[kService].definition.automaticStart);
    EXPECT_FALSE(Exists(folder_ + kStartHeldSuffix));
    EXPECT_EQ(control_.services[kService].definition.displayName, L"Old display name");
    EXPECT_EQ(control_.services[kService].definition.commandLine, L"\"" + folder_ + L"\\bin\\core.exe\"");
    EXPECT_EQ(control_.services[kService].state, kServiceRunning);
}

TEST_F(ApplyServiceInstallTest, AServiceThatWasStoppedBeforeStaysStoppedAfterAFailure) {
    InstallOld(kServiceStopped);
    control_.failRegister = "The service cannot be changed.";
    EXPECT_FALSE(ApplyServiceInstall(control_, Apply()).ok);
    // A plain text search is enough, as neither the service name nor the other verbs contain
    // "start" or "stop". The service was stopped beforehand, so there was nothing to stop and the
    // failure must not leave it running.
    EXPECT_EQ(Calls().find("start"), std::string::npos) << Calls();
    EXPECT_EQ(Calls().find("stop"), std::string::npos) << Calls();
    EXPECT_EQ(Program(folder_), "core 1.0");
}

TEST_F(ApplyServiceInstallTest, AFailedFirstRegistrationRemovesTheServiceItCreated) {
    control_.failRegister = "The restart actions cannot be set.";
    const Result result = ApplyServiceInstall(control_, Apply());
    EXPECT_EQ(
        result.message,
        "The service could not be registered: The restart actions cannot be set. Nothing was installed. The "
        "half-registered service was removed again.");
    // The fake keeps an entry even though its registration failed, so the install has to remove it
    // itself. Otherwise a service would remain that points at a folder which is gone.
    EXPECT_TRUE(control_.services.empty());
    EXPECT_FALSE(Exists(folder_));
}

TEST_F(ApplyServiceInstallTest, AnOldVersionThatCannotBeMovedBackIsNamedWhereItIs) {
    InstallOld(kServiceRunning);
    control_.failRegister = "The service cannot be changed.";
    // Something holds a file of the new version, so its folder cannot be cleared for the old one.
    control_.onRegister = [&] {
        // The hook can run again when the old settings are written back. Without this check a
        // second Hold would fail on the file already held without sharing and would overwrite the
        // handle. At the first registration the folder already holds 2.0, so it is the new program
        // that gets locked.
        if (held_ == INVALID_HANDLE_VALUE)
            Hold(folder_ + L"\\bin\\core.exe");
    };
    const Result result = ApplyServiceInstall(control_, Apply());
    EXPECT_FALSE(result.ok);
    // The message has to give the full path, since ".old" is then the only place where the working
    // version can be found.
    EXPECT_EQ(result.message,
              "The service could not be registered: The service cannot be changed. The old version "
              "could not be moved back: it is in " +
                  WideToUtf8(folder_) + ".old.");
    EXPECT_EQ(Program(folder_ + L".old"), "core 1.0");
    EXPECT_EQ(Calls().find("start"), std::string::npos) << "the old version is not where its service looks";
}

TEST_F(ApplyServiceInstallTest, FailuresBeforeTheSwapKeepTheOldVersionAndRestartIt) {
    InstallOld(kServiceRunning);
    control_.failStop = "The service did not stop in time.";
    // Three failures run in turn on the same folders, each relying on what the one before left:
    // the old version in place, its service running, and ".new" still staged until the last part
    // removes it.
    Result result = ApplyServiceInstall(control_, Apply());
    EXPECT_EQ(result.message,
              "The service could not be stopped, so nothing was changed: The service did not stop in "
              "time.");
    EXPECT_EQ(Program(folder_), "core 1.0");
    EXPECT_TRUE(Exists(folder_ + L".new"));

    control_.failStop.clear();
    // This ".old" has no version record, so it counts as a leftover to be cleared and not as a
    // version to return to. The held file makes that clearing fail.
    WriteVersion(folder_ + L".old", "0.9");
    Hold(folder_ + L".old\\bin\\core.exe");
    control_.calls.clear();
    result = ApplyServiceInstall(control_, Apply());
    EXPECT_EQ(result.message, "An earlier old version could not be cleared.");
    // Automatic start was already switched off when the swap failed, so it has to be switched on
    // again before the restart. No "register" appears, because the registration was not changed.
    EXPECT_EQ(Calls(),
              "query norvale-core; stop norvale-core; manual norvale-core; automatic norvale-core; start "
              "norvale-core");
    EXPECT_EQ(Program(folder_), "core 1.0");
    // The next run can clear ".old" only once its file is released. Resetting held_ keeps TearDown
    // from closing the same handle twice.
    CloseHandle(held_);
    held_ = INVALID_HANDLE_VALUE;

    // No staging folder: the new version cannot be put in place.
    ASSERT_TRUE(DeleteFileW((folder_ + L".new\\bin\\core.exe").c_str()));
    ASSERT_TRUE(RemoveDirectoryW((folder_ + L".new\\bin").c_str()));
    ASSERT_TRUE(RemoveDirectoryW((folder_ + L".new").c_str()));
    control_.calls.clear();
    result = ApplyServiceInstall(control_, Apply());
    EXPECT_EQ(result.message, "The new version could not be put in place. The old one was kept.");
    EXPECT_EQ(Calls(),
              "query norvale-core; stop norvale-core; manual norvale-core; automatic norvale-core; start "
              "norvale-core");
    EXPECT_TRUE(control_.services[kService].definition.automaticStart);
    EXPECT_EQ(Program(folder_), "core 1.0");
    EXPECT_FALSE(Exists(folder_ + L".old"));
}

TEST_F(ApplyServiceInstallTest, AfterAGoodRegistrationTheNewVersionStaysWhateverFollows) {
    InstallOld(kServiceRunning);
    ServiceApply apply = Apply();
    // The returned text is the reason the data folder is not ready; an empty one means success.
    // This step counts only after the registration, so the result stays ok and the service is
    // merely left stopped.
    apply.prepareData = [] {
        return std::string("The account NT SERVICE\\norvale-core is not known to this computer.");
    };
    Result result = ApplyServiceInstall(control_, apply);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message,
              "Installed, but it was not started: its data folder could not be made ready: The account NT "
              "SERVICE\\norvale-core is not known to this computer.");
    EXPECT_EQ(Program(folder_), "core 2.0");
    EXPECT_FALSE(Exists(folder_ + L".old"));
    EXPECT_EQ(control_.services[kService].state, kServiceStopped);

    // The first install used up the staged folder, so the second needs a new one.
    WriteVersion(folder_ + L".new", "3.0");
    control_.stopsAtOnce = true;
    // Here ok says that the version is installed, not that its service runs; the message carries
    // the difference.
    result = ApplyServiceInstall(control_, Apply());
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message,
              "Installed, but it did not start: The service started and stopped again at once (its own log "
              "says why).");
    EXPECT_EQ(Program(folder_), "core 3.0");
}

TEST_F(ApplyServiceInstallTest, RemovalTakesTheServiceItsFoldersAndTheEmptyMakerFolder) {
    InstallOld(kServiceRunning);
    WriteVersion(folder_ + L".old", "0.9");
    Result result = RemoveServiceAsAdministrator(control_, kService, folder_);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "Removed.");
    EXPECT_TRUE(control_.services.empty());
    EXPECT_FALSE(Exists(folder_));
    EXPECT_FALSE(Exists(folder_ + L".old"));
    // The test did not create ".new" itself: SetUp staged it, and the removal has to take it as
    // well.
    EXPECT_FALSE(Exists(folder_ + L".new"));
    EXPECT_FALSE(temp_.Exists(L"ProgramFiles\\Norvale"));

    // A maker folder that still holds another product stays.
    ASSERT_TRUE(temp_.MakeFolder(L"ProgramFiles\\Norvale"));
    InstallOld(kServiceRunning);
    ASSERT_TRUE(temp_.MakeFolder(L"ProgramFiles\\Norvale\\other"));
    EXPECT_TRUE(RemoveServiceAsAdministrator(control_, kService, folder_).ok);
    EXPECT_TRUE(temp_.IsFolder(L"ProgramFiles\\Norvale\\other"));
}

// A run that was ended after moving the installed version aside and before putting the new one in
// place left the only copy in ".old": the next install puts it back before anything else, so that a
// failing install still leaves it.
TEST_F(ApplyServiceInstallTest, AnOldVersionLeftAsideWithoutItsFolderIsPutBackFirst) {
    WriteVersion(folder_ + L".old", "1.0");
    control_.Add(kService, kServiceStopped, L"\"" + folder_ + L"\\bin\\core.exe\"");
    ServiceApply apply = Apply();
    // A staging folder that does not exist makes the install fail at the swap. If 1.0 had not been
    // put back first, the folder would be missing afterwards.
    apply.staging = folder_ + L".missing";
    const Result result = ApplyServiceInstall(control_, apply);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "The new version could not be put in place. The old one was kept.");
    EXPECT_EQ(Program(folder_), "core 1.0");
    EXPECT_FALSE(Exists(folder_ + L".old"));

    // The same at the start of a removal: what was aside goes with the rest.
    ASSERT_TRUE(MoveFileW(folder_.c_str(), (folder_ + L".old").c_str()));
    EXPECT_TRUE(RemoveServiceAsAdministrator(control_, kService, folder_).ok);
    EXPECT_FALSE(Exists(folder_));
    EXPECT_FALSE(Exists(folder_ + L".old"));
}

// A whole old version (with its version record) beside the folder is the way back of a run that
// ended before its new version was registered; it is removed only after this run's registration.
TEST_F(ApplyServiceInstallTest, AWholeOldVersionAsideStaysTheWayBackUntilTheNewOneIsRegistered) {
    // The version found in the folder shows which way the run went: 1.0 when it fell back to
    // ".old", 2.0 when the new one was registered. The 1.5 in between must not survive either way.
    const struct {
        const char* what;
        std::string failRegister;
        const char* folderHolds;
    } cases[] = {
        {"registration fails", "The service cannot be changed.", "core 1.0"},
        {"registration succeeds", "", "core 2.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both rounds share one fixture, so each stages the new version again and rebuilds the old
        // one. MoveFileW needs a free target, which holds in the second round because the first
        // ends with ".old" gone.
        WriteVersion(folder_ + L".new", "2.0");
        InstallOld(kServiceRunning);
        ASSERT_TRUE(
            WriteFileAt(folder_ + L"\\norvale-release.json", R"({"code":"brenvik.core","version":"1.5"})"));
        ASSERT_TRUE(MoveFileW(folder_.c_str(), (folder_ + L".old").c_str()));
        WriteVersion(folder_, "1.5");  // what the ended run put in place, never registered by it
        // Replaces the record that moved along with the folder. ".old" now holds program 1.0 with
        // a record naming 1.0, while the folder holds program 1.5 with no record.
        ASSERT_TRUE(WriteFileAt(folder_ + L".old\\norvale-release.json",
                                R"({"code":"brenvik.core","version":"1.0"})"));
        control_.failRegister = c.failRegister;
        const Result result = ApplyServiceInstall(control_, Apply());
        EXPECT_EQ(result.ok, c.failRegister.empty()) << result.message;
        EXPECT_EQ(Program(folder_), c.folderHolds);
        EXPECT_FALSE(Exists(folder_ + L".old"));
        // Gone in both rounds: the staged folder was moved into place, and when the registration
        // failed it was cleared from there to make room for 1.0.
        EXPECT_FALSE(Exists(folder_ + L".new"));
    }
}

// What an apply that ended half way leaves beside the folder (".download" with a whole package,
// ".new", ".old") goes with the removal, and so does the then empty maker folder.
TEST_F(ApplyServiceInstallTest, RemovalClearsWhatAnUnfinishedApplyLeftBesideTheFolder) {
    InstallOld(kServiceRunning);
    WriteVersion(folder_ + L".download", "2.0");
    WriteVersion(folder_ + L".old", "0.9");
    EXPECT_TRUE(RemoveServiceAsAdministrator(control_, kService, folder_).ok);
    // The empty suffix stands for the product folder itself. ".new" is the one SetUp staged.
    for (const wchar_t* suffix : {L"", L".download", L".new", L".old"})
        EXPECT_FALSE(Exists(folder_ + suffix)) << WideToUtf8(suffix);
    EXPECT_FALSE(temp_.Exists(L"ProgramFiles\\Norvale"));
}

TEST_F(ApplyServiceInstallTest, RemovalStopsAtAServiceThatWillNotGo) {
    InstallOld(kServiceRunning);
    control_.failStop = "The service would not stop. Windows did not allow it.";
    EXPECT_EQ(RemoveServiceAsAdministrator(control_, kService, folder_).message,
              "The service could not be stopped: The service would not stop. Windows did not allow it.");
    // The refused stop changed nothing, so the same installation serves for the second refusal.
    control_.failStop.clear();
    control_.failRemove = "The service cannot be removed.";
    EXPECT_EQ(RemoveServiceAsAdministrator(control_, kService, folder_).message,
              "The service could not be removed: The service cannot be removed.");
    // The folder may go only after the service has been removed. Were the files deleted first, a
    // refused removal would leave a registered service without its program.
    EXPECT_EQ(Program(folder_), "core 1.0");
}

// The user side's refusals, each before anything is downloaded.
TEST(JobFileTest, ApplyJobLeavesOutWhatTheElevatedSideMakesItself) {
    ServiceApply apply;
    apply.service = L"NorvaleCore";
    apply.displayName = L"Norvale Core";
    apply.description = L"Part of Norvale: Norvale Core.";
    apply.code = "brenvik.core";
    apply.folder = L"C:\\P\\brenvik.core";
    apply.download = L"C:\\I\\downloads\\brenvik.core-1.0.0.zip";
    // The fields are code, version, platform, sha256, signature and minVersion, as the expected
    // text shows. The empty minVersion is left out of the job, while empty arguments are still
    // written as "".
    apply.release = {"brenvik.core", "1.0.0", "win-x64", "ab", "sig", ""};
    apply.staging = L"C:\\P\\brenvik.core.new";
    apply.aside = L"C:\\P\\brenvik.core.old";
    apply.exe = "core.exe";
    apply.account = L"NT SERVICE\\NorvaleCore";
    apply.prepareData = [] { return std::string(); };
    EXPECT_EQ(
        MakeApplyJob(apply, "a@b.c").Dump(),
        R"({"email":"a@b.c","op":"apply","name":"NorvaleCore","displayName":"Norvale Core",)"
        R"("description":"Part of Norvale: Norvale Core.","code":"brenvik.core","folder":"C:\\P\\brenvik.core",)"
        R"("zip":"C:\\I\\downloads\\brenvik.core-1.0.0.zip","release":{"code":"brenvik.core","version":"1.0.0",)"
        R"("platform":"win-x64","sha256":"ab","signature":"sig"},"aside":"C:\\P\\brenvik.core.old",)"
        R"("exe":"core.exe","arguments":"","account":"NT SERVICE\\NorvaleCore"})");
    // Both optional values are absent from the first job and appear only once set: "older" beside
    // the release, "minVersion" inside it.
    apply.older = true;
    apply.release.minVersion = "0.9.0";
    Job job = MakeApplyJob(apply, "");
    EXPECT_EQ(
        job.Find("release")->Dump(),
        R"({"code":"brenvik.core","version":"1.0.0","platform":"win-x64","sha256":"ab","signature":"sig",)"
        R"("minVersion":"0.9.0"})");
    ASSERT_NE(job.Find("older"), nullptr);
    EXPECT_TRUE(job.Find("older")->boolean);
}

TEST(InstallServiceProductTest, RefusesWhatItCannotInstall) {
    TempFolder temp;
    const Locations locations = LocationsUnderRoot(temp.Path());
    Product core;
    core.code = "brenvik.core";
    core.name = "Norvale Core";
    core.type = ProductType::Service;
    core.version = "2.0";
    core.serviceName = "norvale-core";
    core.exe = "bin/core.exe";
    InstallerState state;
    // The state holds 3.0 while the product offers 2.0 throughout. The earlier cases still expect
    // their own messages, so those refusals must come before the check for an older version.
    state.UpsertProduct({.code = "brenvik.core", .version = "3.0", .type = "service"});
    EngineOptions options;
    // Reports every component with a default status, so the required runtime does not count as
    // installed on any computer that runs the test.
    options.probe = [](const std::string&) { return ComponentStatus{}; };
    bool called = false;
    // Only records that it was reached. The final check on "called" covers all the refusals above
    // it at once.
    options.installService = [&](ServiceApply) {
        called = true;
        return Result::Failure("not here");
    };

    Product archive = core;
    archive.type = ProductType::Archive;
    EXPECT_EQ(InstallServiceProduct(locations, archive, state, {}, options).message,
              "This is not a service product.");
    EngineOptions without = options;
    without.installService = nullptr;
    EXPECT_EQ(InstallServiceProduct(locations, core, state, {}, without).message,
              "Installing a service is not available here.");
    Product unnamed = core;
    unnamed.serviceName.clear();
    EXPECT_EQ(InstallServiceProduct(locations, unnamed, state, {}, options).message,
              "The product names no service.");
    EXPECT_EQ(InstallServiceProduct(Locations{}, core, state, {}, options).message,
              "The installer folders are not available.");
    EXPECT_EQ(InstallServiceProduct(locations, core, state, {}, options).message,
              "Norvale Core 3.0 is installed, and 2.0 is older. Nothing was changed. To go back to an older "
              "version "
              "on purpose, choose it under \"Older version...\".");
    // Without this the refusal of an older version would answer again and hide the missing
    // component.
    state.products.clear();
    core.requires_ = {{"vc-runtime", ""}};
    const Result missing = InstallServiceProduct(locations, core, state, {}, options);
    // rfind with position 0 matches only at the start, so this fixes the opening and the list's
    // first dash, but not how the component is described.
    EXPECT_EQ(missing.message.rfind("Norvale Core cannot be installed yet:\n  - ", 0), 0u) << missing.message;
    EXPECT_FALSE(called);
}

TEST(RemoveServiceProductTest, RemovesOnlyWhatTheStateNamesThroughTheCallback) {
    TempFolder temp;
    const Locations locations = LocationsUnderRoot(temp.Path());
    InstallerState state;
    EngineOptions options;
    std::vector<std::string> asked;
    // Notes exactly what the callback is given and reports success, so the test can check both the
    // arguments and what happens to the state afterwards.
    options.removeService = [&](const std::wstring& service, const std::string& code,
                                const std::wstring& folder) {
        asked.push_back(WideToUtf8(service) + " " + code + " " + WideToUtf8(folder));
        Result ok;
        ok.ok = true;
        ok.message = "Removed.";
        return ok;
    };
    EXPECT_EQ(RemoveServiceProduct(locations, "brenvik.core", state, options).message,
              "It is not installed.");
    EXPECT_TRUE(asked.empty());

    // The removal is called with the product code alone, so the service name expected later can
    // come only from this record.
    state.UpsertProduct(
        {.code = "brenvik.core", .version = "1.0", .type = "service", .serviceName = "norvale-core"});
    // Default options have no removeService callback. That refusal has to leave the record in the
    // state, as the next removal still needs it.
    EngineOptions without;
    EXPECT_EQ(RemoveServiceProduct(locations, "brenvik.core", state, without).message,
              "Removing a service is not available here.");

    // Puts a file in the offline folder before the removal, which must delete it along with the
    // product's record.
    ASSERT_TRUE(temp.MakeFolder(L"Local\\Norvale\\offline"));
    ASSERT_TRUE(temp.WriteFile(L"Local\\Norvale\\offline\\id.door", "NVSEAL"));
    const Result removed = RemoveServiceProduct(locations, "brenvik.core", state, options);
    EXPECT_TRUE(removed.ok);
    EXPECT_EQ(removed.message, "Removed.");
    // ASSERT stops the test here when nothing was asked, as reading asked[0] from an empty vector
    // would be undefined.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "norvale-core brenvik.core " + WideToUtf8(locations.ServiceFolder("brenvik.core")));
    EXPECT_EQ(state.FindProduct("brenvik.core"), nullptr);
    EXPECT_FALSE(temp.Exists(L"Local\\Norvale\\offline\\id.door"));
}

}  // namespace
}  // namespace nv
