// The ssh process against the relay programs in the prefix's OpenSSH folder: replayed transcripts
// for what a real server cannot show on demand (a hang, an endless line, a given exit code).
#include <windows.h>
#include <tlhelp32.h>

#include "linux/ssh_process.h"

#include "foundation/safe_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "testing/freed_blocks.h"
#include "testing/ssh_double.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

// Runs the stand-in ssh.exe on a transcript while the object lives.
class Replayed : public test::ReplayedSsh {
public:
    using ReplayedSsh::ReplayedSsh;
    static SshCommand Command() { return SshCommand{SshProgramPath(L"ssh.exe"), {L"-T", L"--", L"host"}}; }
};

std::vector<SshLine> ReadToTheEnd(SshProcess& ssh) {
    std::vector<SshLine> lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        SshLine line;
        if (ssh.NextLine(line))
            lines.push_back(std::move(line));
        else if (ssh.OutputEnded())
            break;
    }
    return lines;
}

// The askpass pipe's bytes are made in one block, and what the buffer held before is wiped: no block
// given back to the heap on the way holds the secret.
TEST(AskpassPipeTest, NoFreedBlockHoldsTheSecret) {
    const std::string passphrase(44, 'k');  // the size of this computer's key's passphrase
    const std::string password = "a login password of some length, " + std::string(300, 'p');
    struct Case {
        const std::string* secret;
        int copies;
        bool reused;  // the buffer held the secret already, in a block too small for this call
    };
    const Case cases[] = {{&passphrase, 1, false}, {&passphrase, 2, false}, {&password, 2, false},
                          {&password, 3, false},   {&passphrase, 2, true},  {&password, 2, true}};
    for (const Case& c : cases) {
        std::string bytes;
        if (c.reused) {
            ASSERT_TRUE(AskpassPipeBytes(*c.secret, 1, bytes));
        }
        test::FreedBlockWatch watch({*c.secret});
        ASSERT_TRUE(AskpassPipeBytes(*c.secret, c.copies, bytes));
        EXPECT_EQ(bytes.size(), c.secret->size() * static_cast<std::size_t>(c.copies) +
                                    static_cast<std::size_t>(c.copies - 1));
        WipeBytes(bytes.data(), bytes.size());  // as the process does once the pipe is filled
        std::string().swap(bytes);
        EXPECT_EQ(watch.BlocksHoldingANeedle(), 0)
            << c.secret->size() << " bytes, " << c.copies << " copies" << (c.reused ? ", reused" : "");
    }
}

TEST(SshProcessTest, LinesOfBothStreamsAndTheExitCode) {
    NV_REQUIRE_SSH_DOUBLE(ssh_double);
    Replayed replay("out first\r\nerr oops\nout \nout last\nexit 7\n");
    SshProcess ssh;
    std::string failure;
    ASSERT_TRUE(ssh.Start(Replayed::Command(), nullptr, L"", &failure)) << failure;
    ssh.CloseInput();
    const std::vector<SshLine> lines = ReadToTheEnd(ssh);
    std::vector<std::string> out, err;
    for (const SshLine& line : lines)
        (line.stream == 0 ? out : err).push_back(line.text);
    EXPECT_EQ(out, (std::vector<std::string>{"first", "", "last"}));
    EXPECT_EQ(err, (std::vector<std::string>{"oops"}));
    EXPECT_EQ(ssh.WaitForExit(15000), 7);
    SshLine none;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(ssh.NextLine(none));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(400));
}

// A handle of this process's running ssh.exe child, or null.
HANDLE OpenSshChild() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    HANDLE found = nullptr;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && found == nullptr;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == GetCurrentProcessId() && _wcsicmp(entry.szExeFile, L"ssh.exe") == 0)
            found = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return found;
}

TEST(SshProcessTest, DestroyingTheObjectEndsAHangingChild) {
    NV_REQUIRE_SSH_DOUBLE(ssh_double);
    Replayed replay("out started\nhang\n");
    HANDLE child = nullptr;
    {
        SshProcess ssh;
        ASSERT_TRUE(ssh.Start(Replayed::Command(), nullptr, L"", nullptr));
        SshLine line;
        for (int i = 0; i < 60 && !ssh.NextLine(line); ++i) {
        }
        EXPECT_EQ(line.text, "started");
        // Quiet now: NextLine gives up after about half a second, and the output has not ended.
        EXPECT_FALSE(ssh.NextLine(line));
        EXPECT_FALSE(ssh.OutputEnded());
        EXPECT_EQ(ssh.WaitForExit(0), -1);
        child = OpenSshChild();
        ASSERT_NE(child, nullptr);
    }
    EXPECT_EQ(WaitForSingleObject(child, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(child, &code);
    EXPECT_EQ(code, 1u);
    CloseHandle(child);
}

TEST(SshProcessTest, OutputWithoutLineFeedsPastTheLimitEndsTheChild) {
    NV_REQUIRE_SSH_DOUBLE(ssh_double);
    Replayed replay("raw 300000 x\nhang\n");
    SshProcess ssh;
    ASSERT_TRUE(ssh.Start(Replayed::Command(), nullptr, L"", nullptr));
    const std::vector<SshLine> lines = ReadToTheEnd(ssh);
    EXPECT_TRUE(ssh.OverLimit());
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(ssh.WaitForExit(15000), 1);
}

// A child that stops reading its input holds a write; the stop ends the child and the write.
TEST(SshProcessTest, AWriteToAChildThatStoppedReadingEndsWhenStopped) {
    NV_REQUIRE_SSH_DOUBLE(ssh_double);
    Replayed replay("out started\nhang\n");  // the stand-in never reads its input
    SshProcess ssh;
    ASSERT_TRUE(ssh.Start(Replayed::Command(), nullptr, L"", nullptr));
    int asked = 0;
    ssh.StopWritesWhen([&asked] { return ++asked >= 3; });
    const std::string bytes(16 * 1024 * 1024, 'b');  // more than any pipe holds
    EXPECT_FALSE(ssh.Write(bytes));
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(ssh.WaitForExit(15000), 1) << "the child was ended";
    EXPECT_FALSE(ssh.Write("more"));
}

TEST(SshProcessTest, StartFailuresSayWhy) {
    SshProcess missing;
    std::string failure;
    EXPECT_FALSE(missing.Start(SshCommand{L"C:\\nowhere\\OpenSSH\\ssh.exe", {}}, nullptr, L"", &failure));
    EXPECT_EQ(
        failure,
        "Windows' own ssh client is not on this computer (C:\\nowhere\\OpenSSH\\ssh.exe): add the optional "
        "feature \"OpenSSH Client\" in Settings, then try again.");
    EXPECT_EQ(missing.WaitForExit(0), -1);

    NV_REQUIRE_SSH_DOUBLE(ssh_double);
    const SecretText twoLines = SecretText::FromWide(L"a\nb", 3);
    SshProcess refused;
    EXPECT_FALSE(refused.Start(Replayed::Command(), &twoLines, L"C:\\askpass.exe", &failure, 2));
    EXPECT_EQ(failure, "The askpass pipe could not be filled.");
    const std::wstring huge(5000, L'p');
    const SecretText tooLong = SecretText::FromWide(huge.data(), huge.size());
    EXPECT_FALSE(refused.Start(Replayed::Command(), &tooLong, L"C:\\askpass.exe", &failure, 1));
    EXPECT_EQ(failure, "The askpass pipe could not be filled.");
}

}  // namespace
}  // namespace nv
