/*
 * Checks the ssh and scp commands at three levels: the argument vectors, the single command line
 * Windows splits again, and the file paths inside options. The vectors are compared directly,
 * while the command line goes through Windows' own splitter, so the quoting is judged by a real
 * reader. The path test makes real folders and opens files through the converted names. No test
 * here starts ssh.
 */
#include <windows.h>
#include <shellapi.h>

#include "linux/ssh_command.h"

#include <gtest/gtest.h>

#include "foundation/safe_file.h"
#include "testing/temp_folder.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace nv {
namespace {

// Turns a command line back into arguments with the shell's parser, as a check that does not
// depend on the code that built it.
std::vector<std::wstring> SplitLikeWindows(const std::wstring& line) {
    int count = 0;
    wchar_t** parts = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> out(parts, parts + count);
    // The array and its strings are one block, so a single LocalFree releases both, after the copy
    // is made.
    LocalFree(parts);
    return out;
}

TEST(SshCommandLine, WindowsSplittingGivesEveryArgumentBack) {
    // Each argument is a hard case for quoting. The empty one vanishes unless it is quoted, a tab
    // splits like a blank, and in "C:\my dir\" the last backslash would escape the closing quote
    // if it were not doubled.
    SshCommand command{
        L"C:\\Program Files\\OpenSSH\\ssh.exe",
        {L"plain", L"", L"C:\\my dir\\", L"x\\\\", L"a\"b", L"a\\\"b c", L"\\\\server\\share\\", L"tab\there",
         L"UserKnownHostsFile=\"C:/Users/An Na/known_hosts\"", L"'bash -s --' 'it'\\''s'"}};
    // The parser returns the program as the first element, so the expected list starts with it.
    std::vector<std::wstring> expected{command.program};
    expected.insert(expected.end(), command.arguments.begin(), command.arguments.end());
    EXPECT_EQ(SplitLikeWindows(BuildCommandLine(command)), expected);
}

// Gives the last `count` arguments, so a test can leave out the options before them. `count` must
// not exceed the size, or the start would lie before the vector.
std::vector<std::wstring> Tail(const std::vector<std::wstring>& all, std::size_t count) {
    return std::vector<std::wstring>(all.end() - static_cast<std::ptrdiff_t>(count), all.end());
}

TEST(SshCommandLine, SessionHostIsBareAfterDashesAndScpTargetIsBracketed) {
    // One IPv6 connection serves both commands, because ssh and scp need the same address spelled
    // differently.
    SshConnection connection;
    connection.host = "fe80::1";
    connection.port = 2222;
    connection.user = "ann";
    connection.knownHosts = L"C:\\Users\\An Na\\known_hosts";
    const SshCommand session = MakeSessionCommand(connection, "bash -s -- 'status'");
    EXPECT_TRUE(session.program.ends_with(L"\\System32\\OpenSSH\\ssh.exe"));
    EXPECT_EQ(session.arguments.front(), L"-T");
    // ssh gets the address without brackets, and the remote command with its blanks and quotes is
    // still a single element.
    EXPECT_EQ(Tail(session.arguments, 7), (std::vector<std::wstring>{L"-p", L"2222", L"-l", L"ann", L"--",
                                                                     L"fe80::1", L"bash -s -- 'status'"}));
    const SshCommand copy = MakeScpCommand(connection, L"C:\\Temp\\core.tar.gz", "core.tar.gz");
    EXPECT_TRUE(copy.program.ends_with(L"\\System32\\OpenSSH\\scp.exe"));
    EXPECT_EQ(copy.arguments.front(), L"-q");
    // In scp's target the brackets separate the address's colons from the one before the remote
    // path.
    EXPECT_EQ(Tail(copy.arguments, 5),
              (std::vector<std::wstring>{L"-P", L"2222", L"--", L"C:\\Temp\\core.tar.gz",
                                         L"ann@[fe80::1]:core.tar.gz"}));
    // A name without a colon gets no brackets; the user and port stay as set above.
    connection.host = "srv.example";
    EXPECT_EQ(MakeScpCommand(connection, L"f", "/tmp/f").arguments.back(), L"ann@srv.example:/tmp/f");
    // The known-hosts path with a blank reaches ssh as one value in double quotes.
    const auto split = SplitLikeWindows(BuildCommandLine(session));
    // These double quotes are part of the value: they are still there after Windows has split the
    // line, for ssh's own splitting of option values.
    EXPECT_NE(std::find(split.begin(), split.end(), L"UserKnownHostsFile=\"C:/Users/An Na/known_hosts\""),
              split.end());
}

// Compares whole vectors, so an extra, missing or reordered option fails the test as well as a
// wrong value.
TEST(SshCommandLine, ConnectionOptionsFollowLoginModeAndKeyType) {
    SecretText secret;
    SshConnection connection;
    // A path without blanks shows the plain form: "C:\k" becomes "C:/k" with no quotes.
    connection.knownHosts = L"C:\\k";
    connection.hostKeyType = "ssh-rsa";
    SshCommand password;
    AddConnectionOptions(password, connection);
    // Login mode and askpass are still at their defaults here, which give the password options and
    // BatchMode=yes. The key type "ssh-rsa" turns into the two SHA-2 signature names.
    EXPECT_EQ(password.arguments,
              (std::vector<std::wstring>{
                  L"-o", L"StrictHostKeyChecking=yes", L"-o", L"UserKnownHostsFile=C:/k", L"-o",
                  L"HostKeyAlgorithms=rsa-sha2-512,rsa-sha2-256", L"-o", L"BatchMode=yes", L"-o",
                  L"PreferredAuthentications=password,keyboard-interactive", L"-o",
                  L"PubkeyAuthentication=no", L"-o", L"NumberOfPasswordPrompts=1"}));
    // With no key type the HostKeyAlgorithms option must be left out, not passed with an empty
    // value.
    connection.hostKeyType.clear();
    connection.loginMode = kSshLoginKey;
    connection.keyFile = L"C:\\Users\\An Na\\id_ed25519";
    connection.askpass = true;
    // The connection holds only a pointer, so `secret` has to outlive it.
    connection.secret = &secret;
    SshCommand key;
    AddConnectionOptions(key, connection);
    EXPECT_EQ(key.arguments, (std::vector<std::wstring>{
                                 L"-o", L"StrictHostKeyChecking=yes", L"-o", L"UserKnownHostsFile=C:/k",
                                 L"-o", L"BatchMode=no", L"-o", L"IdentityFile=\"C:/Users/An Na/id_ed25519\"",
                                 L"-o", L"IdentitiesOnly=yes", L"-o", L"PreferredAuthentications=publickey",
                                 L"-o", L"PasswordAuthentication=no", L"-o",
                                 L"KbdInteractiveAuthentication=no", L"-o", L"NumberOfPasswordPrompts=1"}));
}

// The value of the option `name` ("UserKnownHostsFile=") in the command, or "(none)".
std::wstring OptionValue(const SshCommand& command, std::wstring_view name) {
    // The first match wins. Each "-o" is an element of its own, so the option text can be compared
    // from its first character.
    for (const std::wstring& argument : command.arguments) {
        if (argument.starts_with(name))
            return argument.substr(name.size());
    }
    return L"(none)";
}

std::string ReadThrough(const std::wstring& path) {
    std::string text;
    // The marker tells a file that could not be opened from one that is empty.
    return ReadWholeFile(path, text) ? text : "(not opened)";
}

// OpenSSH 8.4 and later expand "%" tokens and "${" variables in the file names they take; 8.1, which
// many Windows computers ship, reads them as written. A file whose path holds them reaches ssh under
// its folder's short name when that holds neither (the file ssh is still to write keeps its name);
// a folder whose short name still holds them has no such form, and gets the later versions' spelling.
TEST(SshCommandLine, FilesUnderAPercentOrDollarBraceFolderReachSshUnderAFormEveryVersionReadsAlike) {
    TempFolder root;
    struct Case {
        std::wstring folder;
        bool commonForm;
    };
    // `commonForm` says whether SshFilePath can give a usable path. The first two folders need a
    // short name, so the volume with the temporary folder must create them; the third holds
    // nothing to expand and passes unchanged.
    const Case cases[] = {
        {L"O'Brien 50%", true}, {L"dollar ${HOME} here", true}, {L"Ann Smith = plain", true},
        {L"50%", false},  // a short name already: it has no other
        {L"x${y}", false},
    };
    for (const Case& c : cases) {
        const std::string name = WideToUtf8(c.folder);
        SCOPED_TRACE(name);
        ASSERT_TRUE(root.MakeFolder(c.folder));
        // The content names its folder, so reading it back proves that the converted path leads to
        // this case's file.
        ASSERT_TRUE(root.WriteFile(c.folder + L"\\known_hosts", "hosts of " + name));
        ASSERT_TRUE(root.WriteFile(c.folder + L"\\id_ed25519", "key of " + name));
        SshConnection connection;
        connection.knownHosts = root.Join(c.folder + L"\\known_hosts");
        connection.keyFile = root.Join(c.folder + L"\\id_ed25519");
        connection.loginMode = kSshLoginKey;
        SshCommand command;
        AddConnectionOptions(command, connection);
        const std::wstring knownHosts = OptionValue(command, L"UserKnownHostsFile=");
        const std::wstring identity = OptionValue(command, L"IdentityFile=");
        // As the file does not exist, SshFilePath has to step back to the folder and put
        // "\scan.tmp" behind its short name.
        const std::wstring later = SshFilePath(root.Join(c.folder + L"\\scan.tmp"));  // not there yet
        if (!c.commonForm) {
            // SshFilePath gives nothing here, so the options must fall back to the original path
            // in SshPathValue's spelling.
            EXPECT_EQ(knownHosts, SshPathValue(connection.knownHosts));
            EXPECT_EQ(identity, SshPathValue(connection.keyFile));
            EXPECT_EQ(SshFilePath(connection.knownHosts), L"");
            EXPECT_EQ(later, L"");
            continue;
        }
        for (const std::wstring& value : {knownHosts, identity, later}) {
            EXPECT_FALSE(SshExpandsInPath(value)) << WideToUtf8(value);
            // Searches the text itself, so this check does not rest on SshExpandsInPath, the
            // function the conversion also uses.
            EXPECT_EQ(value.find(L"${"), std::wstring::npos);
        }
        // Opens the result of SshFilePath and not the option's value, which may carry quotes meant
        // for ssh.
        EXPECT_EQ(ReadThrough(SshFilePath(connection.knownHosts)), "hosts of " + name);
        EXPECT_EQ(ReadThrough(SshFilePath(connection.keyFile)), "key of " + name);
        EXPECT_TRUE(later.ends_with(L"\\scan.tmp")) << WideToUtf8(later);
        // Ties the option to the path that was just opened.
        EXPECT_EQ(knownHosts, SshPathValue(SshFilePath(connection.knownHosts)));
    }
}

}  // namespace
}  // namespace nv
