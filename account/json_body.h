// A compact JSON object written member by member, for request bodies that may hold a password, a
// code or a token. Its buffer never grows by reallocation without wiping the old one, and whatever
// is left of it is zero-filled when the body is released, so a secret does not linger in freed
// memory once the request has been sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nv {

class Json;

// Zero-fills every text, name and number of a parsed value (an answer or a file that held tokens)
// and leaves it null.
void WipeJson(Json& value);

class JsonBody {
public:
    JsonBody();
    ~JsonBody();
    JsonBody(const JsonBody&) = delete;
    JsonBody& operator=(const JsonBody&) = delete;

    void AddText(std::string_view name, std::string_view value);
    void AddNumber(std::string_view name, std::int64_t value);
    void AddBool(std::string_view name, bool value);

    // The finished object ("{}" when nothing was added). Its heap buffer moves to the caller, who
    // wipes it once sent (HttpRequest does so when released); this body is empty afterwards.
    std::string Take();

private:
    void AppendMember(std::string_view name, std::string_view rawValue, bool quoted);
    std::string text_;
};

}  // namespace nv
