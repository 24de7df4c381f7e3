#pragma once
// The Windows tests' handle on the API double of testing/api_server (a Python HTTPS server on
// 127.0.0.1 that the test script starts): its ports, addresses on https://localhost, scripted
// answers and the record of the requests it received. The control calls go over the double's
// plain-http port with WinHTTP directly, not through the client under test.
//
// The script exports NV_TEST_API_PORT_PINNED, _OTHER, _SELF and _HTTP; without them Available()
// is false and the tests that need the double skip, except in CI (CI=true), where Available() also
// fails the asking test.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/product.h"
#include "testing/test_service.h"

namespace nv::test {

// Which listener: the built-in pinned certificate, another certificate of the test CA, a
// self-signed certificate, or plain http.
enum class ApiPort { Pinned, Other, Self, Http };

struct RecordedRequest {
    std::string method;
    std::string target;                                        // path and query
    std::vector<std::pair<std::string, std::string>> headers;  // in the order they came
    std::string body;

    // The first header of that name (ASCII case ignored).
    std::optional<std::string> Header(std::string_view name) const;
};

struct ScriptedAnswer {
    std::string method = "*";  // "*" answers every method
    std::string path;          // without query
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // "normal", "short" (announces the whole length, sends one byte less), "slow" (chunks with a
    // pause between them), "nolength" (no Content-Length, closes after the body).
    std::string mode = "normal";
    bool date = true;  // false: no Date header
    int chunk = 1024;
    double delay = 0.05;
};

class ApiDouble {
public:
    static bool Available();
    static int Port(ApiPort port);
    // https://localhost:PORT + pathAndQuery (http://127.0.0.1:PORT for ApiPort::Http).
    static std::wstring Url(ApiPort port, std::string_view pathAndQuery);
    // The same address with another host name written in it (for "LOCALHOST." and the like).
    static std::wstring UrlWithHost(ApiPort port, std::string_view host, std::string_view pathAndQuery);

    static bool Script(const ScriptedAnswer& answer);
    // One control call on the plain-http port: the answer's body when it is a 200, else none.
    static std::optional<std::string> Control(const wchar_t* method, const std::string& pathAndQuery,
                                              const std::string& body);
    static std::vector<RecordedRequest> Requests(std::string_view prefix);
    static bool Reset(std::string_view prefix);

    // A path prefix no other test uses ("/t/<process id>-<n>"), so tests may run side by side.
    static std::string UniquePrefix();
};

// Has the double serve the package at the path (as `answer` says how, its path and body set here)
// and points the release at it: its address on the pinned listener, the package's SHA-256 and its
// size. False when the double did not take the script.
bool ServePackage(const std::string& path, const std::string& package, Product& release,
                  ScriptedAnswer answer = {});

}  // namespace nv::test

// In a test body or SetUp: skips when the API double is not running, fails instead under CI.
#define NV_REQUIRE_API_DOUBLE()                              \
    do {                                                     \
        if (!::nv::test::ApiDouble::Available()) {           \
            if (::nv::test::RunningInCi())                   \
                FAIL() << "the API double is not running";   \
            GTEST_SKIP() << "the API double is not running"; \
        }                                                    \
    } while (false)
