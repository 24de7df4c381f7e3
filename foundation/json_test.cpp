/*
 * Pins the JSON parser, accessors and writer to exact results: whole error messages with byte
 * positions, decoded bytes and written text, so a changed wording or position fails here. Refused
 * texts go through ParseError, while the other tests parse or build a value, then query it, change
 * it or compare what Dump gives. Under AddressSanitizer one more test has a free hook search
 * released blocks for a string. Hook and test share two globals, which must be set after the value
 * is built and cleared before the checks make copies of the string.
 */
#include "foundation/json.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator calls these with every block it takes back, before it takes it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
// The free hook is handed only a pointer, so it needs this to know how many bytes of the block it
// may read.
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void*);
#endif

namespace nv {
namespace {

// Uses EXPECT because gtest's ASSERT macros return without a value and cannot stand in a function
// that returns a string. If the text parses after all, the failure is recorded here and the
// caller's comparison still runs.
std::string ParseError(const std::string& text) {
    std::string error;
    const auto value = Json::Parse(text, &error);
    EXPECT_FALSE(value.has_value()) << "parsed: " << text;
    return error;
}

// Nested(2, "1") gives "[[1]]". The outermost array has depth 0, so the innermost has depth arrays
// - 1 and `inner` stands at depth `arrays`, starting at byte `arrays`.
std::string Nested(int arrays, const std::string& inner) {
    return std::string(static_cast<std::size_t>(arrays), '[') + inner +
           std::string(static_cast<std::size_t>(arrays), ']');
}

// The text is a std::string so that a case can hold a zero byte, which a plain C string would end
// at.
struct ErrorCase {
    std::string text;
    std::string error;
};

// The position depends on the kind of error. An unknown word is reported at its start ("[nul]" at
// byte 1), a bad number at the place reading stopped ("1e400" at byte 5), and a control character
// or a bad hex digit one past itself (the tab in "a\tb" is byte 2 of the text, reported as 3).
TEST(JsonParse, RefusesBadTextWithMessageAndPosition) {
    // Positions count from after the mark: in mark, space, x the letter is reported at byte 1, not
    // 4.
    const std::string bom = "\xEF\xBB\xBF";
    const ErrorCase cases[] = {
        {"", "the text ends inside a value at byte 0"},
        {" \t\r\n", "the text ends inside a value at byte 4"},
        {"[", "the text ends inside a value at byte 1"},
        {bom + " x", "a value was expected at byte 1"},
        {"01", "a number with a leading zero at byte 2"},
        {"-012", "a number with a leading zero at byte 4"},
        {"1.", "a number with no digits after the point at byte 2"},
        {"1.e5", "a number with no digits after the point at byte 2"},
        {"1e", "a number with no exponent digits at byte 2"},
        {"1E+", "a number with no exponent digits at byte 3"},
        {".5", "a value was expected at byte 0"},
        {"+1", "a value was expected at byte 0"},
        {"-", "a value was expected at byte 1"},
        {"-x", "a value was expected at byte 1"},
        {"1e400", "a number out of range at byte 5"},
        {"[-1e400]", "a number out of range at byte 7"},
        {"tru", "unknown value at byte 0"},
        {"[nul]", "unknown value at byte 1"},
        {"True", "a value was expected at byte 0"},
        {"truex", "unexpected text after the value at byte 4"},
        {"1 2", "unexpected text after the value at byte 2"},
        {"{} {}", "unexpected text after the value at byte 3"},
        {"[1,2,]", "a value was expected at byte 5"},
        {"[1 2]", "a comma or a closing bracket was expected at byte 3"},
        {"[1", "the text ends inside an array at byte 2"},
        {"[1, ", "the text ends inside a value at byte 4"},
        {"{", "a member name was expected at byte 1"},
        {"{\"a\":1,}", "a member name was expected at byte 7"},
        {"{a:1}", "a member name was expected at byte 1"},
        {"{\"a\" 1}", "a colon was expected at byte 5"},
        {"{\"a\"", "a colon was expected at byte 4"},
        {"{\"a\":1 \"b\":2}", "a comma or a closing brace was expected at byte 7"},
        {"{\"a\":1", "the text ends inside an object at byte 6"},
        {"{\"a\":", "the text ends inside a value at byte 5"},
        {"\"abc", "a string that does not end at byte 4"},
        {"\"ab\\", "a string that does not end at byte 4"},
        {"{\"ab", "a string that does not end at byte 4"},
        {"\"a\tb\"", "a control character inside a string at byte 3"},
        {std::string("\"a\0b\"", 5), "a control character inside a string at byte 3"},
        {"\"\\x\"", "an unknown escape at byte 3"},
        {"\"\\U0041\"", "an unknown escape at byte 3"},
        {"\"\\u12\"", "a short \\u escape at byte 3"},
        {"\"\\u", "a short \\u escape at byte 3"},
        {"\"\\u12G4\"", "a bad \\u escape at byte 6"},
        {"\"\\u123\"", "a bad \\u escape at byte 7"},
        {"\"\\uDE00\"", "a lone surrogate at byte 7"},
        {"\"\\uD83D\"", "a lone surrogate at byte 7"},
        {"\"\\uD83Dx\"", "a lone surrogate at byte 7"},
        {"\"\\uD83D\\n\"", "a lone surrogate at byte 7"},
        {"\"\\uD83D\\u0041\"", "a lone surrogate at byte 13"},
        {"\"\\uD83D\\uD83D\"", "a lone surrogate at byte 13"},
        {"\"\\uD83D\\u00G1\"", "a bad \\u escape at byte 12"},
        {"\"\\uD83D\\u12\"", "a short \\u escape at byte 9"},
    };
    for (const ErrorCase& c : cases) {
        EXPECT_EQ(ParseError(c.text), c.error) << "text: " << c.text;
    }
}

// The limit counts steps below the top value, so 65 nested arrays are accepted and a 66th is not.
TEST(JsonParse, NestingLimitIsSixtyFourLevelsBelowTheTop) {
    // The top array at depth 0 and 64 arrays inside it: the deepest allowed.
    const auto deepest = Json::Parse(Nested(65, ""));
    // ASSERT ends the test here, since the next line dereferences the optional.
    ASSERT_TRUE(deepest.has_value());
    const Json* level = &*deepest;
    int depth = 0;
    // Steps into the first element until the innermost, empty array. 65 arrays take 64 steps,
    // which is the depth of the last one.
    while (!level->items.empty()) {
        level = &level->items[0];
        ++depth;
    }
    EXPECT_EQ(depth, 64);

    // 65 opening brackets fill bytes 0 to 64, so the first value at depth 65 starts at byte 65 in
    // each case. A number or string there is refused just like an array; Nested(65, "") passes
    // only because its innermost array holds nothing.
    const ErrorCase cases[] = {
        {Nested(66, ""), "nested too deep at byte 65"},
        {Nested(65, "1"), "nested too deep at byte 65"},
        {Nested(65, "\"s\""), "nested too deep at byte 65"},
        {Nested(65, "[1,2]"), "nested too deep at byte 65"},
        // The depth is checked before the end of the text.
        {std::string(65, '['), "nested too deep at byte 65"},
        // Arrays of arrays far past the limit still stop at the first level too deep.
        {std::string(100000, '['), "nested too deep at byte 65"},
    };
    for (const ErrorCase& c : cases) {
        EXPECT_EQ(ParseError(c.text), c.error) << "length " << c.text.size();
    }

    // Object members count one level deeper than their object, like elements.
    std::string objects;
    // Each wrapper is five bytes long and adds one level, so the innermost object starts at byte
    // 64 * 5 and has depth 64.
    for (int i = 0; i < 64; ++i)
        objects += "{\"a\":";
    objects += "{}";  // depth 64
    objects += std::string(64, '}');
    EXPECT_TRUE(Json::Parse(objects).has_value());
    // One more wrapper puts the innermost object at depth 65 and byte 65 * 5 = 325.
    EXPECT_EQ(ParseError("{\"a\":" + objects + "}"), "nested too deep at byte " + std::to_string(65 * 5));
}

TEST(JsonParse, ReadsScalarsAndSkipsByteOrderMark) {
    struct Case {
        std::string text;
        Json::Kind kind;
        double number;
    };
    // 1e-400 is too small for a double and reads as 0, whereas 1e400 is refused as out of range.
    const Case numbers[] = {
        {"0", Json::Number, 0},      {"10", Json::Number, 10},   {"0.5", Json::Number, 0.5},
        {"-7", Json::Number, -7},    {"1E2", Json::Number, 100}, {"2e-1", Json::Number, 0.2},
        {"1e-400", Json::Number, 0}, {" 12 ", Json::Number, 12},
    };
    for (const Case& c : numbers) {
        const auto value = Json::Parse(c.text);
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_EQ(value->kind, c.kind) << c.text;
        // Exact comparison on purpose: the parser must give the same double as the compiler does
        // for the literal, also for 0.2, which has no exact binary form.
        EXPECT_EQ(value->number, c.number) << c.text;
    }
    const auto negativeZero = Json::Parse("-0");
    ASSERT_TRUE(negativeZero.has_value());
    // -0.0 == 0.0 is true, so only the sign bit shows that the minus was kept.
    EXPECT_TRUE(std::signbit(negativeZero->number));

    const auto yes = Json::Parse("true");
    ASSERT_TRUE(yes.has_value());
    EXPECT_TRUE(yes->IsBool() && yes->boolean);
    const auto no = Json::Parse("false");
    ASSERT_TRUE(no.has_value());
    EXPECT_TRUE(no->IsBool() && !no->boolean);
    const auto null = Json::Parse("\n null \n");
    ASSERT_TRUE(null.has_value());
    EXPECT_TRUE(null->IsNull());

    const auto withMark = Json::Parse("\xEF\xBB\xBF{}");
    ASSERT_TRUE(withMark.has_value());
    EXPECT_TRUE(withMark->IsObject());
    EXPECT_TRUE(withMark->names.empty());
    // Only a leading mark is skipped; elsewhere its bytes are not white space.
    EXPECT_EQ(ParseError("{}\xEF\xBB\xBF"), "unexpected text after the value at byte 2");
}

TEST(JsonParse, DecodesStringEscapesToUtf8) {
    struct Case {
        std::string text;
        std::string decoded;
    };
    // A surrogate pair becomes one four-byte character, not two three-byte ones: D83D and DE00
    // give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is F0 9F 98 80 in UTF-8.
    const Case cases[] = {
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
        {"\"\\u0041\\u00e9\\u00E9\"", "A\xC3\xA9\xC3\xA9"},
        {"\"\\u20ac\"", "\xE2\x82\xAC"},
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
        {"\"\\u0000\"", std::string(1, '\0')},
        // Bytes from 0x7F up are copied as they are, valid UTF-8 or not.
        {"\"\x7F\xC3\xA9\xFF\"", "\x7F\xC3\xA9\xFF"},
        {"\"\"", ""},
    };
    for (const Case& c : cases) {
        const auto value = Json::Parse(c.text);
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_TRUE(value->IsString());
        EXPECT_EQ(value->text, c.decoded) << c.text;
    }
}

TEST(JsonObject, RepeatedNamesAreKeptAndFindGivesTheFirst) {
    const auto value = Json::Parse("{\"a\":1,\"b\":\"x\",\"a\":2}");
    ASSERT_TRUE(value.has_value());
    ASSERT_EQ(value->names.size(), 3u);
    ASSERT_NE(value->Find("a"), nullptr);
    EXPECT_EQ(value->Find("a")->number, 1);
    // Writing the object back shows that both members named "a" survive, in their places.
    EXPECT_EQ(value->Dump(0), "{\"a\":1,\"b\":\"x\",\"a\":2}");
}

TEST(JsonObject, FindGetStringAndGetBoolGiveNothingOrTheDefault) {
    const auto value = Json::Parse("{\"name\":\"core\",\"port\":5801,\"Name\":\"other\"}");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->GetString("name", "d"), "core");
    EXPECT_EQ(value->GetString("port", "d"), "d");  // not a string
    EXPECT_EQ(value->GetString("missing", "d"), "d");
    EXPECT_EQ(value->GetString("nam", "d"), "d");  // exact names only
    EXPECT_EQ(value->Find("NAME"), nullptr);

