// The HTTPS client against the API double (testing/api_server). Its "pinned" listener shows the
// certificate the test build pins for localhost; "other" shows a certificate of the same trusted
// test CA that is not pinned; "self" a self-signed one.
#include <windows.h>

#include <gtest/gtest.h>

#include <ctime>
#include <optional>

#include "foundation/http.h"
#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "testing/api_double.h"
#include "testing/freed_blocks.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

using test::ApiDouble;
using test::ApiPort;
using test::ScriptedAnswer;

// Lower-case hex digest that the client logs for the certificate of the "other" listener. The
// tests also use it as a well-formed pin that the "self" listener cannot meet, so it has to change
// together with that certificate.
constexpr char kOtherDigest[] = "1595c86bec6ce4ffe8495f13e296e68754c44f29ad5d5e809b9259809a2318ff";
// Digest of the certificate on the "self" listener. Pin sets that should let a request through to
// that listener carry it.
constexpr char kSelfDigest[] = "a7cfd3522ff8ecac969772110561e37fee8ea89ea4be5bc05cfa4c5bdaca4650";
// The text for a certificate that fails validation. Pin refusals give kCertificateNotKnownText
// instead, so comparing the two shows which check ended a request.
constexpr char kCertificateText[] = "the server's certificate or TLS is not accepted";

// Makes a body that can be computed again for comparison: byte i is (i * 7 + 3) & 0xFF, so it
// starts 3, 10, 17. As 7 is odd, 256 neighbouring bytes are all different and the sequence then
// repeats. A lost or shifted byte therefore shows, but a shift by a multiple of 256 does not.
std::string Pattern(std::size_t n) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return bytes;
}

// Gives each test a path prefix of its own on the API double, so that scripted answers and
// recorded requests of one test are not mixed with those of another. Tests script answers with
// Serve, send requests built by Get, then ask the double what arrived under prefix_.
class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        NV_REQUIRE_API_DOUBLE();
        prefix_ = ApiDouble::UniquePrefix();
    }
    void TearDown() override {
        // gtest runs TearDown even when SetUp ended early. prefix_ is then still empty, and there
        // is nothing of this test to reset.
        if (!prefix_.empty())
            ApiDouble::Reset(prefix_);
    }

    // A scripted answer at prefix + name; returns the path.
    std::string Serve(const std::string& name, std::string body, int status = 200,
                      std::string mode = "normal", bool date = true) {
        ScriptedAnswer answer;
        answer.path = prefix_ + name;
        answer.body = std::move(body);
        answer.status = status;
        answer.mode = std::move(mode);
        answer.date = date;
        answer.chunk = 4096;
        answer.delay = 0.2;
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // stand in a function that returns a string.
        EXPECT_TRUE(ApiDouble::Script(answer));
        return answer.path;
    }

    // Sets only the address and a ten second limit. Method, headers, body, pins and allowHttp keep
    // their defaults until a test changes them.
    static HttpRequest Get(std::wstring url) {
        HttpRequest request;
        request.url = std::move(url);
        request.timeoutMs = 10000;
        return request;
    }

    std::string prefix_;
};

TEST_F(HttpTest, FetchFromThePinnedHostSendsHeadersAndBodyAsGiven) {
    // Scripted without the query, while the request below asks for "/post?q=1": the double finds
    // the answer by path, but records the whole target.
    Serve("/post", "ok");
    HttpRequest request = Get(ApiDouble::Url(ApiPort::Pinned, prefix_ + "/post?q=1"));
    request.method = L"POST";
    request.headers = {{L"X-First", L"1"}, {L"Content-Type", L"application/json"}, {L"X-Last", L"z"}};
    request.body = "{\"a\":1}";
    HttpAnswer answer = HttpFetch(request, 1024);
    EXPECT_EQ(answer.error, "");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "ok");
    EXPECT_FALSE(answer.certificateRejected);

    auto recorded = ApiDouble::Requests(prefix_);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].method, "POST");
    EXPECT_EQ(recorded[0].target, prefix_ + "/post?q=1");
    EXPECT_EQ(recorded[0].body, "{\"a\":1}");
    EXPECT_EQ(recorded[0].Header("User-Agent"), "Norvale.Installer/0.1");
    // The body {"a":1} is 7 bytes long. The test sets no Content-Length itself, so the client has
    // to add it.
    EXPECT_EQ(recorded[0].Header("Content-Length"), "7");
    std::vector<std::string> ours;
    // The recorded list also holds headers that the test did not set, such as User-Agent. Keeping
    // only the test's own names, in the order received, lets one comparison check both values and
    // order.
    for (const auto& [name, value] : recorded[0].headers) {
        if (name.starts_with("X-") || name == "Content-Type")
            ours.push_back(name + "=" + value);
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"X-First=1", "Content-Type=application/json", "X-Last=z"}));
}

