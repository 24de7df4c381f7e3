// The one JSON value type of the program: every JSON text read or written
// (state file, manifest, API requests and answers, job and result files) goes
// through it. Strict parser with a nesting limit of 64 and short English error
// texts; writer with a compact and an indented form. Objects keep member order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

class Json {
public:
    enum Kind : std::int32_t { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

    // Deepest nesting the parser accepts: the top value has depth 0.
    static constexpr int kMaxDepth = 64;

    Kind kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;                // a string's UTF-8 bytes
    std::vector<std::string> names;  // an object's member names, in order (may repeat)
    std::vector<Json> items;         // array elements, or member values (items[i] is names[i]'s)

    Json() = default;
    static Json FromText(std::string text);
    static Json FromBool(bool value);
    static Json FromNumber(double value);
    static Json MakeArray();
    static Json MakeObject();

    bool IsNull() const { return kind == Null; }
    bool IsBool() const { return kind == Bool; }
    bool IsNumber() const { return kind == Number; }
    bool IsString() const { return kind == String; }
    bool IsArray() const { return kind == Array; }
    bool IsObject() const { return kind == Object; }

    // The value of the first member named exactly `name`; nullptr when this is
    // not an object or has no such member.
    const Json* Find(std::string_view name) const;
    Json* Find(std::string_view name);

    // The text of the member Find gives when it is a string, else the default.
    std::string GetString(std::string_view name, std::string_view defaultText = {}) const;
    // The value of the member Find gives when it is true or false, else the default.
    bool GetBool(std::string_view name, bool defaultValue = false) const;

    // Replaces the value of the first member of that name in place, or appends
    // the member last. A value that is not an object becomes an empty object
    // first. Returns the stored value.
    Json& Set(std::string_view name, Json value);

    // Appends the element last. A value that is not an array becomes an empty
    // array first. Returns the stored element.
    Json& Push(Json value);

    // The value when the whole text (UTF-8; a leading byte-order mark is
    // skipped) is one JSON value. Otherwise nothing, and `error` (when given)
    // receives the message, " at byte " and the position in decimal.
    static std::optional<Json> Parse(const char* data, std::size_t size, std::string* error = nullptr);
    static std::optional<Json> Parse(std::string_view text, std::string* error = nullptr);

    // The JSON text: indent 0 is compact with no white space, a positive
    // indent gives one member or element per line.
    std::string Dump(int indent = 0) const;
    // Appends the same text to `out`, as if nested `level` levels deep.
    void WriteTo(std::string& out, int indent, int level) const;

    // Deep equality of kind and content (member order and repeats count).
    friend bool operator==(const Json& a, const Json& b);
};

// Appends one quoted JSON string: '"', '\\', backspace, form feed, line feed,
// carriage return and tab as two-character escapes, other bytes below 0x20 as
// \u00xx, every other byte as it is.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace nv
