/*
 * Takes a Linux job through its checks, the trust in the host key and the choice of login before
 * any server session starts, then runs the sessions its kind calls for. The state of one run sits
 * in one object: the lines a server prints go through handlers into its outcome, and later steps
 * read them back from there, such as the status that decides about registration. Steps report
 * trouble as a non-empty text, which travels up until it becomes the failed outcome, so an empty
 * string means go on. Sessions read a copy of the job that is filled only after the key is
 * trusted, which fixes the order of the steps.
 */
#include <windows.h>

#include "linux/job_runner.h"

#include <string>
#include <utility>
#include <vector>

#include "corelink/handed_statement.h"
#include "foundation/encoding.h"
#include "foundation/floors.h"
#include "foundation/release.h"
#include "foundation/safe_file.h"
#include "foundation/version.h"
#include "linux/job_texts.h"
#include "linux/known_hosts.h"
#include "linux/own_key.h"
#include "linux/package_transfer.h"
#include "linux/server_session.h"

namespace nv {

namespace {

// Wipes the password a session asked for, on every way out of the run.
struct LoginWiper {
    // A reference to the run's own login, so the password is wiped where it is kept and not in a
    // copy. The job's saved password is only pointed to by the login and is not touched here.
    SshLogin& login;
    ~LoginWiper() { login.askedPassword.Wipe(); }
};

// Leaves the list as it was unless the job sets the door. The port is then always sent, while an
// empty bind address or advertised list adds no option. Addresses travel as Base64, whose alphabet
// has no space, comma or quote, so each value stays one word on a command line.
void AddDoorOptions(const LinuxJob& job, SessionOptions& options) {
    if (!job.setDoor) {
        return;
    }
    options.emplace_back("--door-port", std::to_string(job.door.port));
    if (!job.door.bindAddress.empty()) {
        options.emplace_back("--door-bind-b64", EncodeBase64(job.door.bindAddress));
    }
    // Commas go between addresses only: "a" and "b" give "a,b", and a single "a" stays "a",
    // because the first one finds the text still empty.
    std::string advertised;
    for (const std::string& address : job.door.advertised) {
        advertised += (advertised.empty() ? "" : ",") + address;
    }
    if (!advertised.empty()) {
        options.emplace_back("--door-advertised-b64", EncodeBase64(advertised));
    }
}

// The folder of the first file the job hands to ssh (the temporary known-hosts files, this
// computer's key) that has no form every ssh version reads alike, as UTF-8; empty when each has one.
std::string SshFolderWithoutCommonForm(const LinuxJob& job) {
    // This path is asked for its folder alone; no file is written under it here. The job's own
    // known-hosts file takes its name from the same function later.
    std::vector<std::wstring> paths = {MakeHostKeyTempPath()};
    if (job.ownKey != nullptr) {
        paths.push_back(job.ownKey->keyFile);
    }
    for (const std::wstring& path : paths) {
        if (SshFilePath(path).empty()) {
            // Cuts the file name off at the last backslash, so a path ending in \50%\name gives
            // the folder ending in \50%. The first path that fails decides; a second one is then
            // not looked at.
            return WideToUtf8(path.substr(0, path.find_last_of(L'\\')));
        }
    }
    return {};
}

// The key first answers for its own parts; then the public line must also yield a key blob, since
// a line that is there may still not parse.
bool OwnKeyIsWhole(const OwnSshKey& key) {
    if (!key.Whole()) {
        return false;
    }
    return !KeyBlobOfLine(key.publicLine).empty();
}

// One run: the job as its sessions see it (the job's own known-hosts file), the login and the
// outcome.
class JobRun {
public:
    // The job, prompt and world are held by reference and must outlive the run. RunLinuxJob
    // creates and runs the object in one expression, which also keeps alive a world built just for
    // that call.
    JobRun(const LinuxJob& job, LinuxPrompt& prompt, const LinuxJobWorld& world)
        : job_(job), prompt_(prompt), world_(world) {}

