// Every network request of the installer: one synchronous HTTPS request on the caller's thread,
// answered into memory (HttpFetch) or into a file through a ".part" file (HttpDownloadToFile).
// The maker's API host is pinned: besides Windows' own validation its certificate must be one
// compiled into the build. A caller may bring its own pin set for another host; Windows'
// validation of that host is then relaxed, so such a request follows no redirect.
//
// Bodies and header values may carry passwords and tokens: they are zero-filled when a request or
// an answer is released or moved from.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/file_handles.h"

namespace nv {

// A host and the SHA-256 digests (64 hexadecimal digits, either case) of the certificates it may
// show. Owned by the caller; a request only points to it.
struct PinSet {
    std::wstring host;
    std::vector<std::string> sha256;
};

struct HttpRequest {
    std::wstring url;                                            // the full address, scheme included
    std::wstring method = L"GET";                                // sent unchanged
    std::vector<std::pair<std::wstring, std::wstring>> headers;  // sent in list order
    std::string body;                                            // sent with its exact length
    std::int32_t timeoutMs = 30000;  // for name resolution, connect, send and receive alike
    bool allowHttp = false;          // allows an address with the http scheme
    const PinSet* pins = nullptr;    // null: the built-in pins of the API host

    HttpRequest() = default;
    HttpRequest(const HttpRequest&) = default;
    HttpRequest& operator=(const HttpRequest&);
    HttpRequest(HttpRequest&& other) noexcept;
    HttpRequest& operator=(HttpRequest&& other) noexcept;
    ~HttpRequest();
};

struct HttpAnswer {
    // The HTTP status; 0 when there is no usable answer (a download refused by its status keeps it).
    std::int32_t status = 0;
    std::string body;                  // HttpFetch only
    std::string sha256;                // HttpDownloadToFile: the SHA-256 of the file, 64 lower-case digits
    std::string error;                 // empty on success, else a phrase for the user or the log
    bool certificateRejected = false;  // the pinned host showed a certificate outside its pins
    bool fileError = false;            // the safe file layer refused the download's part file
    bool deviceKeyFailed = false;      // set by the signed installer calls, never here
    std::int64_t serverTime = 0;       // the Date header as Unix seconds; 0 when absent or unreadable

    HttpAnswer() = default;
    HttpAnswer(const HttpAnswer&) = default;
    HttpAnswer& operator=(const HttpAnswer&);
    HttpAnswer(HttpAnswer&& other) noexcept;
    HttpAnswer& operator=(HttpAnswer&& other) noexcept;
    ~HttpAnswer();
};

// The sentence a pin rejection gives; shown to the user unchanged.
inline constexpr char kCertificateNotKnownText[] =
    "The server's certificate is not one this version knows - update the software.";

// Progress of a download: (bytes so far, total, context) -> whether to go on.
using HttpProgress = bool (*)(std::uint64_t done, std::uint64_t total, void* context);

// The whole answer in memory, at most `cap` bytes of body (a body of exactly `cap` is accepted).
// The status is not judged: a 404 with its body is a successful fetch.
HttpAnswer HttpFetch(const HttpRequest& request, std::uint64_t cap);

// The answer's body into `target`, written through target + ".part" and moved over the target only
// when complete; no ".part" file remains after a failure. `expectedSize` 0 accepts any length.
// The bytes are hashed as they are written (HttpAnswer::sha256, empty when hashing failed), so the
// digest needs no second pass over the file. `progress` may be null; it is called a few times a
// second and once more when the whole body is in.
// With `held`, the file stays open from its creation on and is handed over open on success: read,
// write and delete access, shared with nobody, put in place through that handle. Nobody can then
// change the bytes between their hash and their use.
HttpAnswer HttpDownloadToFile(const HttpRequest& request, const std::wstring& target,
                              std::uint64_t expectedSize, HttpProgress progress, void* context,
                              OwnedFileHandle* held = nullptr);

// The user phrase of a WinHTTP error code; codes outside the table are logged.
std::string HttpErrorText(std::uint32_t code);

}  // namespace nv
