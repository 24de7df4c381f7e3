/*
 * Runs password and key-protection commands against the core in two layers. The lower layer,
 * RunActivationCommand and SendMoveKeysCommand, makes one attach, decides from the admission
 * whether a command is needed, sends at most one and wipes the entries. The upper layer,
 * ChooseActivationPassword and MoveKeysToChip, first attaches with retry to learn the lock state,
 * then loops over prompt and command until success, cancel or a refusal that a new entry cannot
 * cure. Each command attaches anew, so the state is judged again and may differ from what the
 * first attach reported.
 */
#include "corelink/activation.h"

#include <memory>

namespace nv {
namespace {

constexpr const char* kSaidNoText = "The core said no and gave no reason.";
constexpr const char* kNoAnswerText = "The core did not answer.";

// A failed attach as the outcome's status.
std::uint32_t StatusOfFailedAttach(std::uint32_t code) {
    switch (code) {
        case kAdmissionRefused:
            return kActivationNotLetIn;
        case kAdmissionNotRunning:
            return kActivationNotRunning;
        default:
            // Callers rule out kAdmissionLetIn first; passed here, it would also come out as a
            // channel failure.
            return kActivationChannelFailure;
    }
}

// An exact comparison with no trimming or case folding: "Abc" and "abc " differ.
bool SameSecret(const SecretText& a, const SecretText& b) {
    return a.ByteCount() == b.ByteCount() && a.View() == b.View();
}

// Sends the command on the attached connection and reads the core's completion into the outcome.
// True when the core did it.
bool Send(CoreConnection& channel, Frame frame, const ChannelOptions& options, ActivationOutcome& outcome) {
    CommandCompleted completed;
    const ChannelResult called = channel.Call(frame, completed, options.commandTimeoutMs);
    // The call itself failed, so whether the core carried out the command is not known here; this
    // is kept apart from a refusal, which is kActivationNotDone.
    if (!called.Ok()) {
        outcome.status = kActivationChannelFailure;
        outcome.message = ChannelErrorText(called);
        return false;
    }
    if (completed.outcome != 0) {
        outcome.status = kActivationNotDone;
        // A refusal always carries some text, because the retry loops show it as the reason for
        // asking again.
        outcome.message = completed.reason.empty() ? kSaidNoText : completed.reason;
        return false;
    }
    outcome.status = kActivationDone;
    // May be empty on success; the callers then put in their own sentence.
    outcome.message = completed.reason;
    return true;
}

}  // namespace

// All branches fall through to the wipes and the disconnect at the end, so a new case must not
// return early. Entries are wiped even when nothing was sent.
ActivationOutcome RunActivationCommand(ActivationKind kind, std::string_view eMail, SecretText& first,
                                       SecretText& second, const ChannelOptions& options,
                                       const CoreJobEnvironment& env) {
    ActivationOutcome outcome;
    {
        const std::unique_ptr<CoreConnection> channel = env.newConnection();
        outcome.admission =
            AttachAsInstaller(*channel, eMail, options, kind == ActivationKind::Choose, env.trustedOwners());
        // A reference into the outcome, not a copy: changes made to outcome.admission after a
        // successful command are seen through it too.
        const CoreAdmission& admission = outcome.admission;
        if (admission.code != kAdmissionLetIn) {
            outcome.status = StatusOfFailedAttach(admission.code);
            outcome.message = admission.message;
        } else if (kind == ActivationKind::Change && admission.lock != kLockOpen) {
            outcome.status = kActivationNotDone;
            outcome.message = admission.message.empty()
                                  ? "This core is locked: type its activation password to activate it."
                                  : admission.message;
        } else if (kind != ActivationKind::Change && admission.lock == kLockOpen) {
            if (admission.keyProtection == kKeysInChip) {
                outcome.status = kActivationNotDone;
                outcome.message =
                    "This core's keys are held by this computer's chip: it has no activation password.";
            } else {
                // Nothing is sent for a core that is open already, so done here means that the
                // core is open, not that the entry was compared with its password.
                outcome.status = kActivationDone;
                outcome.message = "The core is activated.";
            }
        } else {
            Frame frame;
            if (kind == ActivationKind::Choose)
                frame = BuildChooseFrame(first.View(), second.View());
            else if (kind == ActivationKind::Unlock)
                frame = BuildUnlockFrame(first.View());
            else
                frame = BuildChangeFrame(first.View(), second.View());
            if (Send(*channel, std::move(frame), options, outcome)) {
                // The admission was read before the command. It is brought up to date by hand so
                // that the caller sees the new state without another attach; after a failure it
                // keeps the state from the attach.
                outcome.admission.lock = kLockOpen;
                outcome.admission.keyProtection = kKeysByPassword;
                outcome.admission.message.clear();
            }
        }
        first.Wipe();
        second.Wipe();
        channel->Disconnect();
    }
    return outcome;
}

ChooseResult ChooseActivationPassword(std::string_view eMail, ChoosePrompt& prompt,
                                      const ChannelOptions& options, const CoreJobEnvironment& env) {
    ChooseResult result;
    const CoreAdmission admission = AttachWithRetry(eMail, options, env);
    if (admission.code != kAdmissionLetIn) {
        result.status = 3;
        result.message = admission.message.empty() ? kNoAnswerText : admission.message;
        return result;
    }
    // Status stays 0 with an empty message: a core that is open or waits for its existing password
    // has nothing to choose.
    if (admission.lock != kLockToChoose)
        return result;
    std::string text;
    for (;;) {
        // Declared inside the loop so that each round starts with fresh entries and no earlier
        // password lives on into the next question.
        SecretText first;
        SecretText second;
        if (!prompt.Ask(text, first, second)) {
            result.status = 2;
            result.message = "The activation password was not chosen: the core stays locked until it is.";
            return result;
        }
        // Length is checked before equality, so two different short entries get the length text.
        // 15 units ask again, 16 go on.
        if (first.WideCount() < kMinPasswordUnits) {
            text = "The activation password has at least 16 characters.";
            continue;  // both entries are wiped as they go out of scope
        }
        if (!SameSecret(first, second)) {
            text = "The two passwords are not the same.";
            continue;
        }
        const ActivationOutcome outcome =
            RunActivationCommand(ActivationKind::Choose, eMail, first, second, options, env);
        if (outcome.status == kActivationDone) {
            result.status = 1;
            result.message = outcome.message.empty() ? "The core is activated." : outcome.message;
            return result;
        }
        // Asks again only if the core refused while still waiting for a first password. The
        // "choose elsewhere" refusal is recognised by its exact text and ends the loop, since
        // another password would meet the same answer. Channel and admission failures end it as
        // well.
        if (outcome.status == kActivationNotDone && outcome.admission.lock == kLockToChoose &&
            outcome.message != kChooseElsewhereText) {
            text = outcome.message;
            continue;
        }
        result.status = 3;
        result.message =
            outcome.message.empty() ? "The core did not take the activation password." : outcome.message;
        return result;
    }
}

ActivationOutcome SendMoveKeysCommand(std::string_view eMail, SecretText& password,
                                      const ChannelOptions& options, const CoreJobEnvironment& env) {
    ActivationOutcome outcome;
    {
        const std::unique_ptr<CoreConnection> channel = env.newConnection();
        outcome.admission = AttachAsInstaller(*channel, eMail, options, true, env.trustedOwners());
        const CoreAdmission& admission = outcome.admission;
        if (admission.code != kAdmissionLetIn) {
            outcome.status = StatusOfFailedAttach(admission.code);
            // Copied into the outcome's own message, which is what the upper layer reads.
            outcome.message = admission.message;
        } else if (admission.lock == kLockToChoose) {
            outcome.status = kActivationNotDone;
            outcome.message =
                admission.message.empty()
                    ? "This computer has no TPM chip to hold the core's keys: choose an activation "
                      "password. It is asked at every start of the core and stored nowhere - if it is "
                      "forgotten, the core's keys and sign-ins are made again."
                    : admission.message;
        } else if (admission.lock == kLockOpen && admission.keyProtection == kKeysInChip) {
            outcome.status = kActivationDone;
            // Checked before sending, so a core already held by the chip never receives the
            // password.
            outcome.message = "This core's keys are held by this computer's chip already.";
        } else if (Send(*channel, BuildMoveKeysFrame(password.View()), options, outcome)) {
            // Send has a side effect in the condition: if it fails, it has already filled in
            // status and message, and control goes straight to the wipe.
            outcome.admission.lock = kLockOpen;
            outcome.admission.keyProtection = kKeysInChip;
            // Cleared with the rest, as an open core with this flag still set would be offered the
            // move again by the test in MoveKeysToChip.
            outcome.admission.chipCouldTake = false;
            outcome.admission.message.clear();
        }
        password.Wipe();
        channel->Disconnect();
    }
    return outcome;
}

KeysMoveResult MoveKeysToChip(std::string_view eMail, ChoosePrompt& prompt, const ChannelOptions& options,
                              const CoreJobEnvironment& env) {
    KeysMoveResult result;
    const CoreAdmission admission = AttachWithRetry(eMail, options, env);
    if (admission.code != kAdmissionLetIn) {
        result.status = 3;
        result.message = admission.message.empty() ? kNoAnswerText : admission.message;
        return result;
    }
    // A core waiting for its password goes on without chipCouldTake being looked at, leaving the
    // decision to the command's answer. An open core must report the flag, and one still to choose
    // a password ends here with status 0.
    if (!(admission.lock == kLockToType || (admission.lock == kLockOpen && admission.chipCouldTake))) {
        result.message =
            admission.keyProtection == kKeysInChip
                ? "This core's keys are held by this computer's chip already."
                : "The core does not say that this computer's chip could take its keys: nothing to move.";
        return result;
    }
    std::string text;
    for (;;) {
        SecretText first;
        SecretText second;
        const bool confirmed = prompt.Ask(text, first, second);
        // The prompt always yields two entries, but a move needs only the current password; the
        // second is dropped before the answer is even looked at.
        second.Wipe();
        if (!confirmed) {
            result.status = 2;
            result.message = "The keys were not moved: the activation password still holds them.";
            return result;
        }
        // An empty entry is answered locally with the wrong-password text, without a connection.
        // No minimum length is checked, since this is an existing password for the core to judge.
        if (first.Empty()) {
            text = kWrongPasswordText;
            continue;
        }
        const ActivationOutcome outcome = SendMoveKeysCommand(eMail, first, options, env);
        if (outcome.status == kActivationDone) {
            result.status = 1;
            result.message =
                outcome.message.empty()
                    ? "The core's keys are held by this computer's chip now: the core starts by itself "
                      "after a restart or a reboot, and its activation password is not asked any more."
                    : outcome.message;
            return result;
        }
        // Only these two refusals, matched by exact text, bring the question back. After too many
        // attempts the prompt stays up, so the user can wait and try again or cancel. A changed
        // wording in either constant would turn a retry into a final failure.
        if (outcome.status == kActivationNotDone &&
            (outcome.message == kWrongPasswordText || outcome.message == kTooManyAttemptsText)) {
            text = outcome.message;
            continue;
        }
        result.status = 3;
        result.message = outcome.message.empty() ? "The core did not move the keys." : outcome.message;
        return result;
    }
}

}  // namespace nv