    LinuxOutcome Run();

private:
    LinuxOutcome RunSteps();
    std::string Session(const std::string& verb, const SessionOptions& options,
                        const ServerLineHandler& handler, ServerSessionResult* kept = nullptr);
    ServerLineHandler CoreStateHandler();
    // After the verb's server work: when the user cancelled meanwhile (the work had gone too far on
    // the server to be cut off, so it was done and is told), says so once and answers true; nothing
    // later (the account steps) starts then.
    bool StopAfterTheServersWork();
    std::string Install();
    void RegisterAndSignIn();
    StatementResult RequestServerStatement(const std::string& code);
    // Whether the core the server says it removed is the one the installer registered for this
    // server; a mismatch is logged.
    bool UnregistersTheServersCore();
    void UnregisterRemovedCore();

    const LinuxJob& job_;
    LinuxPrompt& prompt_;
    const LinuxJobWorld& world_;
    LinuxJob sessionJob_;  // the job with the job's own known-hosts file
    LinuxOutcome outcome_;
    // One login for the whole run, given to each session and to the package upload. RunSteps wipes
    // the asked password from it when it returns.
    SshLogin login_;
    std::string refusal_;  // the core's last refusal of an activation password
    bool cancelTold_ = false;
    std::string unreadableFolder_;  // a folder of the files ssh is given that ssh 8.1 may not read
};

// Runs one verb in a session of its own and answers with an empty string on success or with the
// text for the user. It works from sessionJob_ and login_, so RunSteps must have filled both
// before the first call.
std::string JobRun::Session(const std::string& verb, const SessionOptions& options,
                            const ServerLineHandler& handler, ServerSessionResult* kept) {
    // After a cancel no session starts, whatever step the cancel came in.
    if (prompt_.Cancelled()) {
        return kJobCancelledText;
    }
    ServerSessionResult result = RunServerSessionWithLogin(world_.sessions(sessionJob_), sessionJob_, verb,
                                                           options, prompt_, outcome_, handler, login_);
    std::string failure = ExplainSessionFailure(result, sessionJob_);
    // The result is moved out only after the failure text was made from it. The caller gets it on
    // failure as well, not just on success.
    if (kept != nullptr) {
        *kept = std::move(result);
    }
    return failure;
}

bool JobRun::StopAfterTheServersWork() {
    if (!prompt_.Cancelled()) {
        return false;
    }
    // The sentence is added once; a further call still answers true, so a caller can ask again
    // without doubling the text.
    if (!cancelTold_) {
        cancelTold_ = true;
        outcome_.text += std::string(" ") + kJobCancelledText;
    }
    return true;
}

// The handler captures this and so may be used only while the run lives. Each line first updates
// the outcome and the last refusal; an "ask" line is then answered over the same session, with
// that refusal shown in the prompt. The session waits in this handler until the user has answered.
ServerLineHandler JobRun::CoreStateHandler() {
    return [this](const ServerLine& line, SessionPipe& ssh) {
        ApplyCoreStateLine(line.kind, line.word, line.rest, outcome_, refusal_);
        if (line.kind != "ask") {
            return;
        }
        // "choose" means a new password, which is typed twice and sent as two lines in that order.
        // With another word the existing password is asked for and one line is sent, so a second
        // line would be an answer nobody asked for.
        const bool choose = line.word == "choose";
        prompt_.Step("activation", choose ? "Choose the activation password" : "Type the activation password",
                     -1);
        SecretText first;
        SecretText second;
        if (prompt_.AskActivationPassword(choose, refusal_, first, second)) {
            ssh.WriteLine(first);
            if (choose) {
                ssh.WriteLine(second);
            }
        } else {
            // The script reads the end of its answers and reports the activation as cancelled.
            ssh.CloseInput();
        }
        // Both are wiped whether the user answered or cancelled, after the last use in the
        // session.
        first.Wipe();
        second.Wipe();
    };
}

// Works in two sessions with a possible transfer between them. The check reports in its archive
// line where the package comes from: the word "server" skips the transfer, while another word, or
// no archive line at all, has this computer download the package and upload it before the install
// session starts.
std::string JobRun::Install() {
    const Product& product = job_.product;
    std::string archiveWord;
    const SessionOptions check = {{"--url", product.url},
                                  {"--sha256", product.sha256},
                                  {"--name", LinuxPackageName(product)},
                                  {"--version", product.version}};
    const ServerLineHandler keepArchive = [&archiveWord](const ServerLine& line, SessionPipe&) {
        if (line.kind == "archive") {
            archiveWord = line.word;
        }
    };
    if (std::string failure = Session("check", check, keepArchive); !failure.empty()) {
        return failure;
    }
    if (archiveWord != "server") {
        // The download and the upload do not go through Session, which has its own cancel check,
        // so a cancel is asked about before each of them here.
        if (prompt_.Cancelled()) {
            return kJobCancelledText;
        }
        std::wstring localPath;
        if (std::string failure = DownloadLinuxPackage(job_, prompt_, localPath); !failure.empty()) {
            return failure;
        }
        PackageUpload upload;
        // The upload gets sessionJob_ and not job_, so it checks the server against the job's own
        // known-hosts file just as the sessions do. Its lines pass through a redaction that knows
        // the login.
        upload.connection = MakeSshConnection(sessionJob_, outcome_, login_);
        upload.redact = [this](const std::string& line) {
            return RedactSessionLine(line, sessionJob_, login_);
        };
        if (prompt_.Cancelled()) {
            return kJobCancelledText;
        }
        if (std::string failure = UploadPackageWith(upload, sessionJob_, outcome_, prompt_, localPath);
            !failure.empty()) {
            return failure;
        }
        outcome_.uploaded = true;
    }
    SessionOptions install = {
        {"--sha256", product.sha256}, {"--name", LinuxPackageName(product)}, {"--version", product.version}};
    // The release's own fields and signature travel too: the script's copy kept for the sudo rule
    // checks the package against them itself.
    for (auto& option : ReleaseSignatureOptions(ReleaseRecordOf(product))) {
        install.push_back(std::move(option));
    }
    // An empty name leaves the option out instead of sending an empty value.
    if (!job_.coreName.empty()) {
        install.emplace_back("--core-name-b64", EncodeBase64(job_.coreName));
    }
    AddDoorOptions(job_, install);
    if (std::string failure = Session("install", install, CoreStateHandler()); !failure.empty()) {
        return failure;
    }
    // Set only after the install session succeeded; RegisterAndSignIn looks at it before it
    // starts. The text is assigned here and only appended to afterwards, so this sentence stays
    // first.
    outcome_.ok = true;
    outcome_.text = "The core " + product.version + " is installed on " + job_.host + ".";
    outcome_.text += TellNameResult(outcome_);
    outcome_.text += TellDoorResult(job_, outcome_);
    return {};
}

// Called back from inside the job's registration function, to trade a registration code for a
// statement from the server. The result starts as NotSigned and each early return adds a message,
// so it becomes Signed only when a statement was read. The code is checked before it becomes part
// of a remote command.
StatementResult JobRun::RequestServerStatement(const std::string& code) {
    StatementResult result;
    result.status = StatementStatus::NotSigned;
    if (!IsRegistrationCode(code)) {
        result.message = "The registration code from Norvale is not one the installer passes on.";
        return result;
    }
    std::string statement;
    const ServerLineHandler keepStatement = [&statement](const ServerLine& line, SessionPipe&) {
        // A later statement line replaces an earlier one, so the last one counts.
        if (line.kind == "statement") {
            statement = line.word;
        }
    };
    // A cancel at this point makes Session answer with the cancel text, which reaches the
    // registration as the message of an unsigned result.
    if (std::string failure = Session("register", {{"--nonce", code}}, keepStatement); !failure.empty()) {
        result.message = failure;
        return result;
    }
    std::string error;
    if (!ReadHandedStatement(statement, result.statement, error)) {
        result.message = error;
        return result;
    }
    result.status = StatementStatus::Signed;
    return result;
}

// Starts only when the verb succeeded, the job brings a registration function and the server
// reported "activated"; a core that is still locked is not registered. What goes wrong from here
// on is told in the text and leaves ok as it was, because the work on the server is done.
void JobRun::RegisterAndSignIn() {
    if (!outcome_.ok || !job_.registration || outcome_.status != "activated") {
        return;
    }
    prompt_.Step("register", "Registering the core to your account", -1);
    outcome_.registrationTried = true;
    outcome_.registration =
        job_.registration([this](const std::string& code) { return RequestServerStatement(code); });
    outcome_.text += " " + RegistrationText(outcome_.registration);
    const RegistrationKind kind = outcome_.registration.kind;
    // Waiting for a sign-in needs a workstation id to ask about. Other registration results end
    // here, with their sentence already added.
    if (!job_.signIn || (kind != RegistrationKind::Registered && kind != RegistrationKind::Replaced) ||
        outcome_.registration.workstationId.empty()) {
        return;
    }
    prompt_.Step("signin", "Signing the core in", -1);
    outcome_.signInTried = true;
    CoreWaitOptions wait = job_.signInWait;
    // Elapsed time comes in milliseconds: 4500 of 60000 shows "4 s" and a fraction of 0.075. A
    // total of 0 would divide by zero, so it gives -1, the value the steps without a measure use.
    wait.progress = [this](std::uint32_t elapsed, std::uint32_t total) {
        prompt_.Step("signin",
                     FillPlaceholder("Waiting for the core to connect to Norvale... {n} s", "n",
                                     std::to_string(elapsed / 1000)),
                     total == 0 ? -1.0 : static_cast<double>(elapsed) / static_cast<double>(total));
    };
    const std::string id = outcome_.registration.workstationId;
    outcome_.signIn = WaitForCoreToConnect([this, &id] { return job_.signIn(id); }, wait);
    outcome_.text += " " + DescribeCoreSignIn(outcome_.signIn, DescribeCore(job_.host));
    outcome_.log.push_back("core sign-in: " + std::to_string(static_cast<int>(outcome_.signIn.kind)) +
                           (outcome_.signIn.reason.empty() ? "" : " " + outcome_.signIn.reason) + " after " +
                           std::to_string(outcome_.signIn.elapsedMs) + " ms");
}

bool JobRun::UnregistersTheServersCore() {
    const std::string id = outcome_.Fact("workstation");
    // The server named no core, so there is nothing to compare and nothing is logged.
    if (id.empty()) {
        return false;
    }
    // Checked before the id is used in a text: an id that does not pass is logged without its
    // wording.
    if (!IsWorkstationIdToPass(id)) {
        outcome_.log.push_back("unregister: the server's workstation id is not one the installer passes on");
        return false;
    }
    // The server only says which core it removed; a server that named another of the user's cores
    // would have that one taken off the account.
    if (id != job_.recordedWorkstationId) {
        const std::string& recorded = job_.recordedWorkstationId;
        outcome_.log.push_back("unregister: the server names the workstation id " + id +
                               ", the installer registered " + (recorded.empty() ? "none" : recorded) +
                               " for it: nothing is taken off the account");
        return false;
    }
    return true;
}

// Call it only after UnregistersTheServersCore answered true; the recorded id used here is then
// the same as the server's. A job without an unregistration function gets a "not signed in" result
// built here, so the text and the log line are made in one way for both.
void JobRun::UnregisterRemovedCore() {
    const std::string& id = job_.recordedWorkstationId;
    outcome_.unregistrationTried = true;
    if (job_.unregistration) {
        outcome_.unregistration = job_.unregistration(id);
    } else {
        outcome_.unregistration = UnregistrationResult{};
        outcome_.unregistration.kind = UnregistrationKind::NotSignedIn;
        outcome_.unregistration.message = kUnregisterNotSignedInText;
    }
    outcome_.text += " " + UnregistrationText(outcome_.unregistration);
    outcome_.log.push_back("unregister: " + std::to_string(static_cast<int>(outcome_.unregistration.kind)) +
                           (outcome_.unregistration.code.empty() ? "" : " " + outcome_.unregistration.code));
}

// Adds the folder hint after all other sentences, and only to a job that failed without a cancel.
// The text goes into the local outcome, since RunSteps has already handed the run's own one out.
LinuxOutcome JobRun::Run() {
    LinuxOutcome outcome = RunSteps();
    if (!unreadableFolder_.empty() && !outcome.ok && !prompt_.Cancelled()) {
        outcome.text += " The folder " + unreadableFolder_ +
                        " holds \"%\" or \"${\", which Windows' OpenSSH before version 8.4 reads otherwise "
                        "than later versions, and Windows gives it no short name without them: an older "
                        "OpenSSH may not find the installer's files there.";
    }
    return outcome;
}

// The login wiper and the job's known-hosts file are locals of this method, so each return, early
// or late, clears them after the last session has ended.
LinuxOutcome JobRun::RunSteps() {
    LoginWiper wiper{login_};
    if (std::string refusal = CheckLinuxJob(job_, outcome_); !refusal.empty()) {
        return FailOutcome(outcome_, refusal);
    }
    // The ssh of many Windows computers (OpenSSH 8.1) reads "%" and "${" in a file name as written,
    // later ones expand them; a file whose folder has no short name without them is handed over in
    // the later versions' spelling, and a failed job says so.
    unreadableFolder_ = SshFolderWithoutCommonForm(job_);
    if (!unreadableFolder_.empty()) {
        outcome_.log.push_back("ssh: the folder " + unreadableFolder_ +
                               " holds \"%\" or \"${\" and has no short name without them");
    }
    const std::string& host = job_.host;
    if (prompt_.Cancelled()) {
        return FailOutcome(outcome_, kJobCancelledText);
    }
    prompt_.Step("connect", "Connecting to " + host, -1);
    std::string error;
    std::string methods;
    world_.learnHostKey(job_, outcome_, error, methods, prompt_);
    if (!error.empty()) {
        return FailOutcome(outcome_, error);
    }
    const std::string fingerprint = FingerprintOfKeyBlob(outcome_.hostKey);
    // No pinned key means the server is new, and the user decides by the fingerprint. A pinned key
    // that differs is refused without a question, so nobody can confirm it away by habit.
    // hostKeyNew is set before the question and stays true when the answer is no.
    if (job_.pinnedHostKey.Empty()) {
        outcome_.hostKeyNew = true;
        if (!prompt_.ConfirmHostKey(host, fingerprint)) {
            return FailOutcome(outcome_, kIdentityNotConfirmedText);
        }
    } else if (!(job_.pinnedHostKey == outcome_.hostKey)) {
        return FailOutcome(outcome_,
                           "The server at " + host +
                               " is not the one the installer knows: its ssh key changed (it was " +
                               FingerprintOfKeyBlob(job_.pinnedHostKey) + ", it is " + fingerprint +
                               " now). Nothing was sent. If the server was reinstalled on purpose, "
                               "forget it in the list and add it again; otherwise someone may be in the "
                               "way.");
    }
    // The identity counts as checked from here on, even when a later step refuses the job.
    outcome_.hostKeyChecked = true;
    login_.useOwnKey = job_.ownKey != nullptr && job_.useOwnKey;
    if (job_.password != nullptr && !job_.password->Empty()) {
        login_.password = job_.password;
    }
    // A login with this computer's key does not depend on the list. This comes before the key is
    // remembered, so a refusal here leaves the shared known-hosts file as it was.
    if (!login_.useOwnKey && !MethodsTakePassword(methods)) {
        return FailOutcome(outcome_,
                           "The server at " + host +
                               " takes ssh keys only, not a password: allow password logins for this "
                               "user on the server (PasswordAuthentication yes) once, so the installer "
                               "can put this computer's own key there, or use another account.");
    }
    // The shared file, which outlives the job, is written first and the job's own file after it.
    // If either write fails, the job stops before a session starts.
    if (!RememberHostKey(job_.knownHostsPath, host, job_.port, outcome_.hostKey)) {
        return FailOutcome(outcome_, kKnownHostsNotWrittenText);
    }
    // Must live until RunSteps returns: the registration step after the switch opens another
    // session that still checks against this file.
    JobKnownHostsFile jobKnownHosts;
    if (!jobKnownHosts.Write(host, job_.port, outcome_.hostKey)) {
        return FailOutcome(outcome_, kKnownHostsNotWrittenText);
    }
    // From here on sessions can run. The caller's job stays unchanged; the copy differs from it
    // only in the known-hosts path.
    sessionJob_ = job_;
    sessionJob_.knownHostsPath = jobKnownHosts.Path();

    // Kinds that break go on to the shared ending with the account steps and the result texts.
    // Door builds its whole text itself and returns from its case.
    switch (job_.kind) {
        case LinuxJobKind::Install:
            if (std::string failure = Install(); !failure.empty()) {
                return FailOutcome(outcome_, failure);
            }
            break;
        case LinuxJobKind::Activate:
            if (std::string failure = Session("activate", {}, CoreStateHandler()); !failure.empty()) {
                return FailOutcome(outcome_, failure);
            }
            // Success here means that the session ran to its end. Whether the core was unlocked is
            // told by the status alone, so a core that is still locked also gives ok.
            outcome_.ok = true;
            outcome_.text = "The core on " + host +
                            (outcome_.status == "activated" ? " is activated." : " is still locked.");
            break;
        case LinuxJobKind::Status:
            if (std::string failure = Session("status", {}, CoreStateHandler()); !failure.empty()) {
                return FailOutcome(outcome_, failure);
            }
            outcome_.ok = true;
            outcome_.text = "Read the core's state on " + host + ".";
            break;
        case LinuxJobKind::Uninstall: {
            SessionOptions options;
            if (job_.purge) {
                options.emplace_back("--purge", "");
            }
            // Session keeps its result to itself unless asked; the removal text needs okRest from
            // it.
            ServerSessionResult result;
            if (std::string failure = Session("uninstall", options, CoreStateHandler(), &result);
                !failure.empty()) {
                return FailOutcome(outcome_, failure);
            }
            outcome_.ok = true;
            outcome_.removed = true;
            outcome_.text = TellRemoval(host, result.okRest);
            // The removal is done and told by now, but after a cancel the account is left alone.
            if (StopAfterTheServersWork()) {
                break;
            }
            if (UnregistersTheServersCore()) {
                prompt_.Step("unregister", "Removing the core from your account", -1);
                UnregisterRemovedCore();
            }
            break;
        }
        case LinuxJobKind::Door: {
            SessionOptions options;
            AddDoorOptions(job_, options);
            if (std::string failure = Session("door", options, CoreStateHandler()); !failure.empty()) {
                return FailOutcome(outcome_, failure);
            }
            // A session that succeeded is not enough: the server must also have reported the door
            // as "done".
            outcome_.ok = outcome_.doorWord == "done";
            if (outcome_.ok) {
                outcome_.text =
                    "The core on " + host + ": " +
                    (outcome_.doorText.empty() ? std::string("The data door is set.") : outcome_.doorText);
            } else {
                // This text is made to follow another sentence, as in Install. Here it comes
                // first, so its leading character is dropped.
                outcome_.text = TellDoorResult(job_, outcome_).substr(1);
            }
            StopAfterTheServersWork();
            outcome_.text += TellOwnKeyResult(job_, outcome_) + TellSudoRuleResult(job_, outcome_);
            return std::move(outcome_);
        }
    }
    // The kind is tested first because StopAfterTheServersWork may add a sentence. In the other
    // order, a cancelled status job would be told "Cancelled." as well.
    if ((job_.kind == LinuxJobKind::Install || job_.kind == LinuxJobKind::Activate) &&
        !StopAfterTheServersWork()) {
        RegisterAndSignIn();
    }
    outcome_.text += TellActivationResult(outcome_) + TellOwnKeyResult(job_, outcome_) +
                     TellSudoRuleResult(job_, outcome_);
    return std::move(outcome_);
}

}  // namespace

JobKnownHostsFile::JobKnownHostsFile() : path_(MakeHostKeyTempPath()) {}

// Both names are deleted whether or not Write was called or succeeded.
JobKnownHostsFile::~JobKnownHostsFile() {
    SafeDeleteFile(path_);
    SafeDeleteFile(path_ + L".new");
}

bool JobKnownHostsFile::Write(std::string_view host, std::int32_t port, const HostKey& key) {
    // The line comes without its end, so the newline is added here. The write replaces the whole
    // file, which keeps it at one line however often it is called.
    return WriteFileAtomically(path_, MakeKnownHostsLine(host, port, key) + "\n");
}

bool MethodsTakePassword(std::string_view methods) {
    // Either name found in the list is enough: "publickey,password" passes and
    // "publickey,hostbased" does not.
    return methods.empty() || methods.find("password") != std::string_view::npos ||
           methods.find("keyboard-interactive") != std::string_view::npos;
}

// All kinds pass the server and key checks; only an install goes on to the release rules. The
// order matters: the signature is verified before the release's floor is used, and the floor is
// written last, so a refused release leaves no trace in it.
std::string CheckLinuxJob(const LinuxJob& job, LinuxOutcome& outcome) {
    if (std::string refusal = CheckServerFields(job.host, job.port, job.user); !refusal.empty()) {
        return refusal;
    }
    if (job.ownKey != nullptr) {
        if (!OwnKeyIsWhole(*job.ownKey) || FingerprintOfLine(job.ownKey->publicLine).empty()) {
            return kKeyNotWholeText;
        }
        outcome.keyFingerprint = job.ownKey->fingerprint;
    }
    if (job.kind == LinuxJobKind::Door && !job.setDoor) {
        return kNothingToSetText;
    }
    if (job.kind != LinuxJobKind::Install) {
        return {};
    }
    const Product& product = job.product;
    if (product.code.empty() || !product.IsLinuxService()) {
        return kNoLinuxCoreText;
    }
    // Runs before the signature check, so a properly signed release with the version
    // "2.4.1;reboot" is still refused before its version can reach a command.
    if (!IsSafeToken(product.version) || !IsSafeToken(product.code)) {
        return kUnsafeVersionText;
    }
    // A list in the job takes the place of the built-in keys; the two are not joined.
    const ReleaseKeyList& keys = job.releaseKeys != nullptr ? *job.releaseKeys : BuiltInReleaseKeys();
    if (std::string refusal = VerifyRelease(product, keys); !refusal.empty()) {
        return refusal;
    }
    if (std::string refusal = FloorRefusalText(product, EffectiveFloor(product, job.floorLocations));
        !refusal.empty()) {
        return refusal;
    }
    // 2.4.0 over an installed 2.4.1 compares below zero and is refused; the same version compares
    // as 0 and passes. Choosing an older version on purpose lifts this rule only, not the floor
    // rule above it.
    if (!job.olderChosen && !job.installedVersion.empty() &&
        CompareVersions(product.version, job.installedVersion) < 0) {
        return OlderThanInstalledText(job.installedVersion, job.host, product.version);
    }
    // An empty floor means the release asks for none, and the stored one stays.
    if (const std::string floor = FloorFromRelease(product, keys); !floor.empty()) {
        RaiseFloor(job.floorLocations.perUser, product.code, floor);
    }
    return {};
}

LinuxJobWorld ProgramLinuxJobWorld() {
    LinuxJobWorld world;
    world.learnHostKey = [](const LinuxJob& job, LinuxOutcome& outcome, std::string& error,
                            std::string& methods,
                            LinuxPrompt& prompt) { LearnHostKey(job, outcome, error, methods, &prompt); };
    world.sessions = ProgramSessionWorld;
    return world;
}

LinuxOutcome RunLinuxJob(const LinuxJob& job, LinuxPrompt& prompt) {
    return RunLinuxJob(job, prompt, ProgramLinuxJobWorld());
}

LinuxOutcome RunLinuxJob(const LinuxJob& job, LinuxPrompt& prompt, const LinuxJobWorld& world) {
    // Each job gets a fresh run, so no login, refusal or cancel mark carries over to the next one.
    return JobRun(job, prompt, world).Run();
}

}  // namespace nv
