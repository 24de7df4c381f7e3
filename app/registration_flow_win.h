// Registering this computer's core to the signed-in account on its own worker: after a core
// install or start, and again after an activation when the core was locked. A statement the core
// job already brought back is used once; otherwise the administrator step asks the core to sign.
#pragma once

#include <memory>
#include <string>

#include "app/app_win.h"
#include "corelink/handed_statement.h"
#include "corelink/registration.h"

namespace nv {

// Starts the registration when one is wanted and none runs. Window thread only.
void RegisterCoreNow(App& app);
// The completion of WM_APP+14: logs, records the registered workstation, shows the text and reads
// the core's status for the sign-in decision. Window thread only.
void FinishRegistration(App& app, const RegistrationResult& result);

// The signer of the registration worker: a "core-statement" job through the administrator step
// (the application's elevate function when a test set one), checked against the nonce.
StatementSigner StepStatementSigner(const std::function<Result(const Locations&, const Job&)>& elevate,
                                    const Locations& locations, const std::wstring& service,
                                    const std::string& eMail);

// Installs registerCoreNow.
void InstallRegistrationFlow(App& app);

}  // namespace nv
