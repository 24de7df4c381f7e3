// The rules of the Linux servers dialog and of a Linux job's start and end that need no window:
// the list's titles, the form's port, the step list of each job kind, and how a job's outcome is
// written into the server's entry of state.json. A server's entry belongs to one login user: this
// computer's key and the sudo rule are recorded for the user whose session put them there.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "account/core_sign_in.h"
#include "foundation/door_setting.h"
#include "foundation/state.h"
#include "linux/linux_job.h"
#include "ui/screen_model.h"

namespace nv {

// The form's kinds (ScreenModel::linuxFormKind).
inline constexpr int kFormInstall = 0;
inline constexpr int kFormActivate = 1;
inline constexpr int kFormRemove = 2;
inline constexpr int kFormDoor = 3;

// The form's port text: trimmed; empty gives 22; more than 5 characters or anything but decimal
// digits gives -1.
std::int32_t ParseServerPort(std::wstring_view text);

LinuxJobKind JobKindOfForm(int formKind);
// The verb of the start log line: "install", "activate", "uninstall", "data door".
const char* JobVerbOfForm(int formKind);
// The step list shown while a job of the form's kind runs.
std::vector<std::wstring> JobStepTexts(int formKind);
// The index in that list of a Step report's stage word, or -1.
int StepIndexOfStage(int formKind, std::string_view word);
// A Step report of stage index i: the steps before i are done and i runs, unless i names a step
// before the one running now (or lies outside the list).
void MarkStep(std::vector<ProgressStep>& steps, int index);

// The entry of this server for this login user (host without regard to ASCII case).
LinuxServerEntry* FindServerOfUser(InstallerState& state, std::string_view host, std::int32_t port,
                                   std::string_view user);
// The host key a job should pin: the user's own entry's, else that of any entry of the same server
// (the server's identity does not depend on who logs in).
HostKey PinnedHostKeyFor(const InstallerState& state, std::string_view host, std::int32_t port,
                         std::string_view user);

// What the window knew of a finished job.
struct FinishedLinuxJob {
    std::string host;
    std::int32_t port = 22;
    std::string user;
    int formKind = kFormInstall;
    DoorSetting door;
    std::string installedVersion;  // the version of the product the job installed
    std::string nowUtc;            // "%04d-%02d-%02dT%02d:%02d:%02dZ"
};

// Writes a job's outcome into the state: nothing unless the server's identity was checked; then the
// entry of this server and user (a new one when there is none) takes the host key, the workstation
// id, the key and sudo-rule record, the door and the version. The core sign-in results are updated
// for the entry's workstation id. True when the state changed.
bool ApplyLinuxOutcome(InstallerState& state, const LinuxOutcome& outcome, const FinishedLinuxJob& job,
                       std::map<std::string, CoreSignInResult>& signIns);

}  // namespace nv
