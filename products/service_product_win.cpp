/*
 * Takes a service package from download to running service in two halves that meet in a
 * ServiceApply. The user half refuses, downloads and verifies, hands the job to a callback and
 * records the product only when that succeeds. The administrator half works by renaming folders:
 * the installed version waits in folder + ".old" until the new one is registered, and the version
 * records in the two folders decide which counts as installed. Deleting the old record is the
 * turning point: a failure before it rolls back, one after it still counts as installed. Two mark
 * files beside the folder tell the next run what an ended one had stopped or held back.
 */
#include "products/service_product.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "admin/admin_paths.h"
#include "admin/job_rules.h"
#include "admin/jobs.h"
#include "corelink/offline_door.h"
#include "foundation/file_handles.h"
#include "foundation/encoding.h"
#include "foundation/file_rules.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"
#include "products/archive.h"
#include "products/keep.h"
#include "products/prerequisites.h"
#include "products/step_seam.h"

namespace nv {

namespace {

Result Succeeded(std::string message) {
    Result result;
    result.ok = true;
    result.message = std::move(message);
    return result;
}

// Puts the old version back into the folder after the new one was taken out again. On failure
// the old version is whole in `aside`: the answer then says where, and the log has it too.
bool MoveOldVersionBack(const ServiceApply& apply) {
    if (SafeMove(apply.aside, apply.folder, false))
        return true;
    LogWindowsError("service install: the old version of " + apply.code +
                        " could not be moved back and is in " + WideToUtf8(apply.aside),
                    GetLastError());
    return false;
}

std::string OldVersionIsAsideText(const ServiceApply& apply) {
    return " The old version could not be moved back: it is in " + WideToUtf8(apply.aside) + ".";
}

// After a failed registration: puts back the settings the service had before, or removes the
// service that the failed registration created. The answer is the sentence to add, if any.
std::string RestoreServiceSettings(ServiceControl& control, const ServiceStatus& before,
                                   const std::wstring& name, bool automaticStart) {
    // A service that was absent before has no settings to restore, so the undo is its removal. The
    // second query separates a registration that failed before creating anything from one that
    // left a service behind.
    if (before.state == kServiceNotInstalled) {
        if (control.Query(name).state == kServiceNotInstalled)
            return {};
        if (std::string text = control.Remove(name); !text.empty()) {
            LogLine("service install: the half-registered service " + WideToUtf8(name) +
                    " could not be removed: " + text);
            return " The half-registered service could not be removed: " + text;
        }
        return " The half-registered service was removed again.";
    }
    // Without the earlier command line there is no complete definition to register again, so the
    // service keeps what it has.
    if (before.commandLine.empty())
        return {};
    ServiceDefinition old;
    old.name = name;
    old.displayName = before.displayName;
    old.description = before.description;
    old.commandLine = before.commandLine;
    old.account = before.account;
    // Comes from the caller and not from `before`: during an update the start is held back, and it
    // must stay so until the old version is in its folder again.
    old.automaticStart = automaticStart;
    if (std::string text = control.Register(old); !text.empty()) {
        LogLine("service install: the earlier settings of " + WideToUtf8(name) +
                " could not be put back: " + text);
        return " Its earlier service settings could not be put back: " + text;
    }
    return {};
}

void Reach(std::string_view step) {
    ReachStep(kServiceApplySteps.operation, step);
}

std::wstring VersionRecordIn(const std::wstring& folder) {
    return folder + L"\\" + kVersionRecordName;
}

// Removes a version folder so that no later run takes what is left of it for a whole version:
// its version record goes first, the rest after.
bool RemoveVersionFolder(const std::wstring& folder) {
    SafeDeleteFile(VersionRecordIn(folder));
    return SafeRemoveTree(folder);
}

std::wstring StartHeldMark(const std::wstring& folder) {
    return folder + kStartHeldSuffix;
}

// Before a version that is not confirmed yet goes into the folder: its mark first, then the
// service (when there is one) starts only when asked. Empty, or why not.
std::string HoldServiceStart(ServiceControl& control, const ServiceApply& apply, bool registered) {
    // Cleared so that RefusalOr can pick up only a reason left by this write and not one from an
    // earlier step. The moves and removals below use the same pairing.
    ClearRefusalText();
    // If the run ends right after this write, the mark merely makes the next administrator step
    // set a start that is already automatic. In the other order, a service could stay held with
    // nothing on disk to say so.
    if (!WriteFileAtomically(StartHeldMark(apply.folder), std::string()))
        return RefusalOr("its mark could not be written.");
    return registered ? control.SetAutomaticStart(apply.service, false) : std::string();
}

// The service starts with Windows again, then the mark goes; when the start cannot be set back,
// the mark stays for the next administrator step (SettleServiceVersion), and the log says why.
void ReleaseServiceStart(ServiceControl& control, const std::wstring& service, const std::wstring& folder,
                         bool registered) {
    // Without a registered service there is no start setting to change, and only the mark has to
    // go.
    if (registered) {
        if (std::string text = control.SetAutomaticStart(service, true); !text.empty()) {
            LogLine("service: " + WideToUtf8(service) + " was not set to start with Windows again: " + text);
            return;
        }
    }
    SafeDeleteFile(StartHeldMark(folder));
}

// Whether the folder holds the installed version, with no whole version waiting aside.
bool InstalledVersionInFolder(const ServiceApply& apply) {
    // Both halves count: after a failed move back the folder is missing, and after a failed
    // clearing it may exist while the installed version is still the one aside.
    return IsExistingFolder(apply.folder) &&
           !ReadServiceVersionInPlace(apply.folder, apply.code).asideIsInstalled;
}

}  // namespace

std::string ReadInstalledVersion(const std::wstring& folder, const std::string& code) {
    // An empty folder would turn the path into "\norvale-release.json", which Windows looks up in
    // the root of the current drive.
    if (folder.empty())
        return {};
    std::string bytes;
    // Every refusal here gives the same empty answer as a missing record. For the ".old" folder
    // this means that a damaged record makes the version there count as not whole, so it is no
    // longer taken for the installed one.
    if (!ReadWholeFileShared(VersionRecordIn(folder), bytes) || bytes.size() > kMaxVersionRecordBytes)
        return {};
    std::optional<Json> record = Json::Parse(bytes);
    // The code must match, so a record that belongs to another product does not count as a version
    // of this one.
    if (!record || !record->IsObject() || record->GetString("code") != code)
        return {};
    std::string version = record->GetString("version");
    if (version.size() > 64)
        return {};
    return version;
}

std::string NewPendingId() {
    // Sixteen random bytes at two digits each give the 32 digits that IsPendingIdForm asks for.
    std::uint8_t bytes[kPendingIdDigits / 2];
    if (!FillRandom(bytes, sizeof bytes))
        return {};
    return EncodeHex(bytes, sizeof bytes);
}

bool IsPendingIdForm(std::string_view id) {
    // The id is optional: NewPendingId answers empty when it gets no random bytes, and the install
    // goes on without one. Code that needs a real id must therefore test for empty as well.
    if (id.empty())
        return true;
    return id.size() == kPendingIdDigits && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool WriteAskedRecord(const std::wstring& folder, const std::string& sid, const std::string& pendingId) {
    Json record = Json::MakeObject();
    record.Set("sid", Json::FromText(sid));
    // Written even when it is empty, unlike in the job, where an empty pending id is left out.
    record.Set("pending", Json::FromText(pendingId));
    return WriteFileAtomically(folder + L"\\" + kAskedRecordName, record.Dump(0));
}

AskedRecord ReadAskedRecord(const std::wstring& folder) {
    std::string bytes;
    // Shares the 4096-byte limit of the version record; a missing, unreadable or oversized file
    // gives an empty sid.
    if (folder.empty() || !ReadWholeFileShared(folder + L"\\" + kAskedRecordName, bytes) ||
        bytes.size() > kMaxVersionRecordBytes)
        return {};
    std::optional<Json> record = Json::Parse(bytes);
    if (!record || !record->IsObject())
        return {};
    AskedRecord asked{record->GetString("sid"), record->GetString("pending")};
    // One bad field rejects the whole record: a good sid beside a malformed pending id still gives
    // an empty answer, so half a record is never used.
    if (asked.sid.size() > 256 || !IsPendingIdForm(asked.pendingId))
        return {};
    return asked;
}

ServiceVersionInPlace InstalledServiceVersion(const std::string& folderVersion,
                                              const std::string& asideVersion) {
    // The version aside wins whatever the folder holds, even a higher number. Folder "2.0" with
    // aside "1.5" gives {"1.5", true}; folder "2.0" with nothing aside gives {"2.0", false}; with
    // both empty nothing is installed.
    if (!asideVersion.empty())
        return {asideVersion, true};
    return {folderVersion, false};
}

ServiceVersionInPlace ReadServiceVersionInPlace(const std::wstring& folder, const std::string& code) {
    if (folder.empty())
        return {};
    // Files left in ".old" do not matter here, only a valid record does. That is why deleting this
    // one record is enough to confirm an update, even when the rest of the old folder cannot be
    // removed yet.
    return InstalledServiceVersion(ReadInstalledVersion(folder, code),
                                   ReadInstalledVersion(folder + L".old", code));
}

bool PutBackOldServiceFolder(const std::wstring& folder, const std::string& code) {
    const std::wstring aside = folder + L".old";
    // When both folders exist nothing is moved, because which of them is the installed version is
    // for the version records to decide, and the callers do that next. A folder found only aside
    // goes back without its record being looked at.
    if (folder.empty() || IsExistingFolder(folder) || !IsExistingFolder(aside))
        return true;
    ClearRefusalText();
    if (SafeMove(aside, folder, false)) {
        LogLine("service: " + code + " was found only in " + WideToUtf8(aside) +
                " (an earlier run ended half way); it is back in its folder.");
        return true;
    }
    LogWindowsError(
        "service: the old version of " + code + " could not be moved back from " + WideToUtf8(aside),
        GetLastError());
    return false;
}

ServiceApply ServiceApplyFor(const Locations& locations, const Product& product, const std::wstring& download,
                             bool older) {
    // The arguments, the staging folder, the prepare-data callback and the pending id stay empty
    // here. PendingMarkFor fills the id on the user side.
    ServiceApply apply;
    apply.service = Utf8ToWide(product.serviceName);
    apply.displayName = Utf8ToWide(product.name);
    apply.description = Utf8ToWide("Part of Norvale: " + product.name + ".");
    apply.code = product.code;
    apply.folder = locations.ServiceFolder(product.code);
    apply.download = download;
    apply.release = {product.code,   product.version,   product.platform,
                     product.sha256, product.signature, product.minVersion};
    apply.older = older;
    apply.aside = apply.folder + L".old";
    apply.exe = product.exe;
    // This is a Windows virtual account: it is named after the service and has no password to
    // keep. A service named Abc runs as NT SERVICE\Abc.
    apply.account = L"NT SERVICE\\" + apply.service;
    return apply;
}

InstalledProduct ServiceInstalledRecord(const Locations& locations, const Product& product,
                                        const InstallerState& state) {
    // Built twice in an install that keeps a pending mark: before the administrator step for the
    // mark and after it for the final record. The two can differ in installedUtc, which is the
    // time of the call.
    InstalledProduct record;
    record.code = product.code;
    record.version = product.version;
    // The product's own channel wins; the installer's current one is used only when the product
    // names none.
    record.channel = product.channel.empty() ? state.channel : product.channel;
    record.type = "service";
    record.folder = WideToUtf8(locations.ServiceFolder(product.code));
    record.installedUtc = UtcTimestamp();
    record.serviceName = product.serviceName;
    record.exe = product.exe;
    record.name = product.name;
    return record;
}

InstalledProduct PendingMarkFor(const Locations& locations, const Product& product,
                                const InstallerState& state, ServiceApply& apply) {
    InstalledProduct mark = ServiceInstalledRecord(locations, product, state);
    // One assignment gives the mark and the job the same id, so they cannot drift apart. Without
    // random bytes both are empty.
    mark.pendingId = apply.pendingId = NewPendingId();
    return mark;
}

std::wstring ServiceCommandLine(const std::wstring& folder, const std::string& exe,
                                const std::string& arguments) {
    // The quotes are needed because a path such as C:\Program Files\Maker\core\core.exe has a
    // space, and Windows could otherwise take C:\Program for the program. With the arguments
    // "--run" the line is "C:\Program Files\Maker\core\core.exe" --run. The arguments are appended
    // as they stand, so any quoting they need must already be in them.
    std::wstring line = L"\"" + folder + L"\\" + Utf8PathToWide(exe) + L"\"";
    if (!arguments.empty())
        line += L" " + Utf8ToWide(arguments);
    return line;
}

Result InstallServiceProduct(const Locations& locations, const Product& product, InstallerState& state,
                             const ProgressSink& sink, const EngineOptions& options) {
    // The checks down to the missing components come before the download, so a refusal costs no
    // transfer and leaves no package to clean up.
    if (product.type != ProductType::Service)
        return Result::Failure("This is not a service product.");
    if (!options.installService)
        return Result::Failure("Installing a service is not available here.");
    if (product.serviceName.empty())
        return Result::Failure("The product names no service.");
    if (locations.programFiles.empty() || locations.installer.empty())
        return Result::Failure("The installer folders are not available.");
    if (std::string refusal = RefuseDowngrade(product, state, options); !refusal.empty())
        return Result::Failure(std::move(refusal));
    if (std::string missing = MissingComponentsRefusal(product, options.probe); !missing.empty())
        return Result::Failure(std::move(missing));
    std::wstring download;
    Result downloaded = DownloadAndVerify(locations, product, sink, options, L"", download);
    if (!downloaded.ok)
        return downloaded;
    // From here on the package is on disk, so this refusal and both outcomes of the administrator
    // step delete it.
    if (std::string refusal = CheckPackage(download, product.exe); !refusal.empty()) {
        SafeDeleteFile(download);
        return Result::Failure(std::move(refusal));
    }
    // The package is not unpacked on this side; the administrator step fills the staging folder.
    // This install does not use the folder cleared here, so the result is not checked.
    SafeRemoveTree(DownloadsFolder(locations) + L"\\" + Utf8ToWide(product.code) + L".new");
    ReportPhase(sink, "Installing the service");

    ServiceApply apply = ServiceApplyFor(locations, product, download, options.allowOlder);
    // The mark and the job carry one id: the version the step puts in place names it.
    if (options.markPending)
        options.markPending(PendingMarkFor(locations, product, state, apply));
    // `apply` is moved away and must not be read afterwards. The pending mark has to be made
    // before this, because PendingMarkFor writes its id into `apply` and the program needs the
    // mark in case it ends while the step runs.
    Result applied = options.installService(std::move(apply));
    SafeDeleteFile(download);
    if (!applied.ok)
        return applied;

    // Reached also when the service was installed but did not start, because the administrator
    // side reports that as success. The version is in place then, so it has to be recorded.
    state.UpsertProduct(ServiceInstalledRecord(locations, product, state));
    return Succeeded(product.name + " " + product.version + ": " + applied.message);
}

void RestartOldService(ServiceControl& control, const std::wstring& service, bool ranBefore) {
    // The answer is dropped because the callers are already returning the failure that led here.
    // The service is asked to start only when it ran before, so one the user had stopped stays
    // stopped.
    if (ranBefore)
        control.Start(service, kServiceStopWaitMs);
}

std::string SettleServiceVersion(ServiceControl& control, const std::wstring& service,
                                 const std::wstring& folder, const std::string& code,
                                 const std::wstring& commandLine) {
    if (folder.empty())
        return {};
    const std::wstring aside = folder + L".old";
    // Finishes a swap that ended with the folder missing. Past this point, either the folder
    // exists or there was nothing to bring back.
    if (!PutBackOldServiceFolder(folder, code))
        return "The installed version could not be moved back from " + WideToUtf8(aside) + ".";
    bool swapped = false;
    // With "2.0" in the folder and a whole "1.5" aside, the service is stopped, 2.0 is deleted,
    // 1.5 is moved back, and the registration is then checked against it.
    if (IsExistingFolder(folder) && ReadServiceVersionInPlace(folder, code).asideIsInstalled) {
        const ServiceStatus status = control.Query(service);
        // Starting and stopping count as not stopped too: Windows does not let a program file be
        // deleted while it runs, so the folder could not be cleared.
        if (status.state != kServiceNotInstalled && status.state != kServiceStopped) {
            if (std::string text = control.Stop(service, kServiceStopWaitMs); !text.empty())
                return "The service could not be stopped to put the installed version back: " + text;
        }
        LogLine("service: " + code + " has a version in " + WideToUtf8(folder) +
                " that no run confirmed; the installed version comes back from " + WideToUtf8(aside) + ".");
        ClearRefusalText();
        // An end of the run inside or right after this removal loses nothing: the version aside
        // keeps its record, so the next run either comes to the same decision or finds the folder
        // gone and lets PutBackOldServiceFolder move the old one in.
        if (!RemoveVersionFolder(folder))
            return RefusalOr("The version that was never confirmed could not be cleared from " +
                             WideToUtf8(folder) + ".");
        ClearRefusalText();
        if (!SafeMove(aside, folder, false))
            return RefusalOr("The installed version could not be moved back from " + WideToUtf8(aside) + ".");
        swapped = true;
    }
    const std::wstring mark = StartHeldMark(folder);
    // No swap and no start-held mark means that no update was left half way, so the registration
    // is not even queried and a start type the user chose stays untouched.
    if (!swapped && !IsRegularFile(mark))
        return {};
    const ServiceStatus status = control.Query(service);
    if (status.state != kServiceNotInstalled) {
        // Compared without regard to case, since Windows paths ignore it: C:\Program Files and
        // c:\program files name the same place and need no new registration. A removal passes an
        // empty command line, which skips the comparison and leaves only the start setting to put
        // right.
        if (!commandLine.empty() && ToLowerWide(status.commandLine) != ToLowerWide(commandLine)) {
            ServiceDefinition definition;
            definition.name = service;
            // The display name, the description and the account are carried over from the query,
            // so pointing the service at another program does not reset them.
            definition.displayName = status.displayName;
            definition.description = status.description;
            definition.commandLine = commandLine;
            definition.account = status.account;
            if (std::string text = control.Register(definition); !text.empty())
                return "The service could not be pointed at the installed version: " + text;
        } else if (!status.automaticStart) {
            if (std::string text = control.SetAutomaticStart(service, true); !text.empty())
                return "The service could not be set to start with Windows again: " + text;
        }
    }
    // The mark goes last. The early returns above keep it, and once the folders are swapped back
    // it is what brings the next run to the registration steps again.
    if (IsRegularFile(mark))
        SafeDeleteFile(mark);
    return {};
}

std::string SettleServiceFolderForJob(ServiceControl& control, const std::wstring& service,
                                      const std::wstring& folder, const std::string& code,
                                      const std::wstring& commandLine) {
    if (folder.empty())
        return {};
    std::string text = SettleServiceVersion(control, service, folder, code, commandLine);
    const std::wstring mark = folder + kWasRunningSuffix;
    // Removed even when settling failed: the user has just said whether the service should run,
    // and an old mark would let a later failed install start it against that wish.
    if (IsRegularFile(mark))
        SafeDeleteFile(mark);
    return text;
}

Job MakeApplyJob(const ServiceApply& apply, std::string_view email) {
    // Paths and names are wide text in ServiceApply and UTF-8 in the job, so each of them is
    // converted on the way in.
    Job job = Json::MakeObject();
    job.Set("email", Json::FromText(std::string(email)));
    job.Set("op", Json::FromText("apply"));
    job.Set("name", Json::FromText(WideToUtf8(apply.service)));
    job.Set("displayName", Json::FromText(WideToUtf8(apply.displayName)));
    job.Set("description", Json::FromText(WideToUtf8(apply.description)));
    job.Set("code", Json::FromText(apply.code));
    job.Set("folder", Json::FromText(WideToUtf8(apply.folder)));
    job.Set("zip", Json::FromText(WideToUtf8(apply.download)));
    Json release = Json::MakeObject();
    release.Set("code", Json::FromText(apply.release.code));
    release.Set("version", Json::FromText(apply.release.version));
    release.Set("platform", Json::FromText(apply.release.platform));
    release.Set("sha256", Json::FromText(apply.release.sha256));
    release.Set("signature", Json::FromText(apply.release.signature));
    // Left out when empty, while the other release fields are written even if they are empty.
    if (!apply.release.minVersion.empty())
        release.Set("minVersion", Json::FromText(apply.release.minVersion));
    job.Set("release", std::move(release));
    if (apply.older)
        job.Set("older", Json::FromBool(true));
    job.Set("aside", Json::FromText(WideToUtf8(apply.aside)));
    job.Set("exe", Json::FromText(apply.exe));
    job.Set("arguments", Json::FromText(apply.arguments));
    job.Set("account", Json::FromText(WideToUtf8(apply.account)));
    if (!apply.pendingId.empty())
        job.Set("pending", Json::FromText(apply.pendingId));
    return job;
}

namespace {

// ApplyServiceInstall from the stop on, with the service's state before and whether it ran.
Result StopSwapAndRegister(ServiceControl& control, const ServiceApply& apply, const ServiceStatus& before,
                           bool ranBefore) {
    // Nothing has been changed yet, so a failed stop returns without any roll-back.
    if (before.state != kServiceNotInstalled && before.state != kServiceStopped) {
        if (std::string text = control.Stop(apply.service, kServiceStopWaitMs); !text.empty())
            return Result::Failure("The service could not be stopped, so nothing was changed: " + text);
    }
    Reach("stopped");
    // These two are independent: a folder can exist without a service, and a service can be
    // registered without this folder. The first decides whether there is a version to fall back
    // on, the second whether there is a start setting to hold.
    const bool hadFolder = IsExistingFolder(apply.folder);
    const bool registered = before.state != kServiceNotInstalled;
    // An update: until its new version is confirmed, the installed one stays the way back and a
    // restart of the computer must not start the new one, so the service starts only when asked.
    const bool held = hadFolder;
    if (held) {
        if (std::string text = HoldServiceStart(control, apply, registered); !text.empty()) {
            // Holding can fail after the mark was written, so the undo runs in full: it sets the
            // start back if there is a service and removes the mark.
            ReleaseServiceStart(control, apply.service, apply.folder, registered);
            RestartOldService(control, apply.service, ranBefore);
            return Result::Failure(
                "The service could not be kept from starting by itself, so nothing was changed: " + text);
        }
    }
    // Every way out that leaves the installed version in the folder lets the service start with
    // Windows again; one that leaves it aside keeps it held for the next step to settle.
    const auto giveStartBack = [&](bool stillRegistered) {
        // After a failed clearing or move back the old version is still aside. The start then
        // stays held and the mark stays with it, and SettleServiceVersion finishes the work later.
        if (held && InstalledVersionInFolder(apply))
            ReleaseServiceStart(control, apply.service, apply.folder, stillRegistered);
    };
    // A whole old version (its record still in it) beside the folder is the way back of an earlier
    // run that ended before it confirmed its new version: what that run put in the folder goes,
    // and the old version stays aside until this run's registration.
    const bool earlierAside =
        hadFolder && ReadServiceVersionInPlace(apply.folder, apply.code).asideIsInstalled;

    ClearRefusalText();
    // Example: 1.0 is whole in ".old", an ended run left 2.0 in the folder, and 3.0 is being
    // installed. 2.0 is deleted and 1.0 stays aside, so a failure from here on brings back 1.0 and
    // not 2.0, which was never confirmed.
    if (earlierAside) {
        LogLine("service install: " + apply.code + " has an earlier old version in " +
                WideToUtf8(apply.aside) +
                "; it stays the way back, the unconfirmed version in the folder goes.");
        if (!RemoveVersionFolder(apply.folder)) {
            std::string text = RefusalOr("An earlier unfinished version could not be cleared.");
            // Moves the old version in only if the folder is really gone. While remains of it are
            // there, the version aside still counts as the installed one, and the next line leaves
            // the start held.
            PutBackOldServiceFolder(apply.folder, apply.code);
            giveStartBack(registered);
            RestartOldService(control, apply.service, ranBefore);
            return Result::Failure(std::move(text));
        }
    } else if (!SafeRemoveTree(apply.aside)) {
        // What could not be cleared has no valid record or no folder beside it to replace, and its
        // name must be free before the installed version can move there. The installed folder has
        // not been touched, so only the start setting and the service itself need putting back.
        std::string text = RefusalOr("An earlier old version could not be cleared.");
        giveStartBack(registered);
        RestartOldService(control, apply.service, ranBefore);
        return Result::Failure(std::move(text));
    }
    Reach("aside-cleared");
    ClearRefusalText();
    // Skipped on a first install, which has nothing to move, and after an earlier ended run, whose
    // old version is aside already.
    if (hadFolder && !earlierAside && !SafeMove(apply.folder, apply.aside, false)) {
        std::string text = RefusalOr(
            "The installed version could not be moved aside (a file is in use). Nothing was changed.");
        giveStartBack(registered);
        RestartOldService(control, apply.service, ranBefore);
        return Result::Failure(std::move(text));
    }
    Reach("moved-aside");
    ClearRefusalText();
    if (!SafeMove(apply.staging, apply.folder, false)) {
        // Saved before the clean-up, because the removal and the move back can leave refusal texts
        // of their own and hide the real cause.
        const std::string refusal = LastRefusalText();
        std::string text;
        // Anything a half-done move left must go first, so that the old version can take the
        // folder's name again.
        SafeRemoveTree(apply.folder);
        if (!hadFolder) {
            text =
                refusal.empty() ? "The new version could not be put in place. Nothing was changed." : refusal;
            RestartOldService(control, apply.service, ranBefore);
        } else if (MoveOldVersionBack(apply)) {
            text = refusal.empty() ? "The new version could not be put in place. The old one was kept."
                                   : refusal;
            giveStartBack(registered);
            RestartOldService(control, apply.service, ranBefore);
        } else {
            // The folder holds no program now, so the service is neither started nor allowed to
            // start with Windows. The text tells the user where the old version is.
            text = (refusal.empty() ? "The new version could not be put in place." : refusal) +
                   OldVersionIsAsideText(apply);
        }
        return Result::Failure(std::move(text));
    }
    Reach("new-in-place");

    ServiceDefinition definition;
    definition.name = apply.service;
    definition.displayName = apply.displayName;
    definition.description = apply.description;
    definition.commandLine = ServiceCommandLine(apply.folder, apply.exe, apply.arguments);
    definition.account = apply.account;
    // A first install starts with Windows at once. An update is registered to start only when
    // asked, until the old version's record is gone.
    definition.automaticStart = !held;
    if (std::string failure = control.Register(definition); !failure.empty()) {
        std::string text = "The service could not be registered: " + failure;
        // A registration can fail half way, with the new settings already written: put the old ones
        // back (or remove what it created) so the service does not point at what is rolled back.
        const std::string settings =
            RestoreServiceSettings(control, before, apply.service, !held && before.automaticStart);
        // Removed only after the settings went back, and before the old version returns, which
        // needs the folder's name to be free.
        SafeRemoveTree(apply.folder);
        if (!hadFolder) {
            text += " Nothing was installed." + settings;
            RestartOldService(control, apply.service, ranBefore);
        } else if (MoveOldVersionBack(apply)) {
            text += " The old version was kept." + settings;
            // `registered` describes the time before this run. If there was no service then, the
            // roll-back has removed the new one if it could, so no start setting is touched and
            // only the mark goes.
            giveStartBack(registered);
            RestartOldService(control, apply.service, ranBefore);
        } else {
            text += OldVersionIsAsideText(apply) + settings;
        }
        return Result::Failure(std::move(text));
    }
    // The new version is registered: from here on it stays, and the old one is no way back. Its
    // record goes at once, before anything else can end the run: that confirms the new version
    // for every later run and for the user side (InstalledServiceVersion). Only then may the
    // service start with Windows again.
    const std::wstring asideRecord = VersionRecordIn(apply.aside);
    // A first install has no old record. A failed deletion does not undo the registered version;
    // removing the whole folder below is a second try at it.
    if (IsRegularFile(asideRecord) && !SafeDeleteFile(asideRecord))
        LogWindowsError("service install: the record of the old version of " + apply.code +
                            " could not be deleted from " + WideToUtf8(apply.aside),
                        GetLastError());
    // Passes true and not `registered`, because the service exists now even if the folder had none
    // before.
    if (held)
        ReleaseServiceStart(control, apply.service, apply.folder, true);
    Reach("registered");
    // What stays here has normally lost its record, so the next install takes it for rubbish and
    // clears it before it moves anything aside.
    if (!SafeRemoveTree(apply.aside))
        LogLine("service install: the old version of " + apply.code + " could not be removed from " +
                WideToUtf8(apply.aside) + "; the next install or removal clears it.");
    Reach("old-removed");

    if (apply.prepareData) {
        // From here on a failure is reported as success with a remark: the new version is
        // confirmed and cannot be rolled back, and a failure would keep the user side from
        // recording it.
        if (std::string text = apply.prepareData(); !text.empty())
            return Succeeded("Installed, but it was not started: its data folder could not be made ready: " +
                             text);
    }
    Reach("data-prepared");
    // Started whether or not it ran before the update; `ranBefore` matters only to the roll-backs.
    std::string started = control.Start(apply.service, kServiceStartWaitMs);
    Reach("started");
    if (!started.empty())
        return Succeeded("Installed, but it did not start: " + started);
    return Succeeded("Installed and running.");
}

}  // namespace

Result ApplyServiceInstall(ServiceControl& control, const ServiceApply& apply) {
    // Has to come before the folder is looked at: with the installed version only in ".old", the
    // run would take an update for a first install.
    PutBackOldServiceFolder(apply.folder, apply.code);
    // Taken before anything is stopped or registered, since it is the only copy of the old
    // settings that a failed registration can restore.
    const ServiceStatus before = control.Query(apply.service);
    // The mark says the service ran before an earlier run of this stopped it and ended half way: a
    // retry that fails then starts it again, although it finds it stopped.
    const std::wstring wasRunning = apply.folder + kWasRunningSuffix;
    // If an earlier run stopped the service and ended, the query says stopped but the mark exists,
    // so the answer is still true.
    const bool ranBefore =
        before.state == kServiceStarting || before.state == kServiceRunning || IsRegularFile(wasRunning);
    // Written before the stop, or an end in between would lose the fact. A failed write is only
    // logged, because this run carries the answer in `ranBefore` and needs no mark for itself.
    if (ranBefore && !WriteFileAtomically(wasRunning, std::string()))
        LogWindowsError("service install: " + WideToUtf8(wasRunning) + " could not be written",
                        GetLastError());
    Result result = StopSwapAndRegister(control, apply, before, ranBefore);
    // Goes after a failure too: the roll-back has then had its chance to start the service again,
    // and a stale mark would mislead a later run.
    if (ranBefore)
        SafeDeleteFile(wasRunning);
    return result;
}

Result RemoveServiceAsAdministrator(ServiceControl& control, const std::wstring& service,
                                    const std::wstring& folder) {
    auto reach = [](std::string_view step) { ReachStep(kServiceRemovalSteps.operation, step); };
    // What goes is the same whatever the rule settles; its failure is for the log, and the steps
    // below decide.
    if (std::string text =
            SettleServiceVersion(control, service, folder, WideToUtf8(LastPathPart(folder)), L"");
        !text.empty())
        LogLine("service removal: " + text);
    // Neither Stop nor Remove is preceded by a query here. A removal tried again after the service
    // has gone therefore depends on both answering empty for a service that is not there.
    if (std::string text = control.Stop(service, kServiceStopWaitMs); !text.empty())
        return Result::Failure("The service could not be stopped: " + text);
    reach("stopped");
    if (std::string text = control.Remove(service); !text.empty())
        return Result::Failure("The service could not be removed: " + text);
    reach("service-removed");
    ClearRefusalText();
    // The folder goes after the service, so its program is no longer running and no registration
    // is left pointing at missing files. If a file is still in use the result is a failure, and
    // the user side keeps its record, so the removal can be tried again.
    if (!RemoveVersionFolder(folder)) {
        return Result::Failure(RefusalOr(
            "The service is removed, but its folder could not be removed completely (a file is in use)."));
    }
    reach("folder-removed");
    // What an install that ended half way leaves beside the folder goes with it.
    for (const wchar_t* suffix : {L".old", L".new", L".download"})
        SafeRemoveTree(folder + suffix);
    // Marks left behind would speak for a service that is gone: after a new install that failed,
    // this one would have it started as if it had been running.
    SafeDeleteFile(folder + kWasRunningSuffix);
    SafeDeleteFile(StartHeldMark(folder));
    reach("leftovers-removed");

    // The maker's folder under Program Files goes with its last product.
    const std::size_t cut = folder.find_last_of(L"\\/");
    // For C:\Program Files\Maker\core the parent is C:\Program Files\Maker. A separator at
    // position 0 would leave an empty parent, so that case is skipped.
    if (cut != std::wstring::npos && cut > 0) {
        const std::wstring parent = folder.substr(0, cut);
        const DWORD attributes = GetFileAttributesW(parent.c_str());
        // A link or junction in this place is left alone, since what it points to is not a folder
        // the installer made here.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            ClearRefusalText();
            SafeRemoveFolder(parent);  // only an empty folder goes
        }
    }
    return Succeeded("Removed.");
}

Result RemoveServiceProduct(const Locations& locations, const std::string& code, InstallerState& state,
                            const EngineOptions& options) {
    const InstalledProduct* installed = state.FindProduct(code);
    if (installed == nullptr)
        return Result::Failure("It is not installed.");
    if (!options.removeService)
        return Result::Failure("Removing a service is not available here.");
    // The service name comes from the record, while the folder is worked out again from the code
    // and not read from the record.
    Result removed =
        options.removeService(Utf8ToWide(installed->serviceName), code, locations.ServiceFolder(code));
    // A failed removal keeps the record, so the product still shows as installed and can be
    // removed again. `installed` points into the state and must not be used once RemoveProduct has
    // run.
    if (removed.ok) {
        state.RemoveProduct(code);
        if (code == kCoreCode)
            RemoveDoorFiles(locations);
    }
    return removed;
}

}  // namespace nv
