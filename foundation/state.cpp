/*
 * Turns the installer's record into JSON and back, and holds the lookups and edits on its product,
 * pending and server lists; the file on disk is not touched here. Writing leaves out optional
 * members that are empty, and reading fills in their defaults. Reading is forgiving: a member of
 * the wrong kind or range becomes its default, and a product without a valid code or a server
 * without a host is skipped while the rest is still read. SetPending, ClearPending and DropPending
 * together keep a code from being pending and dropped at once.
 */
#include "foundation/state.h"

#include <algorithm>

#include "foundation/door_setting.h"
#include "foundation/text.h"
#include "foundation/version.h"

namespace nv {
namespace {

constexpr std::string_view kProduction = "production";
constexpr std::string_view kPrerelease = "prerelease";
constexpr std::string_view kFingerprintPrefix = "SHA256:";
constexpr std::size_t kMaxFingerprintBytes = 64;

void SetText(Json& object, std::string_view name, const std::string& value) {
    object.Set(name, Json::FromText(value));
}

// An absent member reads back as an empty string, so leaving it out loses nothing.
void SetTextWhenGiven(Json& object, std::string_view name, const std::string& value) {
    if (!value.empty())
        SetText(object, name, value);
}

// A number member inside [low, high], truncated toward zero; nothing for anything else (absent,
// another kind, out of range), so a stored 1e30 or -1 never turns into some other port.
std::optional<std::int32_t> NumberInRange(const Json& object, std::string_view name, double low,
                                          double high) {
    const Json* value = object.Find(name);
    if (value == nullptr || !value->IsNumber())
        return std::nullopt;
    // The negated form makes a NaN fail too. The test comes before the cast because converting a
    // double that does not fit the integer is undefined. With the range 1 to 65535, 2222.9 passes
    // and becomes 2222, while 65535.5 is refused.
    if (!(value->number >= low && value->number <= high))
        return std::nullopt;
    return static_cast<std::int32_t>(value->number);
}

// Members appear in the file in the order of these calls, and the tests compare that text exactly.
// The first six are written even when empty, the last five only when set.
Json ProductToJson(const InstalledProduct& p) {
    Json object = Json::MakeObject();
    SetText(object, "code", p.code);
    SetText(object, "version", p.version);
    SetText(object, "channel", p.channel);
    SetText(object, "type", p.type);
    SetText(object, "folder", p.folder);
    SetText(object, "installedUtc", p.installedUtc);
    SetTextWhenGiven(object, "serviceName", p.serviceName);
    SetTextWhenGiven(object, "exe", p.exe);
    SetTextWhenGiven(object, "shortcut", p.shortcut);
    SetTextWhenGiven(object, "name", p.name);
    SetTextWhenGiven(object, "pendingId", p.pendingId);
    return object;
}

Json ServerToJson(const LinuxServerEntry& s) {
    Json object = Json::MakeObject();
    SetText(object, "host", s.host);
    object.Set("port", Json::FromNumber(s.port));
    SetText(object, "user", s.user);
    SetText(object, "hostKeyType", s.hostKeyType);
    SetText(object, "hostKey", s.hostKey);
    SetText(object, "version", s.version);
    SetText(object, "installedUtc", s.installedUtc);
    SetText(object, "status", s.status);
    object.Set("doorPort", Json::FromNumber(s.doorPort));
    SetText(object, "doorBind", s.doorBind);
    SetText(object, "doorAnnounced", s.doorAnnounced);
    SetText(object, "workstationId", s.workstationId);
    if (!s.sshKeys.empty()) {
        Json keys = Json::MakeArray();
        for (const std::string& key : s.sshKeys)
            keys.Push(Json::FromText(key));
        object.Set("sshKeys", std::move(keys));
    }
    if (s.sudoRule)
        object.Set("sudoRule", Json::FromBool(true));
    return object;
}

// Relies on the caller to have checked the code. The product's channel is kept as whatever text it
// holds, unlike the record's own channel, which StateFromJson narrows to two values.
InstalledProduct ProductFromJson(const Json& element, std::string code) {
    InstalledProduct p;
    p.code = std::move(code);
    p.version = element.GetString("version");
    p.channel = element.GetString("channel", kProduction);
    p.type = element.GetString("type", "archive");
    p.folder = element.GetString("folder");
    p.installedUtc = element.GetString("installedUtc");
    p.serviceName = element.GetString("serviceName");
    p.exe = element.GetString("exe");
    p.shortcut = element.GetString("shortcut");
    p.name = element.GetString("name");
    p.pendingId = element.GetString("pendingId");
    return p;
}

LinuxServerEntry ServerFromJson(const Json& element, std::string host) {
    LinuxServerEntry s;
    s.host = std::move(host);
    s.port = NumberInRange(element, "port", 1, 65535).value_or(22);
    s.user = element.GetString("user");
    s.hostKeyType = element.GetString("hostKeyType");
    s.hostKey = element.GetString("hostKey");
    s.version = element.GetString("version");
    s.installedUtc = element.GetString("installedUtc");
    s.status = element.GetString("status");
    // Here 0 means that no usable port was given: 70000, -1 and a missing member all become 0, and
    // Normalise then turns 0 into the default 5801.
    s.doorPort = NumberInRange(element, "doorPort", 0, 65535).value_or(0);
    s.doorBind = element.GetString("doorBind");
    s.doorAnnounced = element.GetString("doorAnnounced");
    // The three door fields are settled together, so this call has to come after all three are
    // read.
    DoorSetting::Normalise(s.doorPort, s.doorBind, s.doorAnnounced);
    s.workstationId = element.GetString("workstationId");
    if (const Json* keys = element.Find("sshKeys"); keys != nullptr && keys->IsArray()) {
        for (const Json& key : keys->items) {
            // Entries that are not text, lack the prefix or exceed 64 bytes are skipped; the
            // prefix takes 7 bytes, which leaves 57 for the rest. AddSshKey then ignores repeats,
            // so the list keeps its rule even when the file does not.
            if (key.IsString() && key.text.starts_with(kFingerprintPrefix) &&
                key.text.size() <= kMaxFingerprintBytes) {
                s.AddSshKey(key.text);
            }
        }
    }
    s.sudoRule = element.GetBool("sudoRule", s.sudoRule);
    return s;
}

// The products and the pending records are looked up and dropped by their code alike.
template <class Products>
auto FindByCode(Products& list, std::string_view code) -> decltype(&list.front()) {
    // The return type follows the constness of the list, so a const list yields a const pointer.
    // The pointer leads into the vector and holds only until records are added to or erased from
    // it.
    for (auto& p : list) {
        if (p.code == code)
            return &p;
    }
    return nullptr;
}

// Removes every record of the code, repeats included, while FindByCode stops at the first. The
// code must not view a string inside the list, because erase_if moves records while it is still
// comparing.
void EraseByCode(std::vector<InstalledProduct>& list, std::string_view code) {
    std::erase_if(list, [&](const InstalledProduct& p) { return p.code == code; });
}

template <class Entries, class ToJson>
Json ArrayOf(const Entries& entries, ToJson toJson) {
    Json array = Json::MakeArray();
    for (const auto& entry : entries)
        array.Push(toJson(entry));
    return array;
}

}  // namespace

// A caller that holds no fingerprint gets false, whatever the list contains.
bool LinuxServerEntry::HasSshKey(std::string_view fingerprint) const {
    if (fingerprint.empty())
        return false;
    return std::find(sshKeys.begin(), sshKeys.end(), fingerprint) != sshKeys.end();
}

void LinuxServerEntry::AddSshKey(std::string_view fingerprint) {
    if (fingerprint.empty() || HasSshKey(fingerprint))
        return;
    sshKeys.emplace_back(fingerprint);
}

void LinuxServerEntry::RemoveSshKey(std::string_view fingerprint) {
    std::erase(sshKeys, fingerprint);
}

InstalledProduct* InstallerState::FindProduct(std::string_view code) {
    return FindByCode(products, code);
}

const InstalledProduct* InstallerState::FindProduct(std::string_view code) const {
    // The other overload only searches and changes nothing, so the cast lets both share it.
    return const_cast<InstallerState*>(this)->FindProduct(code);
}

// The whole record is assigned, so a field the caller leaves empty also empties the stored one. A
// caller that wants to keep an old value has to copy it in first.
void InstallerState::UpsertProduct(InstalledProduct product) {
    if (InstalledProduct* existing = FindProduct(product.code)) {
        *existing = std::move(product);
    } else {
        products.push_back(std::move(product));
    }
}

void InstallerState::RemoveProduct(std::string_view code) {
    EraseByCode(products, code);
}

const InstalledProduct* InstallerState::FindPending(std::string_view code) const {
    return FindByCode(pending, code);
}

// The record is taken by value, so product.code stays alive while ClearPending erases the old
// records; the move has to come last. The new record goes to the end of the list, not to the old
// one's place.
void InstallerState::SetPending(InstalledProduct product) {
    ClearPending(product.code);
    pending.push_back(std::move(product));
}

void InstallerState::ClearPending(std::string_view code) {
    EraseByCode(pending, code);
    EraseByCode(droppedPending, code);
}

void InstallerState::DropPending(std::string_view code) {
    const InstalledProduct* mark = FindPending(code);
    // With nothing pending the call changes nothing, and an earlier dropped record of the code
    // stays.
    if (mark == nullptr)
        return;
    // Copied out first, because ClearPending erases the element that mark points to. It also
    // erases an older dropped record, so the push below leaves one per code.
    InstalledProduct dropped = *mark;
    ClearPending(code);
    droppedPending.push_back(std::move(dropped));
}

const InstalledProduct* InstallerState::FindDroppedPending(std::string_view code) const {
    return FindByCode(droppedPending, code);
}

LinuxServerEntry* InstallerState::FindServer(std::string_view host, std::int32_t port) {
    for (LinuxServerEntry& s : linuxServers) {
        if (s.port == port && EqualsIgnoringAsciiCase(s.host, host))
            return &s;
    }
    return nullptr;
}

const LinuxServerEntry* InstallerState::FindServer(std::string_view host, std::int32_t port) const {
    return const_cast<InstallerState*>(this)->FindServer(host, port);
}

// The test must stay the same as in FindServer, otherwise a server could still be found after its
// removal.
void InstallerState::RemoveMatchingServers(std::string_view host, std::int32_t port) {
    std::erase_if(linuxServers, [&](const LinuxServerEntry& s) {
        return s.port == port && EqualsIgnoringAsciiCase(s.host, host);
    });
}

Json StateToJson(const InstallerState& state) {
    Json object = Json::MakeObject();
    SetText(object, "channel", state.channel);
    SetText(object, "email", state.email);
    SetTextWhenGiven(object, "registeredWorkstation", state.registeredWorkstation);
    // Written even when empty, as [], while the lists below are left out when they have no
    // records.
    object.Set("products", ArrayOf(state.products, ProductToJson));
    if (!state.pending.empty())
        object.Set("pending", ArrayOf(state.pending, ProductToJson));
    if (!state.droppedPending.empty())
        object.Set("droppedPending", ArrayOf(state.droppedPending, ProductToJson));
    if (!state.linuxServers.empty())
        object.Set("linuxServers", ArrayOf(state.linuxServers, ServerToJson));
    return object;
}

InstallerState StateFromJson(const Json& object) {
    InstallerState state;
    std::string channel = object.GetString("channel", kProduction);
    state.channel = (channel == kPrerelease) ? std::string(kPrerelease) : std::string(kProduction);
    state.email = object.GetString("email");
    state.registeredWorkstation = object.GetString("registeredWorkstation");

    // The three lists share one loop, so pending and dropped records pass the same code check as
    // installed products. A list that is missing or not an array stays empty.
    for (const auto& [name, list] :
         {std::pair{"products", &state.products}, std::pair{"pending", &state.pending},
          std::pair{"droppedPending", &state.droppedPending}}) {
        const Json* products = object.Find(name);
        if (products == nullptr || !products->IsArray())
            continue;
        for (const Json& element : products->items) {
            // The code names the product's folder: anything else (say "..\\Documents") could
            // send an uninstall outside the products folder.
            std::string code = element.GetString("code");
            if (!IsProductCode(code))
                continue;
            // A repeated code is kept here; FindProduct then returns the first record, and
            // RemoveProduct erases them all.
            list->push_back(ProductFromJson(element, std::move(code)));
        }
    }
    if (const Json* servers = object.Find("linuxServers"); servers != nullptr && servers->IsArray()) {
        for (const Json& element : servers->items) {
            std::string host = element.GetString("host");
            if (host.empty())
                continue;
            state.linuxServers.push_back(ServerFromJson(element, std::move(host)));
        }
    }
    return state;
}

}  // namespace nv
