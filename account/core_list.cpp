// Reading the live core list and wording each Linux server's core from it. No system call here.
#include "account/core_list.h"

#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/version.h"

namespace nv {

namespace {

// Turns the API's answer into a CoreList, and a saved server plus that list into the texts of one
// status row. ParseCoreList either keeps the usable entries or records a kind and a reason.
// DescribeServerCore looks the server up in a Live list through FindCoreListEntry and falls back
// to DescribeSavedCoreStatus when that gives no entry. A separate part collects the ids of known
// cores without duplicates. Nothing is kept between calls, so a row is as fresh as the list passed
// in.
constexpr char kDot[] = " \xC2\xB7 ";  // space, middle dot, space

// A missing member and one of another JSON type both come back as empty text, so callers treat
// empty as unknown.
std::string StringOf(const Json& object, std::string_view name) {
    const Json* member = object.Find(name);
    return member && member->IsString() ? member->text : std::string();
}

// The ranges are plain ASCII, so the locale has no say and the bytes of a non-ASCII letter fail.
bool UsableWorkstationId(std::string_view id) {
    if (id.empty() || id.size() > 100)
        return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// Empty never matches, not even empty: an entry without an ip or name would otherwise match a
// server whose host is blank. Case is folded for ASCII letters only.
bool SameHost(std::string_view host, std::string_view other) {
    if (host.empty() || host.size() != other.size())
        return false;
    for (std::size_t i = 0; i < host.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(host[i]) != fold(other[i]))
            return false;
    }
    return true;
}

// The separator is added only between two non-empty parts, so a part left out leaves no stray dot.
void AppendPart(std::string& text, std::string_view part) {
    if (part.empty())
        return;
    if (!text.empty())
        text += kDot;
    text += part;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

CoreList ParseCoreList(const Auth& auth, const HttpAnswer& answer) {
    CoreList list;
    std::string reason;
    // Runs before the status is looked at, so a failure recognised here wins over the mapping
    // below. The null argument skips the user message, as a list carries just a reason.
    if (CheckInstallerCallFailure(auth, answer, nullptr, &reason)) {
        list.kind = CoreListKind::Failed;
        list.reason = reason;
        return list;
    }
    if (answer.status == 0) {
        list.kind = CoreListKind::Unreachable;
        list.reason = answer.certificateRejected ? "certificate" : "unreachable";
        return list;
    }
    // Parsed before the status check because a refusal may also carry its reason as JSON.
    std::optional<Json> body = Json::Parse(answer.body);
    if (answer.status < 200 || answer.status > 299) {
        list.reason = body && body->IsObject() ? StringOf(*body, "reason") : std::string();
        // The reason must still be as sent at this point: a bare 404 is NotOffered, while a 404
        // with "gone" is Failed. Filling in "status_404" earlier would turn the first into the
        // second.
        if (answer.status == 401)
            list.kind = CoreListKind::SignInNeeded;
        else if (answer.status == 404 && list.reason.empty())
            list.kind = CoreListKind::NotOffered;
        else
            list.kind = CoreListKind::Failed;
        if (list.reason.empty())
            list.reason = "status_" + std::to_string(answer.status);
        return list;
    }
    const Json* cores = body && body->IsObject() ? body->Find("cores") : nullptr;
    // A success without a cores array is a failure, not an empty list: "[]" gives "unreadable",
    // while {"cores":[]} gives Live with no entries.
    if (!cores || !cores->IsArray()) {
        list.kind = CoreListKind::Failed;
        list.reason = "unreadable";
        return list;
    }
    list.kind = CoreListKind::Live;
    for (const Json& item : cores->items) {
        if (!item.IsObject())
            continue;
        CoreListEntry entry;
        entry.workstationId = StringOf(item, "workstationId");
        // The id is what servers are matched by, so an item without a usable one is dropped. The
        // other members may be empty, and one bad item does not spoil the list.
        if (!UsableWorkstationId(entry.workstationId))
            continue;
        entry.name = StringOf(item, "name");
        entry.hostName = StringOf(item, "hostName");
        entry.ip = StringOf(item, "ip");
        entry.platform = StringOf(item, "platform");
        entry.version = StringOf(item, "version");
        entry.connected = item.GetBool("connected");
        entry.lastSeenUtc = StringOf(item, "lastSeenUtc");
        entry.registered = item.GetBool("registered");
        entry.switchedOff = item.GetBool("switchedOff");
        entry.signedInBy = StringOf(item, "signedInBy");
        list.entries.push_back(std::move(entry));
    }
    return list;
}

std::optional<CoreListEntry> FindCoreListEntry(const LinuxServerEntry& server,
                                               const std::vector<CoreListEntry>& entries) {
    // A server with an id is not retried by host when the id is missing from the list, since the
    // entry at that host could be another core.
    if (!server.workstationId.empty()) {
        for (const CoreListEntry& entry : entries) {
            if (entry.workstationId == server.workstationId)
                return entry;
        }
        return std::nullopt;
    }
    std::optional<CoreListEntry> found;
    for (const CoreListEntry& entry : entries) {
        // An empty platform counts as unknown and stays in. The search from position 0 is a prefix
        // test: "linux-x64" passes, "win-x64" does not.
        if (!entry.platform.empty() && entry.platform.rfind("linux", 0) != 0)
            continue;
        // The saved host may be an address or a name, so three fields are tried. One entry
        // matching on two of them still counts once.
        if (SameHost(server.host, entry.ip) || SameHost(server.host, entry.hostName) ||
            SameHost(server.host, entry.name)) {
            if (found)
                return std::nullopt;  // two matches: none is sure
            found = entry;
        }
    }
    return found;
}

CoreRowStatus DescribeSavedCoreStatus(const LinuxServerEntry& server) {
    CoreRowStatus status;
    if (server.version.empty()) {
        status.headline = "Not installed";
        status.tone = 2;
        return status;
    }
    // Works on a copy, because the tone below is chosen from the raw status.
    std::string state = server.status;
    if (state == "choose" || state == "activate")
        state = "locked";
    else if (state == "refused")
        state = "locked: its chip refuses its keys";
    status.headline = "Core " + server.version;
    if (!state.empty())
        status.headline += kDot + state;
    status.tone = server.status == "activated" ? 0 : 1;
    return status;
}

CoreRowStatus DescribeServerCore(const LinuxServerEntry& server, const CoreList& list,
                                 std::string_view newestVersion, std::string_view signInText) {
    // With neither a version nor an id the list is not consulted, even if an entry has the same
    // host.
    if (server.version.empty() && server.workstationId.empty())
        return DescribeSavedCoreStatus(server);
    std::optional<CoreListEntry> entry;
    if (list.kind == CoreListKind::Live)
        entry = FindCoreListEntry(server, list.entries);
    if (entry) {
        CoreRowStatus status;
        status.live = true;
        // The live version wins over the saved one: 2.0 in the list and 1.9 saved shows 2.0. The
        // saved one just fills a gap.
        std::string version = entry->version.empty() ? server.version : entry->version;
        // Switched off outranks connected, here and in the tone.
        std::string state = entry->switchedOff ? "switched off" : entry->connected ? "online" : "offline";
        status.headline = version.empty() ? state : "Core " + version + kDot + state;
        status.tone = entry->connected && !entry->switchedOff ? 0 : 1;
        AppendPart(status.details, entry->registered ? "Registered" : "Not registered");
        // An empty or unfamiliar value falls through to the caller's signInText, which adds
        // nothing when empty.
        if (entry->signedInBy == "you")
            AppendPart(status.details, "Signed in as you");
        else if (entry->signedInBy == "another_person")
            AppendPart(status.details, "Signed in by another person");
        else if (entry->signedInBy == "nobody")
            AppendPart(status.details, "Nobody is signed in");
        else
            AppendPart(status.details, signInText);
        if (!entry->connected) {
            std::string seen = FormatLastSeen(entry->lastSeenUtc);
            if (!seen.empty())
                AppendPart(status.details, "last seen " + seen);
        }
        // Needs both versions known and the newest strictly greater, so equal versions offer no
        // update.
        if (!newestVersion.empty() && !version.empty() && CompareVersions(newestVersion, version) > 0) {
            status.newerVersion = std::string(newestVersion);
            AppendPart(status.details,
                       ReplaceFirstPlaceholder("Update to {version} available", "{version}", newestVersion));
        }
        return status;
    }
    CoreRowStatus status = DescribeSavedCoreStatus(server);
    status.details = std::string(signInText);
    // This text stands for the kinds without a case below, NotAsked and SignInNeeded.
    const char* note = "As saved at the last ssh contact: sign in to see it live";
    switch (list.kind) {
        case CoreListKind::Asking:
            note = "Asking Norvale...";
            break;
        // Being here with a Live list means the lookup above gave no entry.
        case CoreListKind::Live:
            note = "As saved at the last ssh contact: Norvale does not know this core";
            break;
        case CoreListKind::NotOffered:
        case CoreListKind::Failed:
            note = "As saved at the last ssh contact";
            break;
        case CoreListKind::Unreachable:
            note = "As saved at the last ssh contact: Norvale cannot be reached";
            break;
        default:
            break;
    }
    AppendPart(status.details, note);
    return status;
}

std::string FormatLastSeen(std::string_view text) {
    // The length check comes first and covers each index read below, the highest being 15. A
    // one-digit month as in "2026-3-01" puts '0' at index 7 and is refused.
    if (text.size() < 16 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') ||
        text[13] != ':')
        return {};
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15}) {
        if (!IsDigit(text[static_cast<std::size_t>(i)]))
            return {};
    }
    return std::string(text.substr(0, 10)) + " " + std::string(text.substr(11, 5)) + " UTC";
}

std::string ReplaceFirstPlaceholder(std::string text, std::string_view placeholder, std::string_view value) {
    // Searching for empty text would succeed at position 0 and put the value in front, hence the
    // guard.
    std::size_t at = placeholder.empty() ? std::string::npos : text.find(placeholder);
    if (at != std::string::npos)
        text.replace(at, placeholder.size(), value);
    return text;
}

void AddKnownCore(std::vector<KnownCore>& list, std::string_view workstationId, std::string_view label) {
    if (workstationId.empty())
        return;
    // The first label stored for an id stays; a later one is ignored.
    for (const KnownCore& known : list) {
        if (known.workstationId == workstationId)
            return;
    }
    list.push_back({std::string(workstationId), std::string(label)});
}

std::vector<KnownCore> CollectKnownCores(const std::vector<LinuxServerEntry>& servers,
                                         std::string_view thisComputerId) {
    std::vector<KnownCore> list;
    // Added first so that this computer keeps its empty label even if a server entry carries the
    // same id.
    AddKnownCore(list, thisComputerId, "");
    for (const LinuxServerEntry& server : servers)
        AddKnownCore(list, server.workstationId, server.host);
    return list;
}

}  // namespace nv
