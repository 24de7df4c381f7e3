// The account's live cores as the API lists them (whether each is connected right now), the entry
// of one Linux server among them, the status line of that server's core (from the live list, else
// from what was saved at the last ssh contact), and the cores the user has for the quiet sign-in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/auth.h"
#include "account/installer_call.h"
#include "foundation/http.h"
#include "foundation/state.h"

namespace nv {

struct KnownCore {
    std::string workstationId;
    std::string label;  // empty for this computer's core, else the server's host
};

enum class CoreListKind : std::int32_t {
    NotAsked = 0,
    Asking = 1,  // set by the application while a fetch runs
    Live = 2,
    SignInNeeded = 3,
    NotOffered = 4,
    Failed = 5,
    Unreachable = 6,
};

struct CoreListEntry {
    std::string workstationId;
    std::string name;
    std::string hostName;
    std::string ip;
    std::string platform;
    std::string version;
    bool connected = false;
    std::string lastSeenUtc;
    bool registered = false;
    bool switchedOff = false;
    std::string signedInBy;
};

struct CoreList {
    CoreListKind kind = CoreListKind::NotAsked;
    std::vector<CoreListEntry> entries;  // in the API's order
    std::string reason;                  // why the list is not live

    CoreList() = default;
    CoreList(CoreList&&) = default;
    CoreList& operator=(CoreList&&) = default;
    CoreList(const CoreList&) = delete;
    CoreList& operator=(const CoreList&) = delete;
};

struct CoreRowStatus {
    std::string headline;
    std::int32_t tone = 2;  // 0 good, 1 attention, 2 nothing installed
    std::string details;
    std::string newerVersion;
    bool live = false;
};

// POST "{}" to /api/installer/cores/list (proved); logs "live cores: " + reason unless live.
CoreList FetchCoreList(const Auth& auth, const std::string& accessToken, const RenewalFunction& renew);
CoreList ParseCoreList(const Auth& auth, const HttpAnswer& answer);

// By workstation id when the server has one; else by host among Linux entries, only when exactly
// one entry matches.
std::optional<CoreListEntry> FindCoreListEntry(const LinuxServerEntry& server,
                                               const std::vector<CoreListEntry>& entries);
CoreRowStatus DescribeSavedCoreStatus(const LinuxServerEntry& server);
CoreRowStatus DescribeServerCore(const LinuxServerEntry& server, const CoreList& list,
                                 std::string_view newestVersion, std::string_view signInText);
// "2026-03-01T10:20:30Z" -> "2026-03-01 10:20 UTC"; empty for a text of another form.
std::string FormatLastSeen(std::string_view text);
std::string ReplaceFirstPlaceholder(std::string text, std::string_view placeholder, std::string_view value);

std::vector<KnownCore> CollectKnownCores(const std::vector<LinuxServerEntry>& servers,
                                         std::string_view thisComputerId);
void AddKnownCore(std::vector<KnownCore>& list, std::string_view workstationId, std::string_view label);

}  // namespace nv
