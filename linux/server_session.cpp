/*
 * Runs a verb on a Linux server through one ssh process and turns the outcome into a sentence for
 * the user. RunServerSessionWithLogin settles how to log in, calls RunServerSession, and calls it
 * once more with a password when the server refused the key. RunServerSession builds the
 * connection and the remote command, writes the bootstrap, then loops over the output, answering
 * the script and sudo requests while it fills the result and the outcome. SshLogin is shared
 * between sessions, so a typed password or a key just added serves the next one.
 * ExplainSessionFailure reads the finished result, whose flags can overlap, so its tests depend on
 * their order.
 */
#include "linux/server_session.h"

#include <algorithm>

#include "foundation/encoding.h"
#include "foundation/log.h"
#include "linux/own_key.h"

namespace nv {

namespace {

// The blank belongs to the prefix: a line of just "@nvi" is not a protocol line.
constexpr std::string_view kProtocolPrefix = "@nvi ";

std::string Lowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered)
        c = AsciiLower(c);
    return lowered;
}

// Only the lines are lowered, so the phrases must be given in lower case or they can't match.
bool AnyLineHolds(const std::vector<std::string>& lines, std::initializer_list<std::string_view> phrases) {
    for (const std::string& line : lines) {
        const std::string lowered = Lowered(line);
        for (std::string_view phrase : phrases) {
            if (lowered.find(phrase) != std::string::npos)
                return true;
        }
    }
    return false;
}

// Folds null and empty into null, so callers need one test. The pointer handed back is the
// caller's own; nothing is copied.
const SecretText* InHand(const SecretText* secret) {
    return secret && !secret->Empty() ? secret : nullptr;
}

bool HasOwnKey(const LinuxJob& job) {
    return job.ownKey && !job.ownKey->publicLine.empty();
}

// The text behind a failure word, "." when the rest is empty.
std::string WithRest(std::string_view lead, std::string_view rest) {
    // A rest that is not empty ends the sentence as it came; no full stop is added behind it.
    return std::string(lead) + (rest.empty() ? std::string(".") : ": " + std::string(rest));
}

}  // namespace

// With "disk  /var" it returns "disk" and leaves " /var": the second blank stays in the text for
// the caller or the next call.
std::string NextWord(std::string_view& text) {
    std::size_t start = 0;
    while (start < text.size() && text[start] == ' ')
        ++start;
    const std::size_t end = text.find(' ', start);
    // This also covers a text that is empty or only blanks: start then equals the size, and the
    // word comes back empty.
    if (end == std::string_view::npos) {
        std::string word(text.substr(start));
        text = {};
        return word;
    }
    std::string word(text.substr(start, end - start));
    text.remove_prefix(end + 1);
    return word;
}

// "@nvi fail disk /var 120" gives kind "fail", word "disk" and rest "/var 120". The line field
// holds the text as received here; RunServerSession puts the redacted copy in its place.
ServerLine ParseServerLine(std::string_view line) {
    ServerLine parsed;
    parsed.line = std::string(line);
    if (line.size() < kProtocolPrefix.size() || !line.starts_with(kProtocolPrefix))
        return parsed;
    std::string_view text = line.substr(kProtocolPrefix.size());
    parsed.kind = NextWord(text);
    parsed.word = NextWord(text);
    parsed.rest = std::string(text);
    return parsed;
}

// Every word is quoted on its own because ssh hands the command to the remote shell as one string,
// which splits it again. An option whose value is empty arrives as a bare name.
std::string MakeRemoteCommand(std::string_view verb, const SessionOptions& options) {
    std::string command = "bash -s -- " + QuoteForShell(verb);
    for (const auto& [name, value] : options) {
        command += ' ';
        command += QuoteForShell(name);
        if (!value.empty()) {
            command += ' ';
            command += QuoteForShell(value);
        }
    }
    return command;
}

std::string Base64Padded(std::string_view bytes) {
    return EncodeBase64(bytes);
}

