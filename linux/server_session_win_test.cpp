// The session's handling of secrets (a password typed by the user, or asked while the job runs)
// and the scripts the program carries as resources.
#include <windows.h>

#include "config/build_config.h"
#include "foundation/encoding.h"
#include "foundation/release.h"
#include "linux/own_key.h"
#include "linux/server_session.h"
#include "testing/scripted_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace nv {
namespace {

// Widens char by char, which keeps the text right for ASCII only; the secrets in these tests are
// all ASCII.
SecretText Secret(const std::string& text) {
    const std::wstring wide(text.begin(), text.end());
    return SecretText::FromWide(wide.data(), wide.size());
}

class ServerSessionSecretTest : public ::testing::Test {
protected:
    ServerSessionSecretTest() {
        job.host = "srv";
        job.user = "ann";
        key.keyFile = L"C:\\key";
        key.publicLine = "ssh-ed25519 AAAAC3 norvale-installer:me@pc";
        key.fingerprint = "SHA256:x";
        key.passphrase = Secret("passphrase-of-the-key");
    }
    ServerLineHandler Handler() {
        // Captures the fixture and stores a copy of each line, so the tests can look at the lines
        // after the session has returned.
        return [this](const ServerLine& line, SessionPipe&) { handled.push_back(line); };
    }

    test::ScriptedServer server;
    LinuxJob job;
    LinuxOutcome outcome;
    SshLogin login;
    test::RecordingPrompt prompt;
    OwnSshKey key;
    std::vector<ServerLine> handled;
};

// A password that is also a word of the protocol must not bend it: the lines are read as sent and
// only the copies kept for the log and the user are redacted.
TEST_F(ServerSessionSecretTest, APasswordThatIsAProtocolWordIsReadAsSentAndHiddenInTheLog) {
    // Each of these words also occurs in the protocol lines scripted below, so hiding the password
    // before parsing would change what the session understands.
    for (const std::string password : {"root", "sudo", "password", "fail"}) {
        SCOPED_TRACE(password);
        // All passwords share one fixture, so the writes, log and handled lines of the previous
        // round must go, or the count and searches below would see them too.
        server = test::ScriptedServer{};
        outcome = LinuxOutcome{};
        handled.clear();
        // The job and the login hold only a pointer to the secret, so it has to outlive the
        // session and the checks of this round. The next round points both at a new one.
        const SecretText secret = Secret(password);
        job.password = &secret;
        login.password = &secret;
        server.Out("@nvi hello 3")
            .Out("@nvi script")
            .Out("@nvi sudo password")
            .OutAfter(password + "\n", "@nvi sudo ok")
            .Out("@nvi root ok")
            .Out("@nvi fail install the script said " + password + " there")
            .Out("@nvi ok installed");
        const ServerSessionResult result = RunServerSession(test::ScriptedWorld(server), job, "install", {},
                                                            prompt, outcome, Handler(), login);
        EXPECT_TRUE(result.sudoAsked);
        EXPECT_TRUE(result.root);
        // Both outcomes are kept: the fail line leaves its word and rest in the result, and the ok
        // line after it still sets ok.
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.failWord, "install");
        // The first word after fail becomes failWord and the remainder failRest. With the password
        // root, "install the script said root there" gives "install" and "the script said ***
        // there".
        EXPECT_EQ(result.failRest, "the script said *** there");
        // Compares whole writes, newline included: the password goes out exactly once, as the
        // answer to the sudo line.
        EXPECT_EQ(std::count(server.writes.begin(), server.writes.end(), password + "\n"), 1);
        ASSERT_FALSE(handled.empty());
        // The kind is taken from the line as it was sent, so it is still root when the password is
        // root as well; only the line text beside it is the redacted copy.
        EXPECT_EQ(handled[0].kind, "root");
        EXPECT_EQ(handled[0].line, RedactSecret("@nvi root ok", password)) << "the shown copy is redacted";
        for (const std::string& line : outcome.log) {
            if (line.find("@nvi") != std::string::npos) {
                // The blanks on both sides restrict the search to the password as a word of its
                // own, so a longer word that merely contains it does not count.
                EXPECT_EQ(line.find(" " + password + " "), std::string::npos) << line;
            }
        }
        // The expected entry has the log's two leading blanks and is redacted as a whole, because
        // with the password fail the protocol word is hidden along with the quoted one.
        const std::string logged =
            "  " + RedactSecret("@nvi fail install the script said " + password + " there", password);
        EXPECT_NE(std::find(outcome.log.begin(), outcome.log.end(), logged), outcome.log.end()) << logged;
    }
}

TEST_F(ServerSessionSecretTest, SecretsShorterThanFourBytesStayInTheLog) {
    const SecretText secret = Secret("abc");
    job.password = &secret;
    // At three bytes the secret is below the limit, so neither the lone word nor the start of
    // "abcd" is replaced.
    EXPECT_EQ(RedactSessionLine("abc abcd", job, login), "abc abcd");
    // The key's passphrase is judged by its own length: it is hidden although the short password
    // is still set on the job.
    job.ownKey = &key;
    EXPECT_EQ(RedactSessionLine("x passphrase-of-the-key y", job, login), "x *** y");
}