TEST_F(HttpTest, FetchGivesStatusBodyAndServerTime) {
    Serve("/ten", Pattern(10));
    HttpAnswer answer = HttpFetch(Get(ApiDouble::Url(ApiPort::Pinned, prefix_ + "/ten")), 100);
    EXPECT_EQ(answer.error, "");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, Pattern(10));
    std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // The server time is compared with this machine's clock, with five minutes of room for slow
    // runs and clocks that differ a little.
    EXPECT_LT(std::abs(answer.serverTime - now), 300);

    Serve("/missing", "no such thing", 404);
    answer = HttpFetch(Get(ApiDouble::Url(ApiPort::Pinned, prefix_ + "/missing")), 100);
    // An HTTP error status is still a complete answer to HttpFetch: error stays empty and the body
    // is handed over. HttpDownloadToFile differs and reports a 404 as an error.
    EXPECT_EQ(answer.error, "");
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, "no such thing");

    Serve("/undated", "x", 200, "normal", false);
    answer = HttpFetch(Get(ApiDouble::Url(ApiPort::Pinned, prefix_ + "/undated")), 100);
    EXPECT_EQ(answer.status, 200);
    // Zero means that the answer carried no date, so callers must not take it for a real time.
    EXPECT_EQ(answer.serverTime, 0);
}

// An answer may hold tokens: the buffer it is read through is wiped before it goes back to the heap.
TEST_F(HttpTest, FetchLeavesNoAnswerBytesInFreedMemory) {
    // The tick count makes the needle differ from run to run, so a match points to this answer and
    // not to older memory contents.
    const std::string token = "token-" + std::to_string(GetTickCount64()) + "-zq";
    std::string body;
    // Repeats the token until the body has at least 48 KiB, so that a piece left over from almost
    // any part of the answer would hold a whole needle.
    while (body.size() < 48 * 1024)
        body += token;
    Serve("/token", body);
    const HttpRequest request = Get(ApiDouble::Url(ApiPort::Pinned, prefix_ + "/token"));
    // Set up after Serve and the request, whose temporary copies of the body are gone by then.
    // body and answer are still alive when the blocks are counted, so their own buffers are not
    // among the freed ones.
    test::FreedBlockWatch watch({token});
    HttpAnswer answer = HttpFetch(request, body.size());
    EXPECT_EQ(answer.error, "");
    EXPECT_EQ(answer.body, body);
    EXPECT_EQ(watch.BlocksHoldingANeedle(), 0) << "answer bytes are left in freed memory";
}

TEST_F(HttpTest, FetchCapIsInclusive) {
    Serve("/ten", Pattern(10));
    Serve("/eleven", Pattern(11));
    HttpAnswer fits = HttpFetch(Get(ApiDouble::Url(ApiPort::Pinned, prefix_ + "/ten")), 10);
    EXPECT_EQ(fits.error, "");
    EXPECT_EQ(fits.status, 200);
    EXPECT_EQ(fits.body, Pattern(10));

    HttpAnswer over = HttpFetch(Get(ApiDouble::Url(ApiPort::Pinned, prefix_ + "/eleven")), 10);
    // One byte over the cap drops the whole answer: no cut-off body is handed out, and the status
    // is 0 although the server answered 200.
    EXPECT_EQ(over.error, "the answer is larger than expected");
    EXPECT_EQ(over.status, 0);
    EXPECT_TRUE(over.body.empty());
}

