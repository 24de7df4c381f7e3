// Server sessions from end to end: the program's own ssh runs against a real sshd (the ssh double),
// writes the bootstrap it carries, which puts this computer's key in place, takes the server script
// and the sudo password, and runs the script as root; the script's lines come back. A later
// session whose key the server refuses goes on with the password, and an uninstall (with nothing
// installed, so the machine is left as it was) takes the key off again.
#include <windows.h>

#include "foundation/encoding.h"
#include "foundation/log.h"
#include "linux/known_hosts.h"
#include "linux/own_key.h"
#include "linux/server_session.h"
#include "testing/scripted_session.h"
#include "testing/ssh_double.h"
#include "testing/temp_folder.h"
#include "testing/test_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace nv {
namespace {

SecretText Secret(const std::string& text) {
    const std::wstring wide(text.begin(), text.end());
    return SecretText::FromWide(wide.data(), wide.size());
}

TEST(ServerSessionLiveTest, SessionsRunTheServerScriptAsRootThroughSudoAndLookAfterTheKey) {
    NV_REQUIRE_SSH_DOUBLE(server);
    TempFolder folder;
    const std::wstring knownHosts = folder.Join(L"known_hosts");
    ASSERT_TRUE(RememberHostKey(knownHosts, "127.0.0.1", server.port, {server.hostKeyType, server.hostKey}));
    const SecretText password = Secret(server.password);

    // A well-formed key line that no one holds the private half of.
    std::string blob("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19);
    blob += std::string(32, '\x33');
    OwnSshKey key;
    key.keyFile = folder.Join(L"id_ed25519");
    key.publicLine = "ssh-ed25519 " + EncodeBase64(blob) + " norvale-installer:test@pc";
    key.fingerprint = "SHA256:test";

    LinuxJob job;
    job.host = "127.0.0.1";
    job.port = server.port;
    job.user = server.user;
    job.password = &password;
    job.ownKey = &key;
    job.knownHostsPath = knownHosts;
    job.askpassProgram = InstallerProgram();
    LinuxOutcome outcome;
    outcome.hostKey = {server.hostKeyType, server.hostKey};
    SshLogin login;
    login.password = &password;
    test::RecordingPrompt prompt;
    std::vector<std::string> handled;
    const ServerLineHandler handler = [&handled](const ServerLine& line, SessionPipe&) {
        if (!line.kind.empty())
            handled.push_back(line.kind + " " + line.word);
    };

    const ServerSessionResult result =
        RunServerSessionWithLogin(job, "status", {}, prompt, outcome, handler, login);
    std::string log;
    for (const std::string& line : outcome.log)
        log += line + "\n";
    EXPECT_EQ(result.startError, "");
    EXPECT_TRUE(result.hello) << log;
    EXPECT_TRUE(result.sudoAsked) << log;
    EXPECT_TRUE(result.root) << log;
    EXPECT_TRUE(result.ok) << log;
    EXPECT_EQ(result.okWord, "status");
    EXPECT_EQ(result.exitCode, 0) << log;
    EXPECT_EQ(ExplainSessionFailure(result, job), "");
    EXPECT_EQ(outcome.keyWord, "added") << outcome.keyText;
    EXPECT_TRUE(login.useOwnKey) << "later sessions of the job would log in with the key";
    ASSERT_FALSE(handled.empty());
    EXPECT_EQ(handled.front(), "root ok");
    EXPECT_EQ(handled.back(), "ok status");
    EXPECT_NE(std::find(handled.begin(), handled.end(), "status notinstalled"), handled.end()) << log;
    EXPECT_EQ(log.find(server.password), std::string::npos) << "the password never reaches the log";
    EXPECT_EQ(outcome.log.front(),
              "ssh " + server.user + "@127.0.0.1:" + std::to_string(server.port) + " status (password)");

    // The next session tries the key, which the server refuses (no one holds its private half):
    // the password is used again, and the uninstall takes the key off the server.
    LinuxOutcome second;
    second.hostKey = outcome.hostKey;
    handled.clear();
    const ServerSessionResult removed =
        RunServerSessionWithLogin(job, "uninstall", {}, prompt, second, handler, login);
    log.clear();
    for (const std::string& line : second.log)
        log += line + "\n";
    EXPECT_TRUE(second.keyRefused) << log;
    EXPECT_TRUE(removed.ok) << log;
    EXPECT_EQ(removed.okRest, "nothing was installed") << log;
    EXPECT_EQ(second.ruleWord, "absent") << log;
    EXPECT_EQ(second.keyWord, "removed") << log;
    EXPECT_FALSE(login.useOwnKey) << "an uninstall never switches the login to the key";
    EXPECT_EQ(ExplainSessionFailure(removed, job), "");
}

}  // namespace
}  // namespace nv
