/*
 * Runs the Linux server dialog on the window thread and the chosen job on a thread of its own. A
 * press in the form goes through the checks in StartLinuxJob, which packs a LinuxJobRecord, resets
 * the bridge and starts LinuxJobWorker. The worker's steps, questions and outcome come back as
 * posted messages that HandleLinuxMessage takes from app.results; an answer goes back through the
 * bridge, where the job thread is blocked. FinishLinuxJob then joins the thread, gives back the
 * busy flag and writes the result into state.json. The linuxView number, linuxJobRunning and the
 * two "asked" flags tie these parts together and are changed here only on the window thread.
 */
#include <windows.h>

#include "app/linux_flow_win.h"

#include <ctime>
#include <memory>
#include <utility>

#include "admin/held_exe.h"
#include "admin/release_file.h"
#include "admin/signed_start.h"
#include "app/core_sign_in_flow_win.h"
#include "app/door_flow_win.h"
#include "app/linux_bridge_win.h"
#include "app/linux_servers.h"
#include "app/live_cores_win.h"
#include "app/older_versions_win.h"
#include "app/sign_in_win.h"
#include "account/core_list.h"
#include "corelink/core_name.h"
#include "corelink/data_door.h"
#include "corelink/registration.h"
#include "foundation/log.h"
#include "foundation/product.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"
#include "linux/job_runner.h"
#include "linux/job_texts.h"
#include "linux/known_hosts.h"
#include "linux/own_key.h"
#include "linux/ssh_command.h"
#include "ui/linux_servers_dialog.h"
#include "ui/press_ids.h"