TEST_F(HttpTest, AddressesThatAreRefused) {
    // Each row is refused before anything is sent. The ftp row sets allowHttp to show that the
    // flag admits plain http and no other scheme; the last row would smuggle a header line into
    // the request if its line break were let through.
    struct Case {
        std::wstring url;
        bool allowHttp;
        std::string error;
    } cases[] = {
        {ApiDouble::Url(ApiPort::Http, prefix_ + "/plain"), false, "only https addresses are used"},
        {L"ftp://localhost/file", true, "the address is not valid"},
        {L"not an address", false, "the address is not valid"},
        {L"", false, "the address is not valid"},
        {ApiDouble::Url(ApiPort::Pinned, prefix_ + "/a\r\nX-Injected: 1"), false, "the address is not valid"},
    };
    for (const Case& c : cases) {
        HttpRequest request = Get(c.url);
        request.allowHttp = c.allowHttp;
        HttpAnswer answer = HttpFetch(request, 100);
        EXPECT_EQ(answer.error, c.error) << WideToUtf8(c.url);
        EXPECT_EQ(answer.status, 0);
    }
    // Checked before the allowed request below, which would itself be recorded under this prefix.
    EXPECT_TRUE(ApiDouble::Requests(prefix_).empty());

    Serve("/plain", "over http");
    HttpRequest plain = Get(ApiDouble::Url(ApiPort::Http, prefix_ + "/plain"));
    // The same address as in the first row now succeeds, so it was the missing flag that refused
    // it and not the listener.
    plain.allowHttp = true;
    HttpAnswer answer = HttpFetch(plain, 100);
    EXPECT_EQ(answer.error, "");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "over http");
}

TEST_F(HttpTest, HeaderWithLineBreakOrNulIsRefusedBeforeSending) {
    Serve("/h", "x");
    // The breaks are tried in a value, in a name and as a NUL. The NUL value needs the explicit
    // length 3, since a string built from the pointer alone would end after "1". Its literal is
    // split because "\02" would be read as a single octal escape.
    const std::pair<std::wstring, std::wstring> bad[] = {
        {L"X-A", L"1\r\nX-Injected: 2"},
        {L"X-A\nX-Injected", L"2"},
        {L"X-A", std::wstring(L"1\0"
                              L"2",
                              3)},
    };
    for (const auto& header : bad) {
        HttpRequest request = Get(ApiDouble::Url(ApiPort::Pinned, prefix_ + "/h"));
        request.headers = {header};
        HttpAnswer answer = HttpFetch(request, 100);
        EXPECT_EQ(answer.status, 0);
        // The NUL case gets the same text as the line breaks.
        EXPECT_EQ(answer.error, "a request header holds a line break");
    }
    EXPECT_TRUE(ApiDouble::Requests(prefix_).empty());
}

// Reads what the log received while the object lived.
class CapturedLog {
public:
    CapturedLog() : path_(folder_.Join(L"installer.log")) { SetLogTarget(path_, false); }
    // Moves the log away from the file before the members are destroyed, so the folder is not
    // removed while the log still points into it.
    ~CapturedLog() { SetLogTarget(L"", false); }
    std::string Text() const { return folder_.ReadFile(L"installer.log").value_or(""); }

private:
    // Must stay declared before path_: members are built in declaration order, and path_ is made
    // from this folder.
    TempFolder folder_;
    std::wstring path_;
};

// A plain TEST, as it turns codes into text without any request and so needs no API double.
TEST(HttpErrorTextTest, CodesOutsideTheTableAreLogged) {
    CapturedLog log;
    EXPECT_EQ(HttpErrorText(12029), "the server could not be reached");
    EXPECT_EQ(HttpErrorText(12157), kCertificateText);
    EXPECT_EQ(HttpErrorText(12001), "the request failed");
    const std::string text = log.Text();
    // A code with a precise text leaves no log line. 12157 has a text of its own too, yet its
    // number is logged, as is that of 12001, which gets the general text.
    EXPECT_EQ(text.find("http (12029)"), std::string::npos) << text;
    EXPECT_NE(text.find("http (12157)"), std::string::npos) << text;
    EXPECT_NE(text.find("http (12001)"), std::string::npos) << text;
}

