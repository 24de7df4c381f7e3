// One hidden OpenSSH child (ssh.exe, scp.exe or ssh-keygen.exe) with a line interface: bytes go to
// its standard input, its standard output and error come back as one queue of lines. A secret never
// travels on the command line or through the child's input: the child's environment names the
// program's own askpass mode and an inherited pipe that holds the secret. The rules that need no
// system call (the child's environment, cutting output into lines, explaining a failure, hiding a
// secret in a log line) are pure and live beside the process.
#pragma once

#include "linux/ssh_command.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

// One output line of the child, without its line feed and one carriage return before it.
struct SshLine {
    std::string text;
    std::uint8_t stream = 0;  // 0 standard output, 1 standard error
};

// ssh's output in these runs is small; a server that prints without line feeds, or without end,
// must not exhaust memory. A line longer than this, or a queue holding more than this many bytes,
// ends the child.
inline constexpr std::size_t kSshLineLimit = 64 * 1024;
inline constexpr std::size_t kSshQueueLimit = 4 * 1024 * 1024;

// What one run keeps of the lines a server prints (the session's log, its standard-error lines and
// facts, the host-key scan's and scp's lines): at most kKeptLines lines of at most kKeptBytes bytes
// in all. A server that goes on printing is still read; what comes past either bound is counted, not
// kept.
inline constexpr std::size_t kKeptLines = 2000;
inline constexpr std::size_t kKeptBytes = 256 * 1024;

struct OutputBudget {
    std::size_t keptLines = 0;
    std::size_t keptBytes = 0;
    std::size_t droppedLines = 0;
    std::size_t droppedBytes = 0;

    // True when the line may still be kept (it is counted as kept); false when it is past a bound
    // (it is counted as dropped).
    bool Take(std::string_view line);
    // The log line saying how much of `what` was not kept; empty when nothing was dropped.
    std::string DroppedNote(std::string_view what) const;
};

// One OpenSSH child. Started at most once; its caller writes and reads on one thread. Destroying
// the object closes the input, ends the child and everything it started (a job object) when it still
// runs, and joins the readers, so nothing of a run outlives it. Windows build only.
class SshProcess {
public:
    SshProcess();
    ~SshProcess();
    SshProcess(const SshProcess&) = delete;
    SshProcess& operator=(const SshProcess&) = delete;

    // Starts the command hidden. With a secret and an askpass program, the askpass pipe holds
    // `copies` copies of the secret and the child's environment names the program. False with the
    // user text in `failure` (when given).
    bool Start(const SshCommand& command, const SecretText* secret, std::wstring_view askpassProgram,
               std::string* failure, int copies = 1);
    bool Write(std::string_view bytes);
    // The secret's bytes and one line feed.
    bool WriteLine(const SecretText& secret);
    // A write waits while the child does not take its input (a server that stopped reading). With
    // this set, such a wait asks `stop` every 500 ms; when it answers true the child is ended and the
    // write fails.
    void StopWritesWhen(std::function<bool()> stop);
    // The oldest queued line; false when none came within 500 ms, or at once when none is queued and
    // both outputs have ended.
    bool NextLine(SshLine& line);
    void CloseInput();
    bool OutputEnded();
    // The exit code when the child ended within the time, else -1.
    std::int32_t WaitForExit(std::uint32_t milliseconds);
    // Ends the child and everything it started with exit code 1.
    void End();
    // True once a line or the queue passed its limit (the child was then ended).
    bool OverLimit();

    struct State;

private:
    State* state_;
};

// The child's environment block: every entry of `base` (a block of zero-ended entries, ended by an
// empty entry) except SSH_ASKPASS, SSH_ASKPASS_REQUIRE, DISPLAY and NV_INSTALLER_ASKPASS in any
// letter case; with an askpass program, those three names set to the program, "force" and the
// pipe's handle value. Entries sorted without regard to ASCII case; ends with two zero characters.
std::vector<wchar_t> BuildSshEnvironment(const wchar_t* base, std::wstring_view askpassProgram,
                                         std::uint64_t askpassHandle);

// What the askpass pipe holds: the copies of the secret joined by one line feed (at least one).
// False when two or more copies are asked of a secret holding a line feed.
bool AskpassPipeBytes(std::string_view secret, int copies, std::string& bytes);

// Cuts one stream's bytes into lines as they arrive.
class LineCutter {
public:
    // Appends complete lines of `bytes` to `lines`. False once the pending line has grown past
    // kSshLineLimit (nothing more is taken then).
    bool Take(std::string_view bytes, std::vector<std::string>& lines);
    // What is left when the stream ends (as it is), or nothing.
    bool Rest(std::string& line);

private:
    std::string pending_;
    bool overflowed_ = false;
};

// One user text for a failed ssh run, judged from what it printed (lines in any case). Only the
// catch-all case logs, "ssh ended with " + the code and the last non-empty line.
std::string ExplainSshFailure(std::int32_t exitCode, const std::vector<std::string>& lines,
                              std::string_view host, std::int32_t port);

// The text with every occurrence of the secret replaced by "***"; unchanged for an empty secret.
std::string RedactSecret(std::string_view text, std::string_view secret);

}  // namespace nv
