// The core sign-in and sign-out requests themselves (signed installer calls over WinHTTP).
#include "account/core_sign_in.h"

namespace nv {

// Sends one sign-in or sign-out for a core as an authorized API call and has MapCoreSignInAnswer
// turn the answer into a result; SignInByItselfCall binds the same path with only-if-nobody set.
CoreSignInResult SignCoreInOrOut(const Auth& auth, const std::string& accessToken,
                                 const std::string& workstationId, const RenewalFunction& renew, bool signIn,
                                 bool onlyIfNobody) {
    CoreSignInResult result;
    // Checked before the token, so with both empty the kind is NoWorkstationId; either way nothing
    // is sent.
    if (workstationId.empty()) {
        result.kind = CoreSignInKind::NoWorkstationId;
        return result;
    }
    if (accessToken.empty()) {
        result.kind = CoreSignInKind::SignInAgain;
        return result;
    }
    // Sign-out drops the flag. Body and mapping share this value, so AlreadySignedIn is accepted
    // only when it was asked for.
    const bool withNobody = signIn && onlyIfNobody;
    std::string token = accessToken;  // a renewal changes only this copy
    HttpAnswer answer = SendAuthorizedCall(
        auth, token, renew, signIn ? "/api/installer/cores/signin" : "/api/installer/cores/signout",
        MakeCoreSignInBody(workstationId, withNobody));
    return MapCoreSignInAnswer(auth, answer, signIn, withNobody);
}

CoreSignInCall SignInByItselfCall(Auth auth, std::string accessToken, RenewalFunction renew) {
    return [auth = std::move(auth), accessToken = std::move(accessToken),
            renew = std::move(renew)](const std::string& workstationId) {
        return SignCoreInOrOut(auth, accessToken, workstationId, renew, true, true);
    };
}

}  // namespace nv
