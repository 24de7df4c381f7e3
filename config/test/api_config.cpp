// The test profile's API: the API double of testing/api_server on this computer. The pin is the
// SHA-256 of testing/api_server/certs/pinned.crt; make_certs.sh there prints it when the
// certificates are made again.
#include "config/api_config.h"

namespace nv {

std::string_view BuildApiBaseUrl() {
    return "https://localhost";
}

std::wstring_view BuildPinnedApiHost() {
    return L"localhost";
}

std::string_view BuildPinnedApiCertificateSha256() {
    return "35dd7c3d1a9ab3b8e8eaa11204bf8e9b4df007380b54f3daf73f0378b4bcee8d";
}

}  // namespace nv