std::string NormalizeScriptText(std::string_view text) {
    std::string script;
    script.reserve(text.size() + 1);
    for (char c : text) {
        // Bash would take a carriage return as part of the last word of a line. Each one is
        // dropped, not just those before a line feed.
        if (c != '\r')
            script += c;
    }
    // The end mark that ComposeServerScript appends needs a line of its own, hence the line feed.
    // Empty text stays empty, so a script that could not be loaded can still be told apart.
    if (!script.empty() && script.back() != '\n')
        script += '\n';
    return script;
}

// A placeholder is found only as a whole line with a line feed on both sides, so it can't be the
// script's first line. Just the first match is replaced, and a script without the placeholder goes
// out with that part unchanged.
std::string ComposeServerScript(std::string_view script, const ReleaseKeyList& keys,
                                std::string_view downloadHost) {
    static constexpr std::string_view kKeyLine = "\nNVI_RELEASE_KEYS=''\n";
    static constexpr std::string_view kHostLine = "\nNVI_DOWNLOAD_HOST=''\n";
    std::string words;
    for (const std::string& key : keys) {
        // A key that is not usable is left out silently; if none remains, the key line is written
        // back with empty quotes, as it was.
        if (!IsUsableReleaseKey(key))
            continue;
        if (!words.empty())
            words += ' ';
        words += EncodeBase64(key);  // Base64 holds no quote: safe inside single quotes
    }
    std::string text(script);
    const std::size_t at = text.find(kKeyLine);
    if (at != std::string::npos)
        text.replace(at, kKeyLine.size(), "\nNVI_RELEASE_KEYS='" + words + "'\n");
    // Inside single quotes, and compared as it stands: letters, digits, dots and hyphens only.
    const bool plainHost =
        !downloadHost.empty() && downloadHost.size() <= 253 &&
        std::all_of(downloadHost.begin(), downloadHost.end(), [](char c) {
            // A port or a scheme fails this too: "host:8080" leaves the host line empty.
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        });
    // Searched only now because the replacement above moves what follows it. That replacement puts
    // back both line feeds, so a host line directly under the key line is still found.
    const std::size_t hostAt = text.find(kHostLine);
    if (plainHost && hostAt != std::string::npos)
        text.replace(hostAt, kHostLine.size(), "\nNVI_DOWNLOAD_HOST='" + std::string(downloadHost) + "'\n");
    // Adds no line feed in front, so the script must already end in one, as NormalizeScriptText
    // leaves it.
    text += kServerScriptEndMark;
    text += '\n';
    return text;
}

// The values are passed raw; MakeRemoteCommand does the quoting, and quoting here as well would
// change what the server receives.
SessionOptions ReleaseSignatureOptions(const ReleaseRecord& release) {
    return {{"--code", release.code}, {"--platform", release.platform}, {"--signature", release.signature}};
}

std::string RedactSessionLine(std::string_view line, const LinuxJob& job, const SshLogin& login) {
    std::string text(line);
    // Entries may be null, and login.password may be the same object as job.password.
    const SecretText* secrets[] = {job.password, login.password,
                                   job.ownKey ? &job.ownKey->passphrase : nullptr};
    for (const SecretText* secret : secrets) {
        // Secrets below four bytes are passed over: a string that short would also match inside
        // ordinary words.
        if (secret && secret->ByteCount() >= 4)
            text = RedactSecret(text, secret->View());
    }
    return text;
}

// The connection borrows its secret from the job or the login, so both must outlive its use. The
// login mode is fixed here; a password asked later for sudo does not change it.
SshConnection MakeSshConnection(const LinuxJob& job, const LinuxOutcome& outcome, const SshLogin& login) {
    SshConnection connection;
    connection.host = job.host;
    connection.port = job.port;
    connection.user = job.user;
    connection.knownHosts = job.knownHostsPath;
    connection.hostKeyType = outcome.hostKey.type;
    // Wanting the key is not enough: with no key in the job, the connection falls back to password
    // mode.
    if (login.useOwnKey && job.ownKey) {
        connection.loginMode = kSshLoginKey;
        connection.keyFile = job.ownKey->keyFile;
        connection.secret = InHand(&job.ownKey->passphrase);
    } else {
        connection.loginMode = kSshLoginPassword;
        connection.secret = InHand(login.password);
    }
    // Askpass is on only when there is something to answer with; a key with an empty passphrase
    // leaves it off.
    connection.askpass = connection.secret != nullptr;
    return connection;
}

