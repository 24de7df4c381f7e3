// The client of the maker's HTTPS API: its settings, the four functions the program installs (device
// public key, signer, clock, workstation id), the account requests (sign-in, second-factor code,
// refresh, sign-out of tokens) and the two list requests, with the results and user texts their
// answers become. Every operation runs on the caller's thread and keeps no state between calls;
// each worker uses its own copy of the client. Tokens are not kept here: the caller holds them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/http.h"

namespace nv {

class JsonBody;

// The answer caps: a longer answer counts as no answer.
inline constexpr std::uint64_t kAuthAnswerCap = 8388608;  // account requests and installer calls
inline constexpr std::uint64_t kListAnswerCap = 4194304;  // the GET lists
inline constexpr std::int32_t kApiTimeoutMs = 20000;

// The pair of account tokens a token keeper receives after a renewal.
struct Tokens {
    std::string accessToken;
    std::string refreshToken;
};

enum class AuthState : std::int32_t { Tokens = 0, CodeNeeded = 1, Failed = 2 };

// The result of a sign-in, code or refresh request.
struct AuthAnswer {
    AuthState state = AuthState::Failed;
    std::string accessToken;   // with Tokens
    std::string refreshToken;  // with Tokens; may be empty
    std::string pending;       // with CodeNeeded: the half-finished sign-in, sent back with the code
    std::string message;       // the prompt with CodeNeeded, the reason with Failed
    bool noAnswer = false;     // no HTTP answer came at all
    // A refused renewal proof that this computer's clock explains (more than 300 s off the server's
    // Date): the sign-in itself is not refused, and the message says to set the clock right.
    bool clockOff = false;
};

enum class ListKind : std::int32_t {
    Ok = 0,
    SignInAgain = 1,          // 401
    ChannelNotAvailable = 2,  // 403
    Failed = 3,               // no answer, another status, or not a product code
    NotFound = 4,             // 404
};

// The result of a list request.
struct ListResult {
    ListKind kind = ListKind::Failed;
    std::string body;     // only with Ok: the product list
    std::string message;  // user text of every other kind
};

struct Auth {
    std::string baseUrl;     // scheme and host (and port), no trailing "/"; UTF-8
    std::string whitelabel;  // the "X-Whitelabel" header of every request
    bool allowHttp = false;  // copied into every request
    const PinSet* pins = nullptr;
    std::string scope;  // "scope" of the sign-in and code bodies when not empty

    // Standard Base64 of the device signing key's 91-byte SubjectPublicKeyInfo; none when the key
    // can be neither opened nor made.
    std::function<std::optional<std::string>()> devicePublicKey;
    // Base64 of the device key's signature (r || s) over SHA-256 of the message; none when it
    // cannot sign.
    std::function<std::optional<std::string>(const std::string&)> signer;
    // Unix seconds for proofs and the clock text; empty: the system's clock.
    std::function<std::int64_t()> clock;
    // This computer's workstation id.
    std::function<std::optional<std::string>()> hostWorkstationId;

    // The time of a proof: the installed clock, else the system's Unix time.
    std::int64_t Now() const;

    AuthAnswer SignIn(std::string_view email, std::string_view password) const;
    AuthAnswer SignInWithCode(std::string_view pending, std::string_view code) const;
    AuthAnswer Refresh(std::string_view refreshToken) const;
    // True when the server let the tokens go (or there was none); else false and, when a place is
    // given, the user text.
    bool SignOutTokens(std::string_view refreshToken, std::string* error = nullptr) const;

    ListResult ListProducts(std::string_view accessToken, std::string_view channel,
                            std::string_view platform) const;
    ListResult ListVersions(std::string_view accessToken, std::string_view code, std::string_view channel,
                            std::string_view platform) const;
    // GET of baseUrl + path (with its query) with the bearer token; no renewal on 401.
    ListResult GetWithToken(std::string_view accessToken, std::string_view path) const;

    // Adds "hostWorkstationId" when the function is installed and gives a non-empty id.
    void AddHostWorkstationId(JsonBody& body) const;
    // Adds "scope", "hostWorkstationId", "deviceKey" and "deviceName" to a sign-in or code body;
    // false (nothing may be sent) when the device key function gives none.
    bool AddDeviceFields(JsonBody& body) const;

    // Removes any proof headers, then appends "X-Installer-Proof" and "X-Installer-Proof-Time"
    // signed over the request; false without a signer or when it cannot sign.
    bool AddInstallerProof(HttpRequest& request) const;
};

// The request of an account call: POST baseUrl + path with the JSON body and the account headers.
HttpRequest MakeAuthPost(const Auth& auth, std::string_view path, std::string body);

// The "Authorization" header's value for an access token, "Bearer " and the token in UTF-16, built
// in one buffer sized for both: no copy of the token is freed on the way (a request wipes its
// header values when it is released).
std::wstring BearerHeaderValue(std::string_view accessToken);

// The result of an answer to a sign-in, code or refresh request.
AuthAnswer ParseAuthAnswer(const HttpAnswer& answer);

// The user text of a refused answer (a status outside 2xx): the reason's or the server's own
// words when the body gives them, else a general sentence after the status has been logged.
std::string DescribeApiError(std::int32_t status, std::string_view body);

// The text of an answer that never came: the certificate sentence or the unreachable one.
std::string NoAnswerText(const HttpAnswer& answer);

// The result of an answer to a list request.
ListResult MapListAnswer(const HttpAnswer& answer);

// Puts the device key's public key and signer in place: the device signing key of this user
// (DeviceKey::PublicKeyBase64, and ECDSA over SHA-256 of the message as Base64 of r || s).
void InstallDeviceKey(Auth& auth);

}  // namespace nv
