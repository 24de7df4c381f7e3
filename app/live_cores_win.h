// The account's live cores (whether each of them is connected to Norvale right now), fetched on a
// worker of their own for the Linux server list, which matches them to the servers it knows.
#pragma once

#include <cstdint>

#include "account/core_list.h"
#include "app/app_win.h"

namespace nv {

// What the live cores worker posts as WM_APP+58.
struct LiveCoresPosted {
    CoreList list;
};

void InstallLiveCoresFlows(App& app);

// Signed out: the list becomes SignInNeeded at once, nothing is asked. A request while a fetch runs
// is served by that fetch. A live list stays shown while the next one is fetched.
void StartLiveCores(App& app);
void FinishLiveCores(App& app, LiveCoresPosted& posted);

}  // namespace nv
