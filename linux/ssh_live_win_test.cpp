// The ssh side against a real sshd (the ssh double): learning and pinning the host key, logging in
// with the password through the program's own askpass mode, and making, keeping and using this
// computer's own key.
#include <windows.h>

#include <gtest/gtest.h>

#include "foundation/encoding.h"
#include "foundation/locations.h"
#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "linux/known_hosts.h"
#include "linux/linux_job.h"
#include "linux/own_key.h"
#include "linux/ssh_process.h"
#include "testing/software_key_store.h"
#include "testing/scoped_variable.h"
#include "testing/ssh_double.h"
#include "testing/test_program.h"
#include "testing/temp_folder.h"

#include <chrono>

namespace nv {
namespace {

struct RunResult {
    std::int32_t exitCode = -1;
    std::vector<std::string> out;
    std::vector<std::string> err;
    std::string startFailure;
};

// One ssh run to its end, with `input` written to its standard input first.
RunResult RunToEnd(const SshCommand& command, const SecretText* secret, const std::string& input = {}) {
    RunResult result;
    SshProcess ssh;
    if (!ssh.Start(command, secret, InstallerProgram(), &result.startFailure))
        return result;
    if (!input.empty())
        ssh.Write(input);
    ssh.CloseInput();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        SshLine line;
        if (ssh.NextLine(line))
            (line.stream == 0 ? result.out : result.err).push_back(line.text);
        else if (ssh.OutputEnded())
            break;
    }
    result.exitCode = ssh.WaitForExit(15000);
    return result;
}

SecretText Secret(const std::string& text) {
    const std::wstring wide(text.begin(), text.end());
    return SecretText::FromWide(wide.data(), wide.size());
}

// The names in the folder that begin "new-": the folders a key is made in before it is kept.
std::vector<std::wstring> TemporaryKeyFolders(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\new-*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        names.emplace_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// A well-formed ed25519 key blob that no server holds.
std::string ForeignKeyBlob() {
    std::string blob("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19);
    blob += std::string(32, '\x5a');
    return EncodeBase64(blob);
}

class SshLiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        double_ = test::SshDouble::Find();
        if (!double_.Running())
            GTEST_SKIP() << "the ssh double is not running (scripts/test.sh starts it)";
        knownHosts_ = folder_.Join(L"installer\\known_hosts");
        SetLogTarget(folder_.Join(L"installer.log"), false);
    }
    void TearDown() override { SetLogTarget(L"", false); }

    LinuxJob Job() const {
        LinuxJob job;
        job.host = "127.0.0.1";
        job.port = double_.port;
        job.user = double_.user;
        job.knownHostsPath = knownHosts_;
        job.askpassProgram = InstallerProgram();
        return job;
    }

    // Puts the key's public line on the server with the password, then logs in with the key alone
    // and has the server say the word.
    void AuthorizeAndLogInWithKey(const SecretText& password, const OwnSshKey& key, const std::string& word) {
        const RunResult added =
            RunToEnd(MakeSessionCommand(Connection(password),
                                        "umask 077; mkdir -p ~/.ssh && cat >> ~/.ssh/authorized_keys"),
                     &password, key.publicLine + "\n");
        ASSERT_EQ(added.exitCode, 0);
        SshConnection byKey = Connection(key.passphrase);
        byKey.loginMode = kSshLoginKey;
        byKey.keyFile = key.keyFile;
        const RunResult keyed = RunToEnd(MakeSessionCommand(byKey, "echo " + word), &key.passphrase);
        EXPECT_EQ(keyed.exitCode, 0) << (keyed.err.empty() ? "" : keyed.err.back());
        EXPECT_EQ(keyed.out, std::vector<std::string>{word});
    }

    SshConnection Connection(const SecretText& secret) const {
        SshConnection connection;
        connection.host = "127.0.0.1";
        connection.port = double_.port;
        connection.user = double_.user;
        connection.knownHosts = knownHosts_;
        connection.hostKeyType = double_.hostKeyType;
        connection.askpass = true;
        connection.secret = &secret;
        return connection;
    }

    test::SshDouble double_;
    TempFolder folder_;
    std::wstring knownHosts_;
};

TEST_F(SshLiveTest, LearnsTheServersKeyAndMethodsLeavingNoTemporaryFile) {
    LinuxOutcome outcome;
    std::string error, methods;
    LearnHostKey(Job(), outcome, error, methods);
    EXPECT_EQ(error, "");
    EXPECT_EQ(outcome.hostKey, (HostKey{double_.hostKeyType, double_.hostKey}));
    EXPECT_NE(methods.find("password"), std::string::npos) << methods;
    EXPECT_NE(methods.find("publickey"), std::string::npos) << methods;

    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring pattern =
        std::wstring(temp) + L"nv-installer-hostkey-" + std::to_wstring(GetCurrentProcessId()) + L"-*";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "a temporary known-hosts file was left behind";
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
}

TEST_F(SshLiveTest, ARefusedConnectionGivesNoKeyAndItsText) {
    LinuxJob job = Job();
    job.port = 1;  // nothing listens there
    LinuxOutcome outcome;
    std::string error, methods;
    LearnHostKey(job, outcome, error, methods);
    EXPECT_TRUE(outcome.hostKey.Empty());
    EXPECT_EQ(error, "The server 127.0.0.1:1 refused the connection: is ssh running there, on port 1?");
    EXPECT_EQ(methods, "");
}

TEST_F(SshLiveTest, APinnedKeyLetsThePasswordInThroughAskpassAndAChangedOneIsRefused) {
    const SecretText password = Secret(double_.password);
    ASSERT_TRUE(
        RememberHostKey(knownHosts_, "127.0.0.1", double_.port, {double_.hostKeyType, double_.hostKey}));
    const RunResult ok =
        RunToEnd(MakeSessionCommand(Connection(password), "echo hello-$(id -un)"), &password);
    EXPECT_EQ(ok.startFailure, "");
    EXPECT_EQ(ok.exitCode, 0) << (ok.err.empty() ? "" : ok.err.back());
    EXPECT_EQ(ok.out, (std::vector<std::string>{"hello-" + double_.user}));

    const SecretText wrong = Secret("not-" + double_.password);
    const RunResult refused = RunToEnd(MakeSessionCommand(Connection(wrong), "true"), &wrong);
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_EQ(ExplainSshFailure(refused.exitCode, refused.err, "127.0.0.1", double_.port),
              "The server refused the user name or the password.");

    ASSERT_TRUE(RememberHostKey(knownHosts_, "127.0.0.1", double_.port, {"ssh-ed25519", ForeignKeyBlob()}));
    const RunResult changed =
        RunToEnd(MakeSessionCommand(Connection(password), "echo should-not-run"), &password);
    EXPECT_NE(changed.exitCode, 0);
    EXPECT_TRUE(changed.out.empty());
    EXPECT_EQ(
        ExplainSshFailure(changed.exitCode, changed.err, "127.0.0.1", double_.port),
        "The server's identity (its ssh host key) is not the one the installer remembers: it stopped there "
        "and sent nothing. If the server was reinstalled on purpose, forget it in the list and add it "
        "again.");
}

TEST_F(SshLiveTest, OwnKeyIsMadeKeptReloadedAndLogsIn) {
    testing::ScopedSoftwareKeyStores stores;
    Locations locations;
    locations.local = folder_.Join(L"local");
    OwnSshKey key;
    std::string text;
    ASSERT_EQ(LoadOrMakeOwnKey(locations, InstallerProgram(), key, text), kOwnKeyMade) << text;
    ASSERT_TRUE(key.Whole());
    EXPECT_EQ(key.keyFile, locations.local + L"\\Installer\\ssh\\id_ed25519");
    EXPECT_EQ(key.fingerprint.rfind("SHA256:", 0), 0u);
    EXPECT_EQ(key.passphrase.ByteCount(), 44u);
    EXPECT_EQ(GetOwnKeyFingerprint(locations), key.fingerprint);
    EXPECT_EQ(TemporaryKeyFolders(folder_.Join(L"local\\Installer\\ssh")), std::vector<std::wstring>{});

    OwnSshKey again;
    ASSERT_EQ(LoadOrMakeOwnKey(locations, InstallerProgram(), again, text), kOwnKeyLoaded) << text;
    EXPECT_EQ(again.fingerprint, key.fingerprint);
    EXPECT_EQ(again.passphrase.View(), key.passphrase.View());

    // Put the public line on the server with the password, then log in with the key alone.
    const SecretText password = Secret(double_.password);
    ASSERT_TRUE(
        RememberHostKey(knownHosts_, "127.0.0.1", double_.port, {double_.hostKeyType, double_.hostKey}));
    ASSERT_NO_FATAL_FAILURE(AuthorizeAndLogInWithKey(password, key, "key-ok"));

    // A seal this computer cannot open: the kept set is replaced by a new key.
    ASSERT_TRUE(folder_.WriteFile(L"local\\Installer\\ssh\\id_ed25519.seal", "NVSEAL-damaged"));
    OwnSshKey replaced;
    ASSERT_EQ(LoadOrMakeOwnKey(locations, InstallerProgram(), replaced, text), kOwnKeyMade) << text;
    EXPECT_NE(replaced.fingerprint, key.fingerprint);
    EXPECT_EQ(TemporaryKeyFolders(folder_.Join(L"local\\Installer\\ssh")), std::vector<std::wstring>{});
    const std::string log = folder_.ReadFile(L"installer.log").value_or("");
    EXPECT_NE(
        log.find("ssh key: the kept key does not open on this computer for this user: a new one is made"),
        std::string::npos);
    EXPECT_EQ(log.find(std::string(key.passphrase.View())), std::string::npos)
        << "the passphrase reached the log";
}

// A make that fails after ssh-keygen ran leaves no temporary folder (with the new private key in it)
// behind.
TEST_F(SshLiveTest, AFailedMakeLeavesNoTemporaryFolder) {
    struct Case {
        const char* name;
        bool storesAnswer;
        std::wstring askpass;
    };
    const Case cases[] = {
        {"no key store seals the passphrase", false, InstallerProgram()},
        {"ssh-keygen gets no passphrase", true, folder_.Join(L"no-such-askpass.exe")},
    };
    for (const Case& c : cases) {
        testing::ScopedSoftwareKeyStores stores;
        stores.Tpm().SetAvailable(c.storesAnswer);
        stores.Software().SetAvailable(c.storesAnswer);
        const std::wstring keys = folder_.Join(L"keys");
        ASSERT_TRUE(SafeMakeFolders(keys));
        OwnSshKey key;
        std::string text;
        EXPECT_EQ(MakeOwnKey(keys, c.askpass, key, text), kOwnKeyFailed) << c.name;
        EXPECT_FALSE(key.Whole()) << c.name;
        EXPECT_NE(text, "") << c.name;
        EXPECT_EQ(TemporaryKeyFolders(keys), std::vector<std::wstring>{}) << c.name << ": " << text;
    }
}

// A Windows user whose profile folder holds a blank, a quote and a percent sign: every path the
// program hands to ssh lies under it (the known-hosts files, the host-key scan's temporary file and
// this computer's key), and ssh splits option values and expands "%" tokens in file names itself.
TEST_F(SshLiveTest, AProfileFolderWithAQuoteAndAPercentSignReachesTheServer) {
    const std::wstring profile = folder_.Join(L"O'Brien 50%");
    ASSERT_TRUE(SafeMakeFolders(profile + L"\\Temp"));
    knownHosts_ = profile + L"\\installer\\known_hosts";

    {  // the host-key scan writes its temporary known-hosts file into the user's temporary folder
        test::ScopedVariable tmp(L"TMP", profile + L"\\Temp");
        test::ScopedVariable temp(L"TEMP", profile + L"\\Temp");
        LinuxOutcome outcome;
        std::string error, methods;
        LearnHostKey(Job(), outcome, error, methods);
        EXPECT_EQ(error, "");
        EXPECT_EQ(outcome.hostKey, (HostKey{double_.hostKeyType, double_.hostKey}));
    }

    const SecretText password = Secret(double_.password);
    ASSERT_TRUE(
        RememberHostKey(knownHosts_, "127.0.0.1", double_.port, {double_.hostKeyType, double_.hostKey}));
    const RunResult byPassword = RunToEnd(MakeSessionCommand(Connection(password), "echo in"), &password);
    EXPECT_EQ(byPassword.exitCode, 0) << (byPassword.err.empty() ? "" : byPassword.err.back());
    EXPECT_EQ(byPassword.out, std::vector<std::string>{"in"});

    testing::ScopedSoftwareKeyStores stores;
    Locations locations;
    locations.local = profile + L"\\AppData\\Local";
    OwnSshKey key;
    std::string text;
    ASSERT_EQ(LoadOrMakeOwnKey(locations, InstallerProgram(), key, text), kOwnKeyMade) << text;
    ASSERT_NO_FATAL_FAILURE(AuthorizeAndLogInWithKey(password, key, "key-in"));

    // A folder that is its own short name keeps its "%" in every form: ssh gets the spelling
    // OpenSSH 8.4 and later read, and finds the file.
    const std::wstring percent = folder_.Join(L"50%");
    ASSERT_TRUE(SafeMakeFolders(percent));
    knownHosts_ = percent + L"\\known_hosts";
    ASSERT_TRUE(
        RememberHostKey(knownHosts_, "127.0.0.1", double_.port, {double_.hostKeyType, double_.hostKey}));
    ASSERT_EQ(SshFilePath(knownHosts_), L"");
    const RunResult percentOnly = RunToEnd(MakeSessionCommand(Connection(password), "echo in"), &password);
    EXPECT_EQ(percentOnly.exitCode, 0) << (percentOnly.err.empty() ? "" : percentOnly.err.back());
    EXPECT_EQ(percentOnly.out, std::vector<std::string>{"in"});
}

}  // namespace
}  // namespace nv
