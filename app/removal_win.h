// Removal from this computer, the application's side: the removal screen's lists and texts, the
// removal on the busy worker with the functions the engine needs (the administrator step, the
// account, the log, the progress), its progress and result, and leaving the screen. Everything but
// the worker runs on the window thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/app_win.h"
#include "corelink/registration.h"
#include "products/removal.h"

namespace nv {

void InstallRemovalFlows(App& app);

// From the products screen, the tray menu, a second start with --remove and a start with --remove.
void OpenRemovalScreen(App& app);
// Cancel or close in the review and failed states.
void LeaveRemovalScreen(App& app);
// Takes the inventory again and rebuilds every list and text of the screen.
void BuildRemovalText(App& app);
void StartRemoval(App& app);
// WM_APP+41.
void FinishRemoval(App& app, const RemovalOutcome& outcome);

// "A", "A and B", "A, B and C".
std::wstring JoinAsSentence(const std::vector<std::wstring>& texts);

// The text the core's unregistration gives the removal (and its log line): `unregister` empty
// means not signed in; an empty workstation id cannot be unregistered.
std::string UnregisterBeforeRemoval(const std::function<UnregistrationResult(const std::string&)>& unregister,
                                    const std::string& workstationId, const std::wstring& logPath);

}  // namespace nv
