#pragma once
// Service products (in practice the core): installed into the machine-wide program-files folder and
// run as a Windows service, so installing, updating and removing them needs administrator rights.
// The user side checks, downloads and verifies the package, hands a ServiceApply to the engine's
// administrator callback and records the product; the administrator side, in the elevated copy,
// stops the old service, swaps the folders, registers the service, prepares its data and starts
// it, and puts the old version back when a step before a good registration fails.

#include <functional>
#include <string>
#include <string_view>

#include "admin/jobs.h"
#include "foundation/locations.h"
#include "foundation/result.h"
#include "foundation/state.h"
#include "products/engine.h"
#include "foundation/product.h"
#include "products/service_control.h"

namespace nv {

// The signed release of a package, copied from the product.
struct ReleaseFields {
    std::string code;
    std::string version;
    std::string platform;
    std::string sha256;
    std::string signature;
    std::string minVersion;
};

// Everything the administrator side needs to install or update a service product.
struct ServiceApply {
    std::wstring service;
    std::wstring displayName;
    std::wstring description;
    std::string code;
    std::wstring folder;    // Locations::ServiceFolder of the code
    std::wstring download;  // the downloaded package
    ReleaseFields release;
    bool older = false;    // an older version may replace the installed one
    std::wstring staging;  // the unpacked new version (filled by the administrator step)
    std::wstring aside;    // folder + ".old"
    std::string exe;       // relative to the folder, as the product names it
    std::string arguments;
    std::wstring account;
    // Run after a good registration to make the service's data ready; empty text means ready.
    std::function<std::string()> prepareData;
    // The id of the pending mark the asking program keeps for this install (kPendingIdDigits
    // lower-case hexadecimal digits), or empty; written beside the new version with the asking account.
    std::string pendingId;
};

// A new random id for a pending mark; empty when no random bytes could be had.
inline constexpr std::size_t kPendingIdDigits = 32;
std::string NewPendingId();
// Empty, or kPendingIdDigits lower-case hexadecimal digits.
bool IsPendingIdForm(std::string_view id);

// Who asked for the version in a service product's folder: the record the apply engine writes
// beside the version record, so that the asking account's program adopts a version as its own only
// when its own administrator step put it there, never by what the disk shows alone.
inline constexpr wchar_t kAskedRecordName[] = L"norvale-asked.json";
struct AskedRecord {
    std::string sid;        // the asking account's SID; empty: no record that passes the rules
    std::string pendingId;  // the pending mark's id the job carried; may be empty
};
// {"sid", "pending"} into the folder (the staging folder, before the swap).
bool WriteAskedRecord(const std::wstring& folder, const std::string& sid, const std::string& pendingId);
AskedRecord ReadAskedRecord(const std::wstring& folder);

// The version record of what is installed in a product folder, written by the apply engine.
inline constexpr wchar_t kVersionRecordName[] = L"norvale-release.json";
// The largest version record read from a product folder.
inline constexpr std::size_t kMaxVersionRecordBytes = 4096;
// The version of the record in the folder, or empty when there is none that passes the rules.
std::string ReadInstalledVersion(const std::wstring& folder, const std::string& code);

// Which version of a service product is installed, whatever step an earlier run ended at. An update
// puts its new version into the folder while the installed one waits whole, its version record in
// it, in the folder + ".old"; once the service is registered to run the new one, the run deletes
// that record, which confirms the new version: from then on it stays. So a whole version aside is
// the installed one, and what the folder holds then was never confirmed; without one, the folder's
// version is the installed one. The administrator side's apply and the user side's settling of a
// pending install both decide by this rule.
struct ServiceVersionInPlace {
    std::string installed;          // empty: none
    bool asideIsInstalled = false;  // the installed version waits aside; the folder's is unconfirmed
};
ServiceVersionInPlace InstalledServiceVersion(const std::string& folderVersion,
                                              const std::string& asideVersion);
// The same, read from the version records in `folder` and in `folder` + ".old".
ServiceVersionInPlace ReadServiceVersionInPlace(const std::wstring& folder, const std::string& code);

// The mark beside a service folder (folder + this) that an install or update writes before it
// stops a running service and removes when it is done with it: a run ended in between leaves
// it, so that the next run knows the service ran before, although it finds it stopped.
inline constexpr wchar_t kWasRunningSuffix[] = L".running";

// The mark beside a service folder (folder + this) that an update writes before it makes its
// service start only when asked, and removes once the service starts with Windows again: while a
// version that is not confirmed yet may hold the folder, a restart of the computer must not start
// it. A run ended in between leaves it, so that the next administrator step sets the start back.
inline constexpr wchar_t kStartHeldSuffix[] = L".start-held";

// The service waits of the install engine.
inline constexpr std::uint32_t kServiceStopWaitMs = 60000;
inline constexpr std::uint32_t kServiceStartWaitMs = 120000;

// {"email", "op": "apply", "name", "displayName", "description", "code", "folder", "zip", "release",
// "older" (only when true), "aside", "exe", "arguments", "account", "pending" (only when there is a
// pending id)}: the job of the administrator
// side. The staging folder and the prepare-data callback are never written: the elevated side makes
// them itself.
Job MakeApplyJob(const ServiceApply& apply, std::string_view email);

// The user side of an install or update; the caller saves the state file afterwards.
Result InstallServiceProduct(const Locations& locations, const Product& product, InstallerState& state,
                             const ProgressSink& sink, const EngineOptions& options);

// The administrator side of an install or update.
Result ApplyServiceInstall(ServiceControl& control, const ServiceApply& apply);

// What the user side hands the administrator side for a verified download of the product.
ServiceApply ServiceApplyFor(const Locations& locations, const Product& product, const std::wstring& download,
                             bool older);

// The record of a service product the administrator side installed, as the user side keeps it.
InstalledProduct ServiceInstalledRecord(const Locations& locations, const Product& product,
                                        const InstallerState& state);

// The pending mark of an install about to be handed to the administrator side: the product's record
// with a new pending id, which `apply` carries too.
InstalledProduct PendingMarkFor(const Locations& locations, const Product& product,
                                const InstallerState& state, ServiceApply& apply);

// The first step of every apply and removal of a service product: a run that was ended between
// moving the installed version aside and putting the new one in place left the only whole copy in
// `folder` + ".old"; it goes back to the folder (logged). True when the folder is there now or
// nothing was aside.
bool PutBackOldServiceFolder(const std::wstring& folder, const std::string& code);

// The roll-back step that starts the old service again when it ran before the install.
void RestartOldService(ServiceControl& control, const std::wstring& service, bool ranBefore);

// The one version rule, which every administrator step on a service product applies before
// anything else (an apply keeps the way back in its own swap): the version an ended update left
// aside whole is the installed one, so what that update put in the folder and never confirmed goes
// (its service stopped first) and the old version comes back; then the registration points at the
// installed version's program (`commandLine`, the one computed for the product; empty: left as it
// is) and the service starts with Windows again when an update held it back (kStartHeldSuffix).
// Empty when it is settled; otherwise the reason, with nothing more done.
std::string SettleServiceVersion(ServiceControl& control, const std::wstring& service,
                                 const std::wstring& folder, const std::string& code,
                                 const std::wstring& commandLine);

// What the installer does first when it starts or stops a service product's service on the
// user's word (the elevated "start" and "stop" jobs): SettleServiceVersion, and the install's
// was-running mark goes, which the user's word replaces. Empty, or the reason it is not settled.
std::string SettleServiceFolderForJob(ServiceControl& control, const std::wstring& service,
                                      const std::wstring& folder, const std::string& code,
                                      const std::wstring& commandLine);

// The administrator side of a removal.
Result RemoveServiceAsAdministrator(ServiceControl& control, const std::wstring& service,
                                    const std::wstring& folder);

// The user side of a removal; the caller saves the state file afterwards.
Result RemoveServiceProduct(const Locations& locations, const std::string& code, InstallerState& state,
                            const EngineOptions& options);

// The service's command line: the quoted program in the folder, then the arguments when there are.
std::wstring ServiceCommandLine(const std::wstring& folder, const std::string& exe,
                                const std::string& arguments);

}  // namespace nv
