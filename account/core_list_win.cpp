// The live core list request (a signed installer call over WinHTTP).
#include "account/core_list.h"

#include "foundation/log.h"

namespace nv {

CoreList FetchCoreList(const Auth& auth, const std::string& accessToken, const RenewalFunction& renew) {
    CoreList list;
    if (accessToken.empty()) {
        list.kind = CoreListKind::SignInNeeded;
        list.reason = "no_token";
        return list;
    }
    std::string token = accessToken;  // a renewal changes only this copy
    HttpAnswer answer = SendAuthorizedCall(auth, token, renew, "/api/installer/cores/list", "{}");
    list = ParseCoreList(auth, answer);
    if (list.kind != CoreListKind::Live)
        LogLine("live cores: " + list.reason);
    return list;
}

}  // namespace nv
