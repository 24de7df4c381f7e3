/*
 * Checks the pure helpers beside the ssh process: the environment block, the askpass bytes, line
 * cutting, failure texts and secret redaction. No child is started and no system call is needed,
 * so each test feeds values in and compares the exact result. Most tests walk a table of cases.
 * The line cutter tests instead keep one object across several calls, because the pending piece it
 * carries between calls is what they check.
 */
#include "linux/ssh_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nv {
namespace {

// Builds a block in the form BuildSshEnvironment reads and returns: each entry ends in a zero, and
// one more zero closes the block. One entry "a=1" gives a, =, 1, 0, 0.
std::vector<wchar_t> Block(std::initializer_list<std::wstring> entries) {
    std::vector<wchar_t> block;
    for (const std::wstring& entry : entries) {
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    // With no entries the loop wrote no zero, so a second one is added to keep the two-zero
    // ending.
    if (entries.size() == 0)
        block.push_back(L'\0');
    return block;
}

TEST(SshEnvironmentTest, DropsTheFourNamesInAnyCaseAndSortsWithoutRegardToCase) {
    // SSH_ASKPASSX differs from a dropped name only by its last letter and must stay, so names
    // have to be compared whole, not by prefix.
    const std::vector<wchar_t> base =
        Block({L"Path=C:\\Windows", L"ssh_askpass=C:\\evil.exe", L"Display=:0", L"nv_installer_askpass=12",
               L"=C:=C:\\", L"apple=1", L"Ssh_Askpass_Require=never", L"SSH_ASKPASSX=kept"});
    EXPECT_EQ(BuildSshEnvironment(base.data(), L"", 0),
              Block({L"=C:=C:\\", L"apple=1", L"Path=C:\\Windows", L"SSH_ASKPASSX=kept"}));
    // The expected order shows that letters compare as upper case: after "SSH_ASKPASS" come '='
    // (0x3D), 'X' (0x58), then '_' (0x5F). Folded to lower case, 'x' (0x78) would sort after '_'.
    EXPECT_EQ(BuildSshEnvironment(base.data(), L"C:\\nv.exe", 1234),
              Block({L"=C:=C:\\", L"apple=1", L"NV_INSTALLER_ASKPASS=1234", L"Path=C:\\Windows",
                     L"SSH_ASKPASS=C:\\nv.exe", L"SSH_ASKPASSX=kept", L"SSH_ASKPASS_REQUIRE=force"}));
}

TEST(SshEnvironmentTest, AnEmptyBaseGivesTwoZeros) {
    const std::vector<wchar_t> base = Block({});
    EXPECT_EQ(BuildSshEnvironment(base.data(), L"", 0), (std::vector<wchar_t>{L'\0', L'\0'}));
}

TEST(AskpassPipeTest, CopiesAreJoinedByOneLineFeed) {
    struct Case {
        std::string secret;
        int copies;
        bool ok;
        std::string bytes;
    };
    // Zero copies count as one. A secret with a line feed is refused for two copies, since the
    // separator could not be told from its own bytes, but passes as a single copy.
    const Case cases[] = {
        {"x", 2, true, "x\nx"}, {"x", 1, true, "x"},       {"x", 0, true, "x"},           {"", 1, true, ""},
        {"a\nb", 2, false, ""}, {"a\nb", 1, true, "a\nb"}, {"pw", 3, true, "pw\npw\npw"},
    };
    for (const Case& c : cases) {
        // The old content must be gone afterwards, also when the call refuses and leaves the
        // buffer empty.
        std::string bytes = "stale";
        EXPECT_EQ(AskpassPipeBytes(c.secret, c.copies, bytes), c.ok) << c.secret << " " << c.copies;
        EXPECT_EQ(bytes, c.bytes) << c.secret << " " << c.copies;
    }
}

TEST(LineCutterTest, CutsAtLineFeedsDroppingOneCarriageReturn) {
    LineCutter cutter;
    std::vector<std::string> lines;
    EXPECT_TRUE(cutter.Take("a\r\nb\n\n", lines));
    // "par" has no line feed yet, so it waits in the cutter and is joined with "tial" from the
    // next call. Of the two carriage returns after it, one is dropped and one stays.
    EXPECT_TRUE(cutter.Take("par", lines));
    EXPECT_TRUE(cutter.Take("tial\r\r\nend\r", lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "partial\r"}));
    std::string rest;
    ASSERT_TRUE(cutter.Rest(rest));
    EXPECT_EQ(rest, "end\r");  // the last piece without a line feed stays as it is
    // Rest hands the last piece out once; a second call finds nothing.
    EXPECT_FALSE(cutter.Rest(rest));
}

TEST(LineCutterTest, ALineWithoutEndPastTheLimitIsRefused) {
    LineCutter cutter;
    std::vector<std::string> lines;
    const std::string piece(4096, 'x');
    bool ok = true;
    // Sixteen pieces of 4,096 bytes make exactly the limit of 65,536. The bound allows up to
    // eighteen, so the refusal must come within two pieces past it.
    for (std::size_t sent = 0; ok && sent <= kSshLineLimit + piece.size(); sent += piece.size())
        ok = cutter.Take(piece, lines);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(lines.empty());
    // The refusal is lasting: even bytes with a line feed are not taken, and Rest yields nothing
    // of the oversized line.
    EXPECT_FALSE(cutter.Take("more\n", lines));
    std::string rest;
    EXPECT_FALSE(cutter.Rest(rest));
}

TEST(ExplainSshFailureTest, FirstMatchingRuleWins) {
    struct Case {
        std::vector<std::string> lines;
        std::string host;
        int port;
        std::string text;
    };
    const std::string changed =
        "The server's identity (its ssh host key) is not the one the installer remembers: it stopped there "
        "and "
        "sent nothing. If the server was reinstalled on purpose, forget it in the list and add it again.";
    // The first case holds both the identity warning and a refused login, and the warning must
    // win. The user named "password" shows that the accepted methods are judged from the list in
    // parentheses, not from the whole line.
    const Case cases[] = {
        {{"@@@@@@@@@@@", "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @",
          "nvtest@example: Permission denied (publickey,password)."},
         "example",
         22,
         changed},
        {{"Host key verification failed."}, "h", 22, changed},
        {{"password@host: Permission denied (publickey)."},
         "host",
         2222,
         "The server at host:2222 takes ssh keys only, not a password: allow password logins for this user "
         "on "
         "the server (PasswordAuthentication yes), or use another account."},
        {{"u@h: Permission denied (publickey,password)."},
         "h",
         22,
         "The server refused the user name or the password."},
        {{"u@h: Permission denied (keyboard-interactive)."},
         "h",
         22,
         "The server refused the user name or the password."},
        {{"ssh: Could not resolve hostname nowhere.example: Name or service not known"},
         "nowhere.example",
         2200,
         "The name nowhere.example is not known: check the address."},
        {{"ssh: connect to host ::1 port 22: Connection refused"},
         "::1",
         22,
         "The server ::1 refused the connection: is ssh running there, on port 22?"},
        {{"ssh: connect to host h port 22: Connection timed out"},
         "h",
         22,
         "The server h does not answer: check the address, the port and that the server is on."},
        {{"ssh: connect to host fd00::5 port 2022: No route to host"},
         "fd00::5",
         2022,
         "There is no way to fd00::5:2022 from this computer: check the address and the network."},
        {{"Connection reset by 10.0.0.1 port 22"},
         "10.0.0.1",
         22,
         "The server 10.0.0.1 closed the connection."},
        {{}, "h", 22, "The connection to the server h failed. The installer's log has what ssh said."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExplainSshFailure(255, c.lines, c.host, c.port), c.text) << c.lines.size();
}

TEST(RedactSecretTest, ReplacesEveryOccurrenceAndEndsForStars) {
    struct Case {
        std::string text, secret, result;
    };
    // "****" holds two separate matches of "**", giving six stars. The search must go on after the
    // inserted stars, since "***" itself contains "**" and would otherwise match without end.
    const Case cases[] = {
        {"pw is hunter2, again hunter2", "hunter2", "pw is ***, again ***"},
        {"a ** b", "**", "a *** b"},
        {"****", "**", "******"},
        {"unchanged", "", "unchanged"},
        {"nothing", "other", "nothing"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RedactSecret(c.text, c.secret), c.result) << c.text;
}

}  // namespace
}  // namespace nv
