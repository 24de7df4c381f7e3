/*
 * Turns a form's kind and port text into job settings, follows the job's stage reports and merges
 * its outcome into the stored server entries. The form kind selects the job kind, the log verb and
 * the step texts; StepIndexOfStage maps a stage word to a position in that step list, and MarkStep
 * takes the index. The switches on the form kind share install as their default, so an unknown
 * kind is treated alike in each. Nothing is kept between calls: the functions work on the steps,
 * state and sign-in map the caller passes in.
 */
#include "app/linux_servers.h"

#include <cwctype>

#include "foundation/text.h"

namespace nv {

std::int32_t ParseServerPort(std::wstring_view text) {
    while (!text.empty() && iswspace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && iswspace(text.back())) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return 22;
    }
    // Measured after trimming, so blanks around the number don't count. Five digits also keep the
    // sum below at 99999 or less, far from overflowing an int32.
    if (text.size() > 5) {
        return -1;
    }
    std::int32_t port = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') {
            return -1;
        }
        // Leading zeros add nothing: "0022" runs 0, 0, 2, 22.
        port = port * 10 + (c - L'0');
    }
    return port;
}

LinuxJobKind JobKindOfForm(int formKind) {
    switch (formKind) {
        case kFormActivate:
            return LinuxJobKind::Activate;
        case kFormRemove:
            return LinuxJobKind::Uninstall;
        case kFormDoor:
            return LinuxJobKind::Door;
        default:
            return LinuxJobKind::Install;
    }
}

const char* JobVerbOfForm(int formKind) {
    switch (formKind) {
        case kFormActivate:
            return "activate";
        case kFormRemove:
            return "uninstall";
        case kFormDoor:
            return "data door";
        default:
            return "install";
    }
}

// The order and length of each list are tied to the indexes StepIndexOfStage returns; a step added
// here shifts the numbers there.
std::vector<std::wstring> JobStepTexts(int formKind) {
    const std::wstring connect = L"Connecting, the server's identity";
    switch (formKind) {
        case kFormActivate:
            return {connect, L"Starting the core", L"The activation password"};
        case kFormRemove:
            return {connect, L"Removing the core"};
        case kFormDoor:
            return {connect, L"Setting the data door"};
        default:
            return {connect,
                    L"Checking the server",
                    L"Getting the core to the server",
                    L"Installing the service",
                    L"Starting the core",
                    L"The activation password"};
    }
}

int StepIndexOfStage(int formKind, std::string_view word) {
    // Connecting is the first step of every list, whatever the form kind.
    if (word == "connect") {
        return 0;
    }
    switch (formKind) {
        case kFormActivate:
            return word == "start" ? 1 : word == "activation" ? 2 : -1;
        case kFormRemove:
            return word == "uninstall" ? 1 : -1;
        case kFormDoor:
            return -1;
        default:
            if (word == "check") {
                return 1;
            }
            // Several stage words share the one step that brings the core to the server, so moving
            // from "download" to "unpack" keeps index 2 running.
            if (word == "download" || word == "fetch" || word == "upload" || word == "get" ||
                word == "unpack") {
                return 2;
            }
            return word == "install" ? 3 : word == "start" ? 4 : word == "activation" ? 5 : -1;
    }
}

void MarkStep(std::vector<ProgressStep>& steps, int index) {
    // The negative test comes first because -1, the answer for an unknown stage word, would become
    // a huge value once cast to size_t.
    if (index < 0 || static_cast<std::size_t>(index) >= steps.size()) {
        return;
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].status == ProgressStep::Running && static_cast<std::size_t>(index) < i) {
            return;  // a stage before the running one changes nothing
        }
    }
    // Skipped stages are closed too: index 3 on a fresh list marks 0, 1 and 2 done even if they
    // were not reported.
    for (std::size_t i = 0; i < static_cast<std::size_t>(index); ++i) {
        steps[i].status = ProgressStep::Done;
    }
    steps[static_cast<std::size_t>(index)].status = ProgressStep::Running;
}

// The pointer points into state.linuxServers, so adding or removing entries can invalidate it.
LinuxServerEntry* FindServerOfUser(InstallerState& state, std::string_view host, std::int32_t port,
                                   std::string_view user) {
    for (LinuxServerEntry& entry : state.linuxServers) {
        if (entry.port == port && entry.user == user && EqualsIgnoringAsciiCase(entry.host, host)) {
            return &entry;
        }
    }
    return nullptr;
}

