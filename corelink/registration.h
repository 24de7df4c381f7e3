// Registering a core to the user's account and taking it off again through the API: a one-use
// nonce, a statement the core signs for it, the register call with the core's name; and the
// unregister call. Every call is a signed installer call; everything blocks the caller's worker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "account/installer_call.h"
#include "corelink/core_statement.h"
#include "corelink/handed_statement.h"
#include "foundation/result.h"
#include "foundation/text.h"

namespace nv {

enum class RegistrationKind : std::int32_t {
    Registered = 0,
    AlreadyRegistered = 1,
    Replaced = 2,  // registered again with new keys
    Refused = 3,
    NotSigned = 4,
    SignInAgain = 5,
    Unreachable = 6,
    NotOffered = 7,  // the server does not register cores
};

struct RegistrationResult {
    RegistrationKind kind = RegistrationKind::Unreachable;
    std::string code;  // the server's reason, a proof failure's reason, or an unknown outcome word
    std::string message;
    std::int64_t machineId = 0;
    std::string name;
    bool locked = false;        // the core did not sign because it is locked
    std::string workstationId;  // from the registered core's statement
};

enum class UnregistrationKind : std::int32_t {
    Removed = 0,
    NotRegistered = 1,
    NoWorkstationId = 2,
    NotSignedIn = 3,
    NotOffered = 4,
    Failed = 5,
    Unreachable = 6,
};

struct UnregistrationResult {
    UnregistrationKind kind = UnregistrationKind::Unreachable;
    std::string code;
    std::string message;
    std::int64_t machineId = 0;
    std::string workstationId;  // as the API answered it
    std::string name;
};

// A failed API answer as registration reads it: kind 0 no answer, 1 HTTP 401, 2 HTTP 404 without
// a reason, 3 anything else.
struct ApiErrorAnswer {
    int kind = 0;
    bool certificate = false;
    std::int32_t status = 0;
    std::string reason;
    std::string error;
};

// One signed POST under /api/installer/cores/: the access token may be renewed on the way (the
// renewed one is used for the rest of the same registration).
using InstallerPost =
    std::function<HttpAnswer(std::string& accessToken, std::string_view path, std::string_view body)>;

inline constexpr const char* kRegisterSignInText = "Sign in again to register this core.";
inline constexpr const char* kNotRegisteredText = "Norvale did not register the core.";
inline constexpr const char* kUnregisterNoIdText =
    "This computer's id could not be read: if the core is on your Norvale account, remove it in the "
    "Tamsor (My cores).";
inline constexpr const char* kUnregisterNotSignedInText =
    "The installer is not signed in: if the core is on your Norvale account, remove it in the Tamsor "
    "(My cores).";

ApiErrorAnswer ReadApiError(const HttpAnswer& answer, std::string_view area);
RegistrationResult RegistrationErrorResult(const Auth& auth, const HttpAnswer& answer);
std::string BuildRegisterBody(const CoreStatement& statement, std::string_view name);
std::string RegistrationText(const RegistrationResult& result);
std::string FillCoreName(const RegistrationResult& result, std::string_view templateText);
std::string UnregistrationText(const UnregistrationResult& result);

// An access token held for one job or call: the one copy it works with (a renewal on the way
// replaces it there), zero-filled when it is let go. Not copyable: share it by pointer.
struct HeldToken {
    explicit HeldToken(std::string_view token) : text(token) {}
    ~HeldToken() { WipeText(text); }
    HeldToken(const HeldToken&) = delete;
    HeldToken& operator=(const HeldToken&) = delete;
    std::string text;
};

// The three moves over a given POST (tests give their own; the Windows functions below give the
// signed installer call). Each works on one copy of the token, wiped when it returns.
std::string FetchRegistrationNonceWith(const Auth& auth, const InstallerPost& post,
                                       const std::string& accessToken, RegistrationResult* result);
RegistrationResult RegisterCoreWith(const Auth& auth, const InstallerPost& post,
                                    const std::string& accessToken, std::string_view name,
                                    const StatementSigner& signer, std::string nonce);
RegistrationResult RegisterAfterCoreJobWith(const Auth& auth, const InstallerPost& post,
                                            const std::string& accessToken, std::string_view name,
                                            const std::shared_ptr<HandedStatement>& handed,
                                            bool alreadyRegistered, const StatementSigner& signer);
UnregistrationResult UnregisterCoreWith(const Auth& auth, const InstallerPost& post,
                                        const std::string& accessToken, std::string_view workstationId);

// Runs the step and, when it succeeded, takes the core off the account; the step's result stays ok
// whatever the unregistration gave, and its message gains the unregistration's text.
Result RunThenUnregister(const std::function<Result()>& step, const std::string& workstationId,
                         const std::function<UnregistrationResult(const std::string&)>& unregister,
                         UnregistrationResult* result);

// The same over SendAuthorizedCall with the renewal function (may be empty). Windows only.
InstallerPost SignedInstallerPost(const Auth& auth, const RenewalFunction& renew);
std::string FetchRegistrationNonce(const Auth& auth, const std::string& accessToken,
                                   const RenewalFunction& renew, RegistrationResult* result);
RegistrationResult RegisterCore(const Auth& auth, const std::string& accessToken, std::string_view name,
                                const StatementSigner& signer, const RenewalFunction& renew,
                                std::string nonce);
RegistrationResult RegisterAfterCoreJob(const Auth& auth, const std::string& accessToken,
                                        std::string_view name, const RenewalFunction& renew,
                                        const std::shared_ptr<HandedStatement>& handed,
                                        bool alreadyRegistered, const StatementSigner& signer);
UnregistrationResult UnregisterCore(const Auth& auth, const std::string& accessToken,
                                    const std::string& workstationId, const RenewalFunction& renew);

}  // namespace nv
