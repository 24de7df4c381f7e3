// The main window's activation dialog for this computer's core: typing the activation password of a
// locked core, or changing it. The command goes to the running core on the activation worker,
// without administrator rights; the passwords go from the dialog's fields straight into the
// worker's record and never come back.
#pragma once

#include <cstdint>
#include <string>

#include "app/app_win.h"
#include "app/core_jobs_win.h"
#include "corelink/activation.h"

namespace nv {

// Opens the dialog in the mode with its fields scrubbed and the focus on field 27.
void OpenActivation(App& app, screens::ActivationMode mode);

// The rule a mode's entries must pass before anything is sent; empty when they pass. Activate:
// the password is given. Change: the current password is given, the new one has at least 16 UTF-16
// units, and its repetition is the same bytes.
std::string CheckActivationEntries(screens::ActivationMode mode, const SecretText& first,
                                   const SecretText& second, const SecretText& third);

// The dialog's primary button (press 17 or Enter).
void SubmitActivation(App& app);

// The activation worker's record; destroying it wipes both secrets.
struct ActivationRequest {
    PostedResults* results = nullptr;
    HWND window = nullptr;
    std::string eMail;
    ActivationKind command = ActivationKind::Unlock;
    SecretText first;
    SecretText second;
    CoreJobContext context;
};
// The thread body: one command, no retry; the outcome is queued as WM_APP+8.
void ActivationWorker(ActivationRequest& request);

// The completion of WM_APP+8.
void FinishActivation(App& app, const ActivationOutcome& outcome);

}  // namespace nv