TEST_F(ServerSessionSecretTest, NoRootLineWithinThirtySecondsOfTheSudoPasswordEndsTheSession) {
    const SecretText secret = Secret("hunter22");
    login.password = &secret;
    // The silence outlasts the limit by one second, so the root line behind it comes too late and
    // root must stay false.
    server.Out("@nvi hello 3").Out("@nvi sudo password").Quiet(kSudoSilenceMs + 1000).Out("@nvi root ok");
    const ServerSessionResult result =
        RunServerSession(test::ScriptedWorld(server), job, "status", {}, prompt, outcome, Handler(), login);
    EXPECT_TRUE(result.sudoSilent);
    EXPECT_TRUE(server.ended);
    EXPECT_FALSE(result.root);
    EXPECT_EQ(ExplainSessionFailure(result, job),
              "sudo on the server did not accept the password (the server may want another one for sudo than "
              "for the "
              "login).");
}

TEST_F(ServerSessionSecretTest, AnAskedPasswordServesTheLaterSessionsAndARefusedKeyIsPutBack) {
    job.ownKey = &key;
    login.useOwnKey = true;
    // Stands in for the user: it fills in the password and returns true to say that an answer was
    // given.
    prompt.answer = [](std::int32_t, SecretText& out) {
        out = Secret("typed-password");
        return true;
    };
    // Together with exit code 255, which ssh uses for its own errors, this is what a refused key
    // looks like, as opposed to a remote command that failed.
    server.Err("ann@srv: Permission denied (publickey).");
    server.exitCode = 255;
    ServerSessionResult result;
    {
        // The first run is refused; the second (password) run finds a willing server.
        test::ScriptedServer& s = server;
        SessionWorld world = test::ScriptedWorld(s);
        // The scripted start is copied before world.start is replaced; the wrapper calls this
        // copy, where calling world.start would lead back into itself.
        auto start = world.start;
        world.start = [&s, start](const SshConnection& c, std::string_view command, const LinuxJob& j,
                                  std::string& failure) {
            // The count goes up inside the scripted start, so it is 0 when the wrapper is entered
            // for the key run and 1 when it is entered for the password run. The server's new
            // lines are therefore queued just before the second run begins.
            if (s.starts == 1) {
                s.exitCode = 0;
                s.Out("@nvi hello 3").Out("@nvi key added").Out("@nvi root ok").Out("@nvi ok status");
            }
            return start(c, command, j, failure);
        };
        result = RunServerSessionWithLogin(world, job, "status", {}, prompt, outcome, Handler(), login);
    }
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(outcome.keyRefused);
    EXPECT_EQ(prompt.asked, std::vector<std::int32_t>{1});
    ASSERT_EQ(server.starts, 2);
    EXPECT_EQ(server.connections[0].loginMode, kSshLoginKey);
    EXPECT_EQ(server.connections[1].loginMode, kSshLoginPassword);
    EXPECT_TRUE(server.connections[1].askpass);
    // The public line contains blanks; in base64 it travels as one word, and the password run uses
    // it to have the refused key added on the server.
    EXPECT_NE(server.remoteCommands[1].find("'--ssh-key-add-b64' '" + Base64Padded(key.publicLine) + "'"),
              std::string::npos);
    EXPECT_EQ(outcome.keyWord, "added");
    EXPECT_TRUE(login.useOwnKey) << "the job's later sessions log in with the key";
    ASSERT_NE(login.password, nullptr);
    // The typed password is kept in the login, so a later session need not ask again.
    EXPECT_EQ(login.password->View(), "typed-password");
}

TEST(ScriptResourceTest, TheProgramCarriesBothScripts) {
    const std::string bootstrap = LoadScriptResource(kBootstrapScriptResource);
    const std::string server = LoadScriptResource(kServerScriptResource);
    EXPECT_TRUE(bootstrap.starts_with("#!/bin/bash\n"));
    // The newlines around the call make sure it stands as a line of its own, not inside a comment
    // or a longer line.
    EXPECT_NE(bootstrap.find("\nnvi_bootstrap \"$@\"\n"), std::string::npos);
    // Bash would take a carriage return at a line's end as part of the last word, so none may be
    // left after loading.
    EXPECT_EQ(bootstrap.find('\r'), std::string::npos);
    EXPECT_TRUE(server.starts_with("#!/bin/bash\n"));
    EXPECT_NE(server.find("\nnvi_main \"$@\"\n"), std::string::npos);
    // No resource has this number, so the lookup fails and the text is empty.
    EXPECT_EQ(LoadScriptResource(399), "");

    LinuxJob job;
    const std::string sent = ServerScriptText(job);
    EXPECT_TRUE(sent.ends_with("\n@nvi-end-of-server.sh\n"));
    ASSERT_FALSE(BuiltInReleaseKeys().empty());
    // The quote is left open after the first key because others may follow it in the same value;
    // the host below is checked up to its closing quote.
    EXPECT_NE(sent.find("\nNVI_RELEASE_KEYS='" + EncodeBase64(BuiltInReleaseKeys()[0])), std::string::npos);
    EXPECT_NE(sent.find("\nNVI_DOWNLOAD_HOST='" + std::string(BuildDownloadHost()) + "'\n"),
              std::string::npos);
}

}  // namespace
}  // namespace nv
