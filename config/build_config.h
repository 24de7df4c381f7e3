// Configuration data of the build: values that differ between the maker's
// release build and the test build, chosen by the NV_PROFILE setting (one
// folder under config/ per profile). Only public material lives here.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace nv {

// One compiled-in release public key: a 91-byte DER SubjectPublicKeyInfo of
// a P-256 key. A null pointer or a length of 0 marks an unused entry.
struct ReleaseKeyEntry {
    const unsigned char* bytes;
    std::uint32_t length;
};

// The table of built-in release public keys, in the order they are tried.
std::span<const ReleaseKeyEntry> BuildReleaseKeyTable();

// The maker's web site as the user texts name it (for example where to get
// the installer again).
std::string_view BuildMakerWebSite();

// The profile's name ("test" for the test profile), for logs and the about text.
std::string_view BuildProfileName();

// The maker's download host (a lower-case host name, no scheme, port or path): the one host from
// which the server script's copy kept for a Linux server's sudo rule downloads the core.
std::string_view BuildDownloadHost();

}  // namespace nv
