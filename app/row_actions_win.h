// The actions of a product row besides Install: the confirmed uninstall, Start, Close, Repair,
// opening the page of a missing component, and the core's two key operations in an elevated copy.
// An archive product is started or asked to close at once; every action on a service product and
// every uninstall runs as a task of the busy slot, and none starts while another task runs.
#pragma once

#include <string>

#include "app/app_win.h"
#include "app/install_flow_win.h"
#include "app/sign_out_win.h"

namespace nv {

// Puts the row actions into the application's flows (rows are indexes of App::rows).
void InstallRowActions(App& app);

void Uninstall(App& app, const std::string& code, bool service);
void Start(App& app, const Row& row);
void Close(App& app, const Row& row);
void Repair(App& app, const std::string& code);
void OpenProductPage(App& app, const std::wstring& address);
void ChooseInElevatedCopy(App& app, const Row& row);
void MoveInElevatedCopy(App& app, const Row& row);

// The uninstall task's work and the removal of one product from the record, on the worker. With
// `unregisterCore` (this computer's core installed as a service) the core, once removed, is also
// taken off the account through `unregister` (empty: not signed in, nothing is sent).
Result UninstallWorker(const ProductWork& work, const std::string& code, bool service,
                       bool unregisterCore = false, const CoreUnregistration& unregister = {});
Result UninstallWithEngine(const ProductWork& work, bool service, const std::string& code,
                           InstallerState& state);

}  // namespace nv
