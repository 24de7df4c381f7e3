// Server sessions: one run of ssh whose remote command is "bash -s --" with a verb and its options.
// The session writes the bootstrap script, which asks for the server script and finds a way to
// root; both scripts answer in "@nvi " lines on standard output. The session answers the lines
// that need it (the server script, the sudo password), records what they report, and hands the
// rest to the job runner's line handler. Lines are read as the server sent them; only the copies
// that reach the log are redacted, so a password such as "root" or "sudo" cannot bend the protocol.
//
// The reading and answering is pure and runs against a SessionPipe, so it is tested natively with
// a scripted server; the Windows build puts ssh.exe behind it.
#pragma once

#include "foundation/release.h"
#include "foundation/text.h"
#include "linux/linux_job.h"
#include "linux/ssh_command.h"
#include "linux/ssh_process.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nv {

// How one job logs in across its sessions; the sessions change it.
struct SshLogin {
    bool useOwnKey = false;
    const SecretText* password = nullptr;  // the password in hand: the job's, or askedPassword
    SecretText askedPassword;              // typed while the job ran
};

// What one session gives back.
struct ServerSessionResult {
    bool hello = false;
    bool passwordNotGiven = false;
    bool root = false;
    bool sudoAsked = false;
    bool sudoSilent = false;
    bool cancelled = false;
    bool idleTimeout = false;
    bool ok = false;
    std::string okWord, okRest;
    std::string failWord, failRest;
    std::string startError;
    std::vector<std::string> stderrLines;  // redacted, as many as the session keeps
    std::int32_t exitCode = -1;
    // The server sent a line or an amount of output past what the ssh process takes, which ended it.
    bool overLimit = false;
    // Lines read past what the session keeps (they were handled, not kept).
    std::size_t linesNotKept = 0;
};

// One line of the session's standard output as the protocol reads it.
struct ServerLine {
    std::string kind;  // first word after "@nvi "; empty for a line that is not a protocol line
    std::string word;
    std::string rest;  // after the word and the one blank behind it, unchanged
    std::string line;  // the whole line, redacted: the form that may be logged or shown
};

// Ordered {name, value} pairs; an empty value is a flag option.
using SessionOptions = std::vector<std::pair<std::string, std::string>>;

// What a session reads and writes: ssh's pipes in the program, a scripted server in the tests.
class SessionPipe {
public:
    virtual ~SessionPipe() = default;
    virtual bool Write(std::string_view bytes) = 0;
    // The secret's bytes and one line feed.
    virtual bool WriteLine(const SecretText& secret) = 0;
    virtual void CloseInput() = 0;
    // The oldest line; false when none came within 500 ms, or at once once the output ended.
    virtual bool NextLine(SshLine& line) = 0;
    virtual bool OutputEnded() = 0;
    virtual std::int32_t WaitForExit(std::uint32_t milliseconds) = 0;
    // Ends ssh and everything it started.
    virtual void End() = 0;
    // True once ssh was ended because a line or the unread output passed the process's limits.
    virtual bool OverLimit() = 0;
    // A write to a server that stopped reading waits; this is asked while it does, and true ends
    // ssh and fails the write.
    virtual void StopWritesWhen(std::function<bool()> stop) = 0;
};

// The job runner's handler of every line the session does not keep to itself. It may answer on
// the pipe (the activation passwords) or close its input.
using ServerLineHandler = std::function<void(const ServerLine&, SessionPipe&)>;

// What a session needs of the world: starting ssh, the clock, the two scripts.
struct SessionWorld {
    // Starts ssh with the session command; null with the user text in `failure`.
    std::function<std::unique_ptr<SessionPipe>(const SshConnection&, std::string_view remoteCommand,
                                               const LinuxJob&, std::string& failure)>
        start;
    std::function<std::uint64_t()> nowMs;  // a steady millisecond count
    std::string bootstrap;                 // the bootstrap script as written
    std::string serverScript;              // the server script as sent, with its end mark
};

inline constexpr std::uint64_t kSudoSilenceMs = 30000;
inline constexpr std::uint64_t kSessionIdleMs = 1200000;
// The server's "step" lines reach the prompt at most once in this time: a step that comes sooner
// waits, replaced by any later one, until the time has passed or the session ends. Each step line
// also counts in what the session keeps (kKeptLines, kKeptBytes); one past that is not shown.
inline constexpr std::uint64_t kStepIntervalMs = 250;
// After a cancel, a script that already runs a verb which changes the server (it finishes that verb
// there whatever the program does) has this long to say how it ended; then ssh is ended anyway.
inline constexpr std::uint64_t kCancelGraceMs = 300000;

