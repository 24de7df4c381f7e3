// The HTTPS client over WinHTTP: one session, connection and request per call, all closed before
// the call returns. The certificate pin is checked in the status callback that WinHTTP calls once
// the TLS handshake is done and before the request goes out; the body is only written after that
// check has passed, so a rejected server never receives it.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "config/api_config.h"
#include "foundation/http.h"
#include "foundation/block_writer.h"
#include "foundation/encoding.h"
#include "foundation/http_rules.h"
#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/text.h"

namespace nv {

namespace {

constexpr wchar_t kAgent[] = L"Norvale.Installer/0.1";
constexpr DWORD kRelaxedCertificateChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA |
                                            SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                                            SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
constexpr DWORD kTls12And13 = 0x00000800 | 0x00002000;
constexpr std::size_t kDownloadBlock = 1024 * 1024;
constexpr std::chrono::milliseconds kProgressInterval{250};
constexpr std::size_t kFetchBlock = 64 * 1024;
constexpr DWORD kBodyPiece = 1024 * 1024;

// The built-in pins, made once per process on first use.
const std::vector<std::string>& BuiltInPins() {
    static const std::vector<std::string> pins{std::string(BuildPinnedApiCertificateSha256())};
    return pins;
}

class InternetHandle {
public:
    InternetHandle() = default;
    ~InternetHandle() { Reset(); }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET Get() const { return h_; }
    void Reset(HINTERNET h = nullptr) {
        if (h_)
            WinHttpCloseHandle(h_);
        h_ = h;
    }
    // The handle was closed elsewhere (by the pin check): only forget it.
    void Forget() { h_ = nullptr; }

private:
    HINTERNET h_ = nullptr;
};

// One request in flight: what the status callback needs and the three handles.
struct HttpExchange {
    const HttpRequest* request = nullptr;
    bool relaxed = false;
    std::atomic<bool> pinRejected{false};
    // The host the request is going to now: the address's host, then each redirect's. Read when
    // WinHTTP cannot tell the request's current address itself (Wine has no WINHTTP_OPTION_URL).
    std::wstring currentHost;
    InternetHandle session;
    InternetHandle connection;
    InternetHandle requestHandle;
    DWORD status = 0;
    std::uint64_t contentLength = 0;
    std::int64_t serverTime = 0;

