/*
 * Checks the HTTP rules against literal expectations, without opening a connection, and then the
 * wiping behind them: AppendWiping and the moves of HttpRequest and HttpAnswer. The tests share no
 * state and can run in any order. Rows of a table are checked with EXPECT macros, so a failing row
 * does not hide the ones after it. The final tests look into the storage of moved-from bodies,
 * since an empty string alone does not prove that its bytes are gone.
 */
#include "foundation/http_rules.h"
#include "foundation/text.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

TEST(HttpRules, ChoosePinsForTheHostReached) {
    // The digest list stays empty because ChoosePins reads only the host; comparing digests is
    // left to DigestMatchesPins. The cases below point to this object.
    PinSet cdn{L"cdn.example", {}};
    struct Case {
        const wchar_t* host;
        const PinSet* pins;
        bool relaxed;
        PinChoice expected;
    } cases[] = {
        {L"api.example", nullptr, false, PinChoice::BuiltIn},
        {L"API.EXAMPLE", nullptr, false, PinChoice::BuiltIn},
        {L"api.example.", nullptr, false, PinChoice::BuiltIn},
        {L"Api.Example..", nullptr, false, PinChoice::BuiltIn},
        {L"api.example.org", nullptr, false, PinChoice::None},
        {L"xapi.example", nullptr, false, PinChoice::None},
        {L"other.example", nullptr, false, PinChoice::None},
        {L"", nullptr, false, PinChoice::BuiltIn},
        {L"CDN.example.", &cdn, true, PinChoice::PinSet},
        {L"cdn.example", &cdn, false, PinChoice::PinSet},
        // A relaxed request that reached another host: only the pins can vouch for it.
        {L"elsewhere.example", &cdn, true, PinChoice::PinSet},
        // Not relaxed (the request was for another host): Windows validated, the API host is pinned.
        {L"api.example", &cdn, false, PinChoice::BuiltIn},
        {L"elsewhere.example", &cdn, false, PinChoice::None},
        {L"", &cdn, false, PinChoice::PinSet},
    };
    for (const Case& c : cases) {
        // The built-in host is passed as a literal, so the result does not depend on the host
        // configured for the build.
        EXPECT_EQ(ChoosePins(c.host, c.pins, c.relaxed, L"api.example"), c.expected)
            << std::string(c.host, c.host + wcslen(c.host)) << " relaxed " << c.relaxed;
    }
}

TEST(HttpRules, DigestMustEqualAFullPin) {
    const std::string lower(64, 'a');
    const std::string upper(64, 'A');
    EXPECT_TRUE(DigestMatchesPins(lower, {upper}));
    // The matching pin is second, which shows that the search goes on after a mismatch.
    EXPECT_TRUE(DigestMatchesPins(upper, {std::string(64, 'b'), lower}));
    EXPECT_FALSE(DigestMatchesPins(lower, {std::string(64, 'b')}));
    // Digest and pin are equal in this and the next check, so only the length rule can refuse
    // them.
    EXPECT_FALSE(DigestMatchesPins(lower.substr(1), {lower.substr(1)}));  // 63 digits
    EXPECT_FALSE(DigestMatchesPins(lower + "a", {lower + "a"}));          // 65 digits
    EXPECT_FALSE(DigestMatchesPins("", {""}));
    // An empty pin list refuses every digest instead of switching the check off.
    EXPECT_FALSE(DigestMatchesPins(lower, {}));
}

TEST(HttpRules, PinRejectionLogLineNamesTheDigest) {
    EXPECT_EQ(PinRejectedLogLine("api.example", "ab12"),
              "http: api.example presented a certificate that is not pinned (SHA-256 ab12): nothing "
              "was sent");
    EXPECT_EQ(PinRejectedLogLine("api.example", ""),
              "http: api.example presented a certificate that is not pinned (SHA-256 none): nothing "
              "was sent");
}

TEST(HttpRules, HeaderTextRefusesLineBreaksAndNul) {
    // No headers is a success with an empty text, not a refusal; an empty optional would fail this
    // comparison.
    EXPECT_EQ(BuildHeaderText({}), std::wstring());
    // An empty value keeps its header line, and the pairs come out in list order.
    EXPECT_EQ(BuildHeaderText({{L"Accept", L"application/json"}, {L"X-B", L""}}),
              std::wstring(L"Accept: application/json\r\nX-B: \r\n"));
    // The rows with a NUL pass their length, as the string would otherwise end there. In the value
    // row the literal is split before the 2, because "\02" would be read as one octal escape.
    const std::pair<std::wstring, std::wstring> bad[] = {
        {L"X-A", L"1\r\nX-Injected: 2"},
        {L"X-A", L"1\nX-Injected: 2"},
        {L"X-A", L"1\r"},
        {L"X-A\r\nX-B", L"1"},
        {L"X-A", std::wstring(L"1\0"
                              L"2",
                              3)},
        {std::wstring(L"X\0A", 3), L"1"},
    };
    for (const auto& header : bad) {
        // A valid header goes first, so the refusal happens when text has already been built and
        // must be discarded whole.
        EXPECT_FALSE(BuildHeaderText({{L"Accept", L"*/*"}, header}).has_value());
    }
}

