// The account and list requests of the API client. Bodies that hold a password, a code or a refresh
// token are built in a JsonBody and wiped as soon as the request has been sent.
#include <windows.h>

#include "account/auth.h"
#include "account/json_body.h"
#include "account/installer_call.h"
#include "account/texts.h"
#include "foundation/device_key.h"
#include "foundation/encoding.h"
#include "foundation/http_rules.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "foundation/version.h"

namespace nv {

namespace {

// Builds each request from the settings in an Auth, sends it through HttpFetch and turns the
// answer into an AuthAnswer or a ListResult. Account requests are POSTs made by MakeAuthPost and
// sent by SendAccountRequest; lists are GETs that carry the access token. Both sign-in steps share
// one path, which adds the device fields. A failure found before sending comes back in the same
// result types, with its text in the message. InstallDeviceKey must have run on the Auth for the
// device key to be sent and renewals to be signed with it.
AuthAnswer Failed(const char* message) {
    AuthAnswer answer;
    answer.message = message;
    return answer;
}

// Joins the two texts as they are and adds no slash, so a path must bring its own leading "/".
std::wstring Address(const Auth& auth, std::string_view path) {
    std::string url = auth.baseUrl;
    url.append(path);
    return Utf8ToWide(url);
}

// Sends an account request and wipes its body once sent, whatever came back.
HttpAnswer SendAccountRequest(const Auth& auth, std::string_view path, std::string body) {
    HttpRequest request = MakeAuthPost(auth, path, std::move(body));
    HttpAnswer answer = HttpFetch(request, kAuthAnswerCap);
    WipeText(request.body);
    return answer;
}

// This computer's NetBIOS name in UTF-8, or none.
std::optional<std::string> ComputerName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size))
        return std::nullopt;
    // On success GetComputerNameW has set size to the length without the closing null: "PC1" gives
    // 3.
    return WideToUtf8(std::wstring_view(name, size));
}

}  // namespace

HttpRequest MakeAuthPost(const Auth& auth, std::string_view path, std::string body) {
    HttpRequest request;
    request.url = Address(auth, path);
    request.method = L"POST";
    request.body = std::move(body);
    request.headers = {
        {L"Content-Type", L"application/json"},
        {L"Accept", L"application/json"},
        {L"X-Whitelabel", Utf8ToWide(auth.whitelabel)},
    };
    request.allowHttp = auth.allowHttp;
    request.pins = auth.pins;
    request.timeoutMs = kApiTimeoutMs;
    return request;
}

// The room for the whole value, 7 characters for "Bearer " plus the token, is taken first, so that
// appending does not move the text and leave a piece of the token in freed memory. The wide copy
// made on the way is wiped.
std::wstring BearerHeaderValue(std::string_view accessToken) {
    std::wstring value;
    // A UTF-16 text never has more units than its UTF-8 form has bytes.
    value.reserve(7 + accessToken.size());
    value = L"Bearer ";
    std::wstring token = Utf8ToWide(accessToken);
    value += token;
    WipeWideString(token);
    return value;
}

// An empty id counts as none: the member is left out rather than sent empty.
void Auth::AddHostWorkstationId(JsonBody& body) const {
    if (!hostWorkstationId)
        return;
    std::optional<std::string> id = hostWorkstationId();
    if (id && !id->empty())
        body.AddText("hostWorkstationId", *id);
}

// Gives false only when a key function is set but yields no key; the caller must then not send the
// body, which may already hold the scope and workstation id. Without a key function the answer is
// true, and both deviceKey and deviceName are left out.
bool Auth::AddDeviceFields(JsonBody& body) const {
    if (!scope.empty())
        body.AddText("scope", scope);
    AddHostWorkstationId(body);
    if (!devicePublicKey)
        return true;
    std::optional<std::string> key = devicePublicKey();
    if (!key)
        return false;
    body.AddText("deviceKey", *key);
    // The name is optional: a computer that can't give one still signs in.
    if (std::optional<std::string> name = ComputerName())
        body.AddText("deviceName", *name);
    return true;
}

namespace {

// A sign-in step: its two members, then the device fields; nothing is sent without a device key
// when one is asked for.
AuthAnswer SignInStep(const Auth& auth, std::string_view path, std::string_view firstName,
                      std::string_view first, std::string_view secondName, std::string_view second) {
    JsonBody body;
    body.AddText(firstName, first);
    body.AddText(secondName, second);
    if (!auth.AddDeviceFields(body))
        return Failed(texts::kNoDeviceKey);
    return ParseAuthAnswer(SendAccountRequest(auth, path, body.Take()));
}

}  // namespace

AuthAnswer Auth::SignIn(std::string_view email, std::string_view password) const {
    return SignInStep(*this, "/api/auth/signin", "email", email, "password", password);
}

// The pending text comes from the SignIn answer whose state was CodeNeeded.
AuthAnswer Auth::SignInWithCode(std::string_view pending, std::string_view code) const {
    return SignInStep(*this, "/api/auth/signin/code", "pending", pending, "code", code);
}