namespace nv {

namespace {

using screens::Dialog;

constexpr char kAnotherTaskText[] = "Another task is running: wait for it to end, then start this again.";
constexpr char kJobOnServerText[] = "A job runs on this server: wait for it to end, then forget it.";

// Everything the Linux job thread needs; the thread owns it.
struct LinuxJobRecord {
    HWND window = nullptr;
    PostedResults* results = nullptr;
    // Points at the bridge inside App, so App has to outlive the job thread.
    LinuxPrompt* prompt = nullptr;
    std::function<LinuxOutcome(const LinuxJob&, LinuxPrompt&)> run;  // empty: RunLinuxJob
    LinuxJob job;
    // The worker puts a bare pointer to this secret into job.password, so the record must stay
    // alive until the job has run.
    std::shared_ptr<SecretText> password;
    std::shared_ptr<HeldExe> askpassCopy;  // held while the job runs (strict mode only)
    Locations locations;
    // The key fingerprint the window had when it decided useOwnKey; the worker compares it with
    // the key it really loads.
    std::string keyFingerprint;
};

// Narrows a half-open range from both ends. For " ab " begin stops at 1 and end at 3, so substr(1,
// 2) gives "ab". Blank text moves begin up to end, the second loop does not run, and the result is
// empty.
std::wstring Trimmed(const std::wstring& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && iswspace(text[begin])) {
        ++begin;
    }
    while (end > begin && iswspace(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// Zero-padded fields of fixed width, as in 2024-03-05T07:08:09Z: 20 characters, well inside the
// buffer, and texts of this form sort in time order.
std::string NowUtc() {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    char text[32] = {};
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02dZ", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond);
    return text;
}

// Shows the refusal in the open dialog; the caller must still return by itself. The default focus
// of -1 leaves the focus where it is.
void Refuse(App& app, const std::string& text, std::int32_t focus = -1) {
    app.screens.dialogError = Utf8ToWide(text);
    if (focus >= 0) {
        app.screens.focusField = focus;
    }
}

// The server's installed core version: the user's own entry's, else that of any entry of the server.
std::string InstalledVersionOf(InstallerState& state, const std::string& host, std::int32_t port,
                               const std::string& user) {
    if (const LinuxServerEntry* own = FindServerOfUser(state, host, port, user)) {
        return own->version;
    }
    const LinuxServerEntry* any = state.FindServer(host, port);
    return any != nullptr ? any->version : std::string();
}

// The pointer goes into app.state.linuxServers, so it is good only until app.state is loaded or
// replaced. Null means that no row is selected.
const LinuxServerEntry* SelectedEntry(const App& app) {
    const std::int32_t selected = SelectedIndex(app.screens.linuxSelected, app.state.linuxServers.size());
    return selected >= 0 ? &app.state.linuxServers[static_cast<std::size_t>(selected)] : nullptr;
}

// user + "@" + host, followed by ":" + port unless the port is 22.
std::wstring ServerRowTitle(const LinuxServerEntry& entry) {
    std::string title = entry.user + "@" + entry.host;
    if (entry.port != 22) {
        title += ":" + std::to_string(entry.port);
    }
    return Utf8ToWide(title);
}

// Body of the job thread. The job gets bare pointers to the password in the record and to the key
// on this stack, so both must stay until the run returns; only then are the secrets wiped, the
// record released and the outcome posted.
void LinuxJobWorker(std::unique_ptr<LinuxJobRecord> record) {
    LinuxJob& job = record->job;
    // An empty password becomes a null pointer, so the job can tell "none given" by the pointer
    // alone.
    job.password = record->password && !record->password->Empty() ? record->password.get() : nullptr;
    OwnSshKey key;
    std::string keyText;
    const int loaded = LoadOrMakeOwnKey(record->locations, job.askpassProgram, key, keyText);
    if (key.Whole()) {
        job.ownKey = &key;
        // The server entry was matched against the fingerprint the window saw. If another key was
        // loaded or a new one made since then, the entry says nothing about it, and the job must
        // not count on logging in with it.
        job.useOwnKey = job.useOwnKey && key.fingerprint == record->keyFingerprint;
    } else {
        job.ownKey = nullptr;
        job.useOwnKey = false;
    }
    LinuxOutcome outcome =
        record->run ? record->run(job, *record->prompt) : RunLinuxJob(job, *record->prompt);
    std::string keyLine = std::string("ssh key: ") +
                          (loaded == kOwnKeyLoaded ? "opened "
                           : loaded == kOwnKeyMade ? "made "
                                                   : "none ") +
                          key.fingerprint;
    // A remark about the key goes to the log and also onto the end of the outcome text, which the
    // user sees as the result.
    if (!keyText.empty()) {
        keyLine += " - " + keyText;
        outcome.text += " " + keyText;
    }
    // The job's log goes to the installer's log here, in one append: a job's lines may be many, and
    // the window thread should not read the log file again for each of them.
    std::vector<std::string> lines;
    lines.reserve(outcome.log.size() + 1);
    lines.push_back("linux: " + keyLine);
    for (const std::string& line : outcome.log) {
        lines.push_back("linux: " + line);
    }
    AppendLogLines(record->locations.installer + L"\\installer.log", lines);
    // The lines are already in the log file, so the posted outcome goes without them;
    // FinishLinuxJob logs just the closing text.
    outcome.log.clear();
    key.passphrase.Wipe();
    if (record->password) {
        record->password->Wipe();
    }
    // Both pointers are copied out because the reset below destroys the record that holds them.
    // The job reference dangles from then on, while the outcome is a local of its own and can
    // still be posted.
    PostedResults* results = record->results;
    HWND window = record->window;
    record.reset();  // the held askpass copy is released before the window hears of the end
    PostResult(*results, window, AppMessage::LinuxOutcome, std::move(outcome));
}

}  // namespace

// Reads the state from disk first, since the live cores and the rows are built from it. With no
// servers there is no list to show, so the install form opens with backToList false and its Cancel
// closes the dialog.
void OpenLinuxServers(App& app) {
    ScreenModel& m = app.screens;
    app.state = LoadState(InstallerFile(app, L"\\state.json"));
    StartLiveCores(app);
    BuildServerList(app);
    if (app.state.linuxServers.empty()) {
        OpenServerForm(app, kFormInstall, nullptr, false);
        return;
    }
    m.dialog = Dialog::LinuxServers;
    m.linuxView = 0;
    if (m.linuxSelected < 0) {
        m.linuxSelected = 0;
    }
    m.dialogError.clear();
    m.focusField = 0;
}

// Makes one row for each entry, in the same order, so a row's index is also the entry's index in
// app.state.linuxServers. SelectedEntry relies on this; call it again whenever app.state is
// replaced.
void BuildServerList(App& app) {
    ScreenModel& m = app.screens;
    m.linuxRows.clear();
    const std::string newest = app.linuxCoreKnown ? app.linuxCoreProduct.version : std::string();
    for (const LinuxServerEntry& entry : app.state.linuxServers) {
        std::string label;
        // The sign-in label needs a registered core, a user who is signed in and a known sign-in
        // state for that workstation; without any one of them the label stays empty.
        if (!entry.workstationId.empty() && !app.accessToken.empty()) {
            if (auto found = app.coreSignIns.find(entry.workstationId); found != app.coreSignIns.end()) {
                label = DescribeSignedInState(found->second);
            }
        }
        const CoreRowStatus status = DescribeServerCore(entry, app.liveCores, newest, label);
        LinuxServerRow row;
        row.title = ServerRowTitle(entry);
        row.stateText = Utf8ToWide(status.headline);
        // Tone 0 becomes state kind 1, tone 1 becomes 3, and every other tone becomes 0.
        row.stateKind = status.tone == 0 ? 1 : status.tone == 1 ? 3 : 0;
        row.detail = Utf8ToWide(status.details);
        row.newerVersion = Utf8ToWide(status.newerVersion);
        m.linuxRows.push_back(std::move(row));
    }
    // Keeps the selection inside the list after entries went away: with three rows left a
    // selection of 3 becomes 2, and with none left 0 becomes -1, which OpenLinuxServers turns back
    // into 0.
    if (m.linuxSelected >= static_cast<std::int32_t>(m.linuxRows.size())) {
        m.linuxSelected = static_cast<std::int32_t>(m.linuxRows.size()) - 1;
    }
}

// Prepares the form for one kind of job. With an entry, its host, port, user and door are filled
// in; with null, the three address fields keep what they held before, while the door choice falls
// back to its defaults. The secret fields are emptied first, so a password typed for one form does
// not carry over to another.
void OpenServerForm(App& app, int kind, const LinuxServerEntry* entry, bool backToList) {
    ScreenModel& m = app.screens;
    RunFlow(app.windowOps.scrubSecretFields);
    m.dialog = Dialog::LinuxServers;
    m.linuxView = 1;
    m.linuxFormKind = kind;
    m.linuxFormBack = backToList;
    m.linuxDeleteData = false;
    // The sudo rule is left on a server only by choice; a user who chose it for this server before
    // finds the choice as it was.
    m.linuxKeepSudoRule = entry != nullptr && entry->sudoRule;
    // Shown only to a signed-in user, because StartLinuxJob gives a removal its unregistration
    // call only when there is an access token.
    m.linuxFormNote = kind == kFormRemove && !app.accessToken.empty()
                          ? L"It is also removed from your Norvale account."
                          : L"";
    m.linuxCoreName.clear();
    app.serverDoorChoice = DoorSetting{};
    if (entry != nullptr) {
        m.serverHost = Utf8ToWide(entry->host);
        m.serverPort = std::to_wstring(entry->port);
        m.serverUser = Utf8ToWide(entry->user);
        app.serverDoorChoice.port = entry->doorPort;
        app.serverDoorChoice.bind = entry->doorBind;
        app.serverDoorChoice.announced = entry->doorAnnounced;
    }
    // StartLinuxJob sends the door setting only while this is set. The door form exists to send
    // it, so it starts set; an install form starts without it and so leaves job.setDoor off until
    // the flag is turned on.
    app.serverDoorSet = kind == kFormDoor;
    m.doorSummary = Utf8ToWide(DescribeDoorSetting(app.serverDoorChoice));
    app.linuxOlderChosen = false;
    m.linuxCoreVersion = app.linuxCoreKnown
                             ? Utf8ToWide(app.linuxCoreProduct.name + " " + app.linuxCoreProduct.version +
                                          " for " + app.linuxCoreProduct.platform)
                             : L"";
    // When this is true, StartLinuxJob reads no password. A form without an entry has no record of
    // a key, so it asks for one.
    m.linuxKeyLogsIn = entry != nullptr && entry->HasSshKey(GetOwnKeyFingerprint(app.locations));
    m.dialogError.clear();
    // Puts the focus on the first thing still missing: host, then user, then password. With host
    // and user filled in and a key that logs in, nothing is missing and the focus is 0.
    m.focusField = m.serverHost.empty()   ? PressId::ServerHostField
                   : m.serverUser.empty() ? PressId::ServerUserField
                   : m.linuxKeyLogsIn     ? 0
                                          : PressId::ServerPasswordField;
}

// Removes the installer's own record of the server and starts no job, so the server itself is left
// as it is. That is why the user is told about a key or a sudo rule that stays there.
void ForgetSelectedServer(App& app) {
    ScreenModel& m = app.screens;
    const LinuxServerEntry* selected = SelectedEntry(app);
    if (selected == nullptr) {
        return;
    }
    // A copy, not a reference: app.state is replaced further down, which would leave the selected
    // pointer dangling while the entry is still in use.
    const LinuxServerEntry entry = *selected;
    // The running job writes its outcome into this server's entry and known_hosts lines when it ends.
    if (app.linuxJobRunning && app.linuxJobPort == entry.port &&
        EqualsIgnoringAsciiCase(app.linuxJobHost, entry.host)) {
        m.dialogError = Utf8ToWide(kJobOnServerText);
        return;
    }
    const std::string server = entry.host + (entry.port != 22 ? ":" + std::to_string(entry.port) : "");
    std::string note;
    if (entry.HasSshKey(GetOwnKeyFingerprint(app.locations))) {
        note = TellKeyStaysOnServer(server, entry.user, ReadOwnKeyLine(app.locations));
    }
    if (const std::string rule = TellSudoRuleStays(server, entry.sudoRule); !rule.empty()) {
        note += (note.empty() ? "" : " ") + rule;
    }
    if (!note.empty()) {
        m.statusText = Utf8ToWide("Forgot " + entry.host + ". " + note);
        AppLog(app, "linux: " + note);
    }
    // Works on a fresh copy from disk, so the save does not put an older app.state over what the
    // file holds now.
    InstallerState state = LoadState(InstallerFile(app, L"\\state.json"));
    // Each login user of a server has an entry of its own: only this one goes.
    std::erase_if(state.linuxServers, [&entry](const LinuxServerEntry& other) {
        return other.port == entry.port && other.user == entry.user &&
               EqualsIgnoringAsciiCase(other.host, entry.host);
    });
    // The host key belongs to host and port, not to a login user. With entries for root and admin
    // on one server, forgetting root leaves the key alone; forgetting admin afterwards finds no
    // entry left and clears it.
    if (state.FindServer(entry.host, entry.port) == nullptr) {
        RememberHostKey(InstallerFile(app, L"\\known_hosts"), entry.host, entry.port, HostKey{});
    }
    SaveState(InstallerFile(app, L"\\state.json"), state);
    app.state = std::move(state);
    AppLog(app, "linux: forgot " + entry.host + ":" + std::to_string(entry.port));
    BuildServerList(app);
    if (app.state.linuxServers.empty()) {
        OpenServerForm(app, kFormInstall, nullptr, false);
    }
    // Must come last, because OpenServerForm clears dialogError. With nothing to tell, the empty
    // note clears an older error in the list.
    m.dialogError = Utf8ToWide(note);
}

// What a press means depends on the view: 0 is the server list, 1 the form, 2 the host key
// question, 3 the progress, 4 the result and 5 the question for the login password. The same
// button ids come back in several views, so a new view needs a case of its own here.
void PressServers(App& app, std::int32_t id) {
    ScreenModel& m = app.screens;
    const bool cancel = id == PressId::DialogSecond || id == PressId::Close;
    switch (m.linuxView) {
        case 0: {
            if (id == PressId::DialogPrimary) {
                OpenServerForm(app, kFormInstall, nullptr, true);
                return;
            }
            // Row buttons take a block of 20 ids, and the distance from the base is the row's
            // index: LinuxRowBase + 2 selects the third row. An id of the block with no row behind
            // it is swallowed.
            if (id >= PressId::LinuxRowBase && id < PressId::LinuxRowBase + 20) {
                if (static_cast<std::size_t>(id - PressId::LinuxRowBase) < m.linuxRows.size()) {
                    m.linuxSelected = id - PressId::LinuxRowBase;
                }
                return;
            }
            if (cancel) {
                m.dialog = Dialog::None;
                return;
            }
            // The buttons from here on act on the selected server, so without one they do nothing.
            const LinuxServerEntry* entry = SelectedEntry(app);
            if (entry == nullptr) {
                return;
            }
            switch (id) {
                case PressId::LinuxActivate:
                    OpenServerForm(app, kFormActivate, entry, true);
                    break;
                case PressId::LinuxUpdate:
                    OpenServerForm(app, kFormInstall, entry, true);
                    break;
                case PressId::LinuxRemove:
                    OpenServerForm(app, kFormRemove, entry, true);
                    break;
                case PressId::LinuxDataDoor:
                    OpenServerForm(app, kFormDoor, entry, true);
                    break;
                case PressId::LinuxOlderVersion: {
                    Product product = app.linuxCoreProduct;
                    // Without a known current core, the copy is filled with just the code and the
                    // name, enough to name the product whose older versions are wanted.
                    // app.linuxCoreProduct itself is not changed.
                    if (!app.linuxCoreKnown) {
                        product = Product{};
                        product.code = kCoreCode;
                        product.name = "Brenvik Core";
                    }
                    StartOlderVersions(app, product.code, product, entry->version, true, m.linuxSelected);
                    break;
                }
                case PressId::LinuxSignCoreIn:
                case PressId::LinuxSignCoreOut:
                    // Signing a core in or out needs the user's own sign-in first and then a
                    // registered core; each gap has its own text. While another core sign-in runs,
                    // the press is ignored.
                    if (app.accessToken.empty()) {
                        m.dialogError = L"Sign in to the installer again, then sign the core in.";
                    } else if (entry->workstationId.empty()) {
                        m.dialogError =
                            L"The installer has not registered this server's core yet: press Activate... or "
                            L"Install again..., then sign it in.";
                    } else if (!app.coreSignInRunning) {
                        m.dialogError.clear();
                        StartCoreSignIn(app, entry->workstationId, entry->host,
                                        id == PressId::LinuxSignCoreOut, true, Dialog::LinuxServers, false);
                    }
                    break;
                case PressId::LinuxForget:
                    ForgetSelectedServer(app);
                    break;
                default:
                    break;
            }
            return;
        }
        case 1:
            if (id == PressId::DialogPrimary) {
                StartLinuxJob(app);
            } else if (id == PressId::ChangeDoor) {
                // Only these two kinds carry a door setting into the job, as StartLinuxJob makes
                // the same distinction.
                if (m.linuxFormKind == kFormInstall || m.linuxFormKind == kFormDoor) {
                    RunFlow(app.flows.startDoorRead, kDoorForServer);
                }
            } else if (id == PressId::LinuxDeleteData) {
                m.linuxDeleteData = !m.linuxDeleteData;
            } else if (id == PressId::LinuxKeepSudoRule) {
                if (screens::LinuxFormOffersSudoRule(m)) {
                    m.linuxKeepSudoRule = !m.linuxKeepSudoRule;
                }
            } else if (cancel) {
                RunFlow(app.windowOps.scrubSecretFields);
                m.dialogError.clear();
                m.focusField = 0;
                // Goes back to the list only if the form was opened from it and an entry is still
                // there; otherwise the dialog closes instead of showing an empty list.
                if (m.linuxFormBack && !app.state.linuxServers.empty()) {
                    m.linuxView = 0;
                } else {
                    m.dialog = Dialog::None;
                }
            }
            return;
        case 2:
            // The job thread is blocked until one of these two presses comes; any other press
            // leaves the question open.
            if (id == PressId::DialogPrimary || cancel) {
                const bool yes = id == PressId::DialogPrimary;
                m.linuxView = 3;
                m.linuxProgressText =
                    yes ? L"Remembered: " + m.hostKeyText : L"Not confirmed: nothing is sent.";
                app.linuxBridge.Answer(yes);
            }
            return;
        case 3:
            // Only a cancel counts here, and it does not leave the view: the result view comes
            // when the job's outcome arrives.
            if (cancel) {
                CancelLinuxJob(app);
            }
            return;
        case 4:
            // Back to the form after a failure, with its fields as they were. The failed job may
            // still have changed the server's entry, so whether the key logs in is worked out
            // again from the state FinishLinuxJob loaded. The password was scrubbed at the start
            // and has to be typed again if it is needed.
            if (id == PressId::DialogSecond && !m.linuxResultOk) {
                m.linuxView = 1;
                const LinuxServerEntry* entry =
                    FindServerOfUser(app.state, app.linuxJobHost, app.linuxJobPort, app.linuxJobUser);
                m.linuxKeyLogsIn = entry != nullptr && entry->HasSshKey(GetOwnKeyFingerprint(app.locations));
                m.focusField = m.linuxKeyLogsIn ? 0 : PressId::ServerPasswordField;
            } else if (id == PressId::DialogPrimary || cancel) {
                m.dialog = Dialog::None;
                RefreshRows(app);
            }
            return;
        case 5:
            if (id == PressId::DialogPrimary) {
                AnswerSshPassword(app, false);
            } else if (cancel) {
                AnswerSshPassword(app, true);
            }
            return;
        default:
            return;
    }
}

// Does every check that can refuse before it takes the busy flag. Once the flag is taken there
// must be no early return, because only FinishLinuxJob gives it back; a new check belongs above
// that point.
void StartLinuxJob(App& app) {
    ScreenModel& m = app.screens;
    if (app.linuxJobRunning) {
        return;
    }
    const int formKind = m.linuxFormKind;
    LinuxJob job;
    job.kind = JobKindOfForm(formKind);
    job.host = WideToUtf8(Trimmed(m.serverHost));
    job.port = ParseServerPort(m.serverPort);
    job.user = WideToUtf8(Trimmed(m.serverUser));
    job.purge = m.linuxDeleteData;
    job.keepSudoRule = screens::LinuxFormOffersSudoRule(m) && m.linuxKeepSudoRule;
    if (formKind == kFormInstall) {
        std::string name;
        if (const std::string refusal = CheckCoreName(WideToUtf8(m.linuxCoreName), name); !refusal.empty()) {
            Refuse(app, refusal, PressId::LinuxCoreNameField);
            return;
        }
        job.coreName = name;
    }
    if (const std::string refusal = CheckServerFields(job.host, job.port, job.user); !refusal.empty()) {
        Refuse(app, refusal);
        return;
    }
    if ((formKind == kFormInstall || formKind == kFormDoor) && app.serverDoorSet) {
        if (const std::string refusal = CheckDoorSetting(app.serverDoorChoice, job.door); !refusal.empty()) {
            Refuse(app, refusal);
            return;
        }
        job.setDoor = true;
    }
    // Only an install needs a product to put on the server, either the current one or a chosen
    // older one; the other kinds go on without.
    if (formKind == kFormInstall && !app.linuxCoreKnown && !app.linuxOlderChosen) {
        Refuse(app, kNoLinuxCoreText);
        return;
    }
    // Stays empty when the key is expected to log in; the worker then passes no password, and the
    // job can still ask for one through the prompt.
    auto password = std::make_shared<SecretText>();
    if (!m.linuxKeyLogsIn) {
        if (app.windowOps.readSecretField) {
            *password = app.windowOps.readSecretField(PressId::ServerPasswordField);
        }
        // Scrubbed right after reading and before the check, so no path leaves the password in the
        // field. If a later check refuses the start, the user types it again.
        RunFlow(app.windowOps.scrubSecretFields);
        if (password->Empty()) {
            Refuse(app, "Type the password of " + job.user + " on the server.", PressId::ServerPasswordField);
            return;
        }
    }
    // Loaded again before the lookups, which depend on what earlier jobs wrote. The entry pointer
    // below goes into this state, so app.state must not be replaced again before its last use in
    // this function.
    app.state = LoadState(InstallerFile(app, L"\\state.json"));
    job.pinnedHostKey = PinnedHostKeyFor(app.state, job.host, job.port, job.user);
    const LinuxServerEntry* entry = FindServerOfUser(app.state, job.host, job.port, job.user);
    const std::string fingerprint = GetOwnKeyFingerprint(app.locations);
    // Decided by the entry for the typed host, port and user. The worker may still turn it off,
    // when the key it loads has another fingerprint.
    job.useOwnKey = entry != nullptr && entry->HasSshKey(fingerprint);
    job.knownHostsPath = InstallerFile(app, L"\\known_hosts");
    job.askpassProgram = app.ownExePath;
    job.locations = app.locations;
    if (app.linuxCoreKnown) {
        job.product = app.linuxCoreProduct;
    }
    job.floorLocations = app.floorLocations;
    job.installedVersion = InstalledVersionOf(app.state, job.host, job.port, job.user);
    if (entry != nullptr) {
        job.recordedWorkstationId = entry->workstationId;
    }
    // Must stay after the current product is put into the job, since the chosen older one takes
    // its place.
    if (formKind == kFormInstall && app.linuxOlderChosen) {
        job.product = app.linuxOlderProduct;
        job.olderChosen = true;
    }
    // Declared outside the block so that it lives on until it moves into the record. In strict
    // mode the job starts only if the program's copy passes the check, and ssh is then given the
    // path of that held copy.
    std::shared_ptr<HeldExe> held;
    if (IsStrictMode()) {
        held = std::make_shared<HeldExe>();
        if (const std::string refusal = VerifyInstallerCopy(app.ownExePath, OwnSignedEntry(), *held);
            !refusal.empty()) {
            Refuse(app, "The password cannot be handed to ssh. " + refusal);
            return;
        }
        job.askpassProgram = held->path;
    }
    // The job takes the busy flag like every task, so the timer, the tray and the removal start
    // nothing while it runs; it clears the flag only when it took it.
    bool expected = false;
    // Tests and takes the flag in one step, so two tasks cannot both find it free. On failure
    // nothing was changed and there is nothing to undo.
    if (!app.busy.compare_exchange_strong(expected, true)) {
        Refuse(app, kAnotherTaskText);
        return;
    }
    // A snapshot of what the job was started with. The form can change later, so the outcome, the
    // password texts and the check in ForgetSelectedServer use these fields and not the form's.
    app.linuxJobKeyFingerprint = fingerprint;
    app.linuxJobHost = job.host;
    app.linuxJobUser = job.user;
    app.linuxJobPort = job.port;
    app.linuxJobKind = formKind;
    m.linuxSteps.clear();
    for (const std::wstring& text : JobStepTexts(formKind)) {
        m.linuxSteps.push_back({text, ProgressStep::Waiting});
    }
    // Needs at least one step text for every form kind: front() on an empty list is undefined.
    m.linuxSteps.front().status = ProgressStep::Running;
    m.linuxView = 3;
    m.linuxProgressText = Utf8ToWide("Connecting to " + job.host);
    m.linuxProgress = -1;
    m.dialogError.clear();
    m.focusField = 0;
    AppLog(app, std::string("linux: ") + JobVerbOfForm(formKind) + " on " + job.user + "@" + job.host + ":" +
                    std::to_string(job.port));
    // The last job's thread must be gone before Begin clears the cancel flag and the event it
    // shares with the window.
    app.linuxJobWorker.Join();
    // These calls run on the job thread, so they capture copies of the sign-in data instead of
    // reading App's fields there. A removal gets the unregistration, every other kind gets the
    // registration and the core's sign-in, and a user who is not signed in gets none of them.
    if (!app.accessToken.empty() && job.kind != LinuxJobKind::Uninstall) {
        const Auth auth = app.auth;
        const std::string token = app.accessToken;
        const std::string coreName = job.coreName;
        job.registration = [auth, token, coreName](const ServerStatementSigner& signer) {
            return RegisterCore(auth, token, coreName, signer, RenewalFunction(), std::string());
        };
        job.signIn = SignInByItselfCall(app.auth, app.accessToken, WorkerRefresh(app));
        // The same flag the prompt reads, so one Cancel reaches both the job and the wait for the
        // sign-in.
        job.signInWait.cancel = app.linuxBridge.CancelFlag();
    } else if (!app.accessToken.empty()) {
        const Auth auth = app.auth;
        const std::string token = app.accessToken;
        const RenewalFunction renew = WorkerRefresh(app);
        job.unregistration = [auth, token, renew](const std::string& workstationId) {
            return UnregisterCore(auth, token, workstationId, renew);
        };
    }
    app.linuxJobDoor = app.serverDoorChoice;
    // Must come before the thread starts: a reset after that could wipe out a cancel or an answer
    // meant for this job.
    app.linuxBridge.Begin(app.window, &app.results);
    // HandleLinuxMessage drops steps and answers questions with no while this is false.
    app.linuxJobRunning = true;
    auto record = std::make_unique<LinuxJobRecord>();
    record->window = app.window;
    record->results = &app.results;
    record->prompt = &app.linuxBridge;
    record->run = app.runLinuxJob;
    record->job = std::move(job);
    record->password = std::move(password);
    record->askpassCopy = std::move(held);
    record->locations = app.locations;
    record->keyFingerprint = fingerprint;
    // The lambda is mutable because it moves the record out of its own capture; it can therefore
    // run only once.
    app.linuxJobWorker.Start([record = std::move(record)]() mutable { LinuxJobWorker(std::move(record)); });
}

// Only asks the job to stop. The thread may still be at work, so linuxJobRunning and the busy flag
// stay set until its outcome reaches FinishLinuxJob.
void CancelLinuxJob(App& app) {
    ScreenModel& m = app.screens;
    if (!app.linuxJobRunning) {
        return;
    }
    app.linuxBridge.Cancel();
    m.linuxProgressText = L"Cancelling...";
    // The bridge has already answered no to the waiting question. Clearing the flag makes a late
    // press on the password view return at once instead of answering a second time.
    if (app.linuxPasswordAsked) {
        app.linuxPasswordAsked = false;
        RunFlow(app.windowOps.scrubSecretFields);
        m.linuxView = 3;
    }
    if (app.linuxActivationAsked) {
        app.linuxActivationAsked = false;
        RunFlow(app.windowOps.scrubSecretFields);
        m.activationServer.clear();
        m.dialog = Dialog::LinuxServers;
        m.linuxView = 3;
    }
}

// Answers the job's question for the login password once. An empty field sends nothing: the
// question stays open, the flag stays set and the job thread goes on waiting.
void AnswerSshPassword(App& app, bool decline) {
    ScreenModel& m = app.screens;
    if (!app.linuxPasswordAsked) {
        return;
    }
    SecretText password;
    if (!decline) {
        if (app.windowOps.readSecretField) {
            password = app.windowOps.readSecretField(PressId::ServerPasswordField);
        }
        RunFlow(app.windowOps.scrubSecretFields);
        if (password.Empty()) {
            m.dialogError = Utf8ToWide("Type the password of " + app.linuxJobUser + " on the server.");
            m.focusField = PressId::ServerPasswordField;
            return;
        }
    }
    app.linuxPasswordAsked = false;
    m.linuxView = 3;
    m.dialogError.clear();
    m.focusField = 0;
    m.linuxProgressText = decline ? L"No password: nothing is sent." : L"Logging in...";
    app.linuxBridge.Answer(!decline, std::move(password));
}

// Works like AnswerSshPassword, with a dialog and a flag of its own. Each way out either answers
// the bridge and clears the flag, or shows a refusal and leaves both the question and the flag as
// they are.
void AnswerActivationPassword(App& app, bool decline) {
    ScreenModel& m = app.screens;
    if (!app.linuxActivationAsked) {
        return;
    }
    if (decline) {
        app.linuxActivationAsked = false;
        RunFlow(app.windowOps.scrubSecretFields);
        m.activationServer.clear();
        m.dialog = Dialog::LinuxServers;
        m.dialogError.clear();
        app.linuxBridge.Answer(false);
        return;
    }
    SecretText first;
    SecretText second;
    if (app.windowOps.readSecretField) {
        first = app.windowOps.readSecretField(PressId::SecretField1);
        second = app.windowOps.readSecretField(PressId::SecretField2);
    }
    RunFlow(app.windowOps.scrubSecretFields);
    const bool choose = m.activationMode == screens::ActivationMode::Choose;
    std::string refusal;
    // A new password is checked in full here: 15 characters are refused, 16 pass, and both fields
    // must match. For an existing one only an empty field is refused; when the job asks again, its
    // refusal text comes with the new ActivationQuestion.
    if (choose) {
        if (first.WideCount() < 16) {
            refusal = "The activation password has at least 16 characters.";
        } else if (first.ByteCount() != second.ByteCount() || first.View() != second.View()) {
            refusal = "The two passwords are not the same.";
        }
    } else if (first.Empty()) {
        refusal = "The activation password is not right.";
    }
    if (!refusal.empty()) {
        m.dialogError = Utf8ToWide(refusal);
        m.focusField = PressId::SecretField1;
        return;
    }
    app.linuxActivationAsked = false;
    m.activationServer.clear();
    m.dialog = Dialog::LinuxServers;
    m.dialogError.clear();
    m.focusField = 0;
    m.linuxProgressText = choose ? L"Choosing the activation password..." : L"Activating the core...";
    // Only the first field counts when an existing password is typed, so whatever the second one
    // held is wiped before the answer goes out.
    if (!choose) {
        second.Wipe();
    }
    app.linuxBridge.Answer(true, std::move(first), std::move(second));
}

// Called when the worker's last message arrives, so the join has only the thread's end to wait
// for. After it nothing else uses the job's data, and the running and busy flags can be released.
void FinishLinuxJob(App& app, LinuxOutcome& outcome) {
    ScreenModel& m = app.screens;
    app.linuxJobWorker.Join();
    app.linuxJobRunning = false;
    app.busy.store(false);  // the job took it at its start
    // A question may still be on the screen when the job ends. Its fields are scrubbed but no
    // answer is sent, as no thread is waiting for one any more.
    if (app.linuxActivationAsked) {
        app.linuxActivationAsked = false;
        RunFlow(app.windowOps.scrubSecretFields);
        m.activationServer.clear();
    }
    if (app.linuxPasswordAsked) {
        app.linuxPasswordAsked = false;
        RunFlow(app.windowOps.scrubSecretFields);
    }
    AppLog(app, std::string("linux: ") + (outcome.ok ? "done: " : "failed: ") + outcome.text);

    FinishedLinuxJob finished;
    finished.host = app.linuxJobHost;
    finished.port = app.linuxJobPort;
    finished.user = app.linuxJobUser;
    finished.formKind = app.linuxJobKind;
    finished.door = app.linuxJobDoor;
    finished.nowUtc = NowUtc();
    // The job's outcome is recorded with the version it was meant to install: the older one if an
    // install had it chosen, else the current core's.
    finished.installedVersion = app.linuxOlderChosen && app.linuxJobKind == kFormInstall
                                    ? app.linuxOlderProduct.version
                                    : app.linuxCoreProduct.version;
    // Starts from the file as it is now and saves only when ApplyLinuxOutcome returns true;
    // app.state takes the loaded copy either way.
    InstallerState state = LoadState(InstallerFile(app, L"\\state.json"));
    if (ApplyLinuxOutcome(state, outcome, finished, app.coreSignIns)) {
        SaveState(InstallerFile(app, L"\\state.json"), state);
    }
    app.state = std::move(state);
    StartLiveCores(app);
    BuildServerList(app);
    // Selects the job's server, whose place in the list may be new. If it has no entry, as after a
    // removal, the selection stays where BuildServerList left it.
    for (std::size_t i = 0; i < app.state.linuxServers.size(); ++i) {
        const LinuxServerEntry& entry = app.state.linuxServers[i];
        if (entry.host == app.linuxJobHost && entry.port == app.linuxJobPort &&
            entry.user == app.linuxJobUser) {
            m.linuxSelected = static_cast<std::int32_t>(i);
        }
    }
    // Success marks every step done, including those whose report was replaced by a later one
    // before the window took it. After a failure the list stays as it was, showing how far the job
    // came.
    if (outcome.ok) {
        for (ProgressStep& step : m.linuxSteps) {
            step.status = ProgressStep::Done;
        }
    }
    m.dialog = Dialog::LinuxServers;
    m.linuxView = 4;
    m.linuxResultOk = outcome.ok;
    m.linuxResultText = Utf8ToWide(outcome.text);
    m.statusText = m.linuxResultText;
    m.dialogError.clear();
    m.focusField = 0;
}

// The message is only a wake-up; the payload and its wParam come from app.results. If nothing is
// waiting there, the message still counts as handled. False means the message belongs to someone
// else.
bool HandleLinuxMessage(App& app, std::uint32_t message, std::uint64_t /*wParam*/) {
    ScreenModel& m = app.screens;
    switch (message) {
        case AppMessage::LinuxStep:
            if (auto entry = app.results.Take(message)) {
                const StepMessage* step = entry->As<StepMessage>();
                // A step may still be queued after its job has ended; it must not change the
                // result view.
                if (step != nullptr && app.linuxJobRunning) {
                    MarkStep(m.linuxSteps, StepIndexOfStage(app.linuxJobKind, step->word));
                    m.linuxProgressText = Utf8ToWide(step->text);
                    m.linuxProgress = step->fraction;
                }
            }
            return true;
        case AppMessage::HostKeyQuestion:
            if (auto entry = app.results.Take(message)) {
                const std::wstring* text = entry->As<std::wstring>();
                // A question that comes after a cancel (or after the job) is answered no unseen.
                if (text == nullptr || !app.linuxJobRunning || app.linuxBridge.Cancelled()) {
                    // Even a question that is not shown needs its answer, because the job thread
                    // stays blocked until one comes.
                    app.linuxBridge.Answer(false);
                    return true;
                }
                m.dialog = Dialog::LinuxServers;
                m.linuxView = 2;
                m.hostKeyText = *text;
                m.focusField = 0;
            }
            return true;
        case AppMessage::ActivationQuestion:
            if (auto entry = app.results.Take(message)) {
                const ActivationQuestionText* text = entry->As<ActivationQuestionText>();
                if (text == nullptr || !app.linuxJobRunning || app.linuxBridge.Cancelled()) {
                    app.linuxBridge.Answer(false);
                    return true;
                }
                // Empties the fields before the question appears, so nothing typed earlier can be
                // sent as its answer.
                RunFlow(app.windowOps.scrubSecretFields);
                app.linuxActivationAsked = true;
                m.dialog = Dialog::ActivationPassword;
                m.activationMode =
                    entry->wParam == 1 ? screens::ActivationMode::Choose : screens::ActivationMode::Activate;
                m.dialogBusy = false;
                m.activationServer = Utf8ToWide(app.linuxJobHost);
                m.dialogError = text->refusal;
                m.focusField = PressId::SecretField1;
            }
            return true;
        case AppMessage::PasswordQuestion:
            if (auto entry = app.results.Take(message)) {
                // This question has no text to check; the kind of password wanted comes in wParam.
                if (!app.linuxJobRunning || app.linuxBridge.Cancelled()) {
                    app.linuxBridge.Answer(false);
                    return true;
                }
                RunFlow(app.windowOps.scrubSecretFields);
                app.linuxPasswordAsked = true;
                m.dialog = Dialog::LinuxServers;
                m.linuxView = 5;
                m.linuxPasswordKind = static_cast<std::int32_t>(entry->wParam);
                m.dialogError.clear();
                m.focusField = PressId::ServerPasswordField;
            }
            return true;
        case AppMessage::LinuxOutcome:
            if (auto entry = app.results.Take(message)) {
                if (LinuxOutcome* outcome = entry->As<LinuxOutcome>()) {
                    FinishLinuxJob(app, *outcome);
                }
            }
            return true;
        default:
            return false;
    }
}

// The flows keep a reference to App, so it must outlive them. Both activation flows lead to one
// function and differ only in the decline argument.
void InstallLinuxFlows(App& app) {
    screens::InstallLinuxServersDialog();
    app.flows.openLinuxServers = [&app] { OpenLinuxServers(app); };
    app.flows.pressServers = [&app](std::int32_t id) { PressServers(app, id); };
    app.flows.buildServerList = [&app] { BuildServerList(app); };
    app.flows.answerLinuxActivation = [&app] { AnswerActivationPassword(app, false); };
    app.flows.declineLinuxActivation = [&app] { AnswerActivationPassword(app, true); };
}

}  // namespace nv
