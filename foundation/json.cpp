/*
 * Reads JSON text into a tree of Json values and writes such trees back as text. Parsing is
 * recursive descent: one parser object walks the bytes with a single position, and each nested
 * array or object goes back through ParseValue one level deeper. The first failure is recorded
 * with its byte position, every caller then returns false, and Json::Parse hands back either a
 * whole tree or nothing. Writing runs the same templates twice, first into a counter and then into
 * the string, so the output is reserved at its exact length. Between the two sit the lookup and
 * building functions, which keep an object's names and values as two parallel lists.
 */
#include "foundation/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "foundation/encoding.h"

namespace nv {

namespace {

// Just the four characters JSON allows between tokens; isspace would also take vertical tab and
// form feed, and would depend on the locale.
bool IsJsonSpace(unsigned char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}
bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Appends one code point in one to four bytes: the lead byte tells the length and each following
// byte carries six bits. 0x20AC falls in the three-byte range and gives E2 82 AC. Surrogates are
// not refused here; ParseString has joined or rejected them before the call.
void AppendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// Decimal text to double as strtod would read it in the C locale. from_chars
// is locale-free and correctly rounded; it reports both overflow and
// underflow as out of range, so that case is settled by strtod on a copy of
// the few bytes (the C locale is never changed in this program).
bool ToDouble(const char* first, const char* last, double& value) {
    // The end test matters as much as the error code: from_chars stops quietly at the first
    // character it can't use.
    const auto [end, error] = std::from_chars(first, last, value);
    if (error == std::errc() && end == last)
        return std::isfinite(value);
    std::string copy(first, last);
    value = std::strtod(copy.c_str(), nullptr);
    // An overflow such as 1e400 comes back from strtod as infinity and is refused, while 1e-400
    // comes back as zero or a tiny value and is accepted.
    return std::isfinite(value);
}

// The parser's working state: the text, the position, the first error.
class JsonParser {
public:
    // The text is not copied, so the bytes must outlive the parser.
    JsonParser(const char* data, std::size_t size) : data_(data), size_(size) {}

    void SkipSpace() {
        while (pos_ < size_ && IsJsonSpace(Byte(pos_)))
            ++pos_;
    }

    // Reads one value starting exactly at the current position, so callers skip spaces first. On
    // success the position is just past the value. On failure an error is recorded and out may be
    // half filled.
    bool ParseValue(int depth, Json& out);

    bool AtEnd() const { return pos_ == size_; }
    std::size_t Position() const { return pos_; }
    bool HasError() const { return !error_.empty(); }
    void Fail(const char* message) { Fail(message, pos_); }
    void Fail(const char* message, std::size_t at) {
        // The first error wins, as it is the one nearest the cause. This also lets Json::Parse
        // report a general failure at its end without overwriting a more exact one.
        if (error_.empty()) {
            error_ = message;
            errorPos_ = at;
        }
    }
    std::string ErrorText() const { return error_ + " at byte " + std::to_string(errorPos_); }

private:
    unsigned char Byte(std::size_t at) const { return static_cast<unsigned char>(data_[at]); }

    bool ExpectLiteral(const char* word, std::size_t length);
    bool ParseNumber(Json& out);
    bool ParseString(std::string& out);
    bool ReadHex4(std::uint32_t& unit);
    bool ParseArray(int depth, Json& out);
    bool ParseObject(int depth, Json& out);

