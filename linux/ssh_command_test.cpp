/*
 * Checks the quoting, the option list and the field rules against exact expected text, mostly
 * through tables of inputs and results. The remote-shell quoting is also run through a real shell,
 * except in Windows builds. The functions called here are those that the header does not mark as
 * Windows only, so the tests start no ssh and need no server.
 */
#include "linux/ssh_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace nv {
namespace {

// Cuts each wide character to one char, which is enough for the ASCII inputs; it only labels a
// failed case.
std::string Narrow(const std::wstring& w) {
    return std::string(w.begin(), w.end());
}

TEST(SshQuoteArgument, WritesWhatWindowsSplittingGivesBack) {
    struct Case {
        std::wstring in;
        std::wstring out;
    };
    // The literals double each backslash once more for C++. The row L"a\\\"b" is the text a\"b,
    // and its result holds three backslashes before the inner quote: two for the one that was
    // there and one for the quote.
    const Case cases[] = {
        {L"plain", L"plain"},
        {L"C:\\dir\\file", L"C:\\dir\\file"},  // backslashes alone need no quoting
        {L"", L"\"\""},
        {L"a b", L"\"a b\""},
        {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},  // trailing run doubled before the closing quote
        {L"x\\\\", L"x\\\\"},                      // no blank: unchanged even at the end
        {L"a\"b", L"\"a\\\"b\""},                  // a quote alone forces quoting
        {L"a\\\"b", L"\"a\\\\\\\"b\""},            // its backslash doubled, plus one
        {L"a\\\\b c", L"\"a\\\\b c\""},            // backslashes before a plain character stay
        {L"tab\there", L"\"tab\there\""},
        {L"line\nfeed", L"\"line\nfeed\""},
        {L"v\vt", L"\"v\vt\""},
        {L"UserKnownHostsFile=\"C:/Users/An Na/known_hosts\"",
         L"\"UserKnownHostsFile=\\\"C:/Users/An Na/known_hosts\\\"\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuoteArgument(c.in), c.out) << Narrow(c.in);
}

TEST(SshQuoteArgument, CommandLineQuotesProgramAndEachArgument) {
    SshCommand command{L"C:\\Windows\\System32\\OpenSSH\\ssh.exe", {L"-T", L"", L"two words", L"--"}};
    // The empty argument appears as a pair of quotes, so "--" is still the fourth argument after
    // splitting. The program path has no blank and stays bare.
    EXPECT_EQ(BuildCommandLine(command), L"C:\\Windows\\System32\\OpenSSH\\ssh.exe -T \"\" \"two words\" --");
    command.program = L"C:\\Program Files\\ssh.exe";
    command.arguments.clear();
    // With the arguments cleared, no blank may trail the program path, which is now quoted for the
    // blank in its folder name.
    EXPECT_EQ(BuildCommandLine(command), L"\"C:\\Program Files\\ssh.exe\"");
}

TEST(SshQuoteForShell, OneSingleQuotedWord) {
    EXPECT_EQ(QuoteForShell(""), "''");
    // Blank, semicolon and dollar sign lose their meaning inside single quotes and are copied as
    // they are.
    EXPECT_EQ(QuoteForShell("a b;$x"), "'a b;$x'");
    EXPECT_EQ(QuoteForShell("it's"), "'it'\\''s'");
    // The two UTF-8 bytes pass unchanged, and the final backslash does not escape the closing
    // quote, because a shell reads it literally there.
    EXPECT_EQ(QuoteForShell("\xC3\xA9\\"), "'\xC3\xA9\\'");
}

#if !defined(_WIN32)
TEST(SshQuoteForShell, ShellReadsTheSameTextBack) {
    // Covers a quote in the text, quotes only, a command separator, both forms of command
    // substitution, a backslash followed by n, the empty text and non-ASCII bytes with a tab.
    const std::string texts[] = {"it's", "''", "a; rm -rf x $(id) `id` \"q\" \\n", "", "\xC3\xA9 tab\there"};
    for (const std::string& text : texts) {
        // The format %s prints its argument without expanding backslashes and adds no newline, so
        // the output can be compared byte for byte.
        const std::string command = "printf %s " + QuoteForShell(text);
        FILE* pipe = popen(command.c_str(), "r");
        // Has to stop the test here, since the reads below need an open pipe.
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[256];
        std::size_t n = 0;
        // One read may return only part of the output, so it goes on until nothing more comes,
        // appending just the n bytes received.
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        EXPECT_EQ(pclose(pipe), 0);
        EXPECT_EQ(out, text);
    }
}
#endif

TEST(SshOptions, PathValueUsesSlashesAndQuotesOnlyForBlanks) {
    EXPECT_EQ(SshPathValue(L"C:\\Users\\ann\\known_hosts"), L"C:/Users/ann/known_hosts");
    // The blank brings the quotes; the same kind of path without one, in the line above, gets
    // slashes only.
    EXPECT_EQ(SshPathValue(L"C:\\Users\\An Na\\known_hosts"), L"\"C:/Users/An Na/known_hosts\"");
    EXPECT_EQ(SshPathValue(L"C:\\a\tb"), L"C:/a\tb");  // a tab is not a blank
}

// ssh splits the value itself (quotes and backslashes) and expands "%" tokens in file names.
TEST(SshOptions, PathValueEscapesQuotesAndPercentSignsForSsh) {
    struct Case {
        std::wstring path, value;
    };
    // Doubling and quoting are independent: 50%off is doubled but stays bare, O'Brien is quoted
    // but otherwise unchanged. In C:\%h%%\kh each of the three percent signs is doubled by itself,
    // which makes six.
    const Case cases[] = {
        {L"C:\\Users\\OBrien\\kh", L"C:/Users/OBrien/kh"},
        {L"C:\\Users\\O'Brien\\kh", L"\"C:/Users/O'Brien/kh\""},
        {L"C:\\Users\\50%off\\kh", L"C:/Users/50%%off/kh"},
        {L"C:\\Users\\O'Brien 50%\\kh", L"\"C:/Users/O'Brien 50%%/kh\""},
        {L"C:\\%h%%\\kh", L"C:/%%h%%%%/kh"},
        {L"C:\\a\"b\\kh", L"\"C:/a\\\"b/kh\""},
        {L"C:\\a=b\\kh", L"\"C:/a=b/kh\""},  // OpenSSH 8.1 cuts an unquoted value at "="
    };
    for (const Case& c : cases)
        EXPECT_EQ(SshPathValue(c.path), c.value);
}

// What OpenSSH 8.4 and later expand in a file name and 8.1 reads as written.
TEST(SshOptions, PercentSignsAndDollarBracesAreWhatSshVersionsReadApart) {
    // An opening "${" is enough even without its closing brace, and so is a lone percent sign.
    for (const wchar_t* path : {L"C:\\50%\\kh", L"C:\\x${HOME}\\kh", L"C:\\a\\${", L"%"})
        EXPECT_TRUE(SshExpandsInPath(path)) << path;
    // A dollar sign counts only when a brace directly follows: $HOME has no brace, and {x}$ has
    // both characters in the wrong order.
    for (const wchar_t* path :
         {L"C:\\O'Brien\\kh", L"C:\\An Na\\kh", L"C:\\a=b", L"C:\\$HOME\\kh", L"C:\\{x}$", L""})
        EXPECT_FALSE(SshExpandsInPath(path)) << path;
}

TEST(SshOptions, CommonOptionsInOrderEachAsTwoArguments) {
    SshCommand command;
    AddCommonSshOptions(command);
    const std::vector<std::wstring> expected = {
        L"-F", L"none",
        L"-o", L"CheckHostIP=no",
        L"-o", L"UpdateHostKeys=no",
        L"-o", L"ConnectTimeout=15",
        L"-o", L"ServerAliveInterval=15",
        L"-o", L"ServerAliveCountMax=4",
        L"-o", L"ForwardAgent=no",
        L"-o", L"ForwardX11=no",
        L"-o", L"ClearAllForwardings=yes",
        L"-o", L"IdentityAgent=none",
        L"-o", L"LogLevel=ERROR",
        L"-o", L"GlobalKnownHostsFile=none",
    };
    // Compares the whole list, so an option added, dropped or moved in AddCommonSshOptions must be
    // changed here as well.
    EXPECT_EQ(command.arguments, expected);
}

TEST(SshOptions, RsaHostKeyIsOfferedAsItsShaTwoSignatures) {
    EXPECT_EQ(HostKeyAlgorithmsValue("ssh-rsa"), "rsa-sha2-512,rsa-sha2-256");
    EXPECT_EQ(HostKeyAlgorithmsValue("ssh-ed25519"), "ssh-ed25519");
    // The name is compared whole: one that merely starts with ssh-rsa is returned unchanged.
    EXPECT_EQ(HostKeyAlgorithmsValue("ssh-rsa2"), "ssh-rsa2");
}

TEST(SshServerFields, FirstFailureGivesItsText) {
    // The user texts are spelled out again in full, so a change of wording in CheckServerFields
    // shows up here.
    const std::string host =
        "The address is an IP address or a host name: letters, digits, dots and dashes, "
        "nothing else.";
    const std::string empty = "Type the server's address (its IP address or name).";
    const std::string port =
        "The ssh port is a number from 1 to 65535 (22 unless the server says otherwise).";
    const std::string noUser =
        "Type the user name you log in to the server with (root, or a user that may use sudo).";
    const std::string user =
        "The user name is letters, digits, dots, dashes and underscores (the name you log "
        "in to the server with).";
    struct Case {
        std::string host;
        int port;
        std::string user;
        std::string text;
    };
    // The row with an empty host, port 0 and an empty user breaks three rules at once and must
    // report the host, which is checked first. Other rows stand on both sides of a limit: 253 and
    // 254 bytes for the host, 64 and 65 for the user, 65535 and 65536 for the port. An underscore
    // is refused in my_host but accepted in the user ann_b.c-d.
    const Case cases[] = {
        {"192.168.1.20", 22, "root", ""},
        {"fe80::1", 2222, "ann_b.c-d", ""},
        {"::ffff:10.0.0.1", 22, "root", ""},
        {"srv-1.example.org", 65535, "root", ""},
        {std::string(253, 'a'), 1, "root", ""},
        {std::string(254, 'a'), 22, "root", host},
        {"", 0, "", empty},
        {"-oProxyCommand", 22, "root", host},
        {".example", 22, "root", host},
        {"my_host", 22, "root", host},
        {"fe80::1%eth0", 22, "root", host},
        {"fe80::g", 22, "root", host},
        {"h\xC3\xA9st", 22, "root", host},
        {"a b", 22, "root", host},
        {"srv", 0, "root", port},
        {"srv", -1, "root", port},
        {"srv", 65536, "root", port},
        {"srv", 22, "", noUser},
        {"srv", 22, std::string(64, 'u'), ""},
        {"srv", 22, std::string(65, 'u'), user},
        {"srv", 22, "-oX", user},
        {"srv", 22, "ann@srv", user},
        {"srv", 22, "j\xC3\xBCrgen", user},
    };
    // The expectation does not end the loop, so every failing row is reported, named by its three
    // fields.
    for (const Case& c : cases)
        EXPECT_EQ(CheckServerFields(c.host, c.port, c.user), c.text)
            << c.host << " " << c.port << " " << c.user;
}

}  // namespace
}  // namespace nv
