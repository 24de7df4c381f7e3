/*
 * Folds the server script's report lines, already split into kind, word and rest, into a
 * LinuxOutcome, and turns the finished outcome into English sentences. ApplyCoreStateLine is the
 * writing side; the Tell functions only read, so they give the right text only after the lines
 * have been applied. Words are matched exactly, and each function decides for itself what an
 * unknown word means: silence, or a fixed default sentence. The two Is functions stand apart and
 * check texts that are to be handed on.
 */
#include "linux/job_texts.h"

namespace nv {

namespace {

// Compares plain ASCII ranges, so the locale has no say and the bytes of a UTF-8 letter such as
// "é" fail.
bool IsAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The blank and the brackets come only with a text. With "x" a sentence reads "server (x): it
// stays there.", with nothing "server: it stays there.".
std::string InParentheses(const std::string& text) {
    return text.empty() ? std::string() : " (" + text + ")";
}

}  // namespace

// The outcome and the refusal carry over from call to call, so the order of the lines matters.
// True means that the kind was known; an unknown word is still stored and still gives true.
bool ApplyCoreStateLine(std::string_view kind, std::string_view word, std::string_view rest,
                        LinuxOutcome& outcome, std::string& refusal) {
    if (kind == "status") {
        outcome.status = word;
        // Other status words keep the refusal, so the reason for the last refused password
        // survives a later "activate" line.
        if (word == "activated") {
            refusal.clear();
        }
        // The reason belongs to a refused status. Any other status empties it, even a reason that
        // an earlier "activation chip" line stored.
        if (word == "refused") {
            outcome.reason = rest;
        } else {
            outcome.reason.clear();
        }
        return true;
    }
    if (kind == "protection") {
        outcome.protection = word;
        return true;
    }
    if (kind == "name") {
        outcome.nameWord = word;
        outcome.nameText = rest;
        return true;
    }
    if (kind == "door") {
        outcome.doorWord = word;
        outcome.doorText = rest;
        return true;
    }
    if (kind == "activation") {
        outcome.activation = word;
        // The fallback keeps the refusal from being empty after a refused password.
        if (word == "refused") {
            refusal = rest.empty() ? std::string("The core refused the password.") : std::string(rest);
        }
        // Without a text, the reason that an earlier status line gave stays in place.
        if (word == "chip" && !rest.empty()) {
            outcome.reason = rest;
        }
        return true;
    }
    return false;
}

std::string TellDoorResult(const LinuxJob& job, const LinuxOutcome& outcome) {
    // The door words count only when the job asked for the setting.
    if (!job.setDoor) {
        return {};
    }
    if (outcome.doorWord == "done") {
        return " " + (outcome.doorText.empty() ? std::string("The data door is set.") : outcome.doorText);
    }
    if (outcome.doorWord == "older") {
        return " This core is older and does not take this setting: update it, then set it.";
    }
    if (outcome.doorWord == "refused") {
        return " The data door was not set: " +
               (outcome.doorText.empty() ? std::string("the core did not take it.") : outcome.doorText);
    }
    // Reached by an empty word and by any word not tested above; both are told as a locked core.
    return " The data door was not set: The core is locked: it takes this setting once it is activated.";
}

// The order of the tests decides. With status "refused" and activation "cancelled", the user reads
// about the password that was not chosen, not about the chip.
std::string TellActivationResult(const LinuxOutcome& outcome) {
    if (outcome.activation == "cancelled") {
        return " The activation password was not chosen: the core stays locked until it is (Activate... in "
               "the list).";
    }
    if (outcome.activation == "unreachable") {
        return " The core did not answer the activation: try Activate... in the list.";
    }
    // Either report is enough, and both can fill the same reason; the fixed text steps in when
    // neither did.
    if (outcome.activation == "chip" || outcome.status == "refused") {
        return " The core is locked: " +
               (outcome.reason.empty() ? std::string("its chip does not open its keys.") : outcome.reason) +
               " No activation password opens it.";
    }
    return {};
}

std::string TellOwnKeyResult(const LinuxJob& job, const LinuxOutcome& outcome) {
    if (job.ownKey == nullptr) {
        return {};
    }
    if (outcome.keyWord == "added") {
        return outcome.keyRefused
                   ? " The server had refused this computer's ssh key (it was taken off there): "
                     "it is back, so the password is not asked next time."
                   : " This computer's ssh key is on the server now: the password is not asked "
                     "next time.";
    }
    if (outcome.keyWord == "failed") {
        // Only an uninstall session asks the server to take the key off.
        if (job.kind == LinuxJobKind::Uninstall) {
            return " This computer's ssh key could not be taken off the server" +
                   InParentheses(outcome.keyText) + ": it stays there.";
        }
        return " This computer's ssh key could not be put on the server" + InParentheses(outcome.keyText) +
               ": the password is asked again next time.";
    }
    if (outcome.keyWord == "removed") {
        return " This computer's ssh key was taken off the server.";
    }
    // Other words, such as "present", changed nothing worth telling.
    return {};
}

// Unlike the key sentence, this has no guard on the job: the rule word alone decides whether there
// is a sentence, and the job's kind only picks the wording of a failure.
std::string TellSudoRuleResult(const LinuxJob& job, const LinuxOutcome& outcome) {
    if (outcome.ruleWord == "set") {
        return " A sudo rule for the Norvale script is on the server now: no password is asked next time.";
    }
    if (outcome.ruleWord == "removed") {
        return " The sudo rule for the Norvale script was taken off the server.";
    }
    if (outcome.ruleWord == "failed") {
        // An uninstall takes the rule away; every other verb sets it.
        if (job.kind == LinuxJobKind::Uninstall) {
            return " The sudo rule for the Norvale script could not be taken off the server" +
                   InParentheses(outcome.ruleText) + ": it stays there.";
        }
        return " The sudo rule for the Norvale script could not be set" + InParentheses(outcome.ruleText) +
               ": the password is asked again next time.";
    }
    return {};
}

std::string TellSudoRuleStays(std::string_view server, bool ruleSet) {
    if (!ruleSet) {
        return {};
    }
    return "The sudo rule for the Norvale script stays on " + std::string(server) +
           " too: /etc/sudoers.d/norvale and the folder /opt/norvale/installer (delete both there as root to "
           "take it off; Remove... takes them off itself while the installer can still log in).";
}

std::string TellNameResult(const LinuxOutcome& outcome) {
    if (outcome.nameWord == "done") {
        return " " + (outcome.nameText.empty() ? std::string("The core has its name.") : outcome.nameText);
    }
    if (outcome.nameWord == "refused") {
        return " The core's name was not given: " + outcome.nameText;
    }
    return {};
}

// Only "purged" and "kept" mean that something was removed. Every other text, an empty one
// included, is told as nothing installed.
std::string TellRemoval(std::string_view host, std::string_view removedRest) {
    const std::string h(host);
    if (removedRest == "purged") {
        return "The core was removed from " + h + ", with its keys, sign-ins and data.";
    }
    if (removedRest == "kept") {
        return "The core was removed from " + h + "; its keys and data are kept there (/var/lib/nv-core).";
    }
    return "Nothing of the core was installed on " + h + ".";
}

bool IsRegistrationCode(std::string_view code) {
    // The empty test has to come first, because front() on an empty view is undefined.
    if (code.empty() || code.size() > 256 || code.front() == '-') {
        return false;
    }
    for (const char c : code) {
        if (!IsAsciiAlnum(c) && std::string_view("+-./=_~").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool IsWorkstationIdToPass(std::string_view id) {
    if (id.empty() || id.size() > 100) {
        return false;
    }
    for (const char c : id) {
        if (!IsAsciiAlnum(c) && c != '_' && c != '-') {
            return false;
        }
    }
    return true;
}

// Only builds the text. The versions are not compared here, so the caller must already know that
// the asked one is older.
std::string OlderThanInstalledText(std::string_view installed, std::string_view host,
                                   std::string_view version) {
    return "The core " + std::string(installed) + " is on " + std::string(host) + ", and " +
           std::string(version) +
           " is older. Nothing was sent. To go back to an older version on purpose, choose it under \"Older "
           "version...\".";
}

}  // namespace nv
