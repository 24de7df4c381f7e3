#pragma once
// The apply engine: puts a signed new version of a service product into its folder under Program
// Files. It trusts nothing the unelevated side did: it checks the signed release and the version
// floor again, where the download lies and who can change the folders it writes to, copies the
// download into a folder only the administrators can change, holds the copy open while it hashes
// and unpacks it, asks before going back to an older version, writes a version record into the new
// folder and hands the swap and the service registration to the install engine.

#include <functional>
#include <optional>
#include <string>

#include "admin/asking_account.h"
#include "foundation/file_handles.h"
#include "foundation/floors.h"
#include "foundation/locations.h"
#include "foundation/result.h"
#include "products/service_product.h"

namespace nv {

class ServiceControl;
struct ServiceApply;

// The question asked before a downgrade.
struct OlderQuestion {
    std::string code;
    std::string version;           // the new version, which is older
    std::string installedVersion;  // the version in the folder now
};

// True to go back to the older version. May be empty.
using OlderFunction = std::function<bool(const OlderQuestion&)>;

// What the engine reaches besides the service manager. The defaults are the real ones; tests under
// Wine, where every folder is owned by the Linux user, give their own chain check.
struct ApplySystem {
    std::function<std::string(const std::wstring&)> checkFolderChain;  // empty: CheckFolderChain
    std::optional<FloorPlace> machineFloor;  // none: the per-machine place of GetFloorLocations
    // The downloads folder of the account that asked for the step, and that account's SID: when an
    // administrator gave consent for a standard user, the step runs as the administrator but the
    // download lies in the user's folder. None: this process's own installer folder and account.
    std::optional<AskingAccount> asking;
    OwnerReader ownerOf;  // empty: FileOwnerSidText
};

Result ApplyNewVersion(ServiceControl& control, const Locations& locations, ServiceApply apply,
                       const OlderFunction& older, const ApplySystem& system = {});

// Copies the download into a new file; empty on success, else one of five texts.
std::string CopyDownload(const std::wstring& source, const std::wstring& target);
// The same from a download already opened for reading; its texts but the first.
std::string CopyOpenDownload(FileHandle source, const std::wstring& target);

}  // namespace nv
