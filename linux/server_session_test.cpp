/*
 * Checks the program's side of a server session: reading the server's lines, composing the remote
 * command and the script that is sent, turning a result into a sentence for the user, and running
 * a whole session. The first tests call plain functions with tables of input and expected text.
 * The session tests queue output, pauses and failures in a scripted server, run a verb against it,
 * then look at the result, the outcome, the prompt and what the server received. Time is the
 * scripted server's own clock, so limits of many minutes can be tried through its pauses. Server,
 * login, prompt and outcome belong to the fixture and change with each run, so a test with several
 * runs resets the ones it reads.
 */
#include "linux/server_session.h"

#include "foundation/release.h"
#include "linux/own_key.h"
#include "testing/log_capture.h"
#include "testing/scripted_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace nv {
namespace {

using test::ScriptedServer;

// A protocol line starts in its first column with "@nvi" and a space; anything else parses to
// empty parts and stays ordinary output. Spaces before the kind and before the word are skipped,
// but just one is taken off before the rest, so the remainder keeps its own spacing.
TEST(ServerLineTest, ReadsKindWordAndRestAsSent) {
    struct Case {
        std::string line, kind, word, rest;
    };
    // In "@nvi ok removed  nothing  " the word ends at the first space, which is dropped; the
    // second space and the two at the end stay in the rest. A tab does not separate: "os\tDebian"
    // is one word and "12" the rest, while "@nvi\tok" is no protocol line at all.
    const Case cases[] = {
        {"@nvi hello 3", "hello", "3", ""},
        {"@nvi fail disk /var/tmp 120", "fail", "disk", "/var/tmp 120"},
        {"@nvi   step  get Checking the core's package", "step", "get", "Checking the core's package"},
        {"@nvi ok removed  nothing  ", "ok", "removed", " nothing  "},
        {"@nvi key", "key", "", ""},
        {"@nvi ", "", "", ""},
        {"@nvi", "", "", ""},
        {"@nvix ok", "", "", ""},
        {"@nvi\tok", "", "", ""},
        {"  @nvi ok", "", "", ""},
        {"@nvi fact os\tDebian 12", "fact", "os\tDebian", "12"},
        {"tar: something", "", "", ""},
    };
    for (const Case& c : cases) {
        const ServerLine parsed = ParseServerLine(c.line);
        EXPECT_EQ(parsed.kind, c.kind) << c.line;
        EXPECT_EQ(parsed.word, c.word) << c.line;
        EXPECT_EQ(parsed.rest, c.rest) << c.line;
        // The whole line is kept even when nothing was parsed, as the log and the line handler
        // need the text of ordinary output too.
        EXPECT_EQ(parsed.line, c.line);
    }
}

// The remote shell parses this command again, so the verb, the option names and the values each
// stand in single quotes. An option with an empty value is written as a flag, without an empty ''
// word after it that the script would take for an argument.
TEST(ServerLineTest, RemoteCommandQuotesEveryWordAndWritesFlagsAlone) {
    EXPECT_EQ(MakeRemoteCommand("install", {{"--sha256", "ab"}, {"--purge", ""}}),
              "bash -s -- 'install' '--sha256' 'ab' '--purge'");
    // An apostrophe cannot stand inside single quotes, so it closes them, follows as \' and opens
    // them again: a'b becomes 'a'\''b'. The semicolon behind it is therefore still quoted, and the
    // shell sees one word rather than a second command.
    EXPECT_EQ(MakeRemoteCommand("door", {{"--door-bind-b64", "a'b; rm -rf /"}}),
              "bash -s -- 'door' '--door-bind-b64' 'a'\\''b; rm -rf /'");
    // Without options the command ends right after the verb, with no trailing space.
    EXPECT_EQ(MakeRemoteCommand("status", {}), "bash -s -- 'status'");
}

// Three bytes make four characters, and a shorter last group is filled up with "=": one byte gives
// two characters and "==", two bytes give three and "=". The last case has a length that divides
// by three, so it needs no padding.
TEST(ServerLineTest, Base64FollowsTheStandardWithPadding) {
    EXPECT_EQ(Base64Padded(""), "");
    EXPECT_EQ(Base64Padded("f"), "Zg==");
    EXPECT_EQ(Base64Padded("fo"), "Zm8=");
    EXPECT_EQ(Base64Padded("foo"), "Zm9v");
    EXPECT_EQ(Base64Padded("ssh-ed25519 AAAA c"), "c3NoLWVkMjU1MTkgQUFBQSBj");
}

// The code, the platform and the signature travel as options, in that order. The version is set in
// the record as well, but the expected command does not carry it.
TEST(ServerLineTest, TheReleaseTravelsForTheServersOwnSignatureCheck) {
    ReleaseRecord release;
    release.code = "nv-core";
    release.version = "7.1.0";
    release.platform = "linux-x64";
    release.signature = "c2ln";
    EXPECT_EQ(MakeRemoteCommand("install", ReleaseSignatureOptions(release)),
              "bash -s -- 'install' '--code' 'nv-core' '--platform' 'linux-x64' '--signature' 'c2ln'");
}

// A carriage return left in place would become part of a bash command or value. The closing line
// feed keeps the end mark, which is appended later, on a line of its own; an empty text stays
// empty.
TEST(ServerScriptTextTest, ScriptsLoseCarriageReturnsAndEndInALineFeed) {
    EXPECT_EQ(NormalizeScriptText("a\r\nb\r\n"), "a\nb\n");
    EXPECT_EQ(NormalizeScriptText("a\nb"), "a\nb\n");
    EXPECT_EQ(NormalizeScriptText(""), "");
}

TEST(ServerScriptTextTest, TheReleaseKeysAreWrittenIntoTheKeyLineAndTheEndMarkFollows) {
    // The next line takes the first key, and indexing an empty list would be undefined, so the
    // test has to stop here if there is none.
    ASSERT_FALSE(BuiltInReleaseKeys().empty());
    const std::string key = BuiltInReleaseKeys()[0];
    ASSERT_TRUE(IsUsableReleaseKey(key));
    const std::string script = "#!/bin/bash\nNVI_RELEASE_KEYS=''\nnvi_main \"$@\"\n";
    // The list holds one usable key twice with an unusable entry between. The bad entry is dropped
    // without leaving a gap, the double is kept, and the keys are written in base64 with one space
    // between them, a form that cannot break out of the script's single quotes.
    const std::string sent = ComposeServerScript(script, {key, "not a key", key});
    const std::string b64 = Base64Padded(key);
    EXPECT_EQ(sent, "#!/bin/bash\nNVI_RELEASE_KEYS='" + b64 + " " + b64 +
                        "'\nnvi_main \"$@\"\n@nvi-end-of-server.sh\n");
    // A script without the key line is sent as it is; it gains nothing but the end mark.
    EXPECT_EQ(ComposeServerScript("x\n", {key}), "x\n@nvi-end-of-server.sh\n");
}

// The host lands inside single quotes in a script that runs as root, so it is checked and not
// escaped. An apostrophe, a capital letter, a port, a path or a length of 254 characters each
// leave the value empty, just as an empty host does.
TEST(ServerScriptTextTest, TheDownloadHostIsWrittenIntoItsLineOnlyWhenPlain) {
    const std::string script = "#!/bin/bash\nNVI_DOWNLOAD_HOST=''\nnvi_main \"$@\"\n";
    const struct {
        std::string host, written;
    } cases[] = {
        {"dl.norvale-cdn.example", "dl.norvale-cdn.example"},
        {"", ""},
        {"evil'; rm -rf / #", ""},
        {"DL.example", ""},
        {"dl.example:443", ""},
        {"dl.example/path", ""},
        {std::string(254, 'a'), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComposeServerScript(script, {}, c.host), "#!/bin/bash\nNVI_DOWNLOAD_HOST='" + c.written +
                                                               "'\nnvi_main \"$@\"\n@nvi-end-of-server.sh\n")
            << c.host;
    }
}

// How the rest is used depends on the word. For "disk" it is split into folder and megabytes, and
// the brackets go when the number is missing; for "register" it replaces the sentence; for
// "install" and "core" it follows a colon. It is trimmed first, so a rest of blanks counts as
// none.
TEST(ExplainFailWordTest, WordsGiveTheirSentences) {
    struct Case {
        std::string word, rest, text;
    };
    const Case cases[] = {
        {"disk", "/var/tmp 120",
         "The server has too little free space in /var/tmp (120 MB): the core needs 300 MB."},
        {"disk", "/var/tmp", "The server has too little free space in /var/tmp: the core needs 300 MB."},
        {"register", "The core is not running.", "The core is not running."},
        {"register", "", "The core on the server did not sign its registration."},
        {"install", "", "The core's install script failed on the server."},
        {"install", "no space", "The core's install script failed on the server: no space"},
        {"core", "  not answering   ", "The core does not answer on the server: not answering"},
        {"uninstall", "   ", "Removing the core failed on the server."},
        {"archive-older", "7.10.0",
         "The core's package is older than 7.10.0, which this server already had through the installer: "
         "it was refused, and nothing was changed."},
        {"tool", "tar",
         "The server lacks the program \"tar\", which the install needs: install its package there "
         "and try again."},
        {"stage", "",
         "The installer's folder on the server is not as it must be (its temporary folder: a real "
         "folder of root's, 0700). Nothing was changed; remove it there, then try again."},
        {"archive-signature", "",
         "The core's package on the server does not carry the maker's signature: it was "
         "thrown away, and nothing was changed."},
        {"busy", "",
         "Another run of the installer is working on this server, from this computer or another one. "
         "Nothing was changed; try again once it has ended."},
        {"arch", "aarch64",
         "This server is a aarch64 computer: the core runs on 64-bit x86 (x86-64) servers only."},
        {"late", "upload",
         "The server's account did not hand over the package in time (one of its own processes held or "
         "stopped it): the installer removed what it had taken, and nothing was changed. Try again."},
        {"signal", "TERM",
         "The installer's script on the server was ended by a signal (TERM) sent to it there. It removed "
         "what "
         "it had made and started again a core it had stopped; try again."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExplainFailWord(c.word, c.rest), c.text) << c.word << " " << c.rest;
}

// Some words say nothing useful to the user, who gets a general sentence while the exact word and
// rest go to the log. The capture has to exist before the calls, or their log lines would be
// missed.
TEST(ExplainFailWordTest, ArgumentsAndUnknownWordsAreLogged) {
    test::LogCapture log;
    EXPECT_EQ(ExplainFailWord("args", "--frobnicate"),
              "The installer and its script on the server do not agree: update the installer.");
    EXPECT_EQ(
        ExplainFailWord("weird", "thing here"),
        "The installer's script on the server stopped. The installer's log has its last lines; updating the "
        "installer may help.");
    EXPECT_NE(log.Text().find("linux: the script refused the argument --frobnicate"), std::string::npos);
    EXPECT_NE(log.Text().find("linux: the script failed with weird thing here"), std::string::npos);
}

// Several fields of a result can be set at once, so the order in which they are tested decides the
// sentence. Each case fills just the fields it is about, in a fresh result, and some set a second
// field that has to lose.
TEST(ExplainSessionFailureTest, TheFirstMatchingCaseDecides) {
    LinuxJob job;
    job.user = "ann";
    job.host = "srv";
    struct Case {
        const char* name;
        std::function<void(ServerSessionResult&)> fill;
        std::string text;
    };
    // Three cases share this sentence: the script's own "sudo-refused", a sudo that stays silent
    // after it asked, and sudo's "try again" on the error stream.
    const std::string refused =
        "sudo on the server did not accept the password (the server may want another one for sudo than for "
        "the "
        "login).";
    const Case cases[] = {
        {"no sudo password",
         [](ServerSessionResult& r) {
             // The same flag serves both passwords, and sudoAsked tells them apart. With it set
             // the sentence is about sudo; alone, as in the next case, it is about the login,
             // where nothing was sent yet.
             r.passwordNotGiven = true;
             r.sudoAsked = true;
         },
         "sudo on the server asks for the password of ann, and none was given: nothing was changed."},
        {"no login password", [](ServerSessionResult& r) { r.passwordNotGiven = true; },
         "The password of ann on the server was not given: nothing was sent."},
        {"cancelled", [](ServerSessionResult& r) { r.cancelled = true; }, "Cancelled."},
        {"cancelled as root before the end",
         [](ServerSessionResult& r) {
             r.cancelled = true;
             r.root = true;
         },
         "Cancelled."},
        {"cancelled as root, the verb done",
         [](ServerSessionResult& r) {
             // A verb that reached its "ok" was carried out, so a cancel that came too late gives
             // no failure text. In the case before, the same cancel without "ok" reads
             // "Cancelled."
             r.cancelled = true;
             r.root = true;
             r.ok = true;
         },
         ""},
        {"start error", [](ServerSessionResult& r) { r.startError = "no ssh"; }, "no ssh"},
        {"root and a fail word",
         [](ServerSessionResult& r) {
             // Once root, a fail word outweighs an "ok" in the same session, so a failure that was
             // reported is never hidden by a later success line.
             r.root = true;
             r.failWord = "notinstalled";
             r.ok = true;
         },
         "The core is not installed on this server."},
        {"root, silent 20 minutes",
         [](ServerSessionResult& r) {
             r.root = true;
             r.idleTimeout = true;
         },
         "The server stopped answering for 20 minutes: the installer gave up. Look at the server, then try "
         "again."},
        {"root and ok",
         [](ServerSessionResult& r) {
             r.root = true;
             r.ok = true;
         },
         ""},
        {"root, lost",
         [](ServerSessionResult& r) {
             // ssh itself exits with 255 when the connection breaks, while other codes come from
             // the remote command. So 255 without an "ok" means a lost connection, and the next
             // case, without that code, means a script that stopped early.
             r.root = true;
             r.exitCode = 255;
         },
         "The connection to the server was lost before the step was done. Try again."},
        {"root, stopped", [](ServerSessionResult& r) { r.root = true; },
         "The installer's script on the server stopped before it was done. The installer's log has its last "
         "lines."},
        {"nosudo", [](ServerSessionResult& r) { r.failWord = "nosudo"; },
         "The server has no sudo, and ann is not root: log in as root, or as a user that may use sudo."},
        {"not in sudoers",
         [](ServerSessionResult& r) {
             // The fail word is the same as in the next case; the text on the error stream makes
             // the difference. It is found whatever its case, as "SUDOERS" shows, and it matters
             // because another password would not help this user.
             r.sudoAsked = true;
             r.failWord = "sudo-refused";
             r.stderrLines = {"ann is not in the SUDOERS file."};
         },
         "The user ann may not use sudo on this server: log in as root, or as a user that may (a member of "
         "the sudo "
         "or wheel group)."},
        {"sudo refused",
         [](ServerSessionResult& r) {
             r.sudoAsked = true;
             r.failWord = "sudo-refused";
         },
         refused},
        {"sudo silent",
         [](ServerSessionResult& r) {
             r.sudoAsked = true;
             r.sudoSilent = true;
         },
         refused},
        {"sudo says try again",
         [](ServerSessionResult& r) {
             // No fail word came here, so sudo's own message on the error stream has to be enough
             // to tell that the password was refused.
             r.sudoAsked = true;
             r.stderrLines = {"Sorry, try again."};
         },
         refused},
        {"ssh refused",
         [](ServerSessionResult& r) {
             // Neither root nor a sudo question was reached, so the failure is ssh's own, and its
             // error line is turned into a sentence with the job's host.
             r.exitCode = 255;
             r.stderrLines = {"ssh: connect to host srv port 22: Connection refused"};
         },
         "The server srv refused the connection: is ssh running there, on port 22?"},
    };
    for (const Case& c : cases) {
        ServerSessionResult result;
        c.fill(result);
        EXPECT_EQ(ExplainSessionFailure(result, job), c.text) << c.name;
    }
    // Kept out of the table because the log counts as well: sudo ended without a message that is
    // known, so the user gets the general sentence and the exit code goes to the log.
    test::LogCapture log;
    ServerSessionResult sudoEnded;
    sudoEnded.sudoAsked = true;
    sudoEnded.exitCode = 1;
    EXPECT_EQ(ExplainSessionFailure(sudoEnded, job), "The server did not let the installer become root.");
    EXPECT_NE(log.Text().find("linux: sudo ended with 1"), std::string::npos);
}

// One job with the state a session reads and changes. GoogleTest builds a new fixture for each
// test, but several runs inside one test share the login, the outcome, the prompt and the handled
// lines.
class ServerSessionTest : public ::testing::Test {
protected:
    // The key is filled in but not given to the job: a test that wants it sets job.ownKey, and
    // login.useOwnKey to log in with it. No password is set either, so a session that needs one
    // has to ask the prompt.
    ServerSessionTest() {
        job.host = "srv.example";
        job.port = 2222;
        job.user = "ann";
        job.knownHostsPath = L"C:\\kh";
        outcome.hostKey = {"ssh-ed25519", "AAAA"};
        key.keyFile = L"C:\\key";
        key.publicLine = "ssh-ed25519 AAAAC3 norvale-installer:me@pc";
        key.fingerprint = "SHA256:x";
    }

    // Runs one session with the login as it stands. The session writes into the fixture's outcome
    // and login, so tests read those after the call besides the returned result.
    ServerSessionResult Run(std::string_view verb, const SessionOptions& options = {}) {
        return RunServerSession(test::ScriptedWorld(server), job, verb, options, prompt, outcome, Handler(),
                                login);
    }
    // Goes through the layer above a single session, which asks for a missing login password
    // before starting ssh and falls back to the password when the key is refused.
    ServerSessionResult RunWithLogin(std::string_view verb) {
        return RunServerSessionWithLogin(test::ScriptedWorld(server), job, verb, {}, prompt, outcome,
                                         Handler(), login);
    }
    // Records kind and full line with a bar between them; ordinary output has no kind, so its
    // entry starts with the bar. The lambda holds this, so it may not outlive the fixture.
    ServerLineHandler Handler() {
        return
            [this](const ServerLine& line, SessionPipe&) { handled.push_back(line.kind + "|" + line.line); };
    }

    ScriptedServer server;
    LinuxJob job;
    LinuxOutcome outcome;
    SshLogin login;
    test::RecordingPrompt prompt;
    OwnSshKey key;
    std::vector<std::string> handled;
};

// Follows one good session from the bootstrap to "ok". The session answers "@nvi script" by
// sending the server script, keeps some lines for itself and passes the others to the handler.
TEST_F(ServerSessionTest, ARootSessionAnswersTheScriptLineAndHandsOnWhatItDoesNotKeep) {
    login.useOwnKey = true;
    job.ownKey = &key;
    // The error stream carries an "@nvi ok status" early on. It has to stay plain text: if it
    // counted as protocol, whatever writes to that stream could end the verb with a false success.
    server.Out("@nvi hello 3")
        .Out("@nvi script")
        .Err("@nvi ok status")
        .Out("@nvi sudo root")
        .Out("@nvi root ok")
        .Out("@nvi step get Checking the core's package")
        .Out("@nvi fact os Debian GNU/Linux 12")
        .Out("  tar: a detail")
        .Out("@nvi rule absent")
        .Out("@nvi status activated")
        .Out("@nvi ok status");
    const ServerSessionResult result = Run("status");

    // The order of the two writes matters: the bootstrap goes first, and the server script with
    // its end mark follows once the bootstrap has asked for it.
    ASSERT_EQ(server.writes.size(), 2u);
    EXPECT_EQ(server.writes[0], "#bootstrap\n");
    EXPECT_EQ(server.writes[1], "#server\n@nvi-end-of-server.sh\n");
    EXPECT_TRUE(result.hello);
    EXPECT_TRUE(result.root);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.okWord, "status");
    EXPECT_EQ(result.stderrLines, std::vector<std::string>{"@nvi ok status"});
    EXPECT_TRUE(outcome.keyWorked);
    EXPECT_EQ(outcome.ruleWord, "absent");
    EXPECT_EQ(outcome.Fact("os"), "Debian GNU/Linux 12");
    EXPECT_EQ(prompt.steps, std::vector<std::string>{"get|Checking the core's package|-1.000000"});
    // The hello, script, sudo and rule lines are missing here because the session deals with them
    // itself, and so is the line from the error stream. Steps and facts are both kept by the
    // session and handed on.
    EXPECT_EQ(handled,
              (std::vector<std::string>{"root|@nvi root ok", "step|@nvi step get Checking the core's package",
                                        "fact|@nvi fact os Debian GNU/Linux 12", "|  tar: a detail",
                                        "status|@nvi status activated", "ok|@nvi ok status"}));
    ASSERT_GE(outcome.log.size(), 3u);
    EXPECT_EQ(outcome.log[0], "ssh ann@srv.example:2222 status (this computer's key)");
    // The log opens with the ssh line, and then each line stands in the order of arrival behind a
    // two-character mark: "! " for the error stream, two spaces for normal output. Hello and
    // script take places 1 and 2, so the error line is at 3.
    EXPECT_EQ(outcome.log[3], "! @nvi ok status");
    EXPECT_EQ(outcome.log[4], "  @nvi sudo root");
    EXPECT_TRUE(server.inputClosed);
    // Closing the input is the normal end; ended would mean that ssh was cut off, which a session
    // that finished by itself must not need.
    EXPECT_FALSE(server.ended);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(ExplainSessionFailure(result, job), "");
}

// The session adds options of its own behind the caller's. An install over a password login brings
// the key along; one that already logged in with the key has no need to. An uninstall takes the
// key off whichever way it logged in.
TEST_F(ServerSessionTest, TheKeyOptionsFollowTheVerbAndTheLogin) {
    job.ownKey = &key;
    const std::string b64 = Base64Padded(key.publicLine);
    struct Case {
        std::string verb;
        bool useKey;
        bool keepRule;
        std::string tail;
    };
    const Case cases[] = {
        {"install", false, false, " '--ssh-key-add-b64' '" + b64 + "'"},
        {"install", true, false, ""},
        {"uninstall", true, false, " '--ssh-key-remove-b64' '" + b64 + "'"},
        {"uninstall", false, false, " '--ssh-key-remove-b64' '" + b64 + "'"},
        {"activate", true, true, " '--keep-sudo-rule'"},
    };
    for (const Case& c : cases) {
        ScriptedServer fresh;
        // The server collects commands and connections over all its runs, so each case needs a
        // fresh one for the count of one and the index 0 below to hold.
        server = fresh;
        login.useOwnKey = c.useKey;
        job.keepSudoRule = c.keepRule;
        Run(c.verb, {{"--name", "core.tar.gz"}});
        ASSERT_EQ(server.remoteCommands.size(), 1u);
        EXPECT_EQ(server.remoteCommands[0], "bash -s -- '" + c.verb + "' '--name' 'core.tar.gz'" + c.tail)
            << c.verb;
        EXPECT_EQ(server.connections[0].loginMode, c.useKey ? kSshLoginKey : kSshLoginPassword);
    }
}

// If ssh cannot be started, its text reaches the user unchanged and the exit code is -1. The log
// stays empty, even without the "ssh" line that opens it otherwise.
TEST_F(ServerSessionTest, AStartFailureEndsTheSessionWithItsTextAndNothingLogged) {
    server.startFailure = "Windows' own ssh client is not on this computer (C:\\ssh.exe): add it.";
    const ServerSessionResult result = Run("status");
    EXPECT_EQ(result.startError, server.startFailure);
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_TRUE(outcome.log.empty());
    EXPECT_EQ(ExplainSessionFailure(result, job), server.startFailure);
}

// The prompt here gives no password. The "root ok" queued after the question must not be reached,
// because ssh is ended as soon as the answer is missing.
TEST_F(ServerSessionTest, ASudoPasswordNobodyGivesEndsSshAtOnce) {
    server.Out("@nvi hello 3").Out("@nvi script").Out("@nvi sudo password").Out("@nvi root ok");
    const ServerSessionResult result = Run("install");
    EXPECT_EQ(prompt.asked, std::vector<std::int32_t>{2});
    EXPECT_TRUE(result.passwordNotGiven);
    EXPECT_TRUE(result.sudoAsked);
    // No fail line was queued, so the session sets this word itself.
    EXPECT_EQ(result.failWord, "sudo-password");
    EXPECT_TRUE(server.ended);
    EXPECT_FALSE(result.root);
    EXPECT_EQ(ExplainSessionFailure(result, job),
              "sudo on the server asks for the password of ann, and none was given: nothing was changed.");
}

// Each line that arrives starts the idle limit anew. The step comes 500 ms before the limit runs
// out and is taken; from then on the server is silent.
TEST_F(ServerSessionTest, TwentyQuietMinutesEndTheSession) {
    server.Out("@nvi root ok").Quiet(kSessionIdleMs - 500).Out("@nvi step start Starting the core");
    server.hangsAtEnd = true;
    const ServerSessionResult result = Run("install");
    EXPECT_EQ(prompt.steps.size(), 1u) << "a line just inside the limit is taken";
    EXPECT_TRUE(result.idleTimeout);
    EXPECT_TRUE(server.ended);
    // The second wait starts at kSessionIdleMs - 500 and lasts a full kSessionIdleMs, so the end
    // is due at 2 * kSessionIdleMs - 500. An end at kSessionIdleMs would mean the step had not
    // restarted the limit; the upper bound leaves one second for the steps of the wait.
    EXPECT_GT(server.now, 2 * kSessionIdleMs - 500);
    EXPECT_LE(server.now, 2 * kSessionIdleMs + 500);
    EXPECT_EQ(ExplainSessionFailure(result, job),
              "The server stopped answering for 20 minutes: the installer gave up. Look at the server, then "
              "try again.");
}

TEST_F(ServerSessionTest, ACancelBeforeRootEndsSshAndOneAfterLetsTheScriptFinish) {
    server.Out("@nvi hello 3").Out("@nvi script").Quiet(1000).Out("@nvi root ok");
    prompt.cancelled = true;
    ServerSessionResult result = Run("install");
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(server.ended);
    EXPECT_FALSE(result.root);
    EXPECT_EQ(ExplainSessionFailure(result, job), "Cancelled.");

    ScriptedServer rooted;
    rooted.Out("@nvi hello 3")
        .Out("@nvi root ok")
        .Out("@nvi step install Installing the service")
        .Quiet(1500);
    rooted.Out("@nvi activation cancelled").Out("@nvi ok installed");
    // The new script has to be copied into the fixture's server, as Run and the cancel condition
    // below both look at that one.
    server = rooted;
    prompt.cancelled = false;
    // The clock passes 500 ms inside the pause of 1500, when root is reached and the install is
    // under way. The session then closes the input and goes on reading, so the later "ok" still
    // arrives.
    prompt.cancelWhen = [this] { return server.now >= 500; };
    result = Run("install");
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(server.inputClosed);
    EXPECT_FALSE(server.ended) << "ssh is not cut off while the script runs as root";
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(ExplainSessionFailure(result, job), "");
    EXPECT_EQ(handled.back(), "ok|@nvi ok installed");
}

// With neither key nor password the question comes before ssh is started, so declining it leaves
// the server untouched: no start is counted.
TEST_F(ServerSessionTest, LoginWithoutKeyOrPasswordAsksFirstAndStartsNothingWhenDeclined) {
    const ServerSessionResult result = RunWithLogin("status");
    EXPECT_EQ(prompt.asked, std::vector<std::int32_t>{0});
    EXPECT_TRUE(result.passwordNotGiven);
    EXPECT_EQ(server.starts, 0);
}

// "Permission denied", in any case, with exit code 255 and no hello means the key was refused. The
// login drops the key, so a later session would not try it again, and the password is asked for.
// It is declined here, so there is no second start.
TEST_F(ServerSessionTest, ARefusedKeyIsReportedAndThePasswordAsked) {
    job.ownKey = &key;
    login.useOwnKey = true;
    server.Err("ann@srv.example: PERMISSION DENIED (publickey).");
    server.exitCode = 255;
    const ServerSessionResult result = RunWithLogin("status");
    EXPECT_TRUE(outcome.keyRefused);
    EXPECT_FALSE(login.useOwnKey);
    EXPECT_EQ(prompt.asked, std::vector<std::int32_t>{1});
    EXPECT_TRUE(result.passwordNotGiven);
    EXPECT_EQ(server.starts, 1);
}

// A hello proves that the login worked. The "permission denied" after it comes from sudo, so it
// must neither count against the key nor start a second session.
TEST_F(ServerSessionTest, AKeySessionThatGotItsHelloIsNeverRetried) {
    job.ownKey = &key;
    login.useOwnKey = true;
    server.Out("@nvi hello 3").Err("sudo: permission denied").Out("@nvi fail sudo-refused");
    RunWithLogin("status");
    EXPECT_EQ(server.starts, 1);
    EXPECT_FALSE(outcome.keyRefused);
    EXPECT_TRUE(login.useOwnKey);
}

// A server that never pauses between lines: the cancel is still seen, and the session is cut off.
TEST_F(ServerSessionTest, ACancelDuringAStreamOfLinesWithNoGapIsSeen) {
    server.Out("@nvi hello 3").Out("@nvi script").Out("@nvi root ok");
    for (int i = 0; i < 5000; ++i)
        server.Out("  detail " + std::to_string(i));
    server.Out("@nvi ok status");
    // No pause is queued, so a session that looked for a cancel only while waiting would miss it.
    // The condition turns true at 100 handled lines, and one more may pass before it is seen,
    // hence the limit of 101.
    prompt.cancelWhen = [this] { return handled.size() >= 100; };
    const ServerSessionResult result = Run("status");
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(server.ended);
    EXPECT_LE(handled.size(), 101u);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(ExplainSessionFailure(result, job), "Cancelled.");
}

// Once the server script has a verb that changes the server, it carries it through there whatever
// the program does; a cancel then waits for its end, so the outcome tells what was done. Verbs that
// leave the server as it was, and every verb before the script was handed over, are cut off at once.
TEST_F(ServerSessionTest, ACancelCutsOffAtOnceUnlessTheScriptAlreadyChangesTheServer) {
    // Says where the pause of 1000 ms is put. The cancel comes at 500 ms on the server's clock, so
    // the place of the pause decides how far the session has got by then.
    enum When { BeforeTheScript, AfterTheScript, AsRoot };
    struct Case {
        std::string verb;
        When when;
        bool cutOff;
    };
    // For install the same cancel cuts off before the script is sent but waits after it, even when
    // root is not reached yet: from then on the server has all it needs to go on alone. Check,
    // status and register are cut off even as root.
    const Case cases[] = {
        {"check", AsRoot, true},
        {"status", AsRoot, true},
        {"register", AsRoot, true},
        {"install", BeforeTheScript, true},
        {"uninstall", BeforeTheScript, true},
        {"install", AfterTheScript, false},
        {"install", AsRoot, false},
        {"uninstall", AsRoot, false},
        {"activate", AsRoot, false},
        {"door", AfterTheScript, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verb + " " + std::to_string(c.when));
        ScriptedServer fresh;
        fresh.Out("@nvi hello 3");
        if (c.when == BeforeTheScript)
            fresh.Quiet(1000);
        fresh.Out("@nvi script");
        if (c.when == AfterTheScript)
            fresh.Quiet(1000);
        fresh.Out("@nvi root ok");
        if (c.when == AsRoot)
            fresh.Quiet(1000);
        fresh.Out("@nvi step check Checking the server").Out("@nvi ok " + c.verb);
        server = fresh;
        prompt.cancelled = false;
        prompt.cancelWhen = [this] { return server.now >= 500; };
        const ServerSessionResult result = Run(c.verb);
        EXPECT_TRUE(result.cancelled);
        EXPECT_EQ(server.ended, c.cutOff);
        EXPECT_TRUE(server.inputClosed);
        // The "ok" is queued behind the pause, so it is read only if the session waited for the
        // script to end.
        EXPECT_EQ(result.ok, !c.cutOff);
        EXPECT_EQ(ExplainSessionFailure(result, job), c.cutOff ? "Cancelled." : "");
        // The end mark shows whether the whole script was handed over, which is what separates the
        // two install cases before root.
        EXPECT_EQ(server.Wrote("@nvi-end-of-server.sh"), c.when != BeforeTheScript);
    }
}

// A script that goes on printing after a cancel (a line every 400 ms) is not waited for without end.
TEST_F(ServerSessionTest, AfterACancelAScriptThatDoesNotEndIsCutOffInTime) {
    server.Out("@nvi hello 3").Out("@nvi script").Out("@nvi root ok").Quiet(1000);
    // The loop makes 27000 rounds of 400 ms, 10,800,000 ms in all. No gap comes near the idle
    // limit, so that limit cannot end this session; the grace time after the cancel has to.
    for (int i = 0; i < 3 * 60 * 60 * 5 / 2; ++i)  // an hour
        server.Out("  still working").Quiet(400);
    server.Out("@nvi ok installed");
    prompt.cancelWhen = [this] { return server.now >= 500; };
    const ServerSessionResult result = Run("install");
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(server.ended);
    // The grace time runs from the cancel, and the lines that keep coming do not extend it. The
    // 2000 ms cover the 500 before the cancel and the steps in which it is noticed.
    EXPECT_LE(server.now, kCancelGraceMs + 2000);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(ExplainSessionFailure(result, job), "Cancelled.");
    // The log has to say that the script goes on at the server, since cutting off ssh does not
    // tell what the verb did there.
    EXPECT_NE(std::find(outcome.log.begin(), outcome.log.end(),
                        "cancelled: the server's script did not end in time; it goes on there"),
              outcome.log.end());
}

// What a session keeps of a flood is bounded in lines and bytes; the rest is read, handled and
// counted, so the protocol still works.
TEST_F(ServerSessionTest, ASessionKeepsABoundedPartOfAFlood) {
    struct Case {
        const char* name;
        int lines;
        std::size_t size;
    };
    // The first case goes past the limit in lines: three lines a round make nine times kKeptLines.
    // The second is about bytes: 1000 rounds of three lines with some 4000 characters each are
    // about 12 MB.
    const Case cases[] = {{"many short lines", 3 * static_cast<int>(kKeptLines), 10},
                          {"fewer long lines", 1000, 4000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer fresh;
        fresh.Out("@nvi hello 3").Out("@nvi script").Out("@nvi root ok");
        for (int i = 0; i < c.lines; ++i) {
            fresh.Out(std::string(c.size, 'o'));
            fresh.Err(std::string(c.size, 'e'));
            fresh.Out("@nvi fact f" + std::to_string(i) + " " + std::string(c.size, 'f'));
        }
        fresh.Out("@nvi status activated").Out("@nvi ok status");
        server = fresh;
        // The log and the facts gather in the outcome and the lines in handled, so leftovers of
        // the first case would spoil the counts of the second.
        outcome = LinuxOutcome{};
        handled.clear();
        const ServerSessionResult result = Run("status");
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(handled.back(), "ok|@nvi ok status");
        std::size_t logBytes = 0;
        for (const std::string& line : outcome.log)
            logBytes += line.size();
        // The "ssh" line, the kept lines behind their two-character marks, and the note.
        EXPECT_LE(outcome.log.size(), kKeptLines + 2);
        // The byte limit is for the lines themselves. The marks add two characters for each kept
        // line, and the 200 leave room for the ssh line and the closing note.
        EXPECT_LE(logBytes, kKeptBytes + 2 * kKeptLines + 200);
        // Error lines and facts are stored a second time outside the log, but they draw on the
        // same allowance and so cannot exceed it together.
        EXPECT_LE(result.stderrLines.size() + outcome.facts.size(), kKeptLines);
        // No line may go missing from the count. The server sends 3 * lines and five more (hello,
        // script, root, status, ok), and the log adds the ssh line and the note, which makes the
        // 7. With 1000 rounds the sum is 3007.
        EXPECT_EQ(result.linesNotKept + outcome.log.size(), static_cast<std::size_t>(3 * c.lines + 7));
        EXPECT_NE(outcome.log.back().find("than the installer keeps were read and not kept"),
                  std::string::npos)
            << outcome.log.back();
    }
}

// A server that floods step lines: each would reach the window as a message ahead of the user's
// input. Only a few reach the prompt, and a cancel in the middle of the flood is still seen.
TEST_F(ServerSessionTest, AFloodOfStepLinesReachesThePromptAFewTimesAndACancelIsSeen) {
    constexpr int kFlood = 50000;
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled in the flood" : "to the end");
        ScriptedServer fresh;
        fresh.Out("@nvi hello 3").Out("@nvi script").Out("@nvi root ok");
        for (int i = 0; i < kFlood; ++i)
            fresh.Out("@nvi step get step " + std::to_string(i) + std::string(64, 's'));
        fresh.Out("@nvi ok status");
        server = fresh;
        prompt = test::RecordingPrompt{};
        if (cancel)
            prompt.cancelWhen = [this] {
                // The queue shrinks as the session reads, so the cancel comes when fewer than
                // 25000 events are left, about halfway through the flood.
                return server.events.size() < static_cast<std::size_t>(kFlood / 2);
            };
        handled.clear();
        const ServerSessionResult result = Run("status");
        EXPECT_EQ(result.cancelled, cancel);
        EXPECT_EQ(server.ended, cancel);
        EXPECT_EQ(result.ok, !cancel);
        ASSERT_FALSE(prompt.steps.empty());
        // There is no pause in the flood, so no time passes for a further step to be due: the
        // first is shown at once, and at most one more follows at the end.
        EXPECT_LE(prompt.steps.size(), 2u);
        // A search from position 0 that gives 0 means "starts with". The "s" after the 0 is the
        // first of the 64 that fill up the text, so this is step 0 and no other.
        EXPECT_EQ(prompt.steps.front().rfind("get|step 0s", 0), 0u);
    }
}

// Steps that come faster than the prompt takes them: the prompt sees one at most every
// kStepIntervalMs, the latest of those between, and the last one the server named at the end.
TEST_F(ServerSessionTest, StepsAreShownAFewASecondAndTheLastOneAtTheEnd) {
    // Forty steps 100 ms apart take 4000 ms. The upper bound is one step for each interval and two
    // more for the first and the last; the lower bound, half that rate, fails if steps are held
    // back too long. With an interval of 250 ms, say, that would be 8 to 18 steps.
    server.Out("@nvi hello 3").Out("@nvi script").Out("@nvi root ok");
    for (int i = 0; i < 40; ++i)
        server.Out("@nvi step install part " + std::to_string(i)).Quiet(100);
    server.Out("@nvi step start Starting the core").Out("@nvi ok installed");
    const ServerSessionResult result = Run("install");
    EXPECT_TRUE(result.ok);
    EXPECT_GE(prompt.steps.size(), 4000 / (2 * kStepIntervalMs));
    EXPECT_LE(prompt.steps.size(), 4000 / kStepIntervalMs + 2);
    ASSERT_FALSE(prompt.steps.empty());
    EXPECT_EQ(prompt.steps.front(), "install|part 0|-1.000000");
    // This step comes with no pause before the end, so it would be lost if a step held back were
    // not shown when the session closes.
    EXPECT_EQ(prompt.steps.back(), "start|Starting the core|-1.000000");
}

// Step lines count in what the session keeps: once the kept lines are spent, a step is no longer
// shown (the server could send any number of them), while the verb's own end still counts.
TEST_F(ServerSessionTest, AStepPastTheKeptLinesIsNotShown) {
    server.Out("@nvi hello 3").Out("@nvi script").Out("@nvi root ok");
    server.Out("@nvi step get Checking the core's package");
    // These lines alone are as many as the session keeps, so the allowance is spent before the
    // unpack step arrives, whatever the lines before them took.
    for (std::size_t i = 0; i < kKeptLines; ++i)
        server.Out("  detail " + std::to_string(i));
    server.Out("@nvi step unpack Unpacking").Out("@nvi ok installed");
    const ServerSessionResult result = Run("install");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(prompt.steps, std::vector<std::string>{"get|Checking the core's package|-1.000000"});
    EXPECT_GT(result.linesNotKept, 0u);
}

// A server that stops reading holds the session's write until the user cancels.
TEST_F(ServerSessionTest, AWriteToAServerThatStoppedReadingEndsOnCancel) {
    // The second write, the server script, is the one that hangs. The "root ok" queued after it is
    // never handled, because the session is still busy writing.
    server.readsWrites = 1;  // it takes the bootstrap, then reads no more
    server.Out("@nvi hello 3").Out("@nvi script").Out("@nvi root ok").Out("@nvi ok status");
    // A write that hangs has to keep looking at the prompt, or this condition would never be asked
    // and the write would wait for good.
    prompt.cancelWhen = [this] { return server.now >= 5000; };
    const ServerSessionResult result = Run("status");
    EXPECT_FALSE(server.writeWaitedForGood);
    EXPECT_TRUE(server.ended);
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.root);
    EXPECT_EQ(ExplainSessionFailure(result, job), "Cancelled.");
}

// ssh ended for too much output: the outcome says so instead of blaming the script.
TEST_F(ServerSessionTest, OutputPastTheProcessLimitsIsToldAsSuch) {
    server.Out("@nvi hello 3").Out("@nvi script").Out("@nvi root ok");
    // Root with exit code 255 and no "ok" would otherwise read as a lost connection, so the limit
    // has to be tested before that case.
    server.overLimit = true;
    server.exitCode = 255;
    const ServerSessionResult result = Run("install");
    EXPECT_TRUE(result.overLimit);
    EXPECT_EQ(ExplainSessionFailure(result, job), kOutputOverLimitText);
}

}  // namespace
}  // namespace nv
