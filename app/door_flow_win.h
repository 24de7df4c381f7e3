// This computer's core's name and data door as the window sends them: the name
// chosen in the core set-up dialog (sent after the core install or start, and
// again after an activation while the core was locked), and the data-door
// dialog for one of three settings: the set-up choice made before a core
// install (purpose 0), the running core's own door (1: read when the dialog
// opens, set at once), and a Linux server form's choice (2). core-door.json
// keeps the last setting this computer's core took.
#pragma once

#include <cstdint>

#include "app/app_win.h"
#include "corelink/core_name.h"
#include "corelink/data_door.h"

namespace nv {

// What the door set worker sends back: the last outcome, the setting it sent,
// and whether it was the set-up choice.
struct DoorSetReport {
    DoorOutcome outcome;
    DoorSetting setting;
    bool fromChoice = false;
};

inline constexpr int kDoorForChoice = 0;
inline constexpr int kDoorForThisCore = 1;
inline constexpr int kDoorForServer = 2;

// Installs the flows of the name and the data door (and the two dialogs'
// painters).
void InstallDoorFlows(App& app);

// The core set-up dialog's Install: checks the typed name, keeps it when it
// differs from the name offered, and runs the pending install.
void ConfirmCoreName(App& app);

// Sends App::coreNameChoice when there is one and no name job runs (WM_APP+9).
void StartCoreName(App& app);
void FinishCoreName(App& app, const CoreJobOutcome& outcome);

// Shows a setting (normalised) in the dialog's fields.
void ShowDoorSetting(App& app, DoorSetting setting);
// Opens the data-door dialog for a purpose; for this computer's core it also
// reads the core's own door (WM_APP+54).
void StartDoorRead(App& app, int purpose);
void FinishDoorRead(App& app, const DoorOutcome& outcome);

// Sends a setting on the door worker; with a wait time it repeats while the
// core is not reached yet (WM_APP+53).
void StartDoorSet(App& app, const DoorSetting& setting, bool fromChoice, std::uint32_t waitMs);
void FinishDoorSet(App& app, const DoorSetReport& report);
// Sends a valid set-up choice that is still pending.
void RetryDoorSet(App& app);

// The data-door dialog's presses: 3 and 18 close, 17 takes the form, 59 and 60
// choose.
void ReadDoorInput(App& app, std::int32_t id);

// The completions of WM_APP+9, +53 and +54; false for any other message.
bool HandleDoorMessage(App& app, std::uint32_t message);

}  // namespace nv
