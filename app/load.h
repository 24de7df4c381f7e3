// Loading the product list: from a manifest.json the user put in the installer folder, or from the
// API for the user's channel (renewing the kept sign-in on the way when nobody is signed in yet),
// with the other channel's list for names and the Linux list for the core of Linux servers. The
// worker's reach to files and the server comes in through LoadSources, so the decisions run and
// are tested without either.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/auth.h"
#include "account/session_file.h"
#include "foundation/state.h"
#include "products/catalog.h"

namespace nv {

struct LoadJob {
    std::string channel;  // the state's channel
    std::string accessToken;
    std::string refreshToken;
    std::string account;
};

struct LoadOutcome {
    bool fromManifest = false;
    std::string listText;
    bool listOk = false;
    std::string error;
    bool signInNeeded = false;
    bool sessionRefused = false;  // the server refused the kept sign-in: session.bin goes
    bool tokensRenewed = false;
    std::string accessToken;
    std::string refreshToken;
    std::string email;
    std::string linuxListText;
    std::string channel;  // empty when the API was not asked
    std::string otherListText;
};

struct LoadSources {
    std::function<std::optional<std::string>()> readManifest;  // the bytes of manifest.json
    std::function<std::optional<SavedSession>()> readSession;  // the kept sign-in
    std::function<AuthAnswer(std::string_view refreshToken)> refresh;
    // The renewal shared with every other worker of the process.
    std::function<AuthAnswer(std::string_view refreshToken)> refreshShared;
    std::function<ListResult(std::string_view accessToken, std::string_view path)> getWithToken;
    std::function<ListResult(std::string_view accessToken, std::string_view channel,
                             std::string_view platform)>
        listProducts;
};

// The API's base address: the build's own, or a test's address on the build's own scheme and host
// (a port and a path prefix added) named by the test hook NV_INSTALLER_API. Anything else in the
// hook is ignored, so that no hook can send the account's password to another host or past the
// host's certificate pin.
std::string ChooseApiBaseUrl(std::string_view builtIn, std::string_view hook);

// "/api/installer/products?channel=" + channel + "&platform=" + platform.
std::string ProductListPath(std::string_view channel, std::string_view platform);

// The worker's whole load; at most six requests.
LoadOutcome RunLoad(const LoadJob& job, const LoadSources& sources);

// "(the list is from manifest.json) " when it is, the count and the channel.
std::string DescribeListSource(std::size_t count, const InstallerState& state, bool fromManifest);

// The lists of an outcome, read.
struct LoadedLists {
    Catalog catalog;
    Catalog otherChannel;
    Catalog linux;
    std::string summary;
    std::vector<std::string> leftOut;  // "manifest: " lines for the log
};

// Reads the outcome's lists; `state` is the record after the outcome's channel was taken over.
LoadedLists ReadLoadedLists(const LoadOutcome& outcome, const InstallerState& state);

// The first Linux core (a service for a "linux-" platform) of the Linux list, then of the own list.
const Product* FindLinuxCore(const LoadedLists& lists);

}  // namespace nv
