// Signing one core in to the account or out of it from the window: on its own worker, shown in the
// core sign-in dialog when asked, a sign-in waiting up to a minute for a core that has not
// connected yet (the user can stop the wait). The results are kept per core for the rows.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "account/core_sign_in.h"
#include "app/app_win.h"

namespace nv {

// What the core sign-in worker posts as WM_APP+56: its request's token and the result.
struct CoreSignInPosted {
    std::uint64_t token = 0;
    CoreSignInResult result;
};

// One core of a quiet run, and what the quiet worker posts as WM_APP+57 (its run's token and the
// answers in the order asked; cores without an id are not asked).
struct QuietSignInEntry {
    std::string coreId;
    std::string host;  // the Linux server's key; empty for this computer's core
    CoreSignInResult result;
};
struct QuietSignInPosted {
    std::uint64_t token = 0;
    std::vector<QuietSignInEntry> entries;
};
using CorePairs = std::vector<std::pair<std::string, std::string>>;  // (core id, host)

// What the decision after a status read of this computer's core found (the number it logs).
enum class SignInDecision : std::int32_t {
    Nobody = 0,       // nobody is signed in on the core
    Account = 1,      // the account itself is
    SomeoneElse = 2,  // someone else is, or the core did not let the installer in
    Locked = 3,
    NotRunning = 4,
    ChannelFailed = 5,
};
SignInDecision DecideFromStatus(const CoreAdmission& status, const std::string& account);

// Installs the sign-in button of this computer's core row and "Try again" of the dialog.
void InstallCoreSignInFlows(App& app);

// This computer's core id when the core is installed as a service and registered to the account.
std::string ReadRegisteredCoreId(const App& app);

void StartCoreSignIn(App& app, const std::string& coreId, const std::string& host, bool signOut,
                     bool showDialog, screens::Dialog returnDialog, bool byItself);
// WM_APP+55: the seconds waited for the core and the limit.
void ShowCoreSignInWait(App& app, std::int32_t seconds, std::int32_t limit);
void FinishCoreSignIn(App& app, CoreSignInPosted& posted);

// After a status read of this computer's registered core: signs it in when nobody is signed in on
// it, asks quietly once more later when it could not be reached (only right after a sign-in), or
// says that someone else is signed in.
void DecideCoreSignIn(App& app);

// Each core once, only if nobody is signed in on it, without a dialog and without waiting; lists
// asked for while a run is under way are run as one batch afterwards.
void StartQuietSignIn(App& app, const CorePairs& cores);
void FinishQuietSignIn(App& app, QuietSignInPosted& posted);
// The Linux servers' cores of the state, for the quiet run after a sign-in.
CorePairs LinuxServerCores(const InstallerState& state);

}  // namespace nv
