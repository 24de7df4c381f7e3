// The Linux job runner up to its first server session: the checks that stop a job before anything
// goes over the network, and the trust in the server's host key against the ssh double.
#include <windows.h>

#include "linux/job_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "linux/job_texts.h"
#include "linux/known_hosts.h"
#include "linux/own_key.h"
#include "testing/release_signer.h"
#include "testing/scoped_variable.h"
#include "testing/scripted_session.h"
#include "testing/ssh_double.h"
#include "testing/temp_folder.h"
#include "testing/test_program.h"

namespace nv {
namespace {

// Signs last, after all fields are set, so the release passes the signature check for whatever
// version is asked, even an unusable one. Tests change a field or swap the signature afterwards to
// break one rule at a time. The checksum is 64 characters long, the length of a SHA-256 in hex.
Product LinuxCore(const std::string& version) {
    Product core;
    core.code = "brenvik.core";
    core.name = "Brenvik Core";
    core.type = ProductType::Service;
    core.platform = "linux-x64";
    core.version = version;
    core.url = "https://downloads.example.com/core.tar.gz";
    core.sha256 = std::string(64, 'a');
    return SignedProduct(core);
}

TEST(LinuxJobChecksTest, RefusalsBeforeAnythingGoesOverTheNetwork) {
    test::RecordingPrompt prompt;
    LinuxJob base;
    base.host = "srv.example.com";
    base.user = "ops";
    // Declared before the cases because one job points to it, so it must live until they have all
    // run.
    const OwnSshKey broken;  // no part of it is there

    struct Case {
        const char* name;
        LinuxJob job;
        std::string text;
    };
    // Each case breaks one rule and compares the whole text, so a job stopped by a different rule
    // would show. The product cases set no kind and rely on a new job being an install.
    std::vector<Case> cases;
    LinuxJob door = base;
    door.kind = LinuxJobKind::Door;
    cases.push_back({"door without a setting", door, kNothingToSetText});
    LinuxJob port = base;
    port.port = -1;
    cases.push_back({"unreadable port", port,
                     "The ssh port is a number from 1 to 65535 (22 unless the server says otherwise)."});
    LinuxJob key = base;
    key.ownKey = &broken;
    cases.push_back({"key not whole", key, kKeyNotWholeText});
    // The platform is changed after signing, yet the expected text is about the platform: that
    // check comes before the signature is looked at.
    LinuxJob windows = base;
    windows.product = LinuxCore("2.4.1");
    windows.product.platform = "win-x64";
    cases.push_back({"not a Linux core", windows, kNoLinuxCoreText});
    // This version is signed as it stands, so its form alone is what gets it refused.
    LinuxJob unsafe = base;
    unsafe.product = LinuxCore("2.4.1;reboot");
    cases.push_back({"unsafe version", unsafe, kUnsafeVersionText});
    LinuxJob older = base;
    older.product = LinuxCore("2.4.0");
    older.installedVersion = "2.4.1";
    cases.push_back(
        {"older than installed", older, OlderThanInstalledText("2.4.1", "srv.example.com", "2.4.0")});
    // Whole runs and not just the checks, so the test also shows that a refusal ends the job. The
    // prompt is shared by the cases; the connect step of a single one would be seen after the
    // loop.
    for (Case& c : cases) {
        const LinuxOutcome outcome = RunLinuxJob(c.job, prompt);
        EXPECT_FALSE(outcome.ok) << c.name;
        EXPECT_EQ(outcome.text, c.text) << c.name;
    }
    EXPECT_TRUE(prompt.steps.empty()) << "no job above got as far as connecting";

    // The same version, an older one chosen on purpose, or none installed: the rules let it pass.
    LinuxOutcome outcome;
    // CheckLinuxJob is called directly from here, because a run of a job that passes would go on
    // to connect. Equal versions compare as 0, which is not older.
    LinuxJob same = base;
    same.product = LinuxCore("2.4.1");
    same.installedVersion = "2.4.1";
    EXPECT_EQ(CheckLinuxJob(same, outcome), "");
    // The installed version is still 2.4.1, so olderChosen alone lets 2.3.0 through.
    same.product = LinuxCore("2.3.0");
    same.olderChosen = true;
    EXPECT_EQ(CheckLinuxJob(same, outcome), "");
    // With nothing installed there is no version to fall behind, so the older release passes
    // without being chosen on purpose.
    same.installedVersion.clear();
    same.olderChosen = false;
    EXPECT_EQ(CheckLinuxJob(same, outcome), "");
    // Only a refusal is expected, not its wording. The fields still say 2.3.0 while the signature
    // belongs to 9.9.9.
    same.product.signature = LinuxCore("9.9.9").signature;  // signs another release
    EXPECT_NE(CheckLinuxJob(same, outcome), "");
}

TEST(LinuxJobChecksTest, APasswordJobNeedsAServerThatTakesPasswords) {
    struct Case {
        const char* methods;
        bool password;
    };
    // The empty list stands for a server whose methods are not known. It must not stop a job,
    // unlike a list that names only other methods.
    for (const Case& c :
         {Case{"", true}, Case{"publickey,password", true}, Case{"publickey,keyboard-interactive", true},
          Case{"publickey", false}, Case{"publickey,hostbased", false}})
        EXPECT_EQ(MethodsTakePassword(c.methods), c.password) << c.methods;
}

// A server that offers keys only stops a password job after its identity was checked and before any
// session starts; the same server lets a job in that logs in with this computer's key.
TEST(LinuxJobChecksTest, AServerThatTakesKeysOnlyStopsAPasswordJobBeforeAnySession) {
    TempFolder folder;
    test::ScriptedServer server;
    // The lines of one whole status session. The first run below never opens a session, so they
    // are still there for the second.
    server.Out("@nvi hello 3").Out("@nvi root ok").Out("@nvi status notinstalled").Out("@nvi ok status");
    LinuxJobWorld world;
    world.learnHostKey = [](const LinuxJob&, LinuxOutcome& outcome, std::string&, std::string& methods,
                            LinuxPrompt&) {
        // The same key as the pinned one below, so the run accepts the server without a question
        // and gets as far as looking at the methods.
        outcome.hostKey = {"ssh-ed25519", "QUJD"};
        methods = "publickey";
    };
    world.sessions = [&server](const LinuxJob&) { return test::ScriptedWorld(server); };
    LinuxJob job;
    job.kind = LinuxJobKind::Status;
    job.host = "srv";
    job.user = "ops";
    job.pinnedHostKey = {"ssh-ed25519", "QUJD"};
    job.knownHostsPath = folder.Join(L"known_hosts");
    const SecretText password = SecretText::FromWide(L"pw", 2);
    job.password = &password;
    test::RecordingPrompt prompt;
    LinuxOutcome outcome = RunLinuxJob(job, prompt, world);
    EXPECT_FALSE(outcome.ok);
    // The refusal over the login comes after the identity was settled, so the outcome still
    // reports the key as checked.
    EXPECT_TRUE(outcome.hostKeyChecked);
    EXPECT_NE(outcome.text.find("takes ssh keys only, not a password"), std::string::npos) << outcome.text;
    EXPECT_EQ(server.starts, 0);
    EXPECT_TRUE(prompt.asked.empty());

    // Once the key logs in, the server is reached.
    OwnSshKey key;
    // Only the path is given; no key file is written, as the scripted server does not need one.
    // The other parts are filled in because a key that is not whole would be refused before the
    // run connects.
    key.keyFile = folder.Join(L"id_ed25519");
    key.publicLine = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHTRy2AhxjTY5yTrh6ELYw278FAzXZ/kfd0wYovPf3C3 me@pc";
    key.fingerprint = FingerprintOfLine(key.publicLine);
    key.passphrase = SecretText::FromWide(L"kept", 4);
    job.ownKey = &key;
    // The password stays in the job. With useOwnKey set the methods are no longer held against it,
    // and the one session that starts logs in with the key.
    job.useOwnKey = true;
    outcome = RunLinuxJob(job, prompt, world);
    EXPECT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(server.starts, 1);
    EXPECT_EQ(server.connections[0].loginMode, kSshLoginKey);
}

// A runner whose host key is trusted and whose sessions each run against the next scripted server.
class LinuxJobCancelTest : public ::testing::Test {
protected:
    // Sets up a job that gets past the checks and the host key without a question, so that each
    // test has only to choose the kind and the scripts.
    LinuxJobCancelTest() {
        world_.learnHostKey = [](const LinuxJob&, LinuxOutcome& outcome, std::string&, std::string& methods,
                                 LinuxPrompt&) {
            outcome.hostKey = {"ssh-ed25519", "QUJD"};
            methods = "publickey,password";
        };
        // The first session takes the first script, the second session the second. A session
        // beyond the scripts gets a blank server and is still counted in servers_, so one too many
        // does not go unnoticed.
        world_.sessions = [this](const LinuxJob&) {
            servers_.emplace_back();
            if (servers_.size() <= scripts_.size())
                servers_.back() = scripts_[servers_.size() - 1];
            return test::ScriptedWorld(servers_.back());
        };
        job_.host = "srv";
        job_.user = "ops";
        job_.pinnedHostKey = {"ssh-ed25519", "QUJD"};
        job_.knownHostsPath = folder_.Join(L"known_hosts");
        job_.product = LinuxCore("2.4.1");
        job_.password = &password_;
        // Registration and unregistration raise the same counter, so a count of 0 proves that no
        // account step of either sort ran.
        job_.registration = [this](const ServerStatementSigner&) {
            ++accountCalls_;
            return RegistrationResult{};
        };
        job_.unregistration = [this](const std::string&) {
            ++accountCalls_;
            return UnregistrationResult{};
        };
        // The cancel comes in the first quiet spell of the session it is meant for.
        prompt_.cancelWhen = [this] { return servers_.size() == cancelIn_ && servers_.back().now >= 500; };
    }