TEST_F(HttpTest, UnpinnedCertificateOfThePinnedHostIsCutOff) {
    Serve("/secret", "x");
    // The pinned host written in upper case is still pinned (Wine resolves no name with a trailing
    // dot, so that spelling is shown by the rules' own test).
    for (const char* host : {"localhost", "LOCALHOST"}) {
        // A new log for each spelling of the host, so the line written for the first cannot
        // satisfy the check for the second.
        CapturedLog log;
        HttpRequest request = Get(ApiDouble::UrlWithHost(ApiPort::Other, host, prefix_ + "/secret"));
        request.method = L"POST";
        request.body = "password=hunter2";
        HttpAnswer answer = HttpFetch(request, 100);
        EXPECT_TRUE(answer.certificateRejected) << host;
        EXPECT_EQ(answer.status, 0);
        EXPECT_EQ(answer.error, kCertificateNotKnownText) << host;
        // The log must name the digest of the certificate that was shown. What stands before "
        // presented" is left open, so the check does not depend on how the host is written there.
        EXPECT_NE(log.Text().find(std::string(" presented a certificate that is not pinned (SHA-256 ") +
                                  kOtherDigest + "): nothing was sent"),
                  std::string::npos)
            << log.Text();
    }
    // Under Wine the request's head still goes out (closing the request in the callback does not
    // stop it there); the body never does.
    for (const auto& recorded : ApiDouble::Requests(prefix_))
        EXPECT_EQ(recorded.body, "");
}

TEST_F(HttpTest, OtherHostsAreValidatedByWindowsAlone) {
    Serve("/v", "validated");
    // 127.0.0.1 is not the pinned host: the test CA's certificate for localhost does not name it.
    HttpAnswer answer =
        HttpFetch(Get(ApiDouble::UrlWithHost(ApiPort::Other, "127.0.0.1", prefix_ + "/v")), 100);
    // certificateRejected belongs to the pin check. It stays false here because ordinary
    // validation failed, and the error text differs in the same way.
    EXPECT_FALSE(answer.certificateRejected);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.error, kCertificateText);

    // A self-signed certificate without pins fails Windows' own validation.
    answer = HttpFetch(Get(ApiDouble::Url(ApiPort::Self, prefix_ + "/v")), 100);
    EXPECT_FALSE(answer.certificateRejected);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.error, kCertificateText);
}

TEST_F(HttpTest, CallersPinSetRelaxesValidationAndDecidesAlone) {
    Serve("/p", "pinned by the caller");
    // The host is matched without regard to case or a trailing dot: "LOCALHOST." covers localhost.
    // One matching digest in the list is enough, so the entry "x" does no harm.
    PinSet good{L"LOCALHOST.", {std::string("x"), kSelfDigest}};
    HttpRequest request = Get(ApiDouble::Url(ApiPort::Self, prefix_ + "/p"));
    // The request holds a plain pointer, so the pin set has to outlive the fetch.
    request.pins = &good;
    HttpAnswer answer = HttpFetch(request, 100);
    EXPECT_EQ(answer.error, "");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "pinned by the caller");

    // Holds the digest of the other listener's certificate. The same request that just succeeded
    // is now refused, so naming a host in a pin set does not by itself let its certificate
    // through.
    PinSet wrong{L"localhost", {kOtherDigest}};
    request.pins = &wrong;
    answer = HttpFetch(request, 100);
    EXPECT_TRUE(answer.certificateRejected);
    EXPECT_EQ(answer.error, kCertificateNotKnownText);
}

