#pragma once
// The offline-door pairing files: one sealed file per core in the "offline" folder of the user's
// local folder, holding the core's offline door (127.0.0.1 and a port) and its pairing secret,
// readable by this Windows user alone. Removing the core removes them all.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "corelink/core_statement.h"
#include "foundation/locations.h"

namespace nv {

// A pairing file read back.
struct DoorPairing {
    std::int32_t version = 1;
    std::string workstationId;
    std::string door;
    std::string secret;
};

// The context label the file is sealed under (25 ASCII characters; also the optional entropy of
// the older data-protection form).
inline constexpr std::string_view kDoorContext = "Norvale offline door v1.0";

// "127.0.0.1:" followed by 1 to 5 digits with a value from 1 to 65535.
bool IsLocalDoorAddress(std::string_view text);

// A workstation id that can name a pairing file: 1 to 100 ASCII letters, digits, "-" and "_".
bool IsDoorFileId(std::string_view id);

// Why the statement's pairing cannot be kept (empty when it can): no secret, a workstation id that
// cannot name a file, a door not on this computer, a secret that is not 32 bytes in Base64.
std::string CheckDoorStatement(const CoreStatement& statement);

// The sealed plain text: {"version":1,"workstationId","door","secret"}, compact.
std::string DoorFileJson(const CoreStatement& statement);

// The offline folder and the pairing file of a statement's core.
std::wstring OfflineDoorFolder(const Locations& locations);
std::wstring DoorFilePath(const Locations& locations, const CoreStatement& statement);

// Test seam: called with the path of the sealed file just written, before it takes the pairing
// file's place (a virus scanner opening the fresh file stands there).
using DoorFileWritten = std::function<void(const std::wstring& path)>;

// Test seam: gives an open folder or file its one-entry protection (MakeUserOnly when not given).
// The system the tests run on keeps no access list it is given, so the tests see through this what
// was protected, and how.
using MakeOwnersAlone = std::function<bool(void* handle, bool inherit)>;

// Writes the statement's pairing file, sealed and the user's alone. False with the reason in
// `error` (when given); an earlier pairing of the same core is never lost on a failure.
bool KeepDoorFile(const Locations& locations, const CoreStatement& statement, std::string* error = nullptr,
                  const DoorFileWritten& written = {}, const MakeOwnersAlone& protect = {});

// The pairing in a file (sealed, or the older data-protection form); nothing when it cannot be
// read, opened or is not version 1.
std::optional<DoorPairing> ReadDoorFile(const std::wstring& path);

// Deletes every "*.door" file in the "offline" folder of `local` (never through a link), and every
// "*.door.new" left there by a write that never finished, then the folder when it is empty.
// Answers how many files it deleted; failures are not reported.
int RemoveDoorFiles(const Locations& locations);

}  // namespace nv