    ~HttpExchange() { CloseHandles(); }
    void CloseHandles() {
        requestHandle.Reset();
        connection.Reset();
        session.Reset();
    }
};

bool HoldsControlCharacter(const std::wstring& text) {
    for (wchar_t c : text) {
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// The host of an address; empty when the address cannot be cracked.
std::wstring HostOfUrl(const std::wstring& url) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        return {};
    if (!parts.lpszHostName)
        return {};
    return std::wstring(parts.lpszHostName, parts.dwHostNameLength);
}

// The SHA-256 of the server certificate's DER encoding; empty when there is none.
std::string ServerCertificateDigest(HINTERNET h) {
    PCCERT_CONTEXT certificate = nullptr;
    DWORD size = sizeof(certificate);
    if (!WinHttpQueryOption(h, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) || !certificate) {
        return {};
    }
    std::optional<std::string> digest = Sha256Hex(std::string_view(
        reinterpret_cast<const char*>(certificate->pbCertEncoded), certificate->cbCertEncoded));
    CertFreeCertificateContext(certificate);
    return digest.value_or(std::string());
}

// Runs on the sending thread for every request WinHTTP sends on the handle, redirected ones
// included, after the TLS handshake and before anything of the request is sent.
void CALLBACK CheckPinnedCertificate(HINTERNET h, DWORD_PTR context, DWORD status, LPVOID info,
                                     DWORD infoLength) {
    auto* x = reinterpret_cast<HttpExchange*>(context);
    if (!x || !x->request || x->pinRejected.load())
        return;
    if (status == WINHTTP_CALLBACK_STATUS_REDIRECT) {
        // The new address. A path on the same server keeps the host; anything unreadable leaves no
        // host, so the next check fails closed.
        const wchar_t* url = static_cast<const wchar_t*>(info);
        std::wstring location =
            url ? std::wstring(url, wcsnlen(url, infoLength ? infoLength : 65536)) : std::wstring();
        bool samePlace =
            location.size() >= 1 && location[0] == L'/' && (location.size() == 1 || location[1] != L'/');
        if (!samePlace)
            x->currentHost = HostOfUrl(location);
        return;
    }
    if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST)
        return;

    // The address of the request as it goes out now (after a redirect, the new one). A first read
    // into a small buffer: Wine refuses the size query with a null buffer.
    std::wstring host;
    std::wstring url(1024, L'\0');
    DWORD size = static_cast<DWORD>(url.size() * sizeof(wchar_t));
    BOOL read = WinHttpQueryOption(h, WINHTTP_OPTION_URL, url.data(), &size);
    if (!read && GetLastError() == ERROR_INSUFFICIENT_BUFFER && size >= 1 && size <= 65536) {
        url.assign(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(url.size() * sizeof(wchar_t));
        read = WinHttpQueryOption(h, WINHTTP_OPTION_URL, url.data(), &size);
    }
    if (read) {
        url.resize(wcsnlen(url.c_str(), url.size()));
        host = HostOfUrl(url);
    } else {
        host = x->currentHost;
    }

    const PinSet* pins = x->request->pins;
    PinChoice choice = ChoosePins(host, pins, x->relaxed, BuildPinnedApiHost());
    if (choice == PinChoice::None)
        return;
    const std::vector<std::string>& list = choice == PinChoice::PinSet ? pins->sha256 : BuiltInPins();

    std::string digest = ServerCertificateDigest(h);
    if (DigestMatchesPins(digest, list))
        return;

    x->pinRejected.store(true);
    LogLine(PinRejectedLogLine(WideToUtf8(host), digest));
    // Closing the request makes the pending send fail, so nothing of the request goes out.
    WinHttpCloseHandle(h);
}

bool Fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

bool FailWithLastError(std::string& error) {
    DWORD code = GetLastError();
    return Fail(error, HttpErrorText(code));
}

// Writes the body after the pin check has passed.
bool WriteBody(HINTERNET h, const std::string& body) {
    std::size_t offset = 0;
    while (offset < body.size()) {
        DWORD piece = static_cast<DWORD>(std::min<std::size_t>(body.size() - offset, kBodyPiece));
        DWORD written = 0;
        if (!WinHttpWriteData(h, body.data() + offset, piece, &written) || written == 0)
            return false;
        offset += written;
    }
    return true;
}

void ReadAnswerHead(HttpExchange& x) {
    HINTERNET h = x.requestHandle.Get();
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        x.status = status;
    }
    SYSTEMTIME date{};
    size = sizeof(date);
    FILETIME fileTime{};
    if (WinHttpQueryHeaders(h, WINHTTP_QUERY_DATE | WINHTTP_QUERY_FLAG_SYSTEMTIME,
                            WINHTTP_HEADER_NAME_BY_INDEX, &date, &size, WINHTTP_NO_HEADER_INDEX) &&
        SystemTimeToFileTime(&date, &fileTime)) {
        ULARGE_INTEGER value;
        value.LowPart = fileTime.dwLowDateTime;
        value.HighPart = fileTime.dwHighDateTime;
        x.serverTime = FileTimeToUnixSeconds(value.QuadPart);
    }
    wchar_t length[33] = {};
    size = sizeof(length) - sizeof(wchar_t);
    if (WinHttpQueryHeaders(h, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length, &size,
                            WINHTTP_NO_HEADER_INDEX)) {
        x.contentLength = ParseContentLength(std::wstring_view(length, size / sizeof(wchar_t)));
    }
}

// The parts of an address WinHTTP needs; false when it cannot be cracked.
struct AddressParts {
    INTERNET_SCHEME scheme = INTERNET_SCHEME_HTTPS;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring object;  // path and query, "/" at least
};

bool CrackAddress(const std::wstring& url, AddressParts& out) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (url.empty() || !WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) ||
        !parts.lpszHostName || parts.dwHostNameLength == 0) {
        return false;
    }
    out.scheme = parts.nScheme;
    out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    out.port = parts.nPort;
    out.object.clear();
    if (parts.lpszUrlPath)
        out.object.append(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo)
        out.object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (out.object.empty())
        out.object = L"/";
    return true;
}

