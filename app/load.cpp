/*
 * Turns a load job into product catalogs in two steps. RunLoad makes the requests through the
 * LoadSources callbacks and gathers raw texts, tokens and flags in a LoadOutcome; ReadLoadedLists
 * later parses those texts and words the summary line, and FindLinuxCore searches the result. The
 * outcome carries the current tokens, so a renewal in the middle of a load reaches the requests
 * after it. ChooseApiBaseUrl stands apart and works from its two arguments alone.
 */
#include "app/load.h"

#include <utility>

#include "foundation/json.h"

namespace nv {

namespace {

constexpr char kWindowsPlatform[] = "win-x64";
constexpr char kLinuxPlatform[] = "linux-x64";

// Asks for a channel's list, renewing the tokens once per load when the server answers 401.
ListResult FetchProductsRetrying(const LoadSources& sources, LoadOutcome& outcome, bool& renewedOnce,
                                 std::string_view channel) {
    ListResult result = sources.getWithToken(outcome.accessToken, ProductListPath(channel, kWindowsPlatform));
    // The flag is set before the renewal is tried and is shared by both channel lists, so a failed
    // renewal is not tried again for the other one. On failure the tokens stay as they were and
    // the 401 result goes back to the caller.
    if (result.kind == ListKind::SignInAgain && !renewedOnce && !outcome.refreshToken.empty()) {
        renewedOnce = true;
        AuthAnswer renewed = sources.refreshShared(outcome.refreshToken);
        if (renewed.state == AuthState::Tokens) {
            outcome.accessToken = std::move(renewed.accessToken);
            outcome.refreshToken = std::move(renewed.refreshToken);
            outcome.tokensRenewed = true;
            result = sources.listProducts(outcome.accessToken, channel, kWindowsPlatform);
        }
    }
    return result;
}

}  // namespace

// Compares the start of the hook byte for byte, then walks the rest: an optional port, then path
// segments up to the end. One part that does not fit gives back the built-in address; nothing is
// trimmed or repaired.
std::string ChooseApiBaseUrl(std::string_view builtIn, std::string_view hook) {
    // A hook that gets past this is longer than the built-in address, so `rest` has at least one
    // character and front() is valid.
    if (hook.size() <= builtIn.size() || hook.substr(0, builtIn.size()) != builtIn) {
        return std::string(builtIn);
    }
    std::string_view rest = hook.substr(builtIn.size());
    if (rest.front() == ':') {
        // The count includes the colon: for ":4433/t" it ends at 5, the port is "4433" and "/t"
        // stays for the path check.
        std::size_t digits = 1;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
            ++digits;
        }
        const std::string_view port = rest.substr(1, digits - 1);
        // The order matters: front() needs a port that is not empty, and the limit of five digits
        // keeps std::stoul in range. The leading zero rule also turns away port 0.
        if (port.empty() || port.size() > 5 || port.front() == '0' || std::stoul(std::string(port)) > 65535) {
            return std::string(builtIn);
        }
        rest.remove_prefix(digits);
    }
    // A path prefix: segments of letters, digits, '-', '_' and '.', never empty, "." or "..".
    while (!rest.empty()) {
        // Also stops text that runs on from the host or the port, such as ".example" or the "x" of
        // ":4433x".
        if (rest.front() != '/') {
            return std::string(builtIn);
        }
        rest.remove_prefix(1);
        std::size_t length = 0;
        while (length < rest.size() && rest[length] != '/') {
            const char c = rest[length];
            const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                 c == '-' || c == '_' || c == '.';
            if (!allowed) {
                return std::string(builtIn);
            }
            ++length;
        }
        const std::string_view segment = rest.substr(0, length);
        // A trailing or doubled slash leaves an empty segment, so "/t/" is turned down while "/t"
        // passes.
        if (segment.empty() || segment == "." || segment == "..") {
            return std::string(builtIn);
        }
        rest.remove_prefix(length);
    }
    return std::string(hook);
}

// Nothing is escaped, so both arguments must already be fit for a query; RunLoad passes fixed
// words only.
std::string ProductListPath(std::string_view channel, std::string_view platform) {
    std::string path = "/api/installer/products?channel=";
    path += channel;
    path += "&platform=";
    path += platform;
    return path;
}