    // The remote command's verb of each session that started.
    std::vector<std::string> Verbs() const {
        std::vector<std::string> verbs;
        for (const test::ScriptedServer& server : servers_) {
            // The command starts with the 12 characters up to and including the opening quote, so
            // the verb begins at index 12. In bash -s -- 'check' the next quote is at 17, which
            // gives 17 - 12 = 5 characters.
            for (const std::string& command : server.remoteCommands)
                verbs.push_back(command.substr(std::string("bash -s -- '").size(),
                                               command.find('\'', 12) - std::string("bash -s -- '").size()));
        }
        return verbs;
    }

    TempFolder folder_;
    LinuxJobWorld world_;
    LinuxJob job_;
    // The job holds a pointer to it, so it belongs to the fixture and lives through all runs of a
    // test.
    const SecretText password_ = SecretText::FromWide(L"pw-ops", 6);
    test::RecordingPrompt prompt_;
    std::deque<test::ScriptedServer> servers_;  // a deque: the worlds hold references
    // Runs leave these unchanged: each session works on a copy placed in servers_.
    std::vector<test::ScriptedServer> scripts_;
    // Counted from 1, since servers_ already holds the running session's server when the cancel
    // condition is asked. Before the first session the size is 0, which does not match, so the
    // condition ends before it reads the last server.
    std::size_t cancelIn_ = 1;
    int accountCalls_ = 0;
};

// Puts the opening lines of a session before the case's own lines. The quiet spell stands after
// the root line and before the verb's work, and its 1000 goes beyond the 500 at which the
// fixture's cancel comes, so the cancel arrives while the script runs as root.
test::ScriptedServer AsRoot(std::initializer_list<std::string> lines, bool quietAsRoot) {
    test::ScriptedServer server;
    server.Out("@nvi hello 3").Out("@nvi script").Out("@nvi root ok");
    if (quietAsRoot)
        server.Quiet(1000);
    for (const std::string& line : lines)
        server.Out(line);
    return server;
}

// A cancel while the server checks: the check is cut off and no install starts.
TEST_F(LinuxJobCancelTest, ACancelDuringTheCheckStartsNoInstall) {
    job_.kind = LinuxJobKind::Install;
    // The second script would let an install succeed. It is there so that a session started by
    // mistake would show up as a second verb.
    scripts_ = {
        AsRoot({"@nvi step check Checking the server", "@nvi archive server", "@nvi ok checked"}, true),
        AsRoot({"@nvi ok installed"}, false)};
    const LinuxOutcome outcome = RunLinuxJob(job_, prompt_, world_);
    EXPECT_EQ(Verbs(), std::vector<std::string>{"check"});
    EXPECT_TRUE(servers_.front().ended) << "the check is cut off at once";
    // Nothing was changed on the server, so the outcome is a plain failure with the cancel text
    // alone, unlike the finished verbs in the next test.
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, kJobCancelledText);
    EXPECT_EQ(accountCalls_, 0);
}

// A cancel while a verb that changes the server runs as root: the script finishes it and the
// outcome tells it, then says "Cancelled."; nothing later (the account steps) starts.
TEST_F(LinuxJobCancelTest, AVerbThatFinishedAfterACancelIsToldAndNothingLaterStarts) {
    struct Case {
        LinuxJobKind kind;
        std::vector<test::ScriptedServer> scripts;
        std::size_t cancelIn;
        std::vector<std::string> verbs;
        std::string text;
    };
    // The install is cancelled in its second session, so its check must go through first. Install
    // and Activate both report "activated" and the fixture has a registration function, so it is
    // the cancel that keeps the registration from running.
    const std::vector<Case> cases = {
        {LinuxJobKind::Install,
         {AsRoot({"@nvi archive server", "@nvi ok checked"}, false),
          AsRoot({"@nvi status activated", "@nvi fact workstation ws-1", "@nvi ok installed"}, true)},
         2,
         {"check", "install"},
         "The core 2.4.1 is installed on srv. Cancelled."},
        {LinuxJobKind::Activate,
         {AsRoot({"@nvi status activated", "@nvi ok activated"}, true)},
         1,
         {"activate"},
         "The core on srv is activated. Cancelled."},
        {LinuxJobKind::Uninstall,
         {AsRoot({"@nvi fact workstation ws-1", "@nvi ok removed kept"}, true)},
         1,
         {"uninstall"},
         "The core was removed from srv; its keys and data are kept there (/var/lib/nv-core). Cancelled."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The fixture is shared by the cases. The number of servers picks the next script and is
        // compared with cancelIn_, so it must start at 0 again.
        servers_.clear();
        scripts_ = c.scripts;
        cancelIn_ = c.cancelIn;
        accountCalls_ = 0;
        // A cancel left over from the case before would end the next run before it connects.
        prompt_.cancelled = false;
        job_.kind = c.kind;
        const LinuxOutcome outcome = RunLinuxJob(job_, prompt_, world_);
        EXPECT_EQ(Verbs(), c.verbs);
        // The work on the server was finished, so the outcome is a success in spite of the cancel.
        EXPECT_TRUE(outcome.ok);
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(accountCalls_, 0);
        EXPECT_FALSE(outcome.registrationTried);
        EXPECT_FALSE(outcome.unregistrationTried);
    }
}

// A removed core is taken off the account only under the id the installer recorded when it
// registered it: a server that names another of the user's cores gets nothing unregistered.
TEST_F(LinuxJobCancelTest, AnUninstallUnregistersOnlyTheIdTheInstallerRecorded) {
    // recorded is the id the job carries, fact the id the server names; unregistered lists the ids
    // that must reach the account.
    struct Case {
        const char* name;
        std::string recorded;
        std::string fact;
        std::vector<std::string> unregistered;
    };
    const Case cases[] = {
        {"the recorded id", "ws-1", "ws-1", {"ws-1"}},
        {"another core's id", "ws-1", "ws-2", {}},
        {"an id where none was recorded", "", "ws-2", {}},
        {"no id from the server", "ws-1", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        servers_.clear();
        // The line without the "@nvi" mark carries no fact, so the outcome has no workstation id.
        // No quiet spell is asked for, so the cancel stays out of these runs.
        scripts_ = {AsRoot(
            {c.fact.empty() ? "  no core id" : "@nvi fact workstation " + c.fact, "@nvi ok removed kept"},
            false)};
        // The prompt keeps its steps across runs; an unregister step of the first case would
        // otherwise be found in the later ones.
        prompt_.steps.clear();
        std::vector<std::string> unregistered;
        job_.kind = LinuxJobKind::Uninstall;
        job_.recordedWorkstationId = c.recorded;
        // Replaces the fixture's counting function with one that notes the ids. It refers to the
        // list of this round and is set anew in each round before the run.
        job_.unregistration = [&unregistered](const std::string& id) {
            unregistered.push_back(id);
            return UnregistrationResult{};
        };
        const LinuxOutcome outcome = RunLinuxJob(job_, prompt_, world_);
        EXPECT_TRUE(outcome.ok) << outcome.text;
        EXPECT_EQ(unregistered, c.unregistered);
        EXPECT_EQ(outcome.unregistrationTried, !c.unregistered.empty());
        // The whole log line is compared. A job with no recorded id must say "none" in it, and the
        // line is expected just where the server names ws-2: a match or no id at all logs no
        // mismatch.
        const bool told =
            std::find(outcome.log.begin(), outcome.log.end(),
                      "unregister: the server names the workstation id ws-2, the installer registered " +
                          (c.recorded.empty() ? std::string("none") : c.recorded) +
                          " for it: nothing is taken off the account") != outcome.log.end();
        EXPECT_EQ(told, c.fact == "ws-2");
        // The prompt notes a step as its name, text and fraction, joined by bars; -1 appears with
        // six decimals. The user must not be told of a removal that does not take place.
        const bool stepShown =
            std::find(prompt_.steps.begin(), prompt_.steps.end(),
                      "unregister|Removing the core from your account|-1.000000") != prompt_.steps.end();
        EXPECT_EQ(stepShown, !c.unregistered.empty());
    }
}

// The job's temporary known-hosts files go to a folder whose path holds "%" and that has no short
// name without it: ssh gets the path in the spelling OpenSSH 8.4 and later read, the log says so,
// and a failed job's outcome says that an older OpenSSH may be why.
TEST_F(LinuxJobCancelTest, AFolderWithoutAFormEverySshReadsAlikeIsToldWhenTheJobFails) {
    TempFolder temp;
    // "50%" already fits the 8.3 form of short names, so Windows has no reason to give the folder
    // another name without the percent sign.
    ASSERT_TRUE(temp.MakeFolder(L"50%"));
    const std::wstring percent = temp.Join(L"50%");
    const std::string folder = WideToUtf8(percent);
    // Written out with its leading space, since it is appended straight to the failure text.
    const std::string note =
        " The folder " + folder +
        " holds \"%\" or \"${\", which Windows' OpenSSH before version 8.4 reads otherwise "
        "than later versions, and Windows gives it no short name without them: an older "
        "OpenSSH may not find the installer's files there.";
    job_.kind = LinuxJobKind::Status;
    struct Case {
        const char* name;
        bool percentFolder;
        bool fails;
    };
    // The three cases part the two conditions: the note needs both a failed job and the odd
    // folder, and neither alone brings it.
    for (const Case& c : {Case{"fails there", true, true}, Case{"succeeds there", true, false},
                          Case{"fails in a plain folder", false, true}}) {
        SCOPED_TRACE(c.name);
        // The plain folder is the test's own temporary folder.
        test::ScopedVariables temporaryFolder;
        // Windows looks at TMP before TEMP when it picks the temporary folder, so both are set.
        // The guard is a local of the loop, so the old values are back before the next case.
        if (c.percentFolder) {
            temporaryFolder.Set(L"TMP", percent);
            temporaryFolder.Set(L"TEMP", percent);
        }
        servers_.clear();
        scripts_ = {c.fails ? AsRoot({"@nvi fail core"}, false)
                            : AsRoot({"@nvi status activated", "@nvi ok status"}, false)};
        const LinuxOutcome outcome = RunLinuxJob(job_, prompt_, world_);
        EXPECT_EQ(outcome.ok, !c.fails) << outcome.text;
        // The note must be the very end of the text, because Run adds it after everything the
        // steps have said.
        EXPECT_EQ(outcome.text.ends_with(note), c.fails && c.percentFolder) << outcome.text;
        // The log line is written before the job connects, so it is there for the job that
        // succeeds as well.
        const bool logged =
            std::find(outcome.log.begin(), outcome.log.end(),
                      "ssh: the folder " + folder +
                          " holds \"%\" or \"${\" and has no short name without them") != outcome.log.end();
        EXPECT_EQ(logged, c.percentFolder);
    }
}

// The job's sessions check the server against a file of the job's own with the one trusted line.
TEST(JobKnownHostsTest, HoldsOnlyTheTrustedLineAndGoesWithTheJob) {
    // Kept outside the block because Path() refers to a member of the object, which is gone when
    // the file is looked for again.
    std::wstring path;
    {
        JobKnownHostsFile file;
        path = file.Path();
        // A port other than 22 puts the host in brackets with the port behind it. The comparison
        // below covers the whole text, including the newline that Write adds and the host's
        // capital letter.
        ASSERT_TRUE(file.Write("Srv", 2222, {"ssh-ed25519", "QUJD"}));
        std::string text;
        ASSERT_TRUE(ReadFileText(path, text));
        EXPECT_EQ(text, "[Srv]:2222 ssh-ed25519 QUJD\n");
    }
    // Leaving the block ran the destructor, which must have deleted the file by itself.
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

class LinuxJobTrustTest : public ::testing::Test {
protected:
    // Without a running double the tests are skipped and not failed. The skip leaves this method
    // at once, so the job stays unset, and the test body does not run.
    void SetUp() override {
        double_ = test::SshDouble::Find();
        if (!double_.Running())
            GTEST_SKIP() << "the ssh double is not running (scripts/test.sh starts it)";
        SetLogTarget(folder_.Join(L"installer.log"), false);
        job_.kind = LinuxJobKind::Status;
        job_.host = "127.0.0.1";
        job_.port = double_.port;
        job_.user = double_.user;
        job_.knownHostsPath = folder_.Join(L"installer\\known_hosts");
        job_.askpassProgram = InstallerProgram();
    }
    // Runs before the members are destroyed, so the log has let go of the temporary folder by the
    // time that folder is removed. It also runs after a skip, when there may be no log target to
    // take back.
    void TearDown() override { SetLogTarget(L"", false); }

    test::SshDouble double_;
    TempFolder folder_;
    LinuxJob job_;
    test::RecordingPrompt prompt_;
};

TEST_F(LinuxJobTrustTest, APinnedKeyWithoutItsBlobCountsAsNoneAndTheUserIsAsked) {
    // The key type alone names no key. Such an entry must lead to the question for a new server
    // and not to the refusal for a changed key.
    job_.pinnedHostKey = {double_.hostKeyType, ""};
    const LinuxOutcome outcome = RunLinuxJob(job_, prompt_);
    ASSERT_EQ(prompt_.hostKeys.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests how the text
    // begins; the fingerprint itself differs from double to double.
    EXPECT_EQ(prompt_.hostKeys[0].rfind("127.0.0.1 SHA256:", 0), 0u) << prompt_.hostKeys[0];
    // The recording prompt does not confirm the key, so the run ends at the question with the key
    // marked as new but not as checked.
    EXPECT_EQ(outcome.text, kIdentityNotConfirmedText);
    EXPECT_TRUE(outcome.hostKeyNew);
    EXPECT_FALSE(outcome.hostKeyChecked);
    EXPECT_EQ(outcome.hostKey, (HostKey{double_.hostKeyType, double_.hostKey})) << "kept for the window";
    EXPECT_FALSE(folder_.Exists(L"installer\\known_hosts")) << "nothing is remembered before trust";
    EXPECT_EQ(prompt_.steps.front().rfind("connect|Connecting to 127.0.0.1|", 0), 0u);
}

TEST_F(LinuxJobTrustTest, AChangedKeyIsRefusedWithoutAskingAndTheRememberedOneLetsTheJobRun) {
    // A different blob under the same key type, so the refusal rests on the blob and not on the
    // type.
    job_.pinnedHostKey = {double_.hostKeyType,
                          "AAAAC3NzaC1lZDI1NTE5AAAAIHTRy2AhxjTY5yTrh6ELYw278FAzXZ/kfd0wYovPf3C3"};
    LinuxOutcome outcome = RunLinuxJob(job_, prompt_);
    // A changed key is never put to the user: the question belongs to the branch for servers
    // without a pinned key.
    EXPECT_TRUE(prompt_.hostKeys.empty());
    EXPECT_NE(outcome.text.find("is not the one the installer knows: its ssh key changed"), std::string::npos)
        << outcome.text;
    EXPECT_FALSE(outcome.hostKeyChecked);

    // The remembered key: the status job runs the server script through sudo with the password.
    job_.pinnedHostKey = {double_.hostKeyType, double_.hostKey};
    // Widens the password character by character, which keeps an ASCII password as it is.
    const std::wstring wide(double_.password.begin(), double_.password.end());
    const SecretText password = SecretText::FromWide(wide.data(), wide.size());
    job_.password = &password;
    outcome = RunLinuxJob(job_, prompt_);
    // The pinned key matches this time, so the key counts as checked but not as new, and the run
    // goes on to a real session.
    EXPECT_TRUE(outcome.hostKeyChecked);
    EXPECT_FALSE(outcome.hostKeyNew);
    EXPECT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(outcome.text, "Read the core's state on 127.0.0.1.");
    EXPECT_EQ(outcome.status, "notinstalled");
    // The temporary folder started out without this file, so its whole content must be the one
    // line the run remembered, with the double's port in it.
    const std::optional<std::string> known = folder_.ReadFile(L"installer\\known_hosts");
    ASSERT_TRUE(known.has_value());
    EXPECT_EQ(*known, MakeKnownHostsLine("127.0.0.1", double_.port, outcome.hostKey) + "\n");
}

}  // namespace
}  // namespace nv