TEST_F(HttpTest, RedirectsAndThePinCheck) {
    Serve("/target", "arrived");
    // A relaxed request does not follow a redirect, not even to a host it would accept.
    PinSet self{L"localhost", {kSelfDigest}};
    // The double's redirect path takes the destination from its query. It lies outside prefix_ and
    // needs no Serve.
    std::string to = WideToUtf8(ApiDouble::Url(ApiPort::Pinned, prefix_ + "/target"));
    HttpRequest relaxed = Get(ApiDouble::Url(ApiPort::Self, "/redirect?to=" + to));
    relaxed.pins = &self;
    HttpAnswer answer = HttpFetch(relaxed, 100);
    EXPECT_EQ(answer.status, 302);
    EXPECT_EQ(answer.body, "");

    // A validated request follows it, and the pin is checked again where it arrives.
    HttpAnswer followed = HttpFetch(Get(ApiDouble::Url(ApiPort::Pinned, "/redirect?to=" + to)), 100);
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "arrived");

    std::string unpinned = WideToUtf8(ApiDouble::Url(ApiPort::Other, prefix_ + "/target"));
    HttpAnswer cut = HttpFetch(Get(ApiDouble::Url(ApiPort::Pinned, "/redirect?to=" + unpinned)), 100);
    // The first hop shows the pinned certificate and passes; the refusal comes from the second.
    // Checking pins only on the first connection would let this request arrive.
    EXPECT_TRUE(cut.certificateRejected);
    EXPECT_EQ(cut.error, kCertificateNotKnownText);
}

// A request that carries a token or a body is not sent on to another host by a redirect (its
// answer is the redirect itself); a redirect to the same place is still followed. (A request with
// neither follows every redirect: RedirectsAndThePinCheck.)
TEST_F(HttpTest, RequestWithHeadersOrBodyFollowsNoRedirectToAnotherHost) {
    Serve("/landing", "arrived");
    // Both addresses lead to the same listener and path and differ only in how the host is named.
    // Whether the request arrives therefore depends on the client's decision and not on the
    // server.
    const std::string elsewhere =
        WideToUtf8(ApiDouble::UrlWithHost(ApiPort::Http, "localhost", prefix_ + "/landing"));
    const std::string samePlace = WideToUtf8(ApiDouble::Url(ApiPort::Http, prefix_ + "/landing"));
    struct Case {
        const char* name;
        std::string to;
        bool header;
        std::string body;
        bool arrives;
    } cases[] = {
        {"token elsewhere", elsewhere, true, "", false},
        {"body elsewhere", elsewhere, false, "secret=1", false},
        {"token same place", samePlace, true, "", true},
    };
    for (const Case& c : cases) {
        // Clears the requests recorded in the case before, which would otherwise count as an
        // arrival in this one. The answer is then scripted anew.
        ApiDouble::Reset(prefix_);
        Serve("/landing", "arrived");
        HttpRequest request = Get(ApiDouble::Url(ApiPort::Http, "/redirect?to=" + c.to));
        request.allowHttp = true;
        if (c.header)
            request.headers = {{L"Authorization", L"Bearer secret-token"}};
        if (!c.body.empty()) {
            request.method = L"POST";
            request.body = c.body;
        }
        HttpAnswer answer = HttpFetch(request, 100);
        const std::vector<test::RecordedRequest> arrived = ApiDouble::Requests(prefix_ + "/landing");
        EXPECT_EQ(!arrived.empty(), c.arrives) << c.name;
        // A redirect that is not followed is handed to the caller as it came, with status 302 and
        // no error status of its own.
        EXPECT_EQ(answer.status, c.arrives ? 200 : 302) << c.name;
        if (c.arrives && c.header) {
            ASSERT_FALSE(arrived.empty());
            // Following the redirect must not lose the token, or the destination would see a
            // request without credentials.
            EXPECT_EQ(arrived[0].Header("Authorization"), "Bearer secret-token");
        }
    }
}

// Receives the progress reports of a download and decides whether it goes on. It keeps the number
// of calls and the latest figures, enough to check where a download ended.
struct Progress {
    std::uint64_t calls = 0;
    std::uint64_t lastDone = 0;
    std::uint64_t lastTotal = 0;
    // Set to false, the first report already asks to stop; the download then ends with "cancelled"
    // after exactly one call.
    bool goOn = true;

