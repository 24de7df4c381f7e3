// The rules of the app sign-ins: the table of apps, the request body, the answer and the refusals.
// No system call here, so these rules are tested natively too.
#include "account/app_sign_in.h"

#include "account/json_body.h"
#include "account/texts.h"
#include "foundation/json.h"
#include "foundation/http_rules.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace nv {

namespace {

// Decides what needs no system call about an app's sign-in: which codes are apps, what the request
// body holds and what the API's answer means. A 2xx body goes to the reader, which fills the
// sign-in file's token and user fields; another status, or none, goes to the refusal mapping,
// which picks a status, a reason and a text. Results are built in one place, where the app's name
// is put into the text template. Nothing is kept between calls.
struct AppEntry {
    const char* code;
    const char* name;
};

constexpr AppEntry kApps[] = {
    {"brenvik.arena", "Brenvik Arena"},
    {"pellaro", "Pellaro"},
    {"ostrenn.fleet", "Ostrenn Fleet"},
};

// A missing member and one that is not a string both give an empty text, so callers need only test
// for empty.
std::string StringOf(const Json& object, std::string_view name) {
    const Json* member = object.Find(name);
    return member && member->IsString() ? member->text : std::string();
}

}  // namespace

bool IsAppCode(std::string_view code) {
    for (const AppEntry& app : kApps) {
        if (code == app.code)
            return true;
    }
    return false;
}

std::string GetAppDisplayName(std::string_view code) {
    for (const AppEntry& app : kApps) {
        if (code == app.code)
            return app.name;
    }
    // An unknown code serves as its own name, so a refusal can still say what was asked for.
    return std::string(code);
}

AppSignInResult MakeAppSignInResult(AppSignInStatus status, std::string_view code,
                                    std::string_view messageTemplate, std::string reason) {
    AppSignInResult result;
    result.status = status;
    result.product = std::string(code);
    result.reason = std::move(reason);
    const std::string name = GetAppDisplayName(code);
    std::string message(messageTemplate);
    // The search goes on behind the inserted name, so a name that itself holds "{name}" is not
    // expanded again and the loop ends. The 6 is the length of "{name}".
    for (std::size_t at = message.find("{name}"); at != std::string::npos;
         at = message.find("{name}", at + name.size()))
        message.replace(at, 6, name);
    result.message = std::move(message);
    return result;
}

std::string MakeAppSignInBody(std::string_view code, std::string_view appPublicKey,
                              std::string_view deviceName, std::string_view workstationId,
                              std::string_view proof, std::int64_t proofSeconds) {
    JsonBody body;
    body.AddText("product", code);
    body.AddText("deviceKey", appPublicKey);
    body.AddText("deviceName", deviceName);
    body.AddText("workstationId", workstationId);
    body.AddText("installerProof", proof);
    body.AddNumber("proofTime", proofSeconds);
    return body.Take();
}

AppSignInResult MapAppSignInRefusal(const Auth& auth, const HttpAnswer& answer, std::string_view code) {
    // Comes before the switch, where a 403 with the reason "installer_proof" would get the general
    // 403 text. The message is set directly because the described text does not go through the
    // template.
    if (IsInstallerProofRefusal(answer)) {
        AppSignInResult result =
            MakeAppSignInResult(AppSignInStatus::ProofRefused, code, "", "installer_proof");
        result.message = DescribeInstallerProofRefusal(auth, answer);
        return result;
    }
    // With status 0 there is no body to parse, so the reason is the transport's own error text.
    if (answer.status == 0) {
        return MakeAppSignInResult(
            AppSignInStatus::Unreachable, code,
            answer.certificateRejected ? kCertificateNotKnownText : texts::kAppUnreachable, answer.error);
    }
    std::optional<Json> body = Json::Parse(answer.body);
    std::string reason = body && body->IsObject() ? StringOf(*body, "reason") : std::string();
    std::string line =
        "app sign-in " + std::string(code) + ": the API answered " + std::to_string(answer.status);
    if (!reason.empty())
        line += " " + reason;
    LogLine(line);
    // The two general failures at the end always carry a detail: a 503 without a reason gives
    // "503", a 409 with the reason "odd" gives "odd".
    const std::string orStatus = reason.empty() ? std::to_string(answer.status) : reason;
    switch (answer.status) {
        case 401:
            return MakeAppSignInResult(AppSignInStatus::SignInAgain, code, texts::kAppSignInAgain, reason);
        case 403:
            return MakeAppSignInResult(AppSignInStatus::ProofRefused, code, texts::kAppOnlyInstaller, reason);
        case 404:
            // Only a 404 without a reason means the sign-in is not offered; one with a reason such
            // as "gone" ends as a general failure.
            if (reason.empty())
                return MakeAppSignInResult(AppSignInStatus::NotOffered, code, texts::kAppNotOffered, "");
            break;
        case 409:
            if (reason == "not_an_app")
                return MakeAppSignInResult(AppSignInStatus::NotAnApp, code, texts::kAppNotAnApp, reason);
            if (reason == "other_machine")
                return MakeAppSignInResult(AppSignInStatus::OtherComputer, code, texts::kAppOtherComputer,
                                           reason);
            if (reason == "bad_device_key")
                return MakeAppSignInResult(AppSignInStatus::KeyRefused, code, texts::kAppKeyRefused, reason);
            break;
        default:
            break;
    }
    // Reached by a status without a case above and by a 404 or 409 whose reason was not matched.
    if (answer.status >= 500)
        return MakeAppSignInResult(AppSignInStatus::Failed, code, texts::kAppServerBusy, orStatus);
    return MakeAppSignInResult(AppSignInStatus::Failed, code, texts::kAppNotTaken, orStatus);
}

bool ReadAppSignInAnswer(std::string_view body, std::string_view code, AppSignInFile& file) {
    std::optional<Json> value = Json::Parse(body);
    bool good = false;
    // The product must match, or the tokens of one app could be stored as those of another.
    if (value && value->IsObject() && StringOf(*value, "product") == code) {
        std::string access = StringOf(*value, "accessToken");
        std::string refresh = StringOf(*value, "refreshToken");
        if (!access.empty() && !refresh.empty()) {
            // The file is first touched here, with both tokens present, so a refused answer leaves
            // it unchanged.
            file.product = std::string(code);
            file.accessToken = std::move(access);
            file.refreshToken = std::move(refresh);
            file.accessExpiresUtc = StringOf(*value, "accessExpiresUtc");
            file.userName = StringOf(*value, "userName");
            file.displayName = StringOf(*value, "displayName");
            good = true;
        }
        // When one token is missing the other was not moved out, and it would be freed with its
        // text still in memory.
        WipeText(access);
        WipeText(refresh);
    }
    // The parsed tree holds the tokens too, so it is wiped whether or not the answer was taken.
    if (value)
        WipeJson(*value);
    return good;
}

}  // namespace nv