TEST(HttpRules, ErrorPhrases) {
    const std::string certificate = "the server's certificate or TLS is not accepted";
    struct Case {
        std::uint32_t code;
        std::string phrase;
    } cases[] = {
        {12002, "the server did not answer in time"},
        {12005, "the address is not valid"},
        {12007, "the server's name could not be found"},
        {12029, "the server could not be reached"},
        {12030, "the connection to the server failed"},
        {12175, certificate},
        // Certificate errors outside the table get its certificate phrase.
        {12157, certificate},
        {12045, certificate},
        {12037, certificate},
        {12038, certificate},
        {12169, certificate},
        {12170, certificate},
        {12179, certificate},
        {12001, ""},
        {5, ""},
    };
    // Streams the code so that a failing row can be told from the others that share a phrase.
    for (const Case& c : cases)
        EXPECT_EQ(HttpErrorPhrase(c.code), c.phrase) << c.code;
}

TEST(HttpRules, NumbersFromTheAnswerHead) {
    EXPECT_EQ(ParseContentLength(L"100"), 100u);
    EXPECT_EQ(ParseContentLength(L" 42 "), 42u);
    // The largest 64-bit value must still be read; the next line is one higher and must give 0
    // instead of wrapping.
    EXPECT_EQ(ParseContentLength(L"18446744073709551615"), 18446744073709551615ull);
    EXPECT_EQ(ParseContentLength(L"18446744073709551616"), 0u);
    EXPECT_EQ(ParseContentLength(L""), 0u);
    EXPECT_EQ(ParseContentLength(L"12x"), 0u);
    // A sign is not a digit, so it makes the whole text unreadable.
    EXPECT_EQ(ParseContentLength(L"-1"), 0u);
    EXPECT_EQ(FileTimeToUnixSeconds(116444736000000000ull), 0);
    // 17000000000000000 units of 100 ns are 1700000000 seconds after the 1970 point checked above.
    EXPECT_EQ(FileTimeToUnixSeconds(116444736000000000ull + 17000000000000000ull), 1700000000);
    EXPECT_EQ(DownloadSizeText(99, 100), "the download is 99 bytes, expected 100");
}

TEST(HttpRules, AppendWipingKeepsTheBytes) {
    std::string text;
    std::string expected;
    // Piece lengths run from 1 to 37 and add up to 3635 bytes, so the text must outgrow its
    // storage along the way. Letters repeat every 26 pieces and lengths every 37, so a lost or
    // swapped piece shows in the comparison.
    for (int i = 0; i < 200; ++i) {
        std::string piece(static_cast<std::size_t>(i % 37 + 1), static_cast<char>('a' + i % 26));
        AppendWiping(text, piece.data(), piece.size());
        expected += piece;
    }
    EXPECT_EQ(text, expected);
}

TEST(HttpRules, MovedFromRequestsAndAnswersKeepNothing) {
    HttpRequest request;
    request.body = "password=short";
    request.headers = {{L"Authorization", L"Bearer token"}};
    HttpRequest moved(std::move(request));
    EXPECT_EQ(moved.body, "password=short");
    // Reading the source after the move is intended here: the move members promise an empty body
    // and an empty header list, which a plain string move does not guarantee.
    EXPECT_TRUE(request.body.empty());
    EXPECT_TRUE(request.headers.empty());

    HttpAnswer answer;
    answer.status = 200;
    // Long enough for a heap buffer, so this move takes the other branch of MoveWiping than a
    // short body does.
    answer.body = "{\"accessToken\":\"a-token-longer-than-any-inline-buffer\"}";
    HttpAnswer target;
    target = std::move(answer);
    EXPECT_EQ(target.status, 200);
    EXPECT_EQ(target.body, "{\"accessToken\":\"a-token-longer-than-any-inline-buffer\"}");
    EXPECT_TRUE(answer.body.empty());
    // Copying, unlike moving, must leave its source filled, which the next line relies on.
    HttpAnswer copy = target;
    EXPECT_EQ(copy.body, target.body);
}

// Whether a text's storage, up to its capacity, still holds the word: what a secret could leave
// behind after the text was emptied.
bool StorageHolds(const std::string& text, std::string_view word) {
    return std::string_view(text.data(), text.capacity()).find(word) != std::string_view::npos;
}

// Moves a short secret body out of a T by construction and by assignment; neither source may keep
// a trace of it.
template <typename T>
void ExpectMovesLeaveNoTrace(const std::string& secret, std::string_view word) {
    {
        // The source stays in scope after the move, so its storage can still be inspected.
        T source;
        source.body = secret;
        T target(std::move(source));
        EXPECT_EQ(target.body, secret);
        EXPECT_FALSE(StorageHolds(source.body, word));
    }
    {
        T source;
        source.body = secret;
        T target;
        // Assignment has its own operator beside the move constructor, so it is checked
        // separately.
        target = std::move(source);
        EXPECT_EQ(target.body, secret);
        EXPECT_FALSE(StorageHolds(source.body, word));
    }
}

// The word searched for starts at offset 3 of the secret, so the terminator that emptying writes
// at offset 0 cannot hide a leftover.
TEST(HttpRules, ShortSecretsLeaveNoBytesInTheMovedFromObject) {
    // A short body lives inside the string object itself; a plain move would copy it out and leave
    // all but its first byte behind in the source.
    ExpectMovesLeaveNoTrace<HttpRequest>("pw=hunter2", "hunter2");
    // Each type defines its own move members, so a pass for the request says nothing about the
    // answer.
    ExpectMovesLeaveNoTrace<HttpAnswer>("pw=hunter2", "hunter2");
}

}  // namespace
}  // namespace nv