// Blocks while the user is asked. On false the login is untouched, so a password it held before is
// still there.
bool AskJobPassword(const LinuxJob& job, LinuxPrompt& prompt, std::int32_t which, SshLogin& login) {
    if (prompt.Cancelled())
        return false;
    SecretText answer;
    // An empty answer counts as no answer.
    if (!prompt.AskPassword(job.host, which, answer) || answer.Empty()) {
        answer.Wipe();
        return false;
    }
    login.askedPassword = std::move(answer);  // the move wipes what askedPassword held
    // The pointer aims into the login itself, so the login has to be handed on by reference: a
    // copy would still point at the original's password.
    login.password = &login.askedPassword;
    return true;
}

bool CancelCutsOffAtOnce(std::string_view verb) {
    // Verbs not named here are cut off at once, so a new verb that changes the server has to be
    // added to this list.
    return verb != "install" && verb != "uninstall" && verb != "activate" && verb != "door";
}

// The result is new for each call, while the outcome is added to: a second run appends to the same
// log and facts. The prompt must outlive the pipe, which keeps a reference to it for stopping
// writes.
ServerSessionResult RunServerSession(const SessionWorld& world, const LinuxJob& job, std::string_view verb,
                                     const SessionOptions& options, LinuxPrompt& prompt,
                                     LinuxOutcome& outcome, const ServerLineHandler& handler,
                                     SshLogin& login) {
    ServerSessionResult result;
    const SshConnection connection = MakeSshConnection(job, outcome, login);
    SessionOptions sessionOptions = options;
    if (HasOwnKey(job)) {
        // An uninstall takes the key off the server whichever way it logged in. For other verbs
        // the key is sent only on a password login, since a login with the key shows it is already
        // there.
        if (verb == "uninstall")
            sessionOptions.emplace_back("--ssh-key-remove-b64", Base64Padded(job.ownKey->publicLine));
        else if (!login.useOwnKey)
            sessionOptions.emplace_back("--ssh-key-add-b64", Base64Padded(job.ownKey->publicLine));
    }
    if (job.keepSudoRule)
        sessionOptions.emplace_back(std::string(kKeepSudoRuleOption), "");

    std::unique_ptr<SessionPipe> pipe =
        world.start(connection, MakeRemoteCommand(verb, sessionOptions), job, result.startError);
    // Nothing has been logged yet; startError carries the reason and also keeps
    // RunServerSessionWithLogin from trying again.
    if (!pipe)
        return result;
    // Read from the connection, not from login.useOwnKey, because the two differ when the job has
    // no key.
    const bool keyMode = connection.loginMode == kSshLoginKey;
    outcome.log.push_back("ssh " + job.user + "@" + job.host + ":" + std::to_string(job.port) + " " +
                          std::string(verb) + (keyMode ? " (this computer's key)" : " (password)"));
    // A server that stops reading would hold a write for good; the user's cancel ends it.
    pipe->StopWritesWhen([&prompt] { return prompt.Cancelled(); });

    // Must be the first thing written: "bash -s" reads its commands from this input.
    pipe->Write(world.bootstrap);
    std::uint64_t lastLine = world.nowMs();
    std::uint64_t sudoWritten = 0;
    // A flag of its own, so that no clock value, zero included, has to mean "not written yet".
    bool sudoWrittenSet = false;
    bool scriptSent = false;
    std::uint64_t cancelledAt = 0;
    // Limits what is kept of the output, not what is handled: lines past it are still parsed and
    // answered.
    OutputBudget kept;
    // A server may print step lines without end: each would reach the window as a message, ahead
    // of the user's input. They are shown a few a second, the latest of those that came between.
    std::uint64_t stepShownAt = 0;
    bool stepShown = false;
    bool stepWaits = false;
    std::string stepWord, stepText;
    // With whenDue set, the interval is kept: after a step shown at 1000 ms, steps at 1100 and
    // 1200 wait, and the later one is shown on the first pass from 1250 on. Without it, a waiting
    // step is shown at once, which the end of the session uses.
    const auto showWaitingStep = [&](bool whenDue) {
        const std::uint64_t now = world.nowMs();
        if (!stepWaits || (whenDue && stepShown && now - stepShownAt < kStepIntervalMs))
            return;
        prompt.Step(stepWord, stepText, -1);
        stepWaits = false;
        stepShown = true;
        stepShownAt = now;
    };
    // Each pass shows a due step, looks for a cancel, then reads one line. The end of output and
    // the timeouts are tested only when no line came, so lines still queued are read first.
    for (;;) {
        showWaitingStep(true);
        // Looked at before every line, so a server that never pauses cannot hide a cancel.
        if (!result.cancelled && prompt.Cancelled()) {
            // Set once and never cleared, so the cancel is acted on a single time.
            result.cancelled = true;
            // "status" ends at once even after the script went out, and "install" does so only
            // before that. Root counts as well as scriptSent, because the server can report root
            // without having asked for the script.
            if (CancelCutsOffAtOnce(verb) || !(scriptSent || result.root)) {
                pipe->End();
                break;
            }
            // The script has the verb and carries it through on the server even if ssh ends now;
            // with its input closed it takes no more answers, and its last lines say what it did.
            outcome.log.push_back("cancelled: the server's script finishes what it began");
            pipe->CloseInput();
            cancelledAt = world.nowMs();
        }
        // A cancel at 10000 ms lets the script report until 310000 ms; the first pass after that
        // ends ssh.
        if (result.cancelled && world.nowMs() - cancelledAt > kCancelGraceMs) {
            outcome.log.push_back("cancelled: the server's script did not end in time; it goes on there");
            pipe->End();
            break;
        }
        SshLine raw;
        if (pipe->NextLine(raw)) {
            // Lines on the error stream count as a sign of life too.
            lastLine = world.nowMs();
            // Parsed as sent; only the copies kept for the log and the user are redacted.
            const std::string redacted = RedactSessionLine(raw.text, job, login);
            const bool keep = kept.Take(redacted);
            if (keep)
                outcome.log.push_back((raw.stream == 1 ? "! " : "  ") + redacted);
            // Error output is never parsed, so an "@nvi " line there has no effect. It is kept
            // because the failure texts search it for what ssh and sudo said.
            if (raw.stream == 1) {
                if (keep)
                    result.stderrLines.push_back(redacted);
                continue;
            }
            ServerLine line = ParseServerLine(raw.text);
            line.rest = RedactSessionLine(line.rest, job, login);
            line.line = redacted;
            const std::string& kind = line.kind;
            // The first proof that the login worked and the remote command runs. Without it, a
            // "permission denied" is taken as a refused key.
            if (kind == "hello") {
                result.hello = true;
                if (keyMode)
                    outcome.keyWorked = true;
                continue;
            }
            if (kind == "key") {
                // RunServerSessionWithLogin looks at this word after the session to decide whether
                // the next login can use the key.
                outcome.keyWord = line.word;
                outcome.keyText = line.rest;
                continue;
            }
            if (kind == "script") {
                // After a cancel the input is closed, so a request that was still queued gets no
                // answer.
                if (!result.cancelled) {
                    pipe->Write(world.serverScript);
                    scriptSent = true;
                }
                continue;
            }
            if (kind == "rule") {
                outcome.ruleWord = line.word;
                outcome.ruleText = line.rest;
                continue;
            }
            if (kind == "sudo") {
                if (line.word == "rule") {
                    outcome.viaSudoRule = true;
                    outcome.log.push_back("root through the sudo rule, no password: " + std::string(verb));
                } else if (line.word == "password") {
                    // Set before the cancel and password checks, because ExplainSessionFailure
                    // uses it to tell a missing sudo password from a missing login password.
                    result.sudoAsked = true;
                    if (result.cancelled) {
                        // Cancelled before root: no password goes out, so nothing begins.
                        pipe->End();
                        break;
                    }
                    // The login password is tried for sudo without asking. The user is asked only
                    // when none is in hand, as after a login with the key.
                    if (!InHand(login.password) && !AskJobPassword(job, prompt, 2, login)) {
                        result.failWord = "sudo-password";
                        result.passwordNotGiven = true;
                        pipe->End();
                        break;
                    }
                    // Taken after the question, so the time the user spent typing does not count
                    // as silence from sudo.
                    sudoWritten = world.nowMs();
                    sudoWrittenSet = true;
                    // Can't be null here: it was in hand already or AskJobPassword has just set
                    // it.
                    pipe->WriteLine(*login.password);
                }
                continue;
            }
            // From here on the kinds are recorded and also fall through to the handler, unlike
            // those above, which end in continue.
            if (kind == "root") {
                result.root = true;
            } else if (kind == "fail") {
                // A later fail line replaces an earlier one. An ok line does not clear it, and the
                // failure wins when the result is explained.
                result.failWord = line.word;
                result.failRest = line.rest;
            } else if (kind == "ok") {
                result.ok = true;
                result.okWord = line.word;
                result.okRest = line.rest;
            } else if (kind == "step" && keep) {
                stepWord = line.word;
                stepText = line.rest;
                stepWaits = true;
                showWaitingStep(true);
            } else if (kind == "fact" && keep) {
                outcome.facts.emplace_back(line.word, line.rest);
            }
            // Also receives kinds not handled above and plain output, whose kind is empty.
            if (handler)
                handler(line, *pipe);
            continue;
        }
        if (pipe->OutputEnded())
            break;
        const std::uint64_t now = world.nowMs();
        // Other lines do not reset this clock: with the password written at 5000 ms and no root,
        // the session is given up on the first quiet pass after 35000 ms.
        if (result.sudoAsked && !result.root && sudoWrittenSet && now - sudoWritten > kSudoSilenceMs) {
            result.sudoSilent = true;
            pipe->End();
            break;
        }
        // The limit is 1200000 ms, the 20 minutes that ExplainSessionFailure names in its text;
        // change both together.
        if (now - lastLine > kSessionIdleMs) {
            result.idleTimeout = true;
            pipe->End();
            break;
        }
    }

    // The last step the server named is shown, unless the user cancelled meanwhile.
    if (!result.cancelled)
        showWaitingStep(false);
    // Reached from every way out of the loop, so a script still waiting for input sees its end and
    // can finish.
    pipe->CloseInput();
    result.exitCode = pipe->WaitForExit(15000);
    // Minus one is read as "not ended yet": ssh is then ended by force and given five more seconds
    // to report a code.
    if (result.exitCode == -1) {
        pipe->End();
        result.exitCode = pipe->WaitForExit(5000);
    }
    result.linesNotKept = kept.droppedLines;
    if (const std::string note = kept.DroppedNote("the server"); !note.empty())
        outcome.log.push_back(note);
    // The loop has no exit of its own for this, so the pipe is asked once the session is over.
    result.overLimit = pipe->OverLimit();
    if (result.overLimit)
        outcome.log.push_back("the server sent more than the installer reads: ssh was ended");
    return result;
}

