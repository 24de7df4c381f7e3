// "Sign out of this computer": this computer's core is signed out of the account first; unless the
// core refuses, the session is ended at the API, the apps' sign-in files are deleted and the local
// session is forgotten. The work runs on the busy worker and takes along the threads of the app
// sign-ins, the quiet sign-ins and a running core sign-in, so none of them goes on with old tokens.
#pragma once

#include <functional>
#include <string>

#include "account/core_sign_in.h"
#include "app/app_win.h"
#include "corelink/registration.h"

namespace nv {

// WM_APP+6.
struct SignOutReport {
    bool coreAsked = false;
    CoreSignInResult core;  // Unreachable when no core was asked
    bool sessionEnded = false;
    std::string sessionError;
    bool appsForgotten = false;
    std::string appsError;
};

void InstallSignOutFlows(App& app);

// This computer's core id (workstation.id) when the core is installed as a service, else empty.
std::string ReadInstalledCoreId(const App& app);

// Takes a core (by its id) off the account, on a worker; its own copies of the API client, the
// access token and the renewal. Empty while nobody is signed in, which its users take as "not
// signed in".
using CoreUnregistration = std::function<UnregistrationResult(const std::string& coreId)>;
CoreUnregistration AccountUnregistration(App& app);

void PressSignOut(App& app);
void FinishSignOut(App& app, const SignOutReport& report);

}  // namespace nv
