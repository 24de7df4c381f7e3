// Feeds arbitrary answer bodies, under the statuses that matter, to the readers of the API's
// answers. Whatever the body, a result holds only what its state promises: tokens only with
// Tokens (and then a non-empty access token), a handle only with CodeNeeded, a body only with an
// Ok list, and a user text with every failure. The first bytes also go through the API path rule,
// which must give a piece of the text without its query or fragment.
#include "account/auth.h"
#include "account/installer_call.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    for (int status : {0, 200, 202, 204, 401, 403, 404, 500}) {
        nv::HttpAnswer answer;
        answer.status = status;
        answer.body = body;
        nv::AuthAnswer auth = nv::ParseAuthAnswer(answer);
        Check(auth.noAnswer == (status == 0));
        if (auth.state == nv::AuthState::Tokens) {
            Check(!auth.accessToken.empty() && auth.pending.empty() && status >= 200 && status <= 299);
        } else {
            Check(auth.accessToken.empty() && auth.refreshToken.empty());
        }
        if (auth.state == nv::AuthState::CodeNeeded)
            Check(status == 202 && !auth.pending.empty());
        if (auth.state == nv::AuthState::Failed)
            Check(auth.pending.empty() && !auth.message.empty());

        nv::ListResult list = nv::MapListAnswer(answer);
        Check((list.kind == nv::ListKind::Ok) == (status >= 200 && status <= 299));
        Check(list.kind == nv::ListKind::Ok ? list.body == body : list.body.empty());
        Check(list.kind == nv::ListKind::Ok || !list.message.empty());

        if (nv::IsInstallerProofRefusal(answer))
            Check(status == 403);
    }
    std::string path = nv::ExtractApiPath(body);
    Check(body.find(path) != std::string::npos);
    Check(path.find_first_of("?#") == std::string::npos);
    return 0;
}