AuthAnswer Auth::Refresh(std::string_view refreshToken) const {
    JsonBody body;
    body.AddText("refreshToken", refreshToken);
    if (signer) {
        // Read once, because the signed time and the proofTime sent must be the same number.
        std::int64_t seconds = Now();
        std::optional<std::string> digest = Sha256Hex(refreshToken);
        std::optional<std::string> signature;
        if (digest)
            signature = signer("nv-refresh-v1\n" + *digest + "\n" + std::to_string(seconds));
        // A failed digest also ends here, since it leaves the signature unset. Nothing has been
        // sent, so the refresh token is not used up.
        if (!signature || signature->empty())
            return Failed(texts::kRenewalNotSigned);
        body.AddText("deviceProof", *signature);
        body.AddNumber("proofTime", seconds);
    }
    AddHostWorkstationId(body);
    const HttpAnswer http = SendAccountRequest(*this, "/api/auth/refresh", body.Take());
    AuthAnswer answer = ParseAuthAnswer(http);
    // The server checks the proof's time against its own clock: with this computer's clock far
    // off, the refusal says nothing about the sign-in, and "another device" would mislead.
    if (answer.state == AuthState::Failed && http.status == 401 && http.serverTime != 0 &&
        answer.message == texts::kOtherDevice) {
        // Positive when this computer is ahead: 1400 here against 1000 at the server gives 400,
        // which is reported as a clock problem. At exactly 300 either way the "another device"
        // text stays.
        const std::int64_t offset = Now() - http.serverTime;
        if (offset > 300 || offset < -300) {
            answer.message = InstallerProofRefusalText(offset);
            answer.clockOff = true;
        }
    }
    return answer;
}

// An empty token counts as signed out and sends nothing. The error text is written only on
// failure, and may be null.
bool Auth::SignOutTokens(std::string_view refreshToken, std::string* error) const {
    if (refreshToken.empty())
        return true;
    JsonBody body;
    body.AddText("refreshToken", refreshToken);
    HttpAnswer answer = SendAccountRequest(*this, "/api/auth/signout-tokens", body.Take());
    if (answer.status >= 200 && answer.status <= 299)
        return true;
    // Status 0 means no HTTP answer came, so there is no API error to describe.
    if (error)
        *error = answer.status == 0 ? NoAnswerText(answer) : DescribeApiError(answer.status, answer.body);
    return false;
}

ListResult Auth::GetWithToken(std::string_view accessToken, std::string_view path) const {
    HttpRequest request;
    request.url = Address(*this, path);
    request.method = L"GET";
    // Placed one by one: a list written in braces is copied, and its own copy of the token freed.
    request.headers.reserve(3);
    request.headers.emplace_back(L"Authorization", BearerHeaderValue(accessToken));
    request.headers.emplace_back(L"Accept", L"application/json");
    request.headers.emplace_back(L"X-Whitelabel", Utf8ToWide(whitelabel));
    request.allowHttp = allowHttp;
    request.pins = pins;
    request.timeoutMs = kApiTimeoutMs;
    // No renewal is tried here: an expired token comes back as SignInAgain for the caller to
    // handle.
    return MapListAnswer(HttpFetch(request, kListAnswerCap));
}

// Channel and platform go into the query unescaped, so they must be plain URL text such as
// "production" and "win-x64".
ListResult Auth::ListProducts(std::string_view accessToken, std::string_view channel,
                              std::string_view platform) const {
    std::string path = "/api/installer/products?channel=";
    path.append(channel).append("&platform=").append(platform);
    return GetWithToken(accessToken, path);
}

ListResult Auth::ListVersions(std::string_view accessToken, std::string_view code, std::string_view channel,
                              std::string_view platform) const {
    // Checked before the code becomes part of the path; "Norvale.core" or an empty code is refused
    // with no request.
    if (!IsProductCode(code)) {
        ListResult result;
        result.message = texts::kNotAProduct;
        return result;
    }
    std::string path = "/api/installer/products/";
    path.append(code).append("/versions?channel=").append(channel).append("&platform=").append(platform);
    ListResult result = GetWithToken(accessToken, path);
    // Only the text changes; the kind stays NotFound for callers that test it.
    if (result.kind == ListKind::NotFound)
        result.message = texts::kNoOlderVersions;
    return result;
}

// Both functions open the key by the same name on each call, so the proof of a renewal matches the
// public key sent at sign-in. They capture nothing, so copies of the Auth can keep using them.
void InstallDeviceKey(Auth& auth) {
    auth.devicePublicKey = [] { return DeviceKey(DeviceKeyName()).PublicKeyBase64(); };
    auth.signer = [](const std::string& message) -> std::optional<std::string> {
        Sha256Hasher hasher;
        std::optional<std::string> digest;
        if (hasher.Update(message))
            digest = hasher.Finish();
        if (!digest)
            return std::nullopt;
        // The key signs the SHA-256 digest, not the message itself.
        std::optional<std::string> signature = DeviceKey(DeviceKeyName()).SignDigest(*digest);
        if (!signature)
            return std::nullopt;
        return EncodeBase64(*signature);
    };
}

}  // namespace nv
