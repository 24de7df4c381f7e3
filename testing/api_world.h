#pragma once
// One test's world in the API double: an account of its own (e-mail, password, optional code), the
// tokens the double issued for it, and what its routes counted. The world lives under a prefix of
// its own, so the client's base address is the double's address followed by that prefix, and the
// API paths after it are the real ones. What a world can be told is listed in
// testing/api_server/README.md ("Worlds").

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "testing/api_double.h"

namespace nv::test {

class ApiWorld {
public:
    ApiWorld();   // a fresh prefix (nothing is asked of the double yet)
    ~ApiWorld();  // forgets the world and its requests

    const std::string& Prefix() const { return prefix_; }
    // https://localhost:PORT + prefix (http://127.0.0.1:PORT + prefix for ApiPort::Http).
    std::string BaseUrl(ApiPort port = ApiPort::Pinned) const;

    // Replaces the named settings with the members of a JSON object text.
    bool Configure(std::string_view jsonObject);
    // Every access token issued so far expires now.
    bool ExpireAccessTokens();
    // The world's state: {"counts": {...}, "sessions": [{"email", "deviceKey", "ended"}]}.
    std::optional<Json> State() const;
    // How often a thing happened ("refresh", "verified installer proof", ...).
    int Count(std::string_view name) const;
    // The requests recorded under the prefix, in the order they came.
    std::vector<RecordedRequest> Requests() const;

private:
    std::string prefix_;
};

}  // namespace nv::test