bool IsRedirectStatus(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where a redirect answer sends the request when that is the same scheme, host and port as `from`;
// empty for any other place (or none).
std::wstring SameOriginLocation(HINTERNET h, const std::wstring& from) {
    std::wstring location(2048, L'\0');
    DWORD size = static_cast<DWORD>(location.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, location.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return {};
    }
    location.resize(
        wcsnlen(location.c_str(), std::min<std::size_t>(size / sizeof(wchar_t), location.size())));
    if (location.empty() || HoldsControlCharacter(location))
        return {};
    AddressParts origin;
    if (!CrackAddress(from, origin))
        return {};
    if (location[0] == L'/' && (location.size() == 1 || location[1] != L'/')) {
        return std::wstring(origin.scheme == INTERNET_SCHEME_HTTPS ? L"https://" : L"http://") + origin.host +
               L":" + std::to_wstring(origin.port) + location;
    }
    AddressParts next;
    if (!CrackAddress(location, next) || next.scheme != origin.scheme || next.port != origin.port ||
        !SameHostName(next.host, origin.host)) {
        return {};
    }
    return location;
}

bool SendOnce(const HttpRequest& r, const std::wstring& url, const std::wstring& method,
              const std::string& body, const std::wstring& headerText, bool ownRedirects, HttpExchange& x,
              std::string& error);

// A request that carries headers (a token, a signed proof) or a body is sent on by the client
// itself, and only to the same scheme, host and port: WinHTTP would send the caller's headers on
// to whatever host a redirect names. Any other redirect answer is given back as it came.
constexpr int kOwnRedirectLimit = 5;

bool SendHttpRequest(const HttpRequest& r, HttpExchange& x, std::string& error) {
    if (r.url.empty() || HoldsControlCharacter(r.url))
        return Fail(error, HttpErrorText(12005));
    if (r.method.empty() || HoldsControlCharacter(r.method) || r.method.find(L' ') != std::wstring::npos) {
        return Fail(error, "the request method is not valid");
    }
    // Checked before anything is opened: a line break in a header would let it add headers.
    std::optional<std::wstring> headerText = BuildHeaderText(r.headers);
    if (!headerText)
        return Fail(error, "a request header holds a line break");
    struct Wiper {
        std::wstring& text;
        ~Wiper() { WipeWideString(text); }
    } wipeHeaders{*headerText};
    if (r.body.size() > 0xFFFFFFFFull)
        return Fail(error, "the request is too large");

    const bool ownRedirects = !r.headers.empty() || !r.body.empty();
    std::wstring url = r.url;
    std::wstring method = r.method;
    bool withBody = true;
    static const std::string kNoBody;
    for (int hop = 0;; ++hop) {
        if (!SendOnce(r, url, method, withBody ? r.body : kNoBody, *headerText, ownRedirects, x, error))
            return false;
        if (!ownRedirects || !IsRedirectStatus(x.status) || hop == kOwnRedirectLimit)
            return true;
        std::wstring next = SameOriginLocation(x.requestHandle.Get(), url);
        if (next.empty())
            return true;
        // As browsers do: 307 and 308 repeat the request; the others fetch the new place.
        if (x.status != 307 && x.status != 308 && method != L"HEAD") {
            method = L"GET";
            withBody = false;
        }
        x.CloseHandles();
        x.status = 0;
        x.contentLength = 0;
        x.serverTime = 0;
        url = std::move(next);
    }
}

bool SendOnce(const HttpRequest& r, const std::wstring& url, const std::wstring& method,
              const std::string& body, const std::wstring& headerTextIn, bool ownRedirects, HttpExchange& x,
              std::string& error) {
    const std::wstring* headerText = &headerTextIn;
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) || !parts.lpszHostName ||
        parts.dwHostNameLength == 0) {
        return Fail(error, HttpErrorText(12005));
    }
    bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (!https && !(parts.nScheme == INTERNET_SCHEME_HTTP && r.allowHttp)) {
        return Fail(error, "only https addresses are used");
    }
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring object;
    if (parts.lpszUrlPath)
        object.append(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo)
        object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (object.empty())
        object = L"/";

    x.request = &r;
    x.currentHost = host;
    x.session.Reset(WinHttpOpen(kAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0));
    if (!x.session.Get())
        return FailWithLastError(error);
    DWORD protocols = kTls12And13;
    WinHttpSetOption(x.session.Get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols));
    if (!WinHttpSetTimeouts(x.session.Get(), r.timeoutMs, r.timeoutMs, r.timeoutMs, r.timeoutMs)) {
        return FailWithLastError(error);
    }

    x.connection.Reset(WinHttpConnect(x.session.Get(), host.c_str(), parts.nPort, 0));
    if (!x.connection.Get())
        return FailWithLastError(error);

    x.requestHandle.Reset(WinHttpOpenRequest(x.connection.Get(), method.c_str(), object.c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             https ? WINHTTP_FLAG_SECURE : 0));
    HINTERNET h = x.requestHandle.Get();
    if (!h)
        return FailWithLastError(error);
    // The time-outs above do not bound the wait for the answer's head everywhere; this does.
    DWORD timeout = static_cast<DWORD>(r.timeoutMs);
    WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &timeout, sizeof(timeout));

    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&x);
    if (!WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) {
        return FailWithLastError(error);
    }
    if (WinHttpSetStatusCallback(h, CheckPinnedCertificate,
                                 WINHTTP_CALLBACK_FLAG_SEND_REQUEST | WINHTTP_CALLBACK_FLAG_REDIRECT,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        return FailWithLastError(error);
    }

    if (ownRedirects) {
        DWORD disable = WINHTTP_DISABLE_REDIRECTS;
        if (!WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof(disable))) {
            return FailWithLastError(error);
        }
    }
    if (r.pins && https && SameHostName(host, r.pins->host)) {
        DWORD flags = kRelaxedCertificateChecks;
        if (!WinHttpSetOption(h, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags))) {
            return FailWithLastError(error);
        }
        // Relaxed checks hold for every host the handle reaches: a redirect could take the request
        // to a host whose certificate nobody checked. Such a request follows no redirect.
        DWORD disable = WINHTTP_DISABLE_REDIRECTS;
        if (!WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof(disable))) {
            return FailWithLastError(error);
        }
        x.relaxed = true;
    }

    const wchar_t* headers = headerText->empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headerText->c_str();
    DWORD headersLength = headerText->empty() ? 0 : static_cast<DWORD>(-1L);
    BOOL sent = WinHttpSendRequest(h, headers, headersLength, WINHTTP_NO_REQUEST_DATA, 0,
                                   static_cast<DWORD>(body.size()), context);
    // The pin check may have closed the handle during the send, or during a redirect that
    // WinHttpReceiveResponse followed; the flag is read before the handle is touched again.
    DWORD code = 0;
    bool done = sent && !x.pinRejected.load() && WriteBody(h, body) && !x.pinRejected.load() &&
                WinHttpReceiveResponse(h, nullptr);
    if (!done)
        code = GetLastError();
    if (x.pinRejected.load()) {
        x.requestHandle.Forget();
        return Fail(error, kCertificateNotKnownText);
    }
    if (!done)
        return Fail(error, HttpErrorText(code));
    ReadAnswerHead(x);
    return true;
}

