/*
 * Checks the form's port parsing, the step list's movement and the merging of job outcomes into
 * the server entries. The first two groups call plain functions with literal input. The outcome
 * tests share a fixture that supplies a job for "ops" on "srv" and an outcome whose host key was
 * checked; each test changes the fields it is about, calls ApplyLinuxOutcome and reads the
 * resulting entries and sign-in map. Existing entries are put straight into the state, which shows
 * what a job overwrites and what it leaves alone.
 */
#include "app/linux_servers.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

TEST(LinuxFormTest, PortTexts) {
    struct Case {
        const wchar_t* text;
        std::int32_t port;
    };
    // The cases cover blanks only, leading zeros, trimming, a sixth digit, a trailing letter and
    // both signs. The last one shows that any five digits are returned as a number, even above the
    // highest TCP port.
    for (const Case& c :
         {Case{L"", 22}, Case{L"  ", 22}, Case{L"0022", 22}, Case{L" 2222 ", 2222}, Case{L"123456", -1},
          Case{L"22a", -1}, Case{L"+22", -1}, Case{L"-1", -1}, Case{L"99999", 99999}})
        EXPECT_EQ(ParseServerPort(c.text), c.port) << c.text;
}

TEST(LinuxFormTest, StageWordsMoveTheStepListOnlyForward) {
    EXPECT_EQ(StepIndexOfStage(kFormInstall, "fetch"), 2);
    EXPECT_EQ(StepIndexOfStage(kFormInstall, "activation"), 5);
    EXPECT_EQ(StepIndexOfStage(kFormActivate, "start"), 1);
    EXPECT_EQ(StepIndexOfStage(kFormRemove, "uninstall"), 1);
    EXPECT_EQ(StepIndexOfStage(kFormDoor, "connect"), 0);
    // Words with no step of their own give -1, which MarkStep ignores, so the list stays where it
    // is. "Check" shows that the comparison is case-sensitive.
    for (const char* word : {"register", "signin", "unregister", "Check", ""})
        EXPECT_EQ(StepIndexOfStage(kFormInstall, word), -1) << word;

    std::vector<ProgressStep> steps;
    for (const std::wstring& text : JobStepTexts(kFormInstall))
        steps.push_back({text, ProgressStep::Waiting});
    ASSERT_EQ(steps.size(), 6u);
    // Jumps straight to step 3 from a list that is all waiting, so the steps before it must be
    // closed in the same call.
    MarkStep(steps, 3);
    EXPECT_EQ(steps[2].status, ProgressStep::Done);
    EXPECT_EQ(steps[3].status, ProgressStep::Running);
    MarkStep(steps, 1);  // a stage before the running one
    EXPECT_EQ(steps[1].status, ProgressStep::Done);
    EXPECT_EQ(steps[3].status, ProgressStep::Running);
    // Index 9 lies outside the six steps and must change nothing.
    MarkStep(steps, 9);
    EXPECT_EQ(steps[3].status, ProgressStep::Running);
}

class LinuxOutcomeStateTest : public ::testing::Test {
protected:
    // The port and form kind keep their defaults, 22 and install, so a test that needs another
    // kind sets it. The fingerprint alone records nothing; a test must also set keyWord or
    // keyRefused.
    LinuxOutcomeStateTest() {
        job.host = "srv";
        job.user = "ops";
        job.installedVersion = "2.4.1";
        job.nowUtc = "2026-12-17T09:00:00Z";
        outcome.hostKeyChecked = true;
        outcome.hostKey = {"ssh-ed25519", "QUJD"};
        outcome.keyFingerprint = "SHA256:mine";
    }
    InstallerState state;
    FinishedLinuxJob job;
    LinuxOutcome outcome;
    std::map<std::string, CoreSignInResult> signIns;
};

// Even a job that reports success leaves no entry behind when the host key was not checked.
TEST_F(LinuxOutcomeStateTest, NothingIsWrittenUntilTheServerWasTrusted) {
    outcome.hostKeyChecked = false;
    outcome.ok = true;
    EXPECT_FALSE(ApplyLinuxOutcome(state, outcome, job, signIns));
    EXPECT_TRUE(state.linuxServers.empty());
}

TEST_F(LinuxOutcomeStateTest, AnInstallRecordsVersionKeyRuleIdAndSignIn) {
    outcome.ok = true;
    outcome.status = "activated";
    outcome.keyWord = "added";
    // ruleWord is not set here, so the sudo rule is recorded only because the session went through
    // it.
    outcome.viaSudoRule = true;
    outcome.registrationTried = true;
    outcome.registration.kind = RegistrationKind::Registered;
    outcome.registration.workstationId = "ws-1";
    // Differs from the registered id on purpose, so the check below can tell which of the two was
    // stored.
    outcome.facts = {{"workstation", "ws-other"}};
    outcome.signInTried = true;
    outcome.signIn.kind = CoreSignInKind::SignedIn;
    job.door.port = 5900;
    outcome.doorWord = "done";
    ASSERT_TRUE(ApplyLinuxOutcome(state, outcome, job, signIns));
    ASSERT_EQ(state.linuxServers.size(), 1u);
    const LinuxServerEntry& entry = state.linuxServers[0];
    EXPECT_EQ(entry.version, "2.4.1");
    EXPECT_EQ(entry.installedUtc, "2026-12-17T09:00:00Z");
    EXPECT_EQ(entry.status, "activated");
    EXPECT_EQ(entry.workstationId, "ws-1") << "the registration's id, not the server's word";
    EXPECT_TRUE(entry.HasSshKey("SHA256:mine"));
    EXPECT_TRUE(entry.sudoRule);
    EXPECT_EQ(entry.doorPort, 5900);
    EXPECT_EQ(signIns.count("ws-1"), 1u);
}

