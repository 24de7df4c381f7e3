// Signing in and the kept session, and loading the product list into the rows of the products
// screen: the window-thread halves of the two flows and the workers they start.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "account/auth.h"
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
void KeepRenewedTokens(App& app, const RenewedTokens& renewed);

void StartLoad(App& app, const std::wstring& text);
void FinishLoad(App& app, LoadOutcome& outcome);
// BuildRows and SyncView over the application's catalog and state.
void RefreshRows(App& app);
// The contents of LOCALAPPDATA's "Norvale\animations.txt"; none when it cannot be read.
std::optional<std::string> ReadAnimationSetting();

}  // namespace nv
