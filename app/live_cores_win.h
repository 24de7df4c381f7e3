// The account's live cores (whether each of them is connected to Norvale right now), fetched on a
// worker of their own for the Linux server list, which matches them to the servers it knows.
#pragma once

#include <cstdint>
#include <string>

#include "account/core_list.h"
#include "app/app_win.h"

namespace nv {

// What the live cores worker posts as WM_APP+58: the list and the account it was asked for.
struct LiveCoresPosted {
    CoreList list;
    std::string account;
};

void InstallLiveCoresFlows(App& app);

// Signed out: the list becomes SignInNeeded at once, nothing is asked. A request while a fetch runs
// is served by that fetch. A live list stays shown while the next one is fetched. A list asked for
// another account than the one signed in when it arrives is dropped, and the fetch is made again.
void StartLiveCores(App& app);
void FinishLiveCores(App& app, LiveCoresPosted& posted);

}  // namespace nv
