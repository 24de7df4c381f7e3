// state.json in the installer folder: the system's memory between runs (channel, account e-mail,
// the registered core, the products it installed on this computer and the user's Linux servers).
// Every writer goes through UpdateState: it reloads the file, changes only its own fields and saves,
// under one lock of the process, so that no writer saves over another's change with an older copy.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"

namespace nv {

struct InstalledProduct {
    std::string code;
    std::string version;
    std::string channel;
    std::string type;  // "archive" or "service"
    std::string folder;
    std::string installedUtc;  // "%04d-%02d-%02dT%02d:%02d:%02dZ"
    std::string serviceName;   // service products only
    std::string exe;
    std::string shortcut;
    std::string name;
    // A pending record's own random id, which its administrator step writes beside the version it
    // puts in place; empty in the installed products.
    std::string pendingId;
};

struct LinuxServerEntry {
    std::string host;
    std::int32_t port = 22;
    std::string user;
    std::string hostKeyType;
    std::string hostKey;
    std::string version;
    std::string installedUtc;
    std::string status;
    std::int32_t doorPort = 5801;
    std::string doorBind;       // empty: any computer; "127.0.0.1": that server only
    std::string doorAnnounced;  // joined by ", "
    std::string workstationId;
    std::vector<std::string> sshKeys;  // "SHA256:" fingerprints, none empty, none repeated
    bool sudoRule = false;

    bool HasSshKey(std::string_view fingerprint) const;
    void AddSshKey(std::string_view fingerprint);
    void RemoveSshKey(std::string_view fingerprint);
};

struct InstallerState {
    std::string channel = "production";
    std::string email;
    std::string registeredWorkstation;
    std::vector<InstalledProduct> products;
    // Installs and updates handed to the administrator step whose answer this program has not had
    // yet, each as the record the product will have once it is in place (the file's "pending"
    // list). A program that stopped waiting (closed, or its wait ran out) finds them at its next
    // start or list load and compares them with what is on the computer.
    std::vector<InstalledProduct> pending;
    // Pending records whose mark went because nothing of them was in place when they were settled
    // (the file's "droppedPending" list): an administrator step the program stopped waiting for may
    // still have been starting, and a later settling adopts the version it put in place by its id.
    std::vector<InstalledProduct> droppedPending;
    std::vector<LinuxServerEntry> linuxServers;

    // Set by LoadState when state.json exists but could not be read (locked, refused, a read
    // error): the Windows error of that read. Such a record holds defaults, not the file's content,
    // so SaveState refuses to write it over the file. Not part of the file.
    std::uint32_t unreadableError = 0;

    InstallerState() = default;

    InstalledProduct* FindProduct(std::string_view code);
    const InstalledProduct* FindProduct(std::string_view code) const;
    // Replaces all fields of the first product with the same code in its place, or appends.
    void UpsertProduct(InstalledProduct product);
    void RemoveProduct(std::string_view code);

    const InstalledProduct* FindPending(std::string_view code) const;
    // Replaces the pending record with the same code, or appends; a dropped one of the code goes.
    void SetPending(InstalledProduct product);
    // The pending and the dropped record of the code go.
    void ClearPending(std::string_view code);
    // The pending record of the code becomes its dropped record.
    void DropPending(std::string_view code);
    const InstalledProduct* FindDroppedPending(std::string_view code) const;

    // The first server with this host (ASCII case ignored) and port.
    LinuxServerEntry* FindServer(std::string_view host, std::int32_t port);
    const LinuxServerEntry* FindServer(std::string_view host, std::int32_t port) const;
    // Removes every server FindServer would match; the others keep their order.
    void RemoveMatchingServers(std::string_view host, std::int32_t port);
};

Json StateToJson(const InstallerState& state);
InstallerState StateFromJson(const Json& object);

// How LoadState found the file.
enum class StateLoadOutcome {
    Loaded,      // read and parsed
    Missing,     // no state.json: the defaults
    SetAside,    // read whole but not a JSON object: moved to ".unreadable", the defaults
    Unreadable,  // exists but could not be read: left untouched, the defaults, not to be saved
};

// The user text for StateLoadOutcome::Unreadable.
inline constexpr char kStateUnreadableText[] =
    "The installer's record of what it installed (state.json) could not be read; another program "
    "may be using it. Nothing was changed.";

// The record read from `path`, or the defaults (see StateLoadOutcome).
InstallerState LoadState(const std::wstring& path, StateLoadOutcome* outcome = nullptr);

// Writes the record through an atomic replacement; true when the file was written and put in
// place. A record loaded from an unreadable file is refused (false, nothing written).
bool SaveState(const std::wstring& path, const InstallerState& state);

// The one load-change-save of the process: under the process-wide state lock, reloads the file,
// hands the record to `change` and saves it. `change` returns false to save nothing. `result`,
// when given, receives the record as the file now holds it (the reloaded one when nothing was
// saved). True when the record was saved, or when `change` asked for no save.
bool UpdateState(const std::wstring& path, const std::function<bool(InstallerState&)>& change,
                 InstallerState* result = nullptr);

}  // namespace nv
