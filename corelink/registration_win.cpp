/*
 * Binds the registration calls to one way of posting: each public function hands its arguments to
 * the With function of the same name, together with a post function made by SignedInstallerPost.
 * The nonce, the registration and the removal are thereby given the same route through
 * SendAuthorizedCall.
 */
#include "corelink/registration.h"

namespace nv {

// auth is captured by reference and renew by value, so the returned function must not outlive
// auth; the functions below pass it as a temporary within one call. The token comes in by
// non-const reference, so SendAuthorizedCall works on the string of whoever posts.
InstallerPost SignedInstallerPost(const Auth& auth, const RenewalFunction& renew) {
    return [&auth, renew](std::string& accessToken, std::string_view path, std::string_view body) {
        return SendAuthorizedCall(auth, accessToken, renew, path, body);
    };
}

std::string FetchRegistrationNonce(const Auth& auth, const std::string& accessToken,
                                   const RenewalFunction& renew, RegistrationResult* result) {
    return FetchRegistrationNonceWith(auth, SignedInstallerPost(auth, renew), accessToken, result);
}

RegistrationResult RegisterCore(const Auth& auth, const std::string& accessToken, std::string_view name,
                                const StatementSigner& signer, const RenewalFunction& renew,
                                std::string nonce) {
    return RegisterCoreWith(auth, SignedInstallerPost(auth, renew), accessToken, name, signer,
                            std::move(nonce));
}

RegistrationResult RegisterAfterCoreJob(const Auth& auth, const std::string& accessToken,
                                        std::string_view name, const RenewalFunction& renew,
                                        const std::shared_ptr<HandedStatement>& handed,
                                        bool alreadyRegistered, const StatementSigner& signer) {
    return RegisterAfterCoreJobWith(auth, SignedInstallerPost(auth, renew), accessToken, name, handed,
                                    alreadyRegistered, signer);
}

UnregistrationResult UnregisterCore(const Auth& auth, const std::string& accessToken,
                                    const std::string& workstationId, const RenewalFunction& renew) {
    return UnregisterCoreWith(auth, SignedInstallerPost(auth, renew), accessToken, workstationId);
}

}  // namespace nv
