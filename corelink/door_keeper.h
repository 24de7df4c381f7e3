// Keeping the offline door's pairing that comes with a signed statement: the administrator step's
// door step, the wrapper that hands every signed statement to a keeper, and the keeper of the
// window's copy, which keeps the pairing itself or reads back the file the administrator step kept
// and logs what happened.
#pragma once

#include <functional>
#include <string>

#include "corelink/core_statement.h"
#include "foundation/locations.h"

namespace nv {

// With a reason (something speaks against keeping) it keeps nothing and says so.
DoorStep DoorStepFor(const Locations& locations, const std::string& reason);

// A signer that hands each signed result to the keeper (when there is one) before returning it.
StatementSigner KeepingTheDoor(StatementSigner signer, StatementKeeper keeper);

// The window copy's keeper: writes its lines into installer.log of the installer folder.
StatementKeeper KeeperFor(const Locations& locations);

}  // namespace nv