HostKey PinnedHostKeyFor(const InstallerState& state, std::string_view host, std::int32_t port,
                         std::string_view user) {
    const LinuxServerEntry* any = nullptr;
    for (const LinuxServerEntry& entry : state.linuxServers) {
        // An entry lacking the key or its type can't be pinned. It is passed over even when it is
        // the user's own, and another user's key may then be used.
        if (entry.port != port || !EqualsIgnoringAsciiCase(entry.host, host) || entry.hostKey.empty() ||
            entry.hostKeyType.empty()) {
            continue;
        }
        if (entry.user == user) {
            return {entry.hostKeyType, entry.hostKey};
        }
        // Keeps the first match of another user as a fallback and goes on looking, since the
        // user's own entry may come later in the list.
        if (any == nullptr) {
            any = &entry;
        }
    }
    return any != nullptr ? HostKey{any->hostKeyType, any->hostKey} : HostKey{};
}

bool ApplyLinuxOutcome(InstallerState& state, const LinuxOutcome& outcome, const FinishedLinuxJob& job,
                       std::map<std::string, CoreSignInResult>& signIns) {
    if (!outcome.hostKeyChecked) {
        return false;
    }
    // Works on a copy, so fields this job says nothing about keep their stored values.
    LinuxServerEntry entry;
    if (const LinuxServerEntry* found = FindServerOfUser(state, job.host, job.port, job.user)) {
        entry = *found;
    }
    entry.host = job.host;
    entry.port = job.port;
    entry.user = job.user;
    entry.hostKeyType = outcome.hostKey.type;
    entry.hostKey = outcome.hostKey.blob;

    // The entry takes a core's id only from the account's answer to the installer's own
    // registration: the id is what a removal later takes off the account, and a server's "fact"
    // could name any core of the user's.
    const RegistrationKind kind = outcome.registration.kind;
    const bool registered = kind == RegistrationKind::Registered ||
                            kind == RegistrationKind::AlreadyRegistered || kind == RegistrationKind::Replaced;
    if (outcome.registrationTried && registered && !outcome.registration.workstationId.empty()) {
        entry.workstationId = outcome.registration.workstationId;
    }
    // Runs after the id is settled, so a sign-in made along with a new registration is filed under
    // the new id. A result with nothing to describe removes the older one instead.
    if (outcome.signInTried && !entry.workstationId.empty()) {
        if (!DescribeSignedInState(outcome.signIn).empty()) {
            signIns[entry.workstationId] = outcome.signIn;
        } else {
            signIns.erase(entry.workstationId);
        }
    }
    // The id is the map's key, so the sign-in is erased before the id is cleared. Coming after the
    // sign-in step, this also drops a result stored just above.
    if (outcome.ok && job.formKind == kFormRemove) {
        signIns.erase(entry.workstationId);
        entry.workstationId.clear();
    }
    if (!outcome.keyFingerprint.empty()) {
        // The key record follows what the job found on the server, not whether the whole job
        // succeeded. A refused key counts as gone unless the word says it was added or present.
        if (outcome.keyWord == "added" || outcome.keyWord == "present") {
            entry.AddSshKey(outcome.keyFingerprint);
        } else if (outcome.keyWord == "removed" || outcome.keyWord == "absent" || outcome.keyRefused) {
            entry.RemoveSshKey(outcome.keyFingerprint);
        }
    }
    if (outcome.ruleWord == "set") {
        entry.sudoRule = true;
    } else if (outcome.ruleWord == "removed" || outcome.ruleWord == "absent") {
        // With no word that settles the rule, a session that worked through it shows that it
        // exists. An explicit "removed" comes first, because the job may have used the rule before
        // deleting it.
        entry.sudoRule = false;
    } else if (outcome.viaSudoRule) {
        entry.sudoRule = true;
    }
    if (outcome.doorWord == "done") {
        entry.doorPort = job.door.port;
        entry.doorBind = job.door.bind;
        entry.doorAnnounced = job.door.announced;
    }
    if (outcome.ok) {
        if (job.formKind == kFormRemove) {
            entry.version.clear();
            entry.status = "notinstalled";
        } else {
            // Only an install changes the version and its time; activation and door jobs leave
            // both as they were.
            if (job.formKind == kFormInstall) {
                entry.version = job.installedVersion;
                entry.installedUtc = job.nowUtc;
            }
            if (!outcome.status.empty()) {
                entry.status = outcome.status;
            }
        }
    }
    // The same three values are looked up again, so a known server is replaced in place and keeps
    // its position, while a new one goes to the end.
    if (LinuxServerEntry* found = FindServerOfUser(state, job.host, job.port, job.user)) {
        *found = std::move(entry);
    } else {
        state.linuxServers.push_back(std::move(entry));
    }
    return true;
}

}  // namespace nv