ServerSessionResult RunServerSessionWithLogin(const SessionWorld& world, const LinuxJob& job,
                                              std::string_view verb, const SessionOptions& options,
                                              LinuxPrompt& prompt, LinuxOutcome& outcome,
                                              const ServerLineHandler& handler, SshLogin& login) {
    // Without a key or a password no ssh is started at all, and the result says only that the
    // password was not given.
    if (!login.useOwnKey && !InHand(login.password)) {
        if (!AskJobPassword(job, prompt, 0, login)) {
            ServerSessionResult none;
            none.passwordNotGiven = true;
            return none;
        }
    }
    ServerSessionResult result = RunServerSession(world, job, verb, options, prompt, outcome, handler, login);
    // Repeating is allowed only when no hello came: the remote command did not report in, so the
    // verb is not run twice. With a hello, "permission denied" may come from a command on the
    // server instead of the login.
    if (login.useOwnKey && !result.hello && !result.cancelled && result.startError.empty() &&
        AnyLineHolds(result.stderrLines, {"permission denied"})) {
        outcome.keyRefused = true;
        outcome.log.push_back(
            "the server refused this computer's ssh key: the password is asked, and the key put there again");
        // Stays off for the run below, which is what makes RunServerSession send the public key
        // again.
        login.useOwnKey = false;
        if (!InHand(login.password) && !AskJobPassword(job, prompt, 1, login)) {
            ServerSessionResult none;
            none.passwordNotGiven = true;
            return none;
        }
        result = RunServerSession(world, job, verb, options, prompt, outcome, handler, login);
    }
    // The server has just confirmed the key, so the job's next session can log in with it. After
    // an uninstall it can't, as that session asked for its removal.
    if (!login.useOwnKey && HasOwnKey(job) && verb != "uninstall" &&
        (outcome.keyWord == "added" || outcome.keyWord == "present"))
        login.useOwnKey = true;
    return result;
}

