/*
 * Talks to the API double over its plain-http control port with WinHTTP and turns the answers into
 * C++ values. Script, Requests, Control and Reset all go through ControlCall, which opens its own
 * session, connection and request, so calls share no connection. Scripts go out as hand-built JSON
 * with the body in hex, and recorded requests come back as lines of text that are parsed here.
 * Ports are read from the environment at each use, so a test that changes a variable changes the
 * outcome of the next call.
 */
#include "testing/api_double.h"

#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "foundation/sha256.h"
#include "foundation/text.h"
#include "testing/test_service.h"

namespace nv::test {

namespace {

const char* PortVariable(ApiPort port) {
    switch (port) {
        case ApiPort::Pinned:
            return "NV_TEST_API_PORT_PINNED";
        case ApiPort::Other:
            return "NV_TEST_API_PORT_OTHER";
        case ApiPort::Self:
            return "NV_TEST_API_PORT_SELF";
        case ApiPort::Http:
            return "NV_TEST_API_PORT_HTTP";
    }
    return "";
}

std::wstring Widen(std::string_view text) {
    // Addresses and control texts are ASCII.
    return std::wstring(text.begin(), text.end());
}

// Closes a WinHTTP handle at the end of its scope and skips a null one. ControlCall declares
// session, connection and request in that order, so on every return path they are closed in
// reverse, children before parents.
struct Closer {
    HINTERNET h;
    ~Closer() {
        if (h)
            WinHttpCloseHandle(h);
    }
};

// One plain-http call to the double's control port; the answer's body, or nothing.
std::optional<std::string> ControlCall(const wchar_t* method, const std::string& pathAndQuery,
                                       const std::string& body) {
    int port = ApiDouble::Port(ApiPort::Http);
    // Port gives 0 when the variable is missing or does not fit its buffer, so without a double no
    // session is opened.
    if (port <= 0)
        return std::nullopt;
    Closer session{WinHttpOpen(L"nv-tests", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0)};
    if (!session.h)
        return std::nullopt;
    Closer connection{WinHttpConnect(session.h, L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0)};
    if (!connection.h)
        return std::nullopt;
    std::wstring object = Widen(pathAndQuery);
    Closer request{WinHttpOpenRequest(connection.h, method, object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, 0)};
    if (!request.h)
        return std::nullopt;
    // The body's size is passed both as the length of the data given here and as the total length,
    // so the whole body goes out with this one call.
    if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, const_cast<char*>(body.data()),
                            static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) ||
        !WinHttpReceiveResponse(request.h, nullptr)) {
        return std::nullopt;
    }
    // Stays 0 if the query below fails, which then counts as an answer other than 200.
    DWORD status = 0;
    DWORD size = sizeof(status);
    WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    std::string answer;
    // The answer is read to its end, which a successful read of zero bytes marks. A read that
    // fails part way drops what was collected, so a caller never gets half an answer.
    for (;;) {
        char buffer[16384];
        DWORD read = 0;
        if (!WinHttpReadData(request.h, buffer, sizeof(buffer), &read))
            return std::nullopt;
        if (read == 0)
            break;
        answer.append(buffer, read);
    }
    if (status != 200)
        return std::nullopt;
    return answer;
}

// Writes a JSON string with its quotes: a quote or backslash gets a backslash before it, and a
// control byte becomes a six-character escape, so a line feed (0x0a) ends in 000a. Bytes from 0x80
// up pass unchanged, so the text has to be UTF-8 already.
std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Two lower-case digits per byte, high half first: 'A' (0x41) becomes "41". This lets a body with
// zero bytes or other binary content travel inside the JSON script.
std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Reverses Hex: "41" gives 4 * 16 + 1 = 65, which is 'A'. Only digits and lower-case letters are
// understood; another character counts as 0, and an odd last digit is dropped.
std::string Unhex(std::string_view hex) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return 0;
    };
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
    }
    return out;
}

// Percent-encodes a text for a query value, so a blank becomes %20 while the slashes of a path
// prefix stay readable. The casts matter: isalnum is undefined for a negative char.
std::string Escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '-' || c == '_' || c == '.') {
            out += c;
        } else {
            char escaped[4];
            snprintf(escaped, sizeof(escaped), "%%%02X", static_cast<unsigned char>(c));
            out += escaped;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        // The sizes are compared first because this form of std::equal reads as many characters of
        // the second text as the first one has.
        if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                return tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
            })) {
            return v;
        }
    }
    return std::nullopt;
}

bool ApiDouble::Available() {
    const bool running = Port(ApiPort::Pinned) > 0 && Port(ApiPort::Http) > 0;
    // On a developer's machine a test without the double skips; in CI that would hide a broken
    // harness, so the asking test fails there instead.
    if (!running && RunningInCi())
        ADD_FAILURE() << "The API double is not running, and CI=true: a test that needs it fails.";
    return running;
}

