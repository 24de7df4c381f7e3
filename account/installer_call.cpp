// The rules of the signed installer calls that need no system call: the API path, the app sign-in
// message, and how a refused proof or an unsigned request is explained.
#include "account/installer_call.h"

#include <cstdlib>

#include "account/texts.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace nv {

// Builds the text an app sign-in signs, cuts an address down to its API path, and turns a failed
// answer into a reason and a user text. CheckInstallerCallFailure looks for a device key that
// could not sign, then for a refused proof, whose text comes from the clock difference that
// DescribeInstallerProofRefusal hands to InstallerProofRefusalText. No state is kept between
// calls.
std::string MakeAppSignInMessage(std::string_view code, std::string_view appPublicKey,
                                 std::string_view deviceName, std::string_view workstationId,
                                 std::int64_t seconds) {
    std::string message = "nv-app-signin-v1\n";
    message.append(code).append("\n").append(appPublicKey).append("\n").append(deviceName);
    message.append("\n").append(workstationId).append("\n").append(std::to_string(seconds));
    return message;
}

std::string ExtractApiPath(std::string_view text) {
    // The query goes first, so an "/api/" inside it is never matched: "/x?u=/api/y" gives "/x".
    // With no "?" or "#" the search gives npos and substr keeps the whole text.
    std::string_view rest = text.substr(0, text.find_first_of("?#"));
    std::size_t api = rest.find("/api/");
    if (rest.size() >= 5 && api != std::string_view::npos)
        rest.remove_prefix(api);
    return std::string(rest);
}

bool IsInstallerProofRefusal(const HttpAnswer& answer) {
    if (answer.status != 403)
        return false;
    std::optional<Json> body = Json::Parse(answer.body);
    if (!body || !body->IsObject())
        return false;
    const Json* reason = body->Find("reason");
    // A missing reason, or one that is not a string, leaves the 403 an ordinary refusal.
    return reason && reason->IsString() && reason->text == "installer_proof";
}

std::string InstallerProofRefusalText(std::optional<std::int64_t> offset) {
    if (offset) {
        std::int64_t off = *offset;
        std::int64_t size = off < 0 ? -off : off;
        if (size > 300) {
            // Rounds up to whole minutes: 301 s gives 360 / 60 = 6 and 361 s gives 420 / 60 = 7.
            // The least value shown is 6, so the plural always fits.
            std::int64_t minutes = (size + 59) / 60;
            std::string text =
                FillPlaceholder(texts::kClockOff, "minutes", std::to_string(minutes) + " minutes");
            text = FillPlaceholder(std::move(text), "direction", off > 0 ? "ahead of" : "behind");
            LogLine("installer proof refused: this computer's clock is " + std::to_string(off) +
                    " s off the API's");
            return text;
        }
    }
    LogLine("installer proof refused: installer_proof");
    return texts::kProofRefused;
}

std::string DescribeInstallerProofRefusal(const Auth& auth, const HttpAnswer& answer) {
    std::optional<std::int64_t> offset;
    // A server time of 0 counts as unknown. The offset then stays empty and the plain refusal is
    // given, not a huge clock error measured from 0.
    if (answer.serverTime != 0)
        offset = auth.Now() - answer.serverTime;
    return InstallerProofRefusalText(offset);
}

bool CheckInstallerCallFailure(const Auth& auth, const HttpAnswer& answer, std::string* message,
                               std::string* reason) {
    // Tested before the status, because a call that could not be signed was never sent and has no
    // server answer to judge.
    if (answer.deviceKeyFailed) {
        if (message)
            *message = texts::kInstallerKeyFailed;
        if (reason)
            *reason = "installer_key";
        return true;
    }
    if (IsInstallerProofRefusal(answer)) {
        std::string text = DescribeInstallerProofRefusal(auth, answer);
        if (message)
            *message = std::move(text);
        if (reason)
            *reason = "installer_proof";
        return true;
    }
    return false;
}

}  // namespace nv
