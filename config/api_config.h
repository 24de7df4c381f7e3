// Configuration data of the build for the maker's API: its base address and the certificate pin of
// its host. The values live in config/<profile>/api_config.cpp, chosen by the NV_PROFILE setting;
// no environment variable or file can change them in a running program.
#pragma once

#include <string_view>

namespace nv {

// The API's base address: scheme and host (and a port when it is not the scheme's default), no
// trailing "/". UTF-8.
std::string_view BuildApiBaseUrl();

// The maker's API host whose certificate is pinned (a host name, no port, no trailing dot).
std::wstring_view BuildPinnedApiHost();

// The SHA-256 of the pinned host's certificate (its whole DER encoding): 64 hexadecimal digits.
std::string_view BuildPinnedApiCertificateSha256();

}  // namespace nv