    const char* data_;
    std::size_t size_;
    // Never passes size_, so size_ - pos_ can be used as the count of bytes left without wrapping
    // round.
    std::size_t pos_ = 0;
    std::string error_;
    std::size_t errorPos_ = 0;
};

}  // namespace

bool JsonParser::ParseValue(int depth, Json& out) {
    // The outermost value has depth 0. The limit bounds the recursion, so that a long run of
    // opening brackets ends in an error and not in an exhausted stack.
    if (depth > Json::kMaxDepth) {
        Fail("nested too deep");
        return false;
    }
    if (pos_ == size_) {
        Fail("the text ends inside a value");
        return false;
    }
    switch (Byte(pos_)) {
        case '"':
            out.kind = Json::String;
            return ParseString(out.text);
        case '{':
            return ParseObject(depth, out);
        case '[':
            return ParseArray(depth, out);
        case 't':
            if (!ExpectLiteral("true", 4))
                return false;
            out.kind = Json::Bool;
            out.boolean = true;
            return true;
        case 'f':
            if (!ExpectLiteral("false", 5))
                return false;
            out.kind = Json::Bool;
            out.boolean = false;
            return true;
        case 'n':
            if (!ExpectLiteral("null", 4))
                return false;
            out.kind = Json::Null;
            return true;
        // Everything else is tried as a number, so a stray character such as a closing bracket or
        // a letter is reported there as "a value was expected".
        default:
            return ParseNumber(out);
    }
}

// Compares only the word's own length. In "truex" the word matches and the x is left for the
// caller, which refuses it as neither a comma, a closing bracket nor the end.
bool JsonParser::ExpectLiteral(const char* word, std::size_t length) {
    if (size_ - pos_ < length || std::memcmp(data_ + pos_, word, length) != 0) {
        Fail("unknown value");
        return false;
    }
    pos_ += length;
    return true;
}

// Checks the JSON grammar by hand before converting, because the conversion functions are more
// lenient: from_chars would also take "inf" or "01". The text runs from the sign to the last digit
// accepted.
bool JsonParser::ParseNumber(Json& out) {
    const std::size_t start = pos_;
    if (Byte(pos_) == '-') {
        ++pos_;
        if (pos_ == size_) {
            Fail("a value was expected");
            return false;
        }
    }
    const std::size_t digits = pos_;
    while (pos_ < size_ && IsDigit(Byte(pos_)))
        ++pos_;
    if (pos_ == digits) {
        Fail("a value was expected");
        return false;
    }
    // A zero may only stand alone before the point or exponent: "0", "-0" and "0.5" pass, "01" and
    // "-01" do not.
    if (Byte(digits) == '0' && pos_ - digits > 1) {
        Fail("a number with a leading zero");
        return false;
    }
    if (pos_ < size_ && Byte(pos_) == '.') {
        ++pos_;
        const std::size_t fraction = pos_;
        while (pos_ < size_ && IsDigit(Byte(pos_)))
            ++pos_;
        if (pos_ == fraction) {
            Fail("a number with no digits after the point");
            return false;
        }
    }
    if (pos_ < size_ && (Byte(pos_) == 'e' || Byte(pos_) == 'E')) {
        ++pos_;
        if (pos_ < size_ && (Byte(pos_) == '+' || Byte(pos_) == '-'))
            ++pos_;
        const std::size_t exponent = pos_;
        while (pos_ < size_ && IsDigit(Byte(pos_)))
            ++pos_;
        if (pos_ == exponent) {
            Fail("a number with no exponent digits");
            return false;
        }
    }
    double value = 0;
    if (!ToDouble(data_ + start, data_ + pos_, value)) {
        Fail("a number out of range");
        return false;
    }
    out.kind = Json::Number;
    out.number = value;
    return true;
}

bool JsonParser::ReadHex4(std::uint32_t& unit) {
    if (size_ - pos_ < 4) {
        Fail("a short \\u escape");
        return false;
    }
    unit = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int digit = HexDigitValue(Byte(pos_ + i));
        if (digit < 0) {
            Fail("a bad \\u escape", pos_ + i + 1);
            return false;
        }
        unit = unit << 4 | static_cast<std::uint32_t>(digit);
    }
    pos_ += 4;
    return true;
}