    // Static, so that it can be passed as a plain function pointer. The object comes back through
    // context, which must therefore be the address of a Progress that outlives the download.
    static bool Report(std::uint64_t done, std::uint64_t total, void* context) {
        auto* p = static_cast<Progress*>(context);
        ++p->calls;
        p->lastDone = done;
        p->lastTotal = total;
        return p->goOn;
    }
};

class HttpDownloadTest : public HttpTest {
protected:
    std::wstring Target() const { return folder_.Join(L"pkg.zip"); }
    // Looks for the target's name with ".part" added, where a download is written until it is
    // complete. Nothing may remain there after success or failure.
    bool PartExists() const { return folder_.Exists(L"pkg.zip.part"); }
    TempFolder folder_;
};

TEST_F(HttpDownloadTest, CompleteDownloadReplacesTheTarget) {
    const std::string body = Pattern(200000);
    Serve("/pkg", body);
    // The target exists beforehand, so the test shows a replacement and not just the creation of a
    // new file.
    ASSERT_TRUE(folder_.WriteFile(L"pkg.zip", "old"));
    Progress progress;
    HttpAnswer answer = HttpDownloadToFile(Get(ApiDouble::Url(ApiPort::Pinned, prefix_ + "/pkg")), Target(),
                                           body.size(), &Progress::Report, &progress);
    EXPECT_EQ(answer.error, "");
    EXPECT_EQ(answer.status, 200);
    EXPECT_GT(answer.serverTime, 0);
    EXPECT_EQ(folder_.ReadFile(L"pkg.zip"), body);
    EXPECT_EQ(answer.sha256, Sha256Hex(body).value());  // hashed as it was written
    EXPECT_FALSE(PartExists());
    EXPECT_GE(progress.calls, 1u);
    EXPECT_EQ(progress.lastDone, body.size());
    EXPECT_EQ(progress.lastTotal, body.size());

    // No progress function and no expected size: any length is taken.
    Serve("/small", "abc");
    // An expected size of 0 means that none is known. The target still holds the 200000 bytes from
    // above, so reading exactly "abc" also shows that no old tail is left behind.
    answer = HttpDownloadToFile(Get(ApiDouble::Url(ApiPort::Pinned, prefix_ + "/small")), Target(), 0,
                                nullptr, nullptr);
    EXPECT_EQ(answer.error, "");
    EXPECT_EQ(folder_.ReadFile(L"pkg.zip"), "abc");
    EXPECT_EQ(answer.sha256, Sha256Hex("abc").value());

    // A body of several blocks, each written and hashed while the next one is read: whole and in
    // order on disk and in the digest.
    // (Each byte tells its place, so a block out of order or twice would show.)
    std::string large = Pattern(5 * 512 * 1024 + 17);
    // Pattern alone repeats every 256 bytes and would hide exchanged blocks. The number of the 4
    // KiB page is mixed in: the first 512 KiB get 0 to 127, the next 128 to 255, so neighbouring
    // blocks differ.
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(large[i] ^ (i >> 12));
    Serve("/large", large);
    answer = HttpDownloadToFile(Get(ApiDouble::Url(ApiPort::Pinned, prefix_ + "/large")), Target(),
                                large.size(), nullptr, nullptr);
    EXPECT_EQ(answer.error, "");
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
    EXPECT_TRUE(folder_.ReadFile(L"pkg.zip") == large);
    EXPECT_EQ(answer.sha256, Sha256Hex(large).value());

    // Without a Content-Length the progress total is the expected size.
    const std::string unannounced = Pattern(5000);
    Serve("/nolength", unannounced, 200, "nolength");
    Progress quiet;
    answer = HttpDownloadToFile(Get(ApiDouble::Url(ApiPort::Pinned, prefix_ + "/nolength")), Target(),
                                unannounced.size(), &Progress::Report, &quiet);
    EXPECT_EQ(answer.error, "");
    EXPECT_EQ(folder_.ReadFile(L"pkg.zip"), unannounced);
    EXPECT_EQ(quiet.lastDone, unannounced.size());
    EXPECT_EQ(quiet.lastTotal, unannounced.size());
}