// The id a removal takes off the account is recorded only from the installer's own registration:
// a server that names another core's id in its "workstation" fact changes nothing.
TEST_F(LinuxOutcomeStateTest, TheServersWorkstationFactRecordsNoId) {
    struct Case {
        const char* name;
        std::string kept;
        bool registrationTried;
        RegistrationKind kind;
        std::string fact;
        std::string recorded;
    };
    // Four rows have a registered kind but no attempt, and one has an attempt that was refused, so
    // each of the two conditions is tested with the other one met.
    const Case cases[] = {
        {"another core's id over a registered one", "ws-1", false, RegistrationKind::Registered, "ws-2",
         "ws-1"},
        {"an id where none is recorded", "", false, RegistrationKind::Registered, "ws-2", ""},
        {"an id beside a refused registration", "", true, RegistrationKind::Refused, "ws-2", ""},
        {"an id too long", "ws-1", false, RegistrationKind::Registered, std::string(101, 'a'), "ws-1"},
        {"an id of another form", "ws-1", false, RegistrationKind::Registered, "ws.2", "ws-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinuxServerEntry kept;
        kept.host = "srv";
        kept.user = "ops";
        kept.workstationId = c.kept;
        // Replaces the whole list, so no entry carries over from the previous row; the outcome and
        // job are reused and have their varying fields set again.
        state.linuxServers = {kept};
        outcome.ok = true;
        outcome.registrationTried = c.registrationTried;
        outcome.registration.kind = c.kind;
        // Not empty in any row, so an empty id can't be the reason that nothing is recorded.
        outcome.registration.workstationId = "ws-from-the-account";
        outcome.facts = {{"workstation", c.fact}};
        job.formKind = kFormActivate;
        ASSERT_TRUE(ApplyLinuxOutcome(state, outcome, job, signIns));
        ASSERT_EQ(state.linuxServers.size(), 1u);
        EXPECT_EQ(state.linuxServers[0].workstationId, c.recorded);
    }
}

TEST_F(LinuxOutcomeStateTest, ASuccessfulRemovalForgetsTheCoreButNotTheServer) {
    LinuxServerEntry kept;
    // The job says "srv", so the entry is found only if case is ignored; otherwise a second entry
    // would appear and the size check would fail.
    kept.host = "SRV";
    kept.user = "ops";
    kept.version = "2.4.1";
    kept.workstationId = "ws-1";
    kept.AddSshKey("SHA256:mine");
    state.linuxServers.push_back(kept);
    // The map must lose this item by the id the entry held before the removal cleared it.
    signIns["ws-1"] = CoreSignInResult{};
    job.formKind = kFormRemove;
    outcome.ok = true;
    outcome.keyWord = "removed";
    outcome.ruleWord = "removed";
    ASSERT_TRUE(ApplyLinuxOutcome(state, outcome, job, signIns));
    ASSERT_EQ(state.linuxServers.size(), 1u);
    const LinuxServerEntry& entry = state.linuxServers[0];
    EXPECT_EQ(entry.version, "");
    EXPECT_EQ(entry.status, "notinstalled");
    EXPECT_EQ(entry.workstationId, "");
    EXPECT_FALSE(entry.HasSshKey("SHA256:mine"));
    EXPECT_FALSE(entry.sudoRule);
    EXPECT_TRUE(signIns.empty());
}

// A job as another user of the same server keeps its own record: the first user's entry still says
// that this computer's key is in that user's authorized_keys.
TEST_F(LinuxOutcomeStateTest, AnotherUserOfTheSameServerGetsAnEntryOfItsOwn) {
    LinuxServerEntry first;
    first.host = "srv";
    first.user = "ops";
    first.hostKeyType = "ssh-ed25519";
    first.hostKey = "QUJD";
    first.AddSshKey("SHA256:mine");
    first.sudoRule = true;
    state.linuxServers.push_back(first);

    // "deploy" has no entry yet, so the key comes from the one for "ops", found despite the
    // different case of the host.
    EXPECT_EQ(PinnedHostKeyFor(state, "SRV", 22, "deploy").blob, "QUJD")
        << "a new user still pins the server";
    // The same host on another port counts as another server, so even the user's own key for port
    // 22 is not offered.
    EXPECT_TRUE(PinnedHostKeyFor(state, "srv", 2222, "ops").Empty());

    job.user = "deploy";
    // "failed" matches none of the key words, so the refusal decides, and it touches only the
    // entry for "deploy". The failed rule word likewise leaves that entry's sudoRule unchanged.
    outcome.keyWord = "failed";
    outcome.keyRefused = true;
    outcome.ruleWord = "failed";
    ASSERT_TRUE(ApplyLinuxOutcome(state, outcome, job, signIns));
    ASSERT_EQ(state.linuxServers.size(), 2u);
    EXPECT_EQ(state.linuxServers[0].user, "ops");
    EXPECT_TRUE(state.linuxServers[0].HasSshKey("SHA256:mine"));
    EXPECT_TRUE(state.linuxServers[0].sudoRule);
    EXPECT_EQ(state.linuxServers[1].user, "deploy");
    EXPECT_FALSE(state.linuxServers[1].HasSshKey("SHA256:mine"));
    // Compares addresses, to show that the lookup returns the stored entry itself and picks by
    // user, not the first one with this host.
    EXPECT_EQ(FindServerOfUser(state, "SRV", 22, "deploy"), &state.linuxServers[1]);
}

}  // namespace
}  // namespace nv