// The order of the tests decides the text, and an empty return means success.
std::string ExplainSessionFailure(const ServerSessionResult& result, const LinuxJob& job) {
    const std::string& user = job.user;
    if (result.passwordNotGiven && result.sudoAsked)
        return "sudo on the server asks for the password of " + user +
               ", and none was given: nothing was changed.";
    if (result.passwordNotGiven)
        return "The password of " + user + " on the server was not given: nothing was sent.";
    // A cancel that came while the script ran as root lets it finish; when it did, its work is done.
    const bool verbDone = result.root && result.ok && result.failWord.empty();
    // An install cancelled after root that still reported ok passes this test and ends as a
    // success further down.
    if (result.cancelled && !verbDone)
        return "Cancelled.";
    if (!result.startError.empty())
        return result.startError;
    if (result.overLimit && !verbDone)
        return kOutputOverLimitText;
    // Once root was reached, the error output comes from the script, so the sudo phrases below
    // must not be searched in it.
    if (result.root) {
        if (!result.failWord.empty())
            return ExplainFailWord(result.failWord, result.failRest);
        if (result.idleTimeout)
            return "The server stopped answering for 20 minutes: the installer gave up. Look at the server, "
                   "then "
                   "try again.";
        // The script's own ok decides, even when ssh's exit code is not zero.
        if (result.ok)
            return {};
        // 255 is the code ssh uses for its own errors, such as a dropped connection.
        if (result.exitCode == 255)
            return "The connection to the server was lost before the step was done. Try again.";
        return "The installer's script on the server stopped before it was done. The installer's log has its "
               "last "
               "lines.";
    }
    // Handled before the general lookup because the user's name is known here and ExplainFailWord
    // does not get it.
    if (result.failWord == "nosudo")
        return "The server has no sudo, and " + user +
               " is not root: log in as root, or as a user that may use sudo.";
    if (result.failWord == "sudo-password")
        return ExplainFailWord("sudo-password", "");
    const std::string refused =
        "sudo on the server did not accept the password (the server may want another one for sudo than for "
        "the "
        "login).";
    // Tested before the wrong-password cases: a user who may not use sudo would otherwise be told
    // that the password was refused.
    if (result.sudoAsked &&
        AnyLineHolds(result.stderrLines, {"sudoers", "not allowed", "may not run sudo", "can't do that"}))
        return "The user " + user +
               " may not use sudo on this server: log in as root, or as a user that may (a member of the "
               "sudo or "
               "wheel group).";
    if (result.sudoAsked && (result.failWord == "sudo-refused" || result.sudoSilent))
        return refused;
    if (result.sudoAsked && AnyLineHolds(result.stderrLines, {"try again", "incorrect"}))
        return refused;
    if (!result.failWord.empty())
        return ExplainFailWord(result.failWord, result.failRest);
    // With neither root nor a sudo question the trouble is looked for in the ssh connection
    // itself.
    if (result.exitCode == 255 || !result.sudoAsked)
        return ExplainSshFailure(result.exitCode, result.stderrLines, job.host, job.port);
    LogLine("linux: sudo ended with " + std::to_string(result.exitCode));
    return "The server did not let the installer become root.";
}