// Expects the position on the opening quotation mark and appends the decoded text to out. On
// success the position is past the closing mark. It serves both string values and member names.
bool JsonParser::ParseString(std::string& out) {
    ++pos_;  // the opening quotation mark
    // The text may be a secret: its buffer is sized once, from the raw bytes up to the closing
    // quotation mark (an escape never decodes to more bytes than it takes), so that no smaller copy
    // of a part of it is freed while it grows.
    std::size_t end = pos_;
    // A backslash skips the byte after it too, so an escaped quotation mark doesn't end the scan.
    // If the text ends right after a backslash, end lands one past size_, which the min below cuts
    // back.
    while (end < size_ && Byte(end) != '"')
        end += Byte(end) == '\\' ? 2 : 1;
    out.reserve(out.size() + std::min(end, size_) - pos_);
    while (true) {
        if (pos_ == size_) {
            Fail("a string that does not end");
            return false;
        }
        const unsigned char c = Byte(pos_);
        if (c == '"') {
            ++pos_;
            return true;
        }
        // Raw control characters must be escaped in JSON, so a real line break inside a string is
        // an error.
        if (c < 0x20) {
            ++pos_;
            Fail("a control character inside a string");
            return false;
        }
        // Bytes from 0x80 up are copied unchanged, so UTF-8 sequences pass through as they came.
        if (c != '\\') {
            out += static_cast<char>(c);
            ++pos_;
            continue;
        }
        // The escape letter is read next, so a backslash as the last byte has to be caught before
        // that read.
        if (pos_ + 1 == size_) {
            pos_ = size_;
            Fail("a string that does not end");
            return false;
        }
        const unsigned char escape = Byte(pos_ + 1);
        pos_ += 2;
        switch (escape) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                std::uint32_t unit = 0;
                if (!ReadHex4(unit))
                    return false;
                // A low half may only follow a high half; it is consumed below as part of the
                // pair, so meeting one here means it stands alone.
                if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    Fail("a lone surrogate");
                    return false;
                }
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (size_ - pos_ < 2 || Byte(pos_) != '\\' || Byte(pos_ + 1) != 'u') {
                        Fail("a lone surrogate");
                        return false;
                    }
                    pos_ += 2;
                    std::uint32_t low = 0;
                    if (!ReadHex4(low))
                        return false;
                    if (low < 0xDC00 || low > 0xDFFF) {
                        Fail("a lone surrogate");
                        return false;
                    }
                    // Each half carries ten bits above the 0x10000 base. D83D followed by DE00
                    // gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
                    unit = 0x10000 + (unit - 0xD800) * 0x400 + (low - 0xDC00);
                }
                AppendUtf8(out, unit);
                break;
            }
            default:
                Fail("an unknown escape");
                return false;
        }
    }
}

// Appends to out.items, so it relies on being given a fresh value.
bool JsonParser::ParseArray(int depth, Json& out) {
    out.kind = Json::Array;
    ++pos_;  // '['
    SkipSpace();
    // The empty array is settled before the loop, because inside it a value must follow. That is
    // also why "[1,]" fails: after the comma the loop asks for another value and finds the
    // bracket.
    if (pos_ < size_ && Byte(pos_) == ']') {
        ++pos_;
        return true;
    }
    while (true) {
        SkipSpace();
        out.items.emplace_back();
        // The element is parsed in place. The reference stays good because the nested call adds
        // only to the element's own lists, not to this one.
        if (!ParseValue(depth + 1, out.items.back()))
            return false;
        SkipSpace();
        if (pos_ == size_) {
            Fail("the text ends inside an array");
            return false;
        }
        const unsigned char c = Byte(pos_);
        if (c == ']') {
            ++pos_;
            return true;
        }
        if (c != ',') {
            Fail("a comma or a closing bracket was expected");
            return false;
        }
        ++pos_;
    }
}

// Each round reads a name, a colon and a value. As with arrays, the empty object is handled first,
// and a comma must be followed by another name, so a trailing comma is an error.
bool JsonParser::ParseObject(int depth, Json& out) {
    out.kind = Json::Object;
    ++pos_;  // '{'
    SkipSpace();
    if (pos_ < size_ && Byte(pos_) == '}') {
        ++pos_;
        return true;
    }
    while (true) {
        SkipSpace();
        if (pos_ == size_ || Byte(pos_) != '"') {
            Fail("a member name was expected");
            return false;
        }
        std::string name;
        if (!ParseString(name))
            return false;
        SkipSpace();
        if (pos_ == size_ || Byte(pos_) != ':') {
            Fail("a colon was expected");
            return false;
        }
        ++pos_;
        SkipSpace();
        // Name and value are held locally and added together only once both have parsed, so names
        // and items keep the same length and index i in one belongs to index i in the other.
        Json value;
        if (!ParseValue(depth + 1, value))
            return false;
        // A repeated name is kept as a further member, as read.
        out.names.push_back(std::move(name));
        out.items.push_back(std::move(value));
        SkipSpace();
        if (pos_ == size_) {
            Fail("the text ends inside an object");
            return false;
        }
        const unsigned char c = Byte(pos_);
        if (c == '}') {
            ++pos_;
            return true;
        }
        if (c != ',') {
            Fail("a comma or a closing brace was expected");
            return false;
        }
        ++pos_;
    }
}

