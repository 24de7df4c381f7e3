// The decisions of the HTTPS client that need no system call: which host is pinned, whether a
// certificate digest is among the pins, the header text, the error phrases and the numbers read
// from an answer's head. Kept apart so that they are tested natively too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/http.h"

namespace nv {

// The host name without its trailing dots ("api.example." and "api.example" name one host).
std::wstring_view HostWithoutTrailingDots(std::wstring_view host);

// Two host names are the same host: equal after cutting trailing dots, ignoring ASCII case.
bool SameHostName(std::wstring_view first, std::wstring_view second);

// Which pins the certificate of a host that a request reached must match.
enum class PinChoice { None, PinSet, BuiltIn };

// The caller's pin set when it names the host; the pin set too for any other host of a request
// whose certificate checks were relaxed (Windows validated nothing there, so only the pins can
// decide); the built-in pins for the built-in pinned host; else none (Windows validates alone). An
// empty host (its address could not be read) gets the request's pins, so the check fails closed.
PinChoice ChoosePins(std::wstring_view urlHost, const PinSet* pins, bool relaxed,
                     std::wstring_view builtInHost);

// A digest of 64 characters equal, ignoring ASCII case, to one pin of 64 characters.
bool DigestMatchesPins(std::string_view digest, const std::vector<std::string>& pins);

// The log line of a rejected certificate.
std::string PinRejectedLogLine(std::string_view hostUtf8, std::string_view digest);

// The request's header block: name + ": " + value + CR LF for each pair, in order. Nothing when a
// name or a value holds CR, LF or NUL: such a header could add headers or a body of its own.
std::optional<std::wstring> BuildHeaderText(
    const std::vector<std::pair<std::wstring, std::wstring>>& headers);

// The phrase of a WinHTTP error code. Codes of the table and the certificate and TLS family
// (which the table names by 12175) have one; others give an empty view.
std::string_view HttpErrorPhrase(std::uint32_t code);

// The Content-Length header's text as a decimal number; 0 when it is not one or does not fit.
std::uint64_t ParseContentLength(std::wstring_view text);

// A Windows file time (100 ns units since 1601) as Unix seconds.
std::int64_t FileTimeToUnixSeconds(std::uint64_t fileTime);

// "the download is N bytes, expected M".
std::string DownloadSizeText(std::uint64_t count, std::uint64_t expected);
// "the download is longer than the expected N bytes": more bytes arrived than expected.
std::string DownloadTooLongText(std::uint64_t expected);

}  // namespace nv
