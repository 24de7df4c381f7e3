// Going back to an older release on purpose: the older-versions dialog fetches the product's
// release list on its own worker, keeps the releases that may still be installed (platform,
// signature, version floor, installer version), shows them newest first, and installs the chosen
// one through the install flow with the older flag, or hands it to a Linux server's form.
#pragma once

#include <cstdint>
#include <string>

#include "account/auth.h"
#include "app/app_win.h"

namespace nv {

// Opens the dialog for one product and starts the fetch (nothing while a fetch runs).
void StartOlderVersions(App& app, const std::string& code, const Product& product,
                        const std::string& installedVersion, bool forLinux, std::int32_t serverIndex);
// The products screen's "Older version..." of a row of App::rows.
void StartOlderVersionsForRow(App& app, int row);
// The completion of WM_APP+50.
void FinishOlderVersions(App& app, const ListResult& list);
// The dialog's presses (while dialog 8 is open).
void PressOlderVersions(App& app, std::int32_t id);
void LeaveOlderVersions(App& app);
void ChooseOlderForServer(App& app, const Product& release);

}  // namespace nv