HttpAnswer FailedAnswer(std::string error, bool certificateRejected) {
    HttpAnswer answer;
    answer.status = 0;
    answer.error = std::move(error);
    answer.certificateRejected = certificateRejected;
    return answer;
}

HttpAnswer DownloadFileError(HttpAnswer answer, const std::string& text) {
    answer.status = 0;
    answer.fileError = !LastRefusalText().empty();
    answer.error = RefusalOr(text);
    return answer;
}

HttpAnswer AbortDownload(OwnedFileHandle& part, const std::wstring& partPath, HttpAnswer answer,
                         std::string text) {
    part.Reset();
    SafeDeleteFile(partPath);
    answer.status = 0;
    answer.error = std::move(text);
    return answer;
}

}  // namespace

std::string HttpErrorText(std::uint32_t code) {
    std::string_view phrase = HttpErrorPhrase(code);
    bool inTable =
        code == 12002 || code == 12005 || code == 12007 || code == 12029 || code == 12030 || code == 12175;
    if (!inTable)
        LogLine(WindowsErrorText("http", code));
    return phrase.empty() ? std::string("the request failed") : std::string(phrase);
}

HttpAnswer HttpFetch(const HttpRequest& request, std::uint64_t cap) {
    HttpExchange x;
    std::string error;
    if (!SendHttpRequest(request, x, error)) {
        return FailedAnswer(std::move(error), x.pinRejected.load());
    }
    HttpAnswer answer;
    answer.status = static_cast<std::int32_t>(x.status);
    answer.serverTime = x.serverTime;
    HINTERNET h = x.requestHandle.Get();
    // One read buffer for the whole answer, wiped once at the end: it held what the body holds.
    std::string block(kFetchBlock, '\0');
    auto fail = [&](std::string text) {
        WipeText(answer.body);
        WipeText(block);
        return FailedAnswer(std::move(text), false);
    };
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(h, &available))
            return fail(HttpErrorText(GetLastError()));
        if (available == 0)
            break;
        if (answer.body.size() + available > cap)
            return fail("the answer is larger than expected");
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(available, block.size()));
        DWORD read = 0;
        if (!WinHttpReadData(h, block.data(), want, &read))
            return fail(HttpErrorText(GetLastError()));
        if (read == 0)
            break;
        AppendWiping(answer.body, block.data(), read);
    }
    WipeText(block);
    return answer;
}

