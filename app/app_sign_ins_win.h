// Signing the maker's desktop apps in on this computer from the window: a list of app codes goes to
// a worker of its own, which signs each app in (its sealed sign-in file in the apps folder); the
// results come back as one message, are logged and shown; codes asked for while a run is under way
// wait for the next run.
#pragma once

#include <string>
#include <vector>

#include "account/app_sign_in.h"
#include "app/app_win.h"

namespace nv {

// What the app sign-ins worker posts as WM_APP+52: its run's token and the results in the order of
// the codes.
struct AppSignInsPosted {
    std::uint64_t token = 0;
    std::vector<AppSignInResult> results;
};

// Whether the app's sign-in file exists in the apps folder.
bool HasAppSignIn(const App& app, const std::string& code);

// The apps a finished list load asks for: every installed app without a sign-in file, or every
// installed app after a fresh sign-in (App::appSignInsAfterLoad).
std::vector<std::string> AppsToSignInAfterLoad(const App& app);
// The apps a finished task asks for: installed apps that `before` (the state before the task) did
// not have, or that have no sign-in file.
std::vector<std::string> AppsToSignInAfterTask(const App& app, const InstallerState& before);

// Does nothing for an empty list or while nobody is signed in; while a run is under way the codes
// are queued (each once).
void StartAppSignIns(App& app, const std::vector<std::string>& codes);
void FinishAppSignIns(App& app, AppSignInsPosted& posted);

}  // namespace nv
