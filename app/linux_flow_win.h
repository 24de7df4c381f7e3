// The Linux servers dialog of the window and the job it starts: the list of servers with their
// core's state, the form, forgetting a server, and the job's start, questions, cancel and end. The
// job itself runs on the Linux job slot; the window answers its questions through App::linuxBridge.
#pragma once

#include <cstdint>

#include "app/app_win.h"
#include "linux/linux_job.h"

namespace nv {

// Installs the flows of the dialog and its painter.
void InstallLinuxFlows(App& app);

void OpenLinuxServers(App& app);
void BuildServerList(App& app);
// kind: 0 install, 1 activate, 2 remove, 3 data door; entry may be null.
void OpenServerForm(App& app, int kind, const LinuxServerEntry* entry, bool backToList);
void PressServers(App& app, std::int32_t id);
void ForgetSelectedServer(App& app);

void StartLinuxJob(App& app);
void CancelLinuxJob(App& app);
void AnswerSshPassword(App& app, bool decline);
void AnswerActivationPassword(App& app, bool decline);
void FinishLinuxJob(App& app, LinuxOutcome& outcome);
// The job's messages (WM_APP+30, +31, +32, +33, +36); false for any other message.
bool HandleLinuxMessage(App& app, std::uint32_t message, std::uint64_t wParam);

}  // namespace nv