HttpAnswer HttpDownloadToFile(const HttpRequest& request, const std::wstring& target,
                              std::uint64_t expectedSize, HttpProgress progress, void* context,
                              OwnedFileHandle* held) {
    HttpExchange x;
    std::string error;
    if (!SendHttpRequest(request, x, error)) {
        return FailedAnswer(std::move(error), x.pinRejected.load());
    }
    HttpAnswer answer;
    answer.status = static_cast<std::int32_t>(x.status);
    answer.serverTime = x.serverTime;
    if (x.status < 200 || x.status > 299) {
        answer.error = "the server answered " + std::to_string(x.status);
        return answer;
    }

    // A length the server announces that is not the expected one is refused before anything is
    // written; without an expected size the announced one bounds the body instead.
    if (expectedSize != 0 && x.contentLength != 0 && x.contentLength != expectedSize) {
        answer.status = 0;
        answer.error = DownloadSizeText(x.contentLength, expectedSize);
        return answer;
    }
    const std::uint64_t limit = expectedSize != 0 ? expectedSize : x.contentLength;

    const std::wstring partPath = target + L".part";
    // A refusal text left by an earlier operation of this thread must not be taken for this one's.
    ClearRefusalText();
    const DWORD access = held != nullptr ? GENERIC_READ | GENERIC_WRITE | DELETE : GENERIC_WRITE;
    OwnedFileHandle part(SafeOpenFile(partPath, access, 0, OpenKind::CreateAlways));
    if (!part.Valid())
        return DownloadFileError(std::move(answer), "the download file cannot be created");

    HINTERNET h = x.requestHandle.Get();
    // The pieces WinHTTP has at hand are gathered into one large block, which is written and hashed
    // on a thread of its own while the next block fills, so the digest needs no second pass over
    // the file and the network is never kept waiting for the disk. Each read takes only what is
    // available, so a slow server never keeps a cancel waiting for a whole block; progress goes out
    // a few times a second and once more when the body is in.
    std::vector<char> block(kDownloadBlock);
    std::size_t filled = 0;
    // The sink runs on the writer's thread alone until the writer stops; the digest is read after.
    Sha256Hasher hasher;
    bool hashed = true;
    const FileHandle partFile = part.Get();
    BlockWriter writer(
        [&hasher, &hashed, partFile](const char* data, std::size_t size) {
            const bool wrote = WriteAll(partFile, data, size);
            hashed = hashed && hasher.Update(data, size);
            return wrote;
        },
        kDownloadBlock);
    // Every way out stops the writer before the part file is closed and deleted.
    auto abort = [&](std::string text) {
        writer.Stop();
        return AbortDownload(part, partPath, std::move(answer), std::move(text));
    };
    std::uint64_t count = 0;
    std::uint64_t reported = 0;
    const std::uint64_t total = x.contentLength != 0 ? x.contentLength : expectedSize;
    auto lastReport = std::chrono::steady_clock::now();
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(h, &available))
            return abort(HttpErrorText(GetLastError()));
        if (available == 0)
            break;
        if (block.size() - filled < available) {
            if (!writer.Put(block, filled))
                return abort("the download file cannot be written");
            filled = 0;
        }
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(available, block.size() - filled));
        DWORD read = 0;
        if (!WinHttpReadData(h, block.data() + filled, want, &read))
            return abort(HttpErrorText(GetLastError()));
        if (read == 0)
            break;
        // More than expected is never written: the download stops at the first byte too many.
        if (limit != 0 && count + read > limit)
            return abort(DownloadTooLongText(limit));
        filled += read;
        count += read;
        const auto now = std::chrono::steady_clock::now();
        if (progress && now - lastReport >= kProgressInterval) {
            lastReport = now;
            reported = count;
            if (!progress(count, total, context))
                return abort("cancelled");
        }
    }
    if (!writer.Put(block, filled) || !writer.Stop())
        return abort("the download file cannot be written");
    if (progress && reported != count && !progress(count, total, context))
        return abort("cancelled");

    // A body shorter than the server announced is as incomplete as one shorter than expected.
    std::uint64_t wanted = expectedSize != 0 ? expectedSize : x.contentLength;
    if (wanted != 0 && count != wanted) {
        part.Reset();
        SafeDeleteFile(partPath);
        answer.status = 0;
        answer.error = DownloadSizeText(count, wanted);
        return answer;
    }

    // None when hashing failed: the caller's check then refuses the file.
    std::optional<std::string> digest = hashed ? hasher.Finish() : std::nullopt;
    ClearRefusalText();
    if (held != nullptr) {
        // Put in place through the handle that wrote it, so it is never out of hand.
        if (!RenameByHandle(part.Get(), target, true)) {
            answer = DownloadFileError(std::move(answer), "the downloaded file cannot be put in place");
            part.Reset();
            SafeDeleteFile(partPath);
            return answer;
        }
        *held = std::move(part);
    } else {
        part.Reset();
        if (!SafeMove(partPath, target, true)) {
            answer = DownloadFileError(std::move(answer), "the downloaded file cannot be put in place");
            SafeDeleteFile(partPath);
            return answer;
        }
    }
    if (digest)
        answer.sha256 = EncodeHex(*digest);
    return answer;
}

}  // namespace nv