// Each branch must return some text, since ExplainSessionFailure passes it on and empty would read
// as success. What the rest holds depends on the word.
std::string ExplainFailWord(std::string_view word, std::string_view rest) {
    // The rest is kept as the server sent it; blanks around it would end a sentence in a blank.
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == ' ')
        rest.remove_suffix(1);
    const std::string r(rest);
    if (word == "arch")
        return "This server is a " + r + " computer: the core runs on 64-bit x86 (x86-64) servers only.";
    if (word == "cpu")
        return "This server's processor lacks " + r +
               ": the core needs a processor with AVX2 (x86-64-v3: Intel from 2013, AMD from 2015-2017). A "
               "virtual "
               "server may hide it - ask the provider for the host's CPU features.";
    if (word == "systemd")
        return "This server does not run systemd, which keeps the core running as a service.";
    if (word == "tool")
        return "The server lacks the program \"" + r +
               "\", which the install needs: install its package there and "
               "try again.";
    if (word == "disk") {
        // A rest of "/var 120" becomes "in /var (120 MB)"; without a blank the whole rest is taken
        // as the folder and no size is named.
        const std::size_t blank = rest.find(' ');
        std::string text = "The server has too little free space in " + std::string(rest.substr(0, blank));
        if (blank != std::string_view::npos)
            text += " (" + std::string(rest.substr(blank + 1)) + " MB)";
        return text + ": the core needs 300 MB.";
    }
    if (word == "nosudo")
        return "The server has no sudo, and the user is not root: log in as root.";
    if (word == "sudo-password")
        return "sudo on the server asks for a password, and this connection has none.";
    if (word == "sudo-refused")
        return "sudo on the server did not accept the password (the server may want another one for sudo "
               "than for "
               "the login).";
    if (word == "stage")
        return "The installer's folder on the server is not as it must be (" +
               (rest.empty() ? std::string("its temporary folder") : r) +
               ": a real folder of root's, 0700). Nothing was changed; remove it there, then try again.";
    if (word == "busy")
        return "Another run of the installer is working on this server, from this computer or another one. "
               "Nothing was changed; try again once it has ended.";
    if (word == "script")
        return "The installer's script did not reach the server whole. Try again.";
    if (word == "late")
        return "The server's account did not hand over the package in time (one of its own processes held or "
               "stopped it): the installer removed what it had taken, and nothing was changed. Try again.";
    if (word == "signal")
        return "The installer's script on the server was ended by a signal (" + r +
               ") sent to it there. It removed what it had made and started again a core it had stopped; try "
               "again.";
    if (word == "archive-missing")
        return "The core's package did not reach the server. Try again.";
    if (word == "archive-sum")
        return "The core's package on the server does not match its checksum: it was thrown away, and "
               "nothing was "
               "changed.";
    if (word == "archive-signature")
        return "The core's package on the server does not carry the maker's signature: it was thrown away, "
               "and "
               "nothing was changed.";
    if (word == "archive-older")
        return "The core's package is older than " + r +
               ", which this server already had through the installer: it was refused, and nothing was "
               "changed.";
    if (word == "unpack")
        return "The core's package could not be unpacked on the server: it may be damaged. Nothing was "
               "changed.";
    if (word == "install")
        return WithRest("The core's install script failed on the server", rest);
    if (word == "start")
        return "The core's service did not start on the server. Its log says why: journalctl -u nv-core (the "
               "installer's log has the last lines).";
    if (word == "core")
        return WithRest("The core does not answer on the server", rest);
    if (word == "notinstalled")
        return "The core is not installed on this server.";
    if (word == "notours")
        return "The core on this server was not installed by the installer: remove it there with "
               "install-daemon.sh "
               "--uninstall, or install it again from here first.";
    if (word == "uninstall")
        return WithRest("Removing the core failed on the server", rest);
    // The rest is shown as the whole message here, with no lead sentence.
    if (word == "register")
        return rest.empty() ? std::string("The core on the server did not sign its registration.") : r;
    if (word == "door")
        return WithRest("The data door was not set", rest);
    // The refused argument goes to the log only; the user is told what to do about it.
    if (word == "args") {
        LogLine("linux: the script refused the argument " + r);
        return "The installer and its script on the server do not agree: update the installer.";
    }
    // Catches words this program does not know, so the log keeps the word and its rest for a later
    // look.
    LogLine("linux: the script failed with " + std::string(word) + (rest.empty() ? std::string() : " " + r));
    return "The installer's script on the server stopped. The installer's log has its last lines; updating "
           "the "
           "installer may help.";
}

}  // namespace nv
