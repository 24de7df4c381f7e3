#pragma once
// The offline-door pairing files: one sealed file per core in the "offline" folder of the user's
// local folder. Removing the core removes them all.

#include "foundation/locations.h"

namespace nv {

// Deletes every "*.door" file in the "offline" folder of `local` (never through a link), then the
// folder when it is empty. Answers how many files it deleted; failures are not reported.
int RemoveDoorFiles(const Locations& locations);

}  // namespace nv