TEST_F(HttpDownloadTest, FailuresLeaveNoPartAndAnUntouchedTarget) {
    Serve("/99", Pattern(99));
    Serve("/404", "gone", 404);
    Serve("/short", Pattern(5000), 200, "short");
    Serve("/slow", Pattern(400000), 200, "slow");
    PinSet wrong{L"localhost", {kOtherDigest}};
    // One row for each way to fail: wrong size, error status, cancelling and a refused
    // certificate. Only the 404 keeps its status; the others give 0, even where the server had
    // answered 200.
    struct Case {
        std::string name;
        std::uint64_t expected;
        bool cancel;
        // Also picks the listener: a row with pins goes to "self", whose certificate does not
        // match them, and a row without goes to "pinned".
        const PinSet* pins;
        int status;
        std::string error;
    } cases[] = {
        {"/99", 100, false, nullptr, 0, "the download is 99 bytes, expected 100"},
        {"/404", 0, false, nullptr, 404, "the server answered 404"},
        {"/slow", 0, true, nullptr, 0, "cancelled"},
        {"/99", 0, false, &wrong, 0, kCertificateNotKnownText},
    };
    for (const Case& c : cases) {
        // Written again for each case, so that finding "old" afterwards is proof for this case
        // alone.
        ASSERT_TRUE(folder_.WriteFile(L"pkg.zip", "old"));
        Progress progress;
        progress.goOn = !c.cancel;
        HttpRequest request = Get(ApiDouble::Url(c.pins ? ApiPort::Self : ApiPort::Pinned, prefix_ + c.name));
        request.pins = c.pins;
        HttpAnswer answer = HttpDownloadToFile(request, Target(), c.expected, &Progress::Report, &progress);
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(answer.error, c.error) << c.name;
        // None of these failures comes from the disk, and callers can tell the two kinds apart by
        // this flag.
        EXPECT_FALSE(answer.fileError) << c.name;
        EXPECT_FALSE(PartExists()) << c.name;
        EXPECT_EQ(folder_.ReadFile(L"pkg.zip"), "old") << c.name;
        if (c.cancel) {
            EXPECT_EQ(progress.calls, 1u);
        }
    }

    // A Content-Length other than the expected size is refused before a byte is written, and a body
    // without one stops at the first byte beyond the expected size.
    Serve("/announced", Pattern(5000));
    Serve("/endless", Pattern(400000), 200, "nolength");
    const struct {
        std::string name;
        std::string error;
        // The most that progress may ever report, and also the expected size passed to the
        // download. 0 means that nothing may be written, and the expected size is then 100.
        std::uint64_t mostWritten;
    } tooLong[] = {
        {"/announced", "the download is 5000 bytes, expected 100", 0},
        {"/endless", "the download is longer than the expected 1000 bytes", 1000},
    };
    for (const auto& c : tooLong) {
        ASSERT_TRUE(folder_.WriteFile(L"pkg.zip", "old"));
        Progress progress;
        HttpAnswer answer =
            HttpDownloadToFile(Get(ApiDouble::Url(ApiPort::Pinned, prefix_ + c.name)), Target(),
                               c.mostWritten == 0 ? 100 : c.mostWritten, &Progress::Report, &progress);
        EXPECT_EQ(answer.status, 0) << c.name;
        EXPECT_EQ(answer.error, c.error) << c.name;
        // For "/announced" this requires 0: 5000 announced against 100 expected ends it before any
        // bytes are reported. For "/endless" up to 1000 of the 400000 bytes may be reported before
        // it stops.
        EXPECT_LE(progress.lastDone, c.mostWritten) << c.name;
        EXPECT_FALSE(PartExists()) << c.name;
        EXPECT_EQ(folder_.ReadFile(L"pkg.zip"), "old") << c.name;
    }

    // A body shorter than its Content-Length is incomplete even without an expected size.
    ASSERT_TRUE(folder_.WriteFile(L"pkg.zip", "old"));
    HttpAnswer answer = HttpDownloadToFile(Get(ApiDouble::Url(ApiPort::Pinned, prefix_ + "/short")), Target(),
                                           0, nullptr, nullptr);
    EXPECT_EQ(answer.status, 0);
    // Only the presence of an error matters here; its wording is left open.
    EXPECT_NE(answer.error, "");
    EXPECT_FALSE(PartExists());
    EXPECT_EQ(folder_.ReadFile(L"pkg.zip"), "old");
}