Json Json::FromText(std::string text) {
    Json value;
    value.kind = String;
    value.text = std::move(text);
    return value;
}

Json Json::FromBool(bool b) {
    Json value;
    value.kind = Bool;
    value.boolean = b;
    return value;
}

Json Json::FromNumber(double n) {
    Json value;
    value.kind = Number;
    value.number = n;
    return value;
}

Json Json::MakeArray() {
    Json value;
    value.kind = Array;
    return value;
}

Json Json::MakeObject() {
    Json value;
    value.kind = Object;
    return value;
}

// A linear search that returns the first match, so of repeated names the earliest is the one seen.
// Null means either no such member or a value that is not an object. The pointer leads into this
// value and is good only while the member stays in place.
const Json* Json::Find(std::string_view name) const {
    if (kind != Object)
        return nullptr;
    for (std::size_t i = 0; i < names.size() && i < items.size(); ++i) {
        if (names[i] == name)
            return &items[i];
    }
    return nullptr;
}

Json* Json::Find(std::string_view name) {
    // Casting the const away is sound because this overload is called on a value that is itself
    // not const.
    return const_cast<Json*>(static_cast<const Json*>(this)->Find(name));
}

// A member of another kind counts as missing: with {"a":5}, asking for "a" gives the default and
// not "5".
std::string Json::GetString(std::string_view name, std::string_view defaultText) const {
    const Json* member = Find(name);
    if (member != nullptr && member->kind == String)
        return member->text;
    return std::string(defaultText);
}

bool Json::GetBool(std::string_view name, bool defaultValue) const {
    const Json* member = Find(name);
    return member != nullptr && member->kind == Bool ? member->boolean : defaultValue;
}

// Replaces the first member of that name in its old place, or adds a new one at the end. A value
// that is not an object becomes an empty object first, which drops whatever it held.
Json& Json::Set(std::string_view name, Json value) {
    std::string key(name);  // the name may point into this value's own storage
    if (kind != Object)
        *this = MakeObject();
    if (Json* existing = Find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    names.push_back(std::move(key));
    items.push_back(std::move(value));
    return items.back();
}

// Turns any other kind into an empty array first, dropping its contents, and returns the element
// as stored.
Json& Json::Push(Json value) {
    if (kind != Array)
        *this = MakeArray();
    items.push_back(std::move(value));
    return items.back();
}

// Accepts exactly one value with optional space around it. Empty or null input fails with "the
// text ends inside a value". The error string is written only on failure.
std::optional<Json> Json::Parse(const char* data, std::size_t size, std::string* error) {
    if (data == nullptr)
        size = 0;
    // A leading UTF-8 byte order mark is skipped. Byte positions in error messages then count from
    // the byte after it.
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
        data += 3;
        size -= 3;
    }
    JsonParser parser(data, size);
    parser.SkipSpace();
    Json value;
    const bool parsed = parser.ParseValue(0, value);
    if (parsed) {
        parser.SkipSpace();
        if (parser.AtEnd())
            return value;
    }
    // Takes effect only when the value parsed but something follows it, as in "1 2"; after a
    // failed parse the earlier error stands.
    parser.Fail("unexpected text after the value");
    if (error != nullptr)
        *error = parser.ErrorText();
    return std::nullopt;
}

std::optional<Json> Json::Parse(std::string_view text, std::string* error) {
    return Parse(text.data(), text.size(), error);
}