    const Json flags = *Json::Parse("{\"on\":true,\"off\":false,\"text\":\"true\",\"one\":1,\"none\":null}");
    EXPECT_TRUE(flags.GetBool("on"));
    EXPECT_FALSE(flags.GetBool("off", true));
    // Both defaults are tried, because a GetBool that returned false for everything would pass the
    // first check alone. The string "true" and the number 1 do not count as booleans.
    for (const char* name : {"text", "one", "none", "missing"}) {
        EXPECT_FALSE(flags.GetBool(name)) << name;
        EXPECT_TRUE(flags.GetBool(name, true)) << name;
    }

    const Json array = *Json::Parse("[\"name\"]");
    EXPECT_EQ(array.Find("name"), nullptr);
    EXPECT_EQ(array.GetString("name", "d"), "d");
    // The text equals the name looked for, to show that Find matches member names only and not a
    // string's content.
    EXPECT_EQ(Json::FromText("name").Find("name"), nullptr);
}

TEST(JsonObject, SetReplacesInPlaceOrAppends) {
    Json object = *Json::Parse("{\"a\":1,\"b\":2,\"a\":3}");
    // Only the first "a" changes; the later one keeps its 3.
    object.Set("a", Json::FromText("x"));
    EXPECT_EQ(object.Dump(0), "{\"a\":\"x\",\"b\":2,\"a\":3}");
    // The reference points into the object's `items` vector, so it is used before another Set can
    // append and move the elements.
    Json& added = object.Set("c", Json::FromBool(true));
    EXPECT_TRUE(added.IsBool() && added.boolean);
    EXPECT_EQ(object.Dump(0), "{\"a\":\"x\",\"b\":2,\"a\":3,\"c\":true}");

    // A name taken from the object's own storage stays valid while it grows.
    Json self = Json::MakeObject();
    self.Set("k", Json());
    for (int i = 0; i < 20; ++i)
        self.Set(self.names[0] + std::to_string(i), Json());
    EXPECT_EQ(self.names.back(), "k19");

    Json fresh;
    fresh.Set("n", Json::FromNumber(5));
    EXPECT_EQ(fresh.Dump(0), "{\"n\":5}");
    Json list;
    list.Push(Json::FromNumber(1));
    list.Push(Json::MakeArray());
    EXPECT_EQ(list.Dump(0), "[1,[]]");
}

TEST(JsonWrite, FormatsNumbers) {
    struct Case {
        double number;
        std::string written;
    };
    // The finite cases match what printf's %.17g gives. 17 significant digits are enough to read
    // any double back unchanged, which is why 0.1 is written as 0.10000000000000001. Infinity and
    // NaN have no JSON form and become null.
    const Case cases[] = {
        {3, "3"},
        {-3, "-3"},
        {0, "0"},
        {-0.0, "-0"},
        {0.1, "0.10000000000000001"},
        {1.5, "1.5"},
        {1e20, "1e+20"},
        {9e15, "9000000000000000"},
        {8999999999999999.0, "8999999999999999"},
        {-9e15, "-9000000000000000"},
        {1e-7, "9.9999999999999995e-08"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Json::FromNumber(c.number).Dump(0), c.written) << c.written;
    }
}

TEST(JsonWrite, EscapesOnlyQuoteBackslashAndControlBytes) {
    struct Case {
        std::string text;
        std::string written;
    };
    // The zero byte is built with std::string(1, '\0'), since a literal would convert to an empty
    // string.
    const Case cases[] = {
        {"\x01", "\"\\u0001\""},
        {"\x1f", "\"\\u001f\""},
        {std::string(1, '\0'), "\"\\u0000\""},
        {"\"\\\b\f\n\r\t", "\"\\\"\\\\\\b\\f\\n\\r\\t\""},
        {"a/b\x7F", "\"a/b\x7F\""},
        {"\xC3\xA9", "\"\xC3\xA9\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Json::FromText(c.text).Dump(0), c.written);
        // Starts with content, so that a function that overwrote `out` instead of appending would
        // fail.
        std::string out = "x";
        AppendJsonString(out, c.text);
        EXPECT_EQ(out, "x" + c.written);
    }
}

TEST(JsonWrite, IndentedAndCompactForms) {
    Json object = Json::MakeObject();
    // The array is filled in place through the returned reference, which holds only while `object`
    // gets no further members.
    Json& array = object.Set("a", Json::MakeArray());
    array.Push(Json::FromNumber(1));
    array.Push(Json::MakeObject());
    EXPECT_EQ(object.Dump(2),
              "{\n"
              "  \"a\": [\n"
              "    1,\n"
              "    {}\n"
              "  ]\n"
              "}");
    EXPECT_EQ(object.Dump(0), "{\"a\":[1,{}]}");
    EXPECT_EQ(Json::MakeArray().Dump(4), "[]");
    EXPECT_EQ(Json::MakeObject().Dump(4), "{}");

    // WriteTo appends, and indents as if nested at the given level.
    std::string out = "x: ";
    Json pair = *Json::Parse("[true,null]");
    // With indent 2 and level 1 the elements get (1 + 1) * 2 = 4 spaces and the closing bracket 1
    // * 2 = 2. The opening bracket gets none, as it continues the caller's line.
    pair.WriteTo(out, 2, 1);
    EXPECT_EQ(out, "x: [\n    true,\n    null\n  ]");
}

// Values are compared, not texts, because the written text differs from the input: the surrogate
// pair comes back as plain UTF-8 bytes. 1.7976931348623157e308 is the largest finite double, so a
// writer that rounded it up would produce a number the parser refuses.
TEST(JsonWrite, WrittenTextParsesBackToTheSameValue) {
    const std::string document =
        "{\"channel\":\"production\",\"products\":[{\"code\":\"brenvik.core\",\"size\":123456789,"
        "\"ratio\":0.1,\"neg\":-2.5e-300,\"tags\":[\"a\\u0001\",\"\\ud83d\\ude00\",\"\\\"q\\\"\"]}],"
        "\"empty\":{},\"none\":null,\"flag\":false,\"big\":1.7976931348623157e308}";
    const auto value = Json::Parse(document);
    ASSERT_TRUE(value.has_value());
    for (int indent : {0, 1, 2, 4}) {
        const auto again = Json::Parse(value->Dump(indent));
        ASSERT_TRUE(again.has_value()) << indent;
        EXPECT_TRUE(*again == *value) << indent;
    }
}

#if defined(__SANITIZE_ADDRESS__)
// Freed blocks that hold any 16 bytes of the watched secret, as the sanitizer's free hook sees them.
std::atomic<const std::string*> g_watchedSecret{nullptr};
// Atomic because the hook runs on whichever thread frees a block. Counts blocks, not matches.
std::atomic<int> g_blocksHoldingTheSecret{0};

// Runs inside every free, so it must not allocate or free: that would enter the hooks again. It
// therefore works on string views only. While no string is watched it returns at once.
void LookAtFreedBlock(const volatile void* block) {
    const std::string* secret = g_watchedSecret.load();
    if (secret == nullptr)
        return;
    // The length comes from the allocator, so zero bytes in the block do not cut the search short.
    const std::string_view held(const_cast<const char*>(static_cast<const volatile char*>(block)),
                                __sanitizer_get_allocated_size(block));
    // Slides a 16-byte window over the string; 44 characters give 29 windows. Written as at + 16
    // <= size because size - 16 would wrap round for a shorter string, which here simply gets no
    // window.
    for (std::size_t at = 0; at + 16 <= secret->size(); ++at) {
        if (held.find(std::string_view(*secret).substr(at, 16)) != std::string_view::npos) {
            ++g_blocksHoldingTheSecret;
            return;
        }
    }
}

// A pairing file's text holds its secret: writing it and reading it back frees no smaller copy of
// a piece of it on the way, whatever the length of what stands before it.
TEST(JsonSecrets, WritingAndReadingLeaveNoPieceOfAStringInFreedMemory) {
    // Static, so that running the test again in the same process does not install a second pair of
    // hooks, which would count each block twice. The call returns 0 when it fails.
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(
                                   [](const volatile void*, std::size_t) {}, LookAtFreedBlock) != 0;
    ASSERT_TRUE(hooked);
    const std::string secret = "q7Oj5cSs7mRhJ3tBq0JbE8bUz4rKm7hNv9mCg3pHuN3=";
    // The id stands before the secret in the text, so its length shifts where the secret falls as
    // the output string grows.
    for (std::size_t idLength : {8, 9, 16, 42}) {
        Json file = Json::MakeObject();
        file.Set("version", Json::FromNumber(1));
        file.Set("workstationId", Json::FromText(std::string(idLength, 'w')));
        file.Set("door", Json::FromText("127.0.0.1:5802"));
        file.Set("secret", Json::FromText(secret));
        for (int indent : {0, 2}) {
            g_blocksHoldingTheSecret = 0;
            // Watching starts only now, because building `file` above passes copies of the secret
            // around whose release is not under test.
            g_watchedSecret = &secret;
            const std::string text = file.Dump(indent);
            const std::optional<Json> read = Json::Parse(text);
            // `text` and `read` are still alive here, so their own release is not counted.
            // Watching must end before the checks: GetString returns a copy that is freed at once,
            // and a failing ASSERT would leave the test with the global pointing to a destroyed
            // string.
            g_watchedSecret = nullptr;
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(read->GetString("secret"), secret);
            EXPECT_EQ(g_blocksHoldingTheSecret, 0) << "id of " << idLength << ", indent " << indent;
        }
    }
}
#endif

}  // namespace
}  // namespace nv
