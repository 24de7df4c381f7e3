// Installs and updates of service products that the program handed to the administrator step
// without hearing the answer. The program keeps each as pending in state.json before it asks (the
// record the product will have); when it stops waiting (it is closed, or its wait runs out) the
// elevated copy goes on alone. The next start and each list load compare every pending record with
// what is on the computer: a version that this account's own step put in place (its record of who
// asked names the mark's id), confirmed and registered, becomes the product's record; one of which
// nothing is in place loses its mark, and one half in place stays pending (its row says the install
// is not finished, and a removal takes it). A version another account's step put there is never
// this account's by what the disk shows. A mark that went while its step was still starting is kept
// aside, and a later settling adopts what that step put in place.
#pragma once

#include <string>

#include "foundation/locations.h"
#include "foundation/state.h"
#include "products/service_product.h"

namespace nv {

class ServiceControl;

// What a pending install came to.
enum class PendingOutcome {
    Installed,     // this account's step put the pending version in its folder, and its service runs it
    NotInstalled,  // nothing of it is in place: the product keeps the record it had, if any
    Unfinished,    // part of it is in place, or the administrator step may still be at work
};

// The computer's side of a pending install.
struct PendingFacts {
    std::string folderVersion;     // the version record in the product's folder; empty: none
    bool serviceInFolder = false;  // its service is registered with its program in the folder
    bool workBeside = false;       // ".download", ".new" or ".old" lies beside the folder
    std::string asideVersion;      // the version record in the folder + ".old"; empty: none
    AskedRecord asked;             // who asked for the version in the folder
    std::string ownSid;            // this account's SID
};

PendingOutcome JudgePendingInstall(const InstalledProduct& pending, const PendingFacts& facts);

// Windows: the facts of a pending service install (the folder is the code's own service folder,
// never the record's "folder"). `control` null: the real service manager.
PendingFacts ReadPendingFacts(const Locations& locations, const InstalledProduct& pending,
                              ServiceControl* control);

// Compares every pending record of the state file with the computer and settles those that are
// installed or not installed (logged); the unfinished ones stay, and those not installed are kept
// as dropped. A dropped record is recorded once its version is installed. True when the file changed.
bool ReconcilePendingInstalls(const Locations& locations, ServiceControl* control = nullptr);

}  // namespace nv