namespace {

// Counts what the writer would write: the output is sized before it is written, so that it never
// grows and frees a smaller copy of what it holds (a pairing secret, a token) on the way.
struct JsonSizer {
    // The total so far. The operators below mirror the std::string calls the writer templates use,
    // so a new kind of call in a writer needs a counterpart here.
    std::size_t size = 0;
    JsonSizer& operator+=(char) {
        ++size;
        return *this;
    }
    JsonSizer& operator+=(const char* text) {
        size += std::strlen(text);
        return *this;
    }
    void append(std::size_t count, char) { size += count; }
    void append(const char* first, const char* last) { size += static_cast<std::size_t>(last - first); }
};

template <class Out>
void WriteJsonString(Out& out, std::string_view text) {
    out += '"';
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

template <class Out>
void WriteJsonIndent(Out& out, int indent, int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(level), ' ');
}

template <class Out>
void WriteNumber(Out& out, double x) {
    // The parser never yields these; null keeps the output valid JSON.
    if (!std::isfinite(x)) {
        out += "null";
        return;
    }
    // Enough for both forms: 17 significant digits with sign, point and exponent take at most 24
    // characters, so the conversion result needs no error check.
    char buffer[40];
    // Same texts as "%.0f" and "%.17g" in the C locale, on every platform.
    std::to_chars_result written;
    // Whole numbers below 9e15, which a double holds exactly, are written without point or
    // exponent: 3.0 becomes "3". Others get 17 significant digits, enough to read back the same
    // double, so 0.1 becomes "0.10000000000000001".
    if (x == std::floor(x) && std::fabs(x) < 9e15) {
        written = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, 0);
    } else {
        written = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::general, 17);
    }
    out.append(buffer, written.ptr);
}

template <class Out>
void WriteJson(const Json& value, Out& out, int indent, int level) {
    switch (value.kind) {
        case Json::Null:
            out += "null";
            return;
        case Json::Bool:
            out += value.boolean ? "true" : "false";
            return;
        case Json::Number:
            WriteNumber(out, value.number);
            return;
        case Json::String:
            WriteJsonString(out, value.text);
            return;
        case Json::Array:
        case Json::Object:
            break;
        default:
            out += "null";
            return;
    }
    const bool isObject = value.kind == Json::Object;
    // The shorter list decides for an object, so a name without a value, or the reverse, is not
    // written.
    const std::size_t count =
        isObject ? std::min(value.names.size(), value.items.size()) : value.items.size();
    out += isObject ? '{' : '[';
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            out += ',';
        if (indent > 0)
            WriteJsonIndent(out, indent, level + 1);
        if (isObject) {
            WriteJsonString(out, value.names[i]);
            out += indent > 0 ? ": " : ":";
        }
        WriteJson(value.items[i], out, indent, level + 1);
    }
    // An empty array or object stays "[]" or "{}" even when indenting.
    if (indent > 0 && count > 0)
        WriteJsonIndent(out, indent, level);
    out += isObject ? '}' : ']';
}

}  // namespace

// Appends the quoted text after what out already holds. The text must not be a view into out,
// since the reserve may move that storage before the second pass reads it.
void AppendJsonString(std::string& out, std::string_view text) {
    JsonSizer sizer;
    WriteJsonString(sizer, text);
    out.reserve(out.size() + sizer.size);
    WriteJsonString(out, text);
}

// Both passes must get the same indent and level, or the reserved size would not match what is
// written. The first line is not indented, so a caller can place the value after text of its own.
void Json::WriteTo(std::string& out, int indent, int level) const {
    if (indent < 0)
        indent = 0;
    JsonSizer sizer;
    WriteJson(*this, sizer, indent, level);
    out.reserve(out.size() + sizer.size);
    WriteJson(*this, out, indent, level);
}

std::string Json::Dump(int indent) const {
    std::string out;
    WriteTo(out, indent, 0);
    return out;
}

// Kinds must match before contents are compared, so the number 1 and the string "1" differ. Nested
// values are compared through this same operator.
bool operator==(const Json& a, const Json& b) {
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
        case Json::Null:
            return true;
        case Json::Bool:
            return a.boolean == b.boolean;
        case Json::Number:
            return a.number == b.number;
        case Json::String:
            return a.text == b.text;
        case Json::Array:
            return a.items == b.items;
        case Json::Object:
            // Order counts: {"a":1,"b":2} and {"b":2,"a":1} are not equal.
            return a.names == b.names && a.items == b.items;
    }
    return false;
}

}  // namespace nv
