#include "account/json_body.h"

#include <cstdio>

#include "foundation/http_rules.h"
#include "foundation/text.h"
#include "foundation/json.h"

namespace nv {

namespace {

// Enough for a sign-in body without growing, and always a heap buffer (never the string's inline
// one, which a move would copy and leave behind).
constexpr std::size_t kInitialCapacity = 1024;

}  // namespace

void WipeJson(Json& value) {
    WipeText(value.text);
    for (std::string& name : value.names)
        WipeText(name);
    for (Json& item : value.items)
        WipeJson(item);
    value.names.clear();
    value.items.clear();
    value.number = 0;
    value.boolean = false;
    value.kind = Json::Null;
}

JsonBody::JsonBody() {
    text_.reserve(kInitialCapacity);
}

JsonBody::~JsonBody() {
    WipeText(text_);
}

void JsonBody::AppendMember(std::string_view name, std::string_view rawValue, bool quoted) {
    // The member is written into a piece sized for the worst escaping, so that the piece never
    // reallocates either; it is wiped once copied.
    std::string piece;
    piece.reserve(kInitialCapacity + 6 * (name.size() + rawValue.size()) + 8);
    piece += text_.empty() ? '{' : ',';
    AppendJsonString(piece, name);
    piece += ':';
    if (quoted) {
        AppendJsonString(piece, rawValue);
    } else {
        piece.append(rawValue);
    }
    AppendWiping(text_, piece.data(), piece.size());
    WipeText(piece);
}

void JsonBody::AddText(std::string_view name, std::string_view value) {
    AppendMember(name, value, true);
}

void JsonBody::AddNumber(std::string_view name, std::int64_t value) {
    char digits[24];
    int length = std::snprintf(digits, sizeof(digits), "%lld", static_cast<long long>(value));
    AppendMember(name, std::string_view(digits, static_cast<std::size_t>(length)), false);
}

void JsonBody::AddBool(std::string_view name, bool value) {
    AppendMember(name, value ? "true" : "false", false);
}

std::string JsonBody::Take() {
    if (text_.empty()) {
        text_ = "{}";
    } else {
        AppendWiping(text_, "}", 1);
    }
    std::string out = std::move(text_);
    text_.clear();
    text_.reserve(kInitialCapacity);
    return out;
}

}  // namespace nv
