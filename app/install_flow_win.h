// The road from an Install press to an installed product: the prerequisites, the dependency plan
// from what is installed and running, the core's set-up dialog when the plan brings the core
// first, and the install task that installs, updates or starts every step of the plan and then
// the product itself through the install engine. Service products reach the administrator step
// through the engine's two callbacks.
#pragma once

#include <string>

#include "app/app_win.h"
#include "products/engine.h"
#include "products/plan.h"
#include "products/service_product.h"

namespace nv {

// Everything a product task needs, copied on the window thread when the task starts, so that the
// worker reads nothing the window thread may change meanwhile.
struct ProductWork {
    Locations locations;
    FloorLocations floorLocations;
    std::string account;      // the e-mail that administrator jobs name
    JobRunner coreJobRunner;  // empty: jobs go to runElevatedJob
    std::function<Result(const Locations&, const Job&)> runElevatedJob;
    ComponentProbe probe;  // empty: ProbeComponent
};

ProductWork WorkOf(const App& app);

// The state of a Windows service (kServiceNotInstalled ... kServiceOther) through the product
// system's function, else the service manager.
std::int32_t ServiceStateOf(const App& app, const std::wstring& service);

// The installer folder's "installer.log" and "state.json" of a task.
std::wstring LogPathOf(const ProductWork& work);
std::wstring StatePathOf(const ProductWork& work);

// Puts the starters of the install flow, the row actions and the older-versions dialog into the
// application's flows, and the two older-versions painters into the window.
void InstallProductFlows(App& app);

// The Install press (allow-older off), Repair and the confirmed older version (allow-older on).
// Does nothing while a task of the busy slot runs.
void Install(App& app, const Product& product, bool allowOlder);
// The core's set-up dialog, or the data-door dialog it opened, is open.
bool CoreSetUpOpen(const App& app);
// Whatever takes the core's set-up away without its Install (Cancel, the close box, the removal
// screen, a sign-out, a session gone at load): the dialog closes, and the pending install, the
// door choice and the mark that the next task is the core's go with it. Nothing when it is not open.
void LeaveCoreSetUp(App& app);
// Starts the install task; false when the busy slot was taken meanwhile.
bool RunInstall(App& app, const Product& product, const DependencyPlan& plan, bool allowOlder);

// The task's whole work, on the worker.
Result RunInstallWorker(const ProductWork& work, const Product& product, const DependencyPlan& plan,
                        bool allowOlder, const ProgressFunction& progress);
// Installs one product, saves its record into state.json and logs the outcome.
Result InstallWithEngine(const ProductWork& work, const Product& product, const ProgressFunction& progress,
                         bool allowOlder);

// The engine options of a service product: the defaults and the two administrator callbacks.
EngineOptions ServiceOptions(const ProductWork& work);
Result ApplyServiceAsAdmin(const ProductWork& work, const ServiceApply& apply);
Result RemoveServiceAsAdmin(const ProductWork& work, const std::wstring& service, const std::string& code,
                            const std::wstring& folder);
// A job through the core job runner when one is carried, else through the administrator step.
Result RunCoreJob(const ProductWork& work, const Job& job);
// A job through the administrator step (refused when this build has none).
Result RunElevated(const ProductWork& work, const Job& job);

}  // namespace nv