int ApiDouble::Port(ApiPort port) {
    // The process's own environment, which the tests' scoped variables change (the C runtime's
    // copy does not follow SetEnvironmentVariableW).
    char value[16] = {};
    // Returns 0 for a missing variable and, when the buffer is too small, the size it would need;
    // both cases end as port 0. Text that does not begin with a number also gives 0, through atoi.
    const DWORD n = GetEnvironmentVariableA(PortVariable(port), value, sizeof(value));
    return n > 0 && n < sizeof(value) ? std::atoi(value) : 0;
}

std::wstring ApiDouble::Url(ApiPort port, std::string_view pathAndQuery) {
    return UrlWithHost(port, port == ApiPort::Http ? "127.0.0.1" : "localhost", pathAndQuery);
}

std::wstring ApiDouble::UrlWithHost(ApiPort port, std::string_view host, std::string_view pathAndQuery) {
    std::string url = port == ApiPort::Http ? "http://" : "https://";
    url.append(host);
    url += ":" + std::to_string(Port(port));
    url.append(pathAndQuery);
    return Widen(url);
}

bool ApiDouble::Script(const ScriptedAnswer& answer) {
    std::string json = "{\"method\":" + JsonString(answer.method) + ",\"path\":" + JsonString(answer.path) +
                       ",\"status\":" + std::to_string(answer.status) + ",\"headers\":[";
    for (std::size_t i = 0; i < answer.headers.size(); ++i) {
        if (i)
            json += ",";
        json += "[" + JsonString(answer.headers[i].first) + "," + JsonString(answer.headers[i].second) + "]";
    }
    json += "],\"bodyHex\":\"" + Hex(answer.body) + "\",\"mode\":" + JsonString(answer.mode) +
            ",\"date\":" + (answer.date ? "true" : "false") + ",\"chunk\":" + std::to_string(answer.chunk) +
            ",\"delay\":" + std::to_string(answer.delay) + "}";
    return ControlCall(L"POST", "/_control/script", json).has_value();
}

// The answer is a list of lines: "request" opens a record, and the method, target, header and body
// lines after it fill the newest one. A failed call gives an empty list, just as a prefix without
// requests does.
std::vector<RecordedRequest> ApiDouble::Requests(std::string_view prefix) {
    std::vector<RecordedRequest> requests;
    std::optional<std::string> text = ControlCall(L"GET", "/_control/requests?prefix=" + Escaped(prefix), "");
    if (!text)
        return requests;
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos)
            end = text->size();
        std::string_view line(text->data() + start, end - start);
        start = end + 1;
        auto rest = [&](std::string_view word) { return line.substr(word.size()); };
        if (line == "request") {
            requests.emplace_back();
        } else if (requests.empty()) {
            // A line before the first "request" has no record to go to, and back() on an empty
            // vector would be undefined.
            continue;
        } else if (line.starts_with("method ")) {
            requests.back().method = rest("method ");
        } else if (line.starts_with("target ")) {
            requests.back().target = rest("target ");
        } else if (line.starts_with("header ")) {
            std::string_view header = rest("header ");
            // Splits at the first ": " only, so a value may hold another one. In "Host: localhost"
            // the colon is at 4 and the value starts at 6.
            std::size_t colon = header.find(": ");
            if (colon == std::string_view::npos)
                continue;
            requests.back().headers.emplace_back(std::string(header.substr(0, colon)),
                                                 std::string(header.substr(colon + 2)));
        } else if (line.starts_with("body ")) {
            requests.back().body = Unhex(rest("body "));
        }
    }
    return requests;
}

std::optional<std::string> ApiDouble::Control(const wchar_t* method, const std::string& pathAndQuery,
                                              const std::string& body) {
    return ControlCall(method, pathAndQuery, body);
}

bool ApiDouble::Reset(std::string_view prefix) {
    return ControlCall(L"POST", "/_control/reset?prefix=" + Escaped(prefix), "").has_value();
}

std::string ApiDouble::UniquePrefix() {
    // The process id separates test processes running at the same time, and the atomic counter
    // separates calls within one process, from any thread: process 4120 gets "/t/4120-1", then
    // "/t/4120-2".
    static std::atomic<int> counter{0};
    return "/t/" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

bool ServePackage(const std::string& path, const std::string& package, Product& release,
                  ScriptedAnswer answer) {
    // The answer is a copy, so the caller's own stays as it was. The release is filled in before
    // the script is sent and is therefore changed even when the result is false.
    answer.path = path;
    answer.body = package;
    release.url = WideToUtf8(ApiDouble::Url(ApiPort::Pinned, path));
    release.sha256 = Sha256Hex(package).value_or("");
    release.size = package.size();
    return ApiDouble::Script(answer);
}

}  // namespace nv::test
