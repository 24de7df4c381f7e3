// A test-only seam through the steps of the operations that must survive a kill at any point. The
// steps of each operation are named here, in the order its code reaches them; the code passes every
// step through ReachStep. When the test-hook variable NV_INSTALLER_KILL_AT names
// "<operation>/<step>", the process ends there at once with kKilledAtStepExitCode, as a crash or a
// kill would end it: no clean-up runs.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace nv {

inline constexpr unsigned kKilledAtStepExitCode = 86;

// One operation's name and its steps in the order the code reaches them.
struct OperationSteps {
    std::string_view operation;
    std::span<const std::string_view> steps;
};

// The apply engine before it hands over to the install engine (ApplyNewVersion).
inline constexpr std::string_view kApplyStepNames[] = {"download-folder-made", "download-copied", "unpacked",
                                                       "record-written"};
inline constexpr OperationSteps kApplySteps{"apply", kApplyStepNames};

// The administrator side of a service install or update (ApplyServiceInstall).
inline constexpr std::string_view kServiceApplyStepNames[] = {"stopped",       "aside-cleared", "moved-aside",
                                                              "new-in-place",  "registered",    "old-removed",
                                                              "data-prepared", "started"};
inline constexpr OperationSteps kServiceApplySteps{"service-apply", kServiceApplyStepNames};

// A registration with the service manager (ServiceControl::Register): the service is made or
// changed, then described, then given its restart-on-failure actions, each a call of its own.
inline constexpr std::string_view kServiceRegisterStepNames[] = {"created", "described",
                                                                 "restart-actions-set"};
inline constexpr OperationSteps kServiceRegisterSteps{"service-register", kServiceRegisterStepNames};

// The administrator side of a service removal (RemoveServiceAsAdministrator).
inline constexpr std::string_view kServiceRemovalStepNames[] = {"stopped", "service-removed",
                                                                "folder-removed", "leftovers-removed"};
inline constexpr OperationSteps kServiceRemovalSteps{"service-removal", kServiceRemovalStepNames};

// The staged copy's swap of the installer's program (SwapInstallerFiles, UpdateInStagedCopy).
inline constexpr std::string_view kSelfUpdateSwapStepNames[] = {"new-copied", "old-kept", "new-in-place",
                                                                "release-written"};
inline constexpr OperationSteps kSelfUpdateSwapSteps{"self-update-swap", kSelfUpdateSwapStepNames};

// Keeping the installer (KeepInstaller).
inline constexpr std::string_view kKeepStepNames[] = {"copied",         "in-place",   "version-written",
                                                      "record-written", "links-made", "run-value-set"};
inline constexpr OperationSteps kKeepSteps{"keep", kKeepStepNames};

// The removal of everything (RunRemoval), then the finishing copy's work (FinishRemoval).
inline constexpr std::string_view kRemovalStepNames[] = {
    "product-removed",     "product-recorded",    "run-value-removed", "links-removed",
    "leftovers-removed",   "kept-removed",        "entry-removed",     "data-deleted",
    "finish-kept-removed", "finish-entry-removed"};
inline constexpr OperationSteps kRemovalSteps{"removal", kRemovalStepNames};

// An archive product's install or update (InstallArchiveProduct). Every step is reached on a first
// install too, where there is nothing to move aside.
inline constexpr std::string_view kArchiveInstallStepNames[] = {
    "staged",     "files-noted", "old-cleared",    "moved-aside", "new-in-place",
    "links-made", "recorded",    "files-recorded", "old-removed"};
inline constexpr OperationSteps kArchiveInstallSteps{"archive-install", kArchiveInstallStepNames};

// An archive product's uninstall (UninstallArchiveProduct).
inline constexpr std::string_view kArchiveUninstallStepNames[] = {
    "links-removed", "moved-aside", "folder-removed", "files-record-removed", "unrecorded"};
inline constexpr OperationSteps kArchiveUninstallSteps{"archive-uninstall", kArchiveUninstallStepNames};

// Every operation, for the test that kills each at every step.
inline constexpr OperationSteps kAllOperationSteps[] = {
    kApplySteps, kServiceApplySteps, kServiceRegisterSteps, kServiceRemovalSteps,  kSelfUpdateSwapSteps,
    kKeepSteps,  kRemovalSteps,      kArchiveInstallSteps,  kArchiveUninstallSteps};

// The hook's value for a step: "<operation>/<step>".
std::string NamedStep(std::string_view operation, std::string_view step);

// Windows build only: ends the process when the test hook names this step; otherwise nothing.
// While the test hook NV_INSTALLER_STEPS_REACHED names a file, every step reached is first added to
// it as a line "<operation>/<step>", so that a test can tell a step missing from its table.
void ReachStep(std::string_view operation, std::string_view step);

}  // namespace nv
