// Signing in and the kept session, and loading the product list into the rows of the products
// screen: the window-thread halves of the two flows and the workers they start.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "account/auth.h"
#include "account/installer_call.h"
#include "app/app_win.h"
#include "app/load.h"

namespace nv {

// What a worker that renewed the tokens sends back.
struct RenewedTokens {
    std::string startedWith;  // the refresh token the worker was given
    std::string accessToken;
    std::string refreshToken;
};

// Puts the sign-in and load starters into the application's flows and the sign-in screen's painter
// into the window.
void InstallSignInFlows(App& app);

void PressSignIn(App& app);
// The code form's way back: the pending sign-in is dropped and the e-mail form shows again.
void StartSignInOver(App& app);
void FinishSignIn(App& app, AuthAnswer& answer);
bool SaveSession(App& app);
void ClearLocalSession(App& app);
// The renew function of a worker's API calls; its renewals come back as WM_APP+51.
std::function<std::string(const std::string&)> WorkerRefresh(App& app);

// What a worker that calls the API as the signed-in account copies of the application, so that it
// touches nothing of it while it runs: where to post, the request's number and the sign-in.
struct SignedInWorker {
    HWND window = nullptr;
    PostedResults* queue = nullptr;
    std::uint64_t token = 0;  // a completion carrying another number than the flow's is stale
    Auth auth;
    std::string accessToken;
    RenewalFunction renew;  // WorkerRefresh
};
// The start of such a worker on the window thread: joins the slot's last thread, marks the flow
// running, numbers the request (`*requests` counts up; none leaves the token 0) and copies the
// sign-in. The caller fills its record and starts the slot.
SignedInWorker BeginSignedInWorker(App& app, WorkerSlot& slot, bool& running,
                                   std::uint64_t* requests = nullptr);
// Its completion on the window thread: true when the result is the flow's current request (the
// posted `token` is the flow's count `requests` and the flow still runs); then the slot is joined
// and the flow no longer runs. A run that a sign-out took along was joined there: false.
bool EndSignedInWorker(WorkerSlot& slot, bool& running, std::uint64_t token, std::uint64_t requests);
void KeepRenewedTokens(App& app, const RenewedTokens& renewed);

void StartLoad(App& app, const std::wstring& text);
void FinishLoad(App& app, LoadOutcome& outcome);
// BuildRows and SyncView over the application's catalog and state.
void RefreshRows(App& app);
// The contents of LOCALAPPDATA's "Norvale\animations.txt"; none when it cannot be read.
std::optional<std::string> ReadAnimationSetting();
// Whether the screens animate: not when animations.txt says "off".
bool AnimationsWanted();

}  // namespace nv
