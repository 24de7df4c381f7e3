// Every token renewal of the process goes through one lock, and the last successful renewal is
// remembered: several workers that meet a 401 with the same saved refresh token at once make one
// request (the server takes each refresh token once), and the later ones get its tokens.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "account/auth.h"
#include "account/installer_call.h"

namespace nv {

using TokenKeeper = std::function<void(const Tokens&)>;

// Renews under the process-wide refresh lock, or gives the remembered tokens when this refresh
// token was renewed already. `madeNow` (when given) tells whether a request was made by this call.
AuthAnswer RefreshShared(const Auth& auth, std::string_view refreshToken, bool* madeNow = nullptr);

// Zero-fills and forgets the remembered renewal (the sign-out: its tokens are no longer this
// process's to hand out).
void ForgetSharedRefresh();

// The renewal function of the installer calls: renews the saved refresh token through
// RefreshShared and hands the new tokens to the keeper when this call made the renewal. The keeper
// runs on the caller's thread after the lock has been released; it may be empty.
RenewalFunction RefreshOnce(const Auth& auth, std::string refreshToken, TokenKeeper keeper);

}  // namespace nv