// Whether a cancelled session is cut off at once even after the server script was handed over.
// "check" (its download only fills root's stage folder), "status" and "register" (the core signs a
// statement) leave the server as it was; "install", "uninstall", "activate" and "door" change it,
// and since the script, once it has the verb, carries it through on the server even when the
// connection goes, their session waits (kCancelGraceMs at most) to learn what was done. Before the
// server script was handed over, every session is cut off at once: no verb can have begun.
bool CancelCutsOffAtOnce(std::string_view verb);

inline constexpr char kOutputOverLimitText[] =
    "The server sent more than the installer reads (a line longer than 64 KiB, or more than 4 MiB at "
    "once): the installer ended the connection. The installer's log has what came before.";

// The option a session adds when the user chose the sudo rule; the bootstrap takes it out and
// tells the server script to set the rule only then.
inline constexpr std::string_view kKeepSudoRuleOption = "--keep-sudo-rule";

// --- The line protocol. ---

ServerLine ParseServerLine(std::string_view line);
// Skips blanks (not tabs), takes the word up to the next blank and consumes exactly that blank.
std::string NextWord(std::string_view& text);
// "bash -s -- " and the verb, then each option's name and (when not empty) value, shell-quoted.
std::string MakeRemoteCommand(std::string_view verb, const SessionOptions& options);
std::string Base64Padded(std::string_view bytes);
// A script as the resource holds it, made fit to run: carriage returns removed, ending in a line
// feed (unless empty).
std::string NormalizeScriptText(std::string_view text);
// The server script as sent: the release keys written into its key line and the maker's download
// host into its own (left empty when it is not a plain lower-case host name), then the end-mark
// line. Both travel inside the script so that the copy kept for the sudo rule checks packages
// against the keys, and downloads from that host only, whatever arguments it is given.
std::string ComposeServerScript(std::string_view script, const ReleaseKeyList& keys,
                                std::string_view downloadHost = {});
inline constexpr std::string_view kServerScriptEndMark = "@nvi-end-of-server.sh";

// The install verb's options that let the server check the package's release signature itself
// ("--code", "--platform", "--signature"); the copy kept for the sudo rule installs nothing without
// them. The version travels as "--version" with the other options.
SessionOptions ReleaseSignatureOptions(const ReleaseRecord& release);

// --- Sessions. ---

std::string RedactSessionLine(std::string_view line, const LinuxJob& job, const SshLogin& login);
SshConnection MakeSshConnection(const LinuxJob& job, const LinuxOutcome& outcome, const SshLogin& login);
// which: 0 login, 1 login after the key was refused, 2 sudo. True with a password in hand.
bool AskJobPassword(const LinuxJob& job, LinuxPrompt& prompt, std::int32_t which, SshLogin& login);

ServerSessionResult RunServerSession(const SessionWorld& world, const LinuxJob& job, std::string_view verb,
                                     const SessionOptions& options, LinuxPrompt& prompt,
                                     LinuxOutcome& outcome, const ServerLineHandler& handler,
                                     SshLogin& login);
ServerSessionResult RunServerSessionWithLogin(const SessionWorld& world, const LinuxJob& job,
                                              std::string_view verb, const SessionOptions& options,
                                              LinuxPrompt& prompt, LinuxOutcome& outcome,
                                              const ServerLineHandler& handler, SshLogin& login);

// The user text of a failed session; empty when it ended ok.
std::string ExplainSessionFailure(const ServerSessionResult& result, const LinuxJob& job);
std::string ExplainFailWord(std::string_view word, std::string_view rest);

// --- The program (Windows build only). ---

// RCDATA 301 (bootstrap) and 302 (server script) of the program's own module, made fit to run;
// empty when missing.
inline constexpr int kBootstrapScriptResource = 301;
inline constexpr int kServerScriptResource = 302;
std::string LoadScriptResource(int id);
// The server script as sent, with the job's release keys (the built-in ones when it has none).
std::string ServerScriptText(const LinuxJob& job);
// ssh.exe, the tick count and the program's scripts.
SessionWorld ProgramSessionWorld(const LinuxJob& job);
ServerSessionResult RunServerSessionWithLogin(const LinuxJob& job, std::string_view verb,
                                              const SessionOptions& options, LinuxPrompt& prompt,
                                              LinuxOutcome& outcome, const ServerLineHandler& handler,
                                              SshLogin& login);

}  // namespace nv
