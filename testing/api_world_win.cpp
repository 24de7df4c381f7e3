/*
 * Keeps one test's world apart from the others by sending its own prefix with each control call;
 * the double holds the world's state, this side only the prefix.
 */
#include "testing/api_world.h"

namespace nv::test {

ApiWorld::ApiWorld() : prefix_(ApiDouble::UniquePrefix()) {}

ApiWorld::~ApiWorld() {
    // The closing slash ends the prefix at a path step, so resetting "/t/4120-1/" does not also
    // name "/t/4120-10/".
    if (ApiDouble::Available())
        ApiDouble::Reset(prefix_ + "/");
}

std::string ApiWorld::BaseUrl(ApiPort port) const {
    std::wstring url = ApiDouble::Url(port, prefix_);
    return std::string(url.begin(), url.end());  // ASCII
}

bool ApiWorld::Configure(std::string_view jsonObject) {
    return ApiDouble::Control(L"POST", "/_control/api?prefix=" + prefix_, std::string(jsonObject))
        .has_value();
}

bool ApiWorld::ExpireAccessTokens() {
    return ApiDouble::Control(L"POST", "/_control/api/expire?prefix=" + prefix_, "").has_value();
}

std::optional<Json> ApiWorld::State() const {
    std::optional<std::string> text = ApiDouble::Control(L"GET", "/_control/api/state?prefix=" + prefix_, "");
    if (!text)
        return std::nullopt;
    return Json::Parse(*text);
}

// Gives -1 when the state could not be fetched or parsed, and 0 for a name the world has not
// counted.
int ApiWorld::Count(std::string_view name) const {
    std::optional<Json> state = State();
    if (!state)
        return -1;
    const Json* counts = state->Find("counts");
    const Json* count = counts ? counts->Find(name) : nullptr;
    return count && count->IsNumber() ? static_cast<int>(count->number) : 0;
}

std::vector<RecordedRequest> ApiWorld::Requests() const {
    return ApiDouble::Requests(prefix_ + "/");
}

}  // namespace nv::test
