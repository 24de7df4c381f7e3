// Installs and updates of service products that the program handed to the administrator step
// without hearing the answer. The program keeps each as pending in state.json before it asks (the
// record the product will have); when it stops waiting (it is closed, or its wait runs out) the
// elevated copy goes on alone. The next start and each list load compare every pending record with
// what is on the computer: a version that is in place, confirmed and registered becomes the product's record,
// one of which nothing is in place loses its mark, and one half in place stays pending (its row
// says the install is not finished, and a removal takes it).
#pragma once

#include <string>

#include "foundation/locations.h"
#include "foundation/state.h"

namespace nv {

class ServiceControl;

// What a pending install came to.
enum class PendingOutcome {
    Installed,     // the pending version is in its folder and its service runs the program there
    NotInstalled,  // nothing of it is in place: the product keeps the record it had, if any
    Unfinished,    // part of it is in place, or the administrator step may still be at work
};

// The computer's side of a pending install.
struct PendingFacts {
    std::string folderVersion;     // the version record in the product's folder; empty: none
    bool serviceInFolder = false;  // its service is registered with its program in the folder
    bool workBeside = false;       // ".download", ".new" or ".old" lies beside the folder
    std::string asideVersion;      // the version record in the folder + ".old"; empty: none
};

PendingOutcome JudgePendingInstall(const InstalledProduct& pending, const PendingFacts& facts);

// Windows: the facts of a pending service install (the folder is the code's own service folder,
// never the record's "folder"). `control` null: the real service manager.
PendingFacts ReadPendingFacts(const Locations& locations, const InstalledProduct& pending,
                              ServiceControl* control);

// Compares every pending record of the state file with the computer and settles those that are
// installed or not installed (logged); the unfinished ones stay. True when the file changed.
bool ReconcilePendingInstalls(const Locations& locations, ServiceControl* control = nullptr);

}  // namespace nv
