// Calls to the API under /api/installer/: they carry the account's access token, and those that act
// on a core (under /api/installer/cores/) also a proof that the request was made on this computer,
// signed by the device key over the method, the path, the body's hash and the time. A 401 is met
// with one renewal of the access token and one repeat. A refused proof, or a device key that could
// not sign, becomes a reason and a user text (with the clock's offset when that is the cause).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/auth.h"
#include "foundation/http.h"

namespace nv {

// Takes the expired access token; gives a new access token, or an empty text when there is none.
using RenewalFunction = std::function<std::string(const std::string&)>;

// The signature and time an app sign-in puts into its request body.
struct AppProof {
    std::string installerProof;
    std::int64_t proofTime = 0;
};

// "nv-installer-call-v1", the method in upper case, the API path, SHA-256 of the body and the
// seconds, one per line; none when the hash fails.
std::optional<std::string> MakeInstallerCallMessage(std::string_view method, std::string_view apiPath,
                                                    std::string_view body, std::int64_t seconds);

// "nv-app-signin-v1", the product code, the app's public key, the device name, the workstation id
// and the seconds, one per line.
std::string MakeAppSignInMessage(std::string_view code, std::string_view appPublicKey,
                                 std::string_view deviceName, std::string_view workstationId,
                                 std::int64_t seconds);

// The API path of an address or path: without query and fragment, from its first "/api/" on.
std::string ExtractApiPath(std::string_view text);

std::optional<AppProof> MakeAppProof(const Auth& auth, std::string_view code, std::string_view appPublicKey,
                                     std::string_view deviceName, std::string_view workstationId);

// POST baseUrl + path with the bearer token, JSON content and accept headers and the whitelabel.
HttpRequest MakeInstallerPost(const Auth& auth, std::string_view accessToken, std::string_view path,
                              std::string body);

// One installer call: proved when under /api/installer/cores/ (nothing is sent when the device key
// cannot sign: deviceKeyFailed), 60 s for the core sign-in and sign-out, else 20 s.
HttpAnswer SendInstallerCall(const Auth& auth, std::string_view accessToken, std::string_view path,
                             std::string_view body);

// SendInstallerCall, and on a 401 one renewal through `renew` and one repeat with the new token,
// which then replaces the caller's `accessToken`.
HttpAnswer SendAuthorizedCall(const Auth& auth, std::string& accessToken, const RenewalFunction& renew,
                              std::string_view path, std::string_view body);

// A 403 whose JSON object's string "reason" is "installer_proof".
bool IsInstallerProofRefusal(const HttpAnswer& answer);

// The user text of a refused proof (logs why): the clock's offset when the server's time is more
// than 300 s away from this computer's, else a request to sign in again.
std::string DescribeInstallerProofRefusal(const Auth& auth, const HttpAnswer& answer);

// The clock text for a difference of `offset` seconds (this computer minus the server), or the
// plain refusal when it is 300 s or less; the pure half of DescribeInstallerProofRefusal.
std::string InstallerProofRefusalText(std::optional<std::int64_t> offset);

// True, with the user text and the reason ("installer_key" or "installer_proof"), when the answer
// is a device key that could not sign or a refused proof; else false and both are left alone.
bool CheckInstallerCallFailure(const Auth& auth, const HttpAnswer& answer, std::string* message,
                               std::string* reason);

}  // namespace nv