// A held download is never out of hand: nobody can write, replace or delete it from its first byte
// until the caller lets it go, and its bytes are the hashed ones. Plain and strict alike.
TEST_F(HttpDownloadTest, HeldDownloadStaysOpenAgainstOthers) {
    const std::string body = Pattern(300000);
    Serve("/pkg", body);
    Serve("/404", "gone", 404);
    for (bool strict : {false, true}) {
        // Empty in the first round and filled in the second, so strict mode lasts to the end of
        // that round. Declared before held, it is destroyed after it, and the handle closes while
        // strict mode is still on.
        std::optional<StrictScope> scope;
        if (strict)
            scope.emplace();
        ASSERT_TRUE(folder_.WriteFile(L"pkg.zip", "old"));
        OwnedFileHandle held;
        HttpAnswer answer = HttpDownloadToFile(Get(ApiDouble::Url(ApiPort::Pinned, prefix_ + "/404")),
                                               Target(), 0, nullptr, nullptr, &held);
        EXPECT_EQ(answer.status, 404);
        // A failed download must hand out no handle. The same variable is then used again for the
        // download that succeeds.
        EXPECT_FALSE(held.Valid());
        EXPECT_FALSE(PartExists());

        answer = HttpDownloadToFile(Get(ApiDouble::Url(ApiPort::Pinned, prefix_ + "/pkg")), Target(),
                                    body.size(), nullptr, nullptr, &held);
        ASSERT_EQ(answer.error, "") << strict;
        ASSERT_TRUE(held.Valid()) << strict;
        EXPECT_EQ(answer.sha256, Sha256Hex(body).value());
        EXPECT_FALSE(PartExists());
        const std::wstring target = Target();
        // This open shares reading, writing and deleting, so it cannot fail over its own demands.
        // If it is refused, the sharing allowed by the held handle is the reason.
        OwnedFileHandle other(CreateFileW(target.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        EXPECT_FALSE(other.Valid()) << strict;
        EXPECT_FALSE(DeleteFileW(target.c_str())) << strict;
        EXPECT_FALSE(MoveFileExW(target.c_str(), folder_.Join(L"moved.zip").c_str(), 0)) << strict;
        std::string read;
        // The position may be anywhere after the download, so it is set back to the start.
        // SetFilePointer returns the new position, which makes 0 the success value here.
        ASSERT_TRUE(SetFilePointer(held.Get(), 0, nullptr, FILE_BEGIN) == 0);
        // Reads through the held handle and not by path, so the bytes are surely those of the file
        // being held.
        EXPECT_TRUE(ReadAllFromHandle(held.Get(), read));
        EXPECT_EQ(read, body);
        held.Reset();
        // Deleting works as soon as the handle is closed, which shows that the handle alone caused
        // the refusals above.
        EXPECT_TRUE(DeleteFileW(target.c_str())) << strict;
    }
}

TEST_F(HttpDownloadTest, PartFileThatCannotBeMadeIsAFileError) {
    Serve("/pkg", "abc");
    // A folder standing where the part file goes.
    ASSERT_TRUE(folder_.MakeFolder(L"pkg.zip.part"));
    // The server would deliver the file without trouble, but with no place to write it the answer
    // carries status 0 and the file error's text. The target must not appear either.
    HttpAnswer answer = HttpDownloadToFile(Get(ApiDouble::Url(ApiPort::Pinned, prefix_ + "/pkg")), Target(),
                                           0, nullptr, nullptr);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.error, "the download file cannot be created");
    EXPECT_FALSE(folder_.Exists(L"pkg.zip"));
}

}  // namespace
}  // namespace nv
