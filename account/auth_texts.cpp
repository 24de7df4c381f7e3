// How the answers of the account and list requests become results and user texts. No system call
// here, so these rules are tested natively too.
#include <ctime>

#include "account/auth.h"
#include "account/json_body.h"
#include "account/texts.h"
#include "foundation/json.h"
#include "foundation/log.h"

namespace nv {

namespace {

// A member that exists with another JSON type counts as missing.
const std::string* StringMember(const std::optional<Json>& value, std::string_view name) {
    // A body that did not parse also gives null. The pointer returned below points into the parsed
    // value, so it is good only while that value lives; callers copy the text.
    if (!value || !value->IsObject())
        return nullptr;
    const Json* member = value->Find(name);
    return member && member->IsString() ? &member->text : nullptr;
}

// The parsed answer body; its texts (tokens among them) are wiped when it goes.
struct ParsedBody {
    // Empty when the body is not JSON or is not an object, so a list such as ["accessToken","a"]
    // counts as no members at all.
    std::optional<Json> value;
    explicit ParsedBody(std::string_view body) : value(Json::Parse(body)) {
        if (value && !value->IsObject())
            value.reset();
    }
    ~ParsedBody() {
        if (value)
            WipeJson(*value);
    }
};

bool Is2xx(std::int32_t status) {
    return status >= 200 && status <= 299;
}

}  // namespace

std::int64_t Auth::Now() const {
    return clock ? clock() : static_cast<std::int64_t>(std::time(nullptr));
}

std::string NoAnswerText(const HttpAnswer& answer) {
    return answer.certificateRejected ? kCertificateNotKnownText : texts::kUnreachable;
}

std::string DescribeApiError(std::int32_t status, std::string_view body) {
    ParsedBody parsed(body);
    // The two known reasons win over the server's "error" words, because they have texts of their
    // own here.
    if (const std::string* reason = StringMember(parsed.value, "reason")) {
        if (*reason == "token_reused")
            return texts::kTokenReused;
        if (*reason == "device_proof")
            return texts::kOtherDevice;
    }
    // The text is copied into the return value before the parsed body is wiped. An empty "error"
    // counts as none and goes on to the general sentence.
    if (const std::string* error = StringMember(parsed.value, "error"); error && !error->empty())
        return *error;
    LogLine("api: answered " + std::to_string(status));
    return status >= 500 ? texts::kServerBusy : texts::kNotTaken;
}

AuthAnswer ParseAuthAnswer(const HttpAnswer& answer) {
    AuthAnswer result;
    if (answer.status == 0) {
        result.noAnswer = true;
        result.message = NoAnswerText(answer);
        return result;
    }
    ParsedBody parsed(answer.body);
    const std::string* pending = StringMember(parsed.value, "pending");
    // Tested before the tokens and only for exactly 202; a 200 with "pending" is not a code
    // request. A 202 without a usable "pending" may still count as a sign-in below if it has an
    // access token.
    if (answer.status == 202 && pending && !pending->empty()) {
        result.state = AuthState::CodeNeeded;
        result.pending = *pending;
        const std::string* message = StringMember(parsed.value, "message");
        // Only a missing message gets the standard prompt; an empty one from the server is kept as
        // it is.
        result.message = message ? *message : texts::kEnterCode;
        return result;
    }
    const std::string* access = StringMember(parsed.value, "accessToken");
    // The access token alone decides; a missing refresh token leaves that field empty and the
    // result still counts as signed in.
    if (Is2xx(answer.status) && access && !access->empty()) {
        result.state = AuthState::Tokens;
        result.accessToken = *access;
        if (const std::string* refresh = StringMember(parsed.value, "refreshToken"))
            result.refreshToken = *refresh;
        return result;
    }
    // The state is still the default, Failed. A 2xx answer that fits neither form gets its own
    // text and does not reach the refusal texts.
    result.message =
        Is2xx(answer.status) ? texts::kNotUnderstood : DescribeApiError(answer.status, answer.body);
    return result;
}

ListResult MapListAnswer(const HttpAnswer& answer) {
    ListResult result;
    // The kind is not set here or in the branch for other refusals, as the default is already
    // Failed.
    if (answer.status == 0) {
        result.message = NoAnswerText(answer);
    } else if (answer.status == 401) {
        result.kind = ListKind::SignInAgain;
        // 401 and 403 use fixed texts and ignore the server's words, while 404 and the other
        // refusals pass them on.
        result.message = texts::kSignInAgain;
    } else if (answer.status == 403) {
        result.kind = ListKind::ChannelNotAvailable;
        result.message = texts::kChannelNotAvailable;
    } else if (answer.status == 404) {
        result.kind = ListKind::NotFound;
        result.message = DescribeApiError(answer.status, answer.body);
    } else if (!Is2xx(answer.status)) {
        result.message = DescribeApiError(answer.status, answer.body);
    } else {
        result.kind = ListKind::Ok;
        // The body is handed over unparsed, so an empty 204 is Ok with an empty body and the
        // caller must check the content.
        result.body = answer.body;
    }
    return result;
}

}  // namespace nv
