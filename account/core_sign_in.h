// Signing a core (named by its workstation id) in to the account or out of it through the API, which
// passes the request on to the running core over the core's own connection. A core that was just
// started needs some seconds to connect, so a sign-in may be repeated while the API says the core
// is offline (WaitForCoreToConnect). Every outcome is a kind of the result and has its user text.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "account/auth.h"
#include "account/installer_call.h"
#include "foundation/http.h"

namespace nv {

enum class CoreSignInKind : std::int32_t {
    SignedIn = 0,
    AlreadySignedIn = 1,  // asked with only-if-nobody: someone is signed in on the core
    SignedOut = 2,
    Refused = 3,  // the core itself refused
    NotRegistered = 4,
    Revoked = 5,
    NotOwner = 6,
    CoreOffline = 7,  // to a sign-in: the core has not connected to the API
    CoreDidNotAnswer = 8,
    SignInAgain = 9,
    NotOffered = 10,
    Failed = 11,
    Unreachable = 12,
    NoWorkstationId = 13,
    StoppedWaiting = 14,
};

struct CoreSignInResult {
    CoreSignInKind kind = CoreSignInKind::Unreachable;
    std::string reason;           // the API's reason word, or what the call put in its place
    std::string error;            // the API's "error" text, or the core's own text
    std::string message;          // a user text already made (no answer, proof or device-key failure)
    std::uint32_t elapsedMs = 0;  // set by WaitForCoreToConnect
    std::string signedInBy;       // with AlreadySignedIn: "you", "another_person" or another word
};

struct CoreWaitOptions {
    std::uint32_t totalMs = 60000;
    std::uint32_t intervalMs = 3000;
    std::uint32_t pollMs = 1000;
    // Called with the milliseconds waited (counted from the first offline answer) and the total.
    std::function<void(std::uint32_t waited, std::uint32_t total)> progress;
    const std::atomic<bool>* cancel = nullptr;  // set by another thread to stop the wait
    // The clock of the wait, for tests: a millisecond tick and a sleep. Empty: the steady clock
    // and a real sleep.
    std::function<std::uint64_t()> tick;
    std::function<void(std::uint32_t ms)> sleep;
};

inline constexpr std::uint32_t kCoreWaitTotalMs = 60000;
inline constexpr std::uint32_t kCoreWaitIntervalMs = 3000;
inline constexpr std::uint32_t kCoreWaitPollMs = 1000;

using CoreSignInCall = std::function<CoreSignInResult(const std::string& workstationId)>;

// {"workstationId": id} and, for a sign-in only if nobody is signed in, "onlyIfNobody": true.
std::string MakeCoreSignInBody(std::string_view workstationId, bool onlyIfNobody);

// The result of the API's answer to a sign-in (signIn) or sign-out; logs what it does not take.
CoreSignInResult MapCoreSignInAnswer(const Auth& auth, const HttpAnswer& answer, bool signIn,
                                     bool onlyIfNobody);

// POST /api/installer/cores/signin or /signout with the proof headers; the access token is copied,
// so a renewal during the call changes only that copy.
CoreSignInResult SignCoreInOrOut(const Auth& auth, const std::string& accessToken,
                                 const std::string& workstationId, const RenewalFunction& renew, bool signIn,
                                 bool onlyIfNobody);

// The sign-in the installer starts on its own: only if nobody is signed in on the core, each call
// from the captured access token.
CoreSignInCall SignInByItselfCall(Auth auth, std::string accessToken, RenewalFunction renew);

// Calls the sign-in at once and again every interval while the answer is CoreOffline, until the
// total has passed since the first offline answer (one last try at its end) or the cancel flag is
// set (StoppedWaiting at once, without a last try).
CoreSignInResult WaitForCoreToConnect(const std::function<CoreSignInResult()>& signIn,
                                      const CoreWaitOptions& options);

std::string DescribeCoreWaiting(std::uint32_t ms);
std::string DescribeCore(std::string_view host);
std::string DescribeCoreSignIn(const CoreSignInResult& result, std::string_view core);
std::string DescribeCoreSignOut(const CoreSignInResult& result);
// "Signed in as you", "Signed in by another person", "Someone is signed in", "Nobody is signed in"
// or empty.
std::string DescribeSignedInState(const CoreSignInResult& result);

}  // namespace nv
