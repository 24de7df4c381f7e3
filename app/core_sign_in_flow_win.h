// Signing one core in to the account or out of it from the window: on its own worker, shown in the
// core sign-in dialog when asked, a sign-in waiting up to a minute for a core that has not
// connected yet (the user can stop the wait). The results are kept per core for the rows.
#pragma once

#include <cstdint>
#include <string>

#include "account/core_sign_in.h"
#include "app/app_win.h"

namespace nv {

// What the core sign-in worker posts as WM_APP+56: its request's token and the result.
struct CoreSignInPosted {
    std::uint64_t token = 0;
    CoreSignInResult result;
};

// Installs the sign-in button of this computer's core row and "Try again" of the dialog.
void InstallCoreSignInFlows(App& app);

// This computer's core id when the core is installed as a service and registered to the account.
std::string ReadRegisteredCoreId(const App& app);

void StartCoreSignIn(App& app, const std::string& coreId, const std::string& host, bool signOut,
                     bool showDialog, screens::Dialog returnDialog, bool byItself);
// WM_APP+55: the seconds waited for the core and the limit.
void ShowCoreSignInWait(App& app, std::int32_t seconds, std::int32_t limit);
void FinishCoreSignIn(App& app, CoreSignInPosted& posted);

}  // namespace nv