LoadOutcome RunLoad(const LoadJob& job, const LoadSources& sources) {
    LoadOutcome outcome;
    outcome.accessToken = job.accessToken;
    outcome.refreshToken = job.refreshToken;
    outcome.email = job.account;
    // A manifest ends the load before any token is looked at. listOk only says that there is a
    // text to read; whether it parses shows in ReadLoadedLists.
    if (std::optional<std::string> manifest = sources.readManifest()) {
        outcome.listText = std::move(*manifest);
        outcome.fromManifest = true;
        outcome.listOk = true;
        return outcome;
    }
    if (outcome.accessToken.empty()) {
        std::optional<SavedSession> kept = sources.readSession();
        if (!kept) {
            outcome.signInNeeded = true;
            return outcome;
        }
        // Set before the renewal, so the address is known even when the renewal fails.
        outcome.email = kept->email;
        AuthAnswer renewed = sources.refresh(kept->refreshToken);
        if (renewed.state != AuthState::Tokens) {
            // Unreachable, or refused for this computer's clock: the kept sign-in stays for later.
            if (renewed.noAnswer || renewed.clockOff) {
                outcome.error = renewed.message;
            } else {
                outcome.sessionRefused = true;
                outcome.signInNeeded = true;
            }
            return outcome;
        }
        outcome.accessToken = std::move(renewed.accessToken);
        outcome.refreshToken = std::move(renewed.refreshToken);
        outcome.tokensRenewed = true;
    }
    // Starts false even after the kept sign-in was renewed, hence the limit of six: that renewal,
    // the own list, a second renewal, the own list again, the other channel, the Linux list.
    bool renewedOnce = false;
    const std::string channel = job.channel == "prerelease" ? "prerelease" : "production";
    ListResult own = FetchProductsRetrying(sources, outcome, renewedOnce, channel);
    if (own.kind == ListKind::Ok) {
        // Asked only once the own list is there. A failure leaves otherListText empty and does not
        // fail the load.
        ListResult other = FetchProductsRetrying(sources, outcome, renewedOnce,
                                                 channel == "prerelease" ? "production" : "prerelease");
        if (other.kind == ListKind::Ok) {
            outcome.otherListText = std::move(other.body);
        }
    }
    outcome.channel = channel;
    // Reached when the one renewal failed or did not help, or there was no refresh token. The
    // tokens are of no more use, so they are cleared.
    if (own.kind == ListKind::SignInAgain) {
        outcome.accessToken.clear();
        outcome.refreshToken.clear();
        outcome.signInNeeded = true;
    } else if (own.kind == ListKind::Ok) {
        outcome.listOk = true;
        outcome.listText = std::move(own.body);
        // Uses the token as it stands after any renewal above, with no retry; a failure just
        // leaves linuxListText empty.
        ListResult linux = sources.listProducts(outcome.accessToken, channel, kLinuxPlatform);
        if (linux.kind == ListKind::Ok) {
            outcome.linuxListText = std::move(linux.body);
        }
    } else {
        outcome.error = own.message;
    }
    return outcome;
}

std::string DescribeListSource(std::size_t count, const InstallerState& state, bool fromManifest) {
    std::string text = fromManifest ? "(the list is from manifest.json) " : "";
    text += std::to_string(count);
    text += count == 1 ? " product on the " : " products on the ";
    text += state.channel;
    text += " channel";
    return text;
}

LoadedLists ReadLoadedLists(const LoadOutcome& outcome, const InstallerState& state) {
    LoadedLists lists;
    if (!outcome.otherListText.empty()) {
        if (std::optional<Json> document = Json::Parse(outcome.otherListText)) {
            ParseManifest(*document, lists.otherChannel);
        }
    }
    // Starts with the load's own error; both parsers below get its address to put their reason in.
    // The other two lists are read without it, so their failures stay out of the summary.
    std::string error = outcome.error;
    if (outcome.listOk) {
        std::optional<Json> document = Json::Parse(outcome.listText, &error);
        if (document && ParseManifest(*document, lists.catalog, &error)) {
            lists.summary = DescribeListSource(lists.catalog.products.size(), state, outcome.fromManifest);
            if (!lists.catalog.skipped.empty()) {
                lists.summary += "; " + std::to_string(lists.catalog.skipped.size()) + " left out (" +
                                 lists.catalog.skipped.front() + ")";
                for (const std::string& entry : lists.catalog.skipped) {
                    lists.leftOut.push_back("manifest: " + entry);
                }
            }
        } else {
            lists.summary = error.empty() ? "The product list could not be read." : error;
            // Drops whatever a failed parse may have put in the catalog.
            lists.catalog = Catalog();
        }
    } else {
        lists.summary =
            error.empty() ? "Not signed in: press Sign out, then sign in again to see the products." : error;
    }
    if (!outcome.linuxListText.empty()) {
        if (std::optional<Json> document = Json::Parse(outcome.linuxListText)) {
            ParseManifest(*document, lists.linux);
        }
    }
    return lists;
}

// The pointer leads into `lists`, which must outlive it unchanged; null when neither list has such
// a core. After a manifest load the Linux list is empty, so only the own list can supply one.
const Product* FindLinuxCore(const LoadedLists& lists) {
    for (const Catalog* catalog : {&lists.linux, &lists.catalog}) {
        for (const Product& product : catalog->products) {
            if (product.IsLinuxService()) {
                return &product;
            }
        }
    }
    return nullptr;
}

}  // namespace nv
