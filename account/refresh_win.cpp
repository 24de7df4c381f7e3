// The process-wide token renewal: one lock held across the refresh request, and a one-entry cache
// of the last successful refresh, so that a refresh token is sent to the server once.
#include "account/refresh.h"

#include <memory>
#include <mutex>

#include "foundation/http_rules.h"
#include "foundation/text.h"
#include "foundation/log.h"

namespace nv {

namespace {

struct RefreshCache {
    std::mutex lock;
    std::string usedRefreshToken;  // the refresh token of the last successful refresh
    std::string accessToken;       // what that refresh gave
    std::string refreshToken;
};

RefreshCache& Cache() {
    // Made on first use and kept until the process ends (never destroyed, so a worker still
    // renewing at exit finds it).
    static RefreshCache* cache = new RefreshCache;
    return *cache;
}

}  // namespace

AuthAnswer RefreshShared(const Auth& auth, std::string_view refreshToken, bool* madeNow) {
    if (madeNow)
        *madeNow = false;
    if (refreshToken.empty())
        return AuthAnswer{};
    RefreshCache& cache = Cache();
    std::lock_guard<std::mutex> hold(cache.lock);
    if (!cache.usedRefreshToken.empty() && refreshToken == cache.usedRefreshToken) {
        AuthAnswer answer;
        answer.state = AuthState::Tokens;
        answer.accessToken = cache.accessToken;
        answer.refreshToken = cache.refreshToken;
        return answer;
    }
    AuthAnswer answer = auth.Refresh(refreshToken);
    if (answer.state == AuthState::Tokens) {
        WipeText(cache.usedRefreshToken);
        WipeText(cache.accessToken);
        WipeText(cache.refreshToken);
        cache.usedRefreshToken = refreshToken;
        cache.accessToken = answer.accessToken;
        cache.refreshToken = answer.refreshToken;
        if (madeNow)
            *madeNow = true;
    } else {
        LogLine(std::string("sign-in: the refresh after a 401 ") +
                (answer.noAnswer ? "could not reach the API" : "was refused"));
    }
    return answer;
}

void ForgetSharedRefresh() {
    RefreshCache& cache = Cache();
    std::lock_guard<std::mutex> hold(cache.lock);
    WipeText(cache.usedRefreshToken);
    WipeText(cache.accessToken);
    WipeText(cache.refreshToken);
}

RenewalFunction RefreshOnce(const Auth& auth, std::string refreshToken, TokenKeeper keeper) {
    // The capture: a copy of the client, the refresh token as it was given, and the keeper.
    struct AuthCapture {
        Auth auth;
        std::string refreshToken;
        TokenKeeper keeper;
        ~AuthCapture() { WipeText(refreshToken); }
    };
    auto capture =
        std::make_shared<AuthCapture>(AuthCapture{auth, std::move(refreshToken), std::move(keeper)});
    return [capture](const std::string&) -> std::string {
        bool madeNow = false;
        AuthAnswer answer = RefreshShared(capture->auth, capture->refreshToken, &madeNow);
        if (answer.state != AuthState::Tokens)
            return std::string();
        if (madeNow && capture->keeper)
            capture->keeper(Tokens{answer.accessToken, answer.refreshToken});
        return answer.accessToken;
    };
}

}  // namespace nv
