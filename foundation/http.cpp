// The special members of the request and the answer: bodies and header values may hold passwords
// and tokens, so every copy is zero-filled when it is released, overwritten or moved from. A plain
// move of a short std::string would leave its bytes behind in the source's inline buffer.
#include "foundation/http.h"

#include "foundation/http_rules.h"
#include "foundation/text.h"

namespace nv {

namespace {

void WipeHeaders(std::vector<std::pair<std::wstring, std::wstring>>& headers) {
    for (auto& [name, value] : headers) {
        WipeWideString(name);
        WipeWideString(value);
    }
    headers.clear();
}

// Moves a text and leaves nothing of it in the source. A heap buffer simply changes hands; a short
// text stored inside the string object itself is copied and the source's copy wiped.
template <typename Text>
void MoveWiping(Text& target, Text& source) {
    WipeText(target);
    const char* data = reinterpret_cast<const char*>(source.data());
    const char* self = reinterpret_cast<const char*>(&source);
    if (data >= self && data < self + sizeof(source)) {
        target = source;
        WipeText(source);
    } else {
        target = std::move(source);
        source.clear();
    }
}

}  // namespace

HttpRequest& HttpRequest::operator=(const HttpRequest& other) {
    if (this == &other)
        return *this;
    WipeText(body);
    WipeHeaders(headers);
    url = other.url;
    method = other.method;
    headers = other.headers;
    body = other.body;
    timeoutMs = other.timeoutMs;
    allowHttp = other.allowHttp;
    pins = other.pins;
    return *this;
}

HttpRequest::HttpRequest(HttpRequest&& other) noexcept
    : url(std::move(other.url)),
      method(std::move(other.method)),
      headers(std::move(other.headers)),
      timeoutMs(other.timeoutMs),
      allowHttp(other.allowHttp),
      pins(other.pins) {
    // The header pairs moved as a whole vector (no bytes left behind); the body may be inline.
    MoveWiping(body, other.body);
    other.headers.clear();
}

HttpRequest& HttpRequest::operator=(HttpRequest&& other) noexcept {
    if (this == &other)
        return *this;
    WipeHeaders(headers);
    url = std::move(other.url);
    method = std::move(other.method);
    headers = std::move(other.headers);
    other.headers.clear();
    MoveWiping(body, other.body);
    timeoutMs = other.timeoutMs;
    allowHttp = other.allowHttp;
    pins = other.pins;
    return *this;
}

HttpRequest::~HttpRequest() {
    WipeText(body);
    WipeHeaders(headers);
}

HttpAnswer& HttpAnswer::operator=(const HttpAnswer& other) {
    if (this == &other)
        return *this;
    WipeText(body);
    status = other.status;
    body = other.body;
    sha256 = other.sha256;
    error = other.error;
    certificateRejected = other.certificateRejected;
    fileError = other.fileError;
    deviceKeyFailed = other.deviceKeyFailed;
    serverTime = other.serverTime;
    return *this;
}

HttpAnswer::HttpAnswer(HttpAnswer&& other) noexcept
    : status(other.status),
      sha256(std::move(other.sha256)),
      error(std::move(other.error)),
      certificateRejected(other.certificateRejected),
      fileError(other.fileError),
      deviceKeyFailed(other.deviceKeyFailed),
      serverTime(other.serverTime) {
    MoveWiping(body, other.body);
}

HttpAnswer& HttpAnswer::operator=(HttpAnswer&& other) noexcept {
    if (this == &other)
        return *this;
    WipeText(body);
    status = other.status;
    MoveWiping(body, other.body);
    sha256 = std::move(other.sha256);
    error = std::move(other.error);
    certificateRejected = other.certificateRejected;
    fileError = other.fileError;
    deviceKeyFailed = other.deviceKeyFailed;
    serverTime = other.serverTime;
    return *this;
}

HttpAnswer::~HttpAnswer() {
    WipeText(body);
}

}  // namespace nv
