// Building, signing and sending the installer calls, with one renewal of the access token on 401.
#include "account/installer_call.h"

#include "account/texts.h"
#include "foundation/http_rules.h"
#include "foundation/log.h"
#include "foundation/sha256.h"
#include "foundation/text.h"

namespace nv {

namespace {

// Builds, signs and sends the installer's POST calls, and makes the proof an app sign-in carries
// in its body. SendAuthorizedCall wraps SendInstallerCall with one token renewal;
// SendInstallerCall builds the request, sets its time limit and, for paths under this prefix, has
// Auth::AddInstallerProof sign it before HttpFetch. The signature covers the method, path, body
// and time, so none of them may change between signing and sending.
constexpr std::string_view kCoresPrefix = "/api/installer/cores/";

bool IsProofHeader(const std::wstring& name) {
    return EqualsIgnoringAsciiCase(name, L"X-Installer-Proof") ||
           EqualsIgnoringAsciiCase(name, L"X-Installer-Proof-Time");
}

// The method's ASCII letters in upper case ("post" is signed as "POST").
std::string UpperMethod(std::string method) {
    for (char& c : method) {
        // Touches only a to z, whatever the locale: 'a' (97) becomes 'A' (65).
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    }
    return method;
}

}  // namespace

std::optional<std::string> MakeInstallerCallMessage(std::string_view method, std::string_view apiPath,
                                                    std::string_view body, std::int64_t seconds) {
    std::optional<std::string> digest = Sha256Hex(body);
    if (!digest)
        return std::nullopt;
    std::string message = "nv-installer-call-v1\n";
    message.append(UpperMethod(std::string(method))).append("\n").append(apiPath).append("\n");
    message.append(*digest).append("\n").append(std::to_string(seconds));
    return message;
}

bool Auth::AddInstallerProof(HttpRequest& request) const {
    // Drops proof headers left from an earlier signing, so a request never carries two pairs. This
    // comes before the checks, so a failed signing leaves no old proof behind either.
    std::erase_if(request.headers, [](const auto& header) { return IsProofHeader(header.first); });
    if (!signer)
        return false;
    // Read once: the same seconds go into the signed message and the time header. A second reading
    // could differ and the signature would no longer match.
    std::int64_t seconds = Now();
    std::optional<std::string> message = MakeInstallerCallMessage(
        WideToUtf8(request.method), ExtractApiPath(WideToUtf8(request.url)), request.body, seconds);
    if (!message)
        return false;
    std::optional<std::string> signature = signer(*message);
    // An empty signature counts as a failure. The headers are added only after this point, so they
    // go in as a pair or not at all.
    if (!signature || signature->empty())
        return false;
    request.headers.emplace_back(L"X-Installer-Proof", Utf8ToWide(*signature));
    request.headers.emplace_back(L"X-Installer-Proof-Time", std::to_wstring(seconds));
    return true;
}

std::optional<AppProof> MakeAppProof(const Auth& auth, std::string_view code, std::string_view appPublicKey,
                                     std::string_view deviceName, std::string_view workstationId) {
    if (!auth.signer)
        return std::nullopt;
    std::int64_t seconds = auth.Now();
    std::optional<std::string> signature =
        auth.signer(MakeAppSignInMessage(code, appPublicKey, deviceName, workstationId, seconds));
    if (!signature || signature->empty())
        return std::nullopt;
    // The time goes back with the signature because the signed message contains it; the caller has
    // to send exactly this value.
    return AppProof{std::move(*signature), seconds};
}

HttpRequest MakeInstallerPost(const Auth& auth, std::string_view accessToken, std::string_view path,
                              std::string body) {
    // The account request's headers, with the bearer token first.
    HttpRequest request = MakeAuthPost(auth, path, std::move(body));
    request.headers.emplace(request.headers.begin(), L"Authorization", BearerHeaderValue(accessToken));
    return request;
}

HttpAnswer SendInstallerCall(const Auth& auth, std::string_view accessToken, std::string_view path,
                             std::string_view body) {
    HttpRequest request = MakeInstallerPost(auth, accessToken, path, std::string(body));
    const std::string apiPath = ExtractApiPath(path);
    // Compared without the query, so "/api/installer/cores/signin?x=1" still gets the longer
    // limit.
    if (apiPath == "/api/installer/cores/signin" || apiPath == "/api/installer/cores/signout")
        request.timeoutMs = 60000;
    // The prefix is tested first, so calls outside it are sent without asking the device key for
    // anything.
    if (apiPath.starts_with(kCoresPrefix) && !auth.AddInstallerProof(request)) {
        HttpAnswer answer;
        answer.error = texts::kInstallerKeyFailed;
        answer.deviceKeyFailed = true;
        LogLine("installer call " + apiPath + ": the device key could not sign it; nothing was sent");
        return answer;
    }
    HttpAnswer answer = HttpFetch(request, kAuthAnswerCap);
    // This is the request's own copy of the body, which may hold secrets; the caller's text is not
    // touched.
    WipeText(request.body);
    return answer;
}

HttpAnswer SendAuthorizedCall(const Auth& auth, std::string& accessToken, const RenewalFunction& renew,
                              std::string_view path, std::string_view body) {
    HttpAnswer answer = SendInstallerCall(auth, accessToken, path, body);
    if (answer.status != 401 || !renew)
        return answer;
    std::string renewed = renew(accessToken);
    // Repeating with no token or the same one would be pointless, so the first 401 goes back and
    // the caller's token stays as it was.
    if (renewed.empty() || renewed == accessToken)
        return answer;
    // Stored before the repeat, so the caller keeps the new token even if the repeat fails.
    accessToken = std::move(renewed);
    // Builds and signs the request afresh, so its proof has a current time. A second 401 is
    // returned as it is.
    return SendInstallerCall(auth, accessToken, path, body);
}

}  // namespace nv
