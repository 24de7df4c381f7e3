/*
 * Carries out one job in a fixed order: checks first, then the product lock, then the change.
 * ExecuteJob checks the form of the service name, for an apply or a removal the folder, and then
 * that name and code belong together, before it hands over to RemoveProduct or ApplyProduct;
 * delete-core-data needs no name and goes straight to the core's lock. The service table ties
 * code, name, program and arguments together, and paths are computed from the code. Collaborators
 * come from JobSystem, and a refusal is a failed Result with its text.
 */
#include "elevated/execute.h"

#include <windows.h>
#include <knownfolders.h>

#include <utility>

#include "admin/job_rules.h"
#include "elevated/product_lock.h"
#include "foundation/file_handles.h"
#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"
#include "foundation/version.h"
#include "products/data_access.h"
#include "products/firewall.h"
#include "products/removal.h"
#include "products/safe_path.h"
#include "products/service_control.h"
#include "products/service_product.h"

namespace nv {

namespace {

// Rules are removed by these names, so a changed text here would leave a rule made under the old
// text behind.
constexpr char kCoreFirewallRule[] = "Norvale Core (TCP)";
constexpr char kCoreDataFirewallRule[] = "Norvale Core (data)";

Result Ok(std::string message = {}) {
    Result result;
    result.ok = true;
    result.message = std::move(message);
    return result;
}

// Both directions of the pairing of a service name with a product code: a known code runs only as
// its own service, and a known service belongs only to its own code.
bool IsPairedWithCode(const std::wstring& name, const std::string& code,
                      std::span<const ServiceProductEntry> table) {
    const std::wstring lowerName = ToLowerWide(name);
    for (const ServiceProductEntry& entry : table) {
        // An entry speaks against the pair when exactly one half matches: NorvaleCore with
        // norvale.tool meets the core's entry with the same name but another code, and is refused.
        // A pair that matches no entry in either half, such as NorvaleLegacy with norvale.legacy,
        // gives true, so true does not mean that the table knows the product.
        const bool sameCode = entry.code == code;
        const bool sameName = ToLowerWide(Utf8ToWide(entry.service)) == lowerName;
        if (sameCode != sameName)
            return false;
    }
    return true;
}

// Looks at the name alone, without regard to letter case. That is why a start of a known service
// goes through whatever code the job carries.
bool IsServiceOfTheTable(const std::wstring& name, std::span<const ServiceProductEntry> table) {
    const std::wstring lowerName = ToLowerWide(name);
    for (const ServiceProductEntry& entry : table) {
        if (ToLowerWide(Utf8ToWide(entry.service)) == lowerName)
            return true;
    }
    return false;
}

// The program of a service's command line: the quoted text at its start, or else its text up to
// the first blank (an unquoted path with a blank runs another program than it seems to).
std::wstring ProgramOfCommandLine(const std::wstring& commandLine) {
    if (commandLine.starts_with(L'"')) {
        // The search begins behind the opening quote. Without a closing quote the program is empty
        // rather than a guess at where it ends.
        const std::size_t end = commandLine.find(L'"', 1);
        return end == std::wstring::npos ? std::wstring() : commandLine.substr(1, end - 1);
    }
    // With no blank, find gives npos and substr keeps the whole text.
    return commandLine.substr(0, commandLine.find(L' '));
}

// A service belongs to a product code when the build's table pairs them, or else (an older build's
// name or product) only while the service manager runs its program from that code's own folder in
// Program Files\Norvale; a name that merely begins with the brand word proves nothing.
bool BelongsToCode(ServiceControl& control, const Locations& locations, const std::wstring& name,
                   const std::string& code, std::span<const ServiceProductEntry> table) {
    // A pair from the table is settled without asking the service manager.
    if (const ServiceProductEntry* entry = FindServiceProduct(code, table);
        entry != nullptr && ToLowerWide(Utf8ToWide(entry->service)) == ToLowerWide(name))
        return true;
    const std::wstring folder = locations.ServiceFolder(code);
    // Without a folder of its own, or with a reserved folder name, the code has nothing to compare
    // a program with; no query is made then.
    if (folder.empty() || IsReservedProductFolderName(code))
        return false;
    return IsInsideFolder(ProgramOfCommandLine(control.Query(name).commandLine), folder);
}

// A removal also goes on under a name whose service no longer exists: an earlier try of the same
// removal may have removed it before it stopped, and what is left to remove is only the code's own
// computed folder. A name that the build's table gives another code stays refused.
bool MayRemoveUnder(ServiceControl& control, const Locations& locations, const std::wstring& name,
                    const std::string& code, std::span<const ServiceProductEntry> table) {
    if (BelongsToCode(control, locations, name, code, table))
        return true;
    // The pairing comes first, so the service manager is asked only for a name the table does not
    // give to another code. An installed service that runs from elsewhere has another state and
    // stays refused.
    return IsPairedWithCode(name, code, table) && control.Query(name).state == kServiceNotInstalled;
}

Result NotPairedRefusal(const std::string& code) {
    if (code.empty())
        return Result::Failure("Refused: the service name is not one of Norvale.");
    return Result::Failure("Refused: the service name is not the one of " + code + ". Nothing was changed.");
}

// Lets bin\brenvik-core.exe in a job equal bin/brenvik-core.exe in the table.
std::string WithForwardSlashes(std::string_view path) {
    std::string text(path);
    for (char& c : text) {
        if (c == '\\')
            c = '/';
    }
    return text;
}

// An empty text means that the lock is taken; any other text is the refusal to hand on. The caller
// keeps the ProductLock in scope until its change is done.
std::string TakeLockOf(const JobSystem& system, std::string_view code, ProductLock& lock) {
    return TakeProductLockWith(code, lock,
                               system.locks != nullptr ? *system.locks : RealLockNamespaceCalls());
}

std::span<const ServiceProductEntry> TableOf(const JobSystem& system) {
    return system.serviceProducts.empty() ? BuildServiceProductTable() : system.serviceProducts;
}

// Before the user's start or stop of a service product's service: what an install ended half way
// left in its folder is settled first (see SettleServiceFolderForJob), with the registration
// pointed at the program computed for the product, unless an install or a removal of the product
// runs right now. Empty, or why it is not settled.
std::string SettleBeforeStartOrStop(ServiceControl& control, const std::wstring& name,
                                    const Locations& locations, const JobSystem& system) {
    const std::wstring lowerName = ToLowerWide(name);
    for (const ServiceProductEntry& entry : TableOf(system)) {
        if (ToLowerWide(Utf8ToWide(entry.service)) != lowerName)
            continue;
        ProductLock lock;
        // Whatever kept the lock from being taken, the answer is empty, so the start or stop still
        // goes to the service manager, just without the settling.
        if (!TakeLockOf(system, entry.code, lock).empty())
            return {};
        const std::wstring folder = locations.ServiceFolder(entry.code);
        // Name, program and arguments are the table's and the folder is computed; the job adds
        // nothing to this command line.
        return SettleServiceFolderForJob(
            control, Utf8ToWide(entry.service), folder, std::string(entry.code),
            ServiceCommandLine(folder, std::string(entry.exe), std::string(entry.arguments)));
    }
    // An older build's service that BelongsToCode let through has no entry, so nothing is settled
    // for it.
    return {};
}

bool IsRunning(ServiceControl& control, const std::wstring& name) {
    return control.Query(name).state == kServiceRunning;
}

Result DeleteDataThrough(const JobSystem& system, const Locations& locations) {
    return system.deleteCoreData ? system.deleteCoreData(locations) : DeleteCoreData(locations);
}

// Refuses bad requests before it takes the lock, then removes the service with its folder, and
// goes on to rules and data only if that worked and removeAll is set; deleteData without removeAll
// deletes nothing. Firewall trouble and a refused data deletion only lengthen the message, because
// the service is gone by then; a deletion that was tried and failed makes the whole result a
// failure.
Result RemoveProduct(const Job& job, ServiceControl& control, const Locations& locations,
                     const JobSystem& system, const std::wstring& name, const std::string& code,
                     const std::wstring& folder) {
    const bool deleteData = job.GetBool("deleteData");
    if (deleteData && code != kCoreCode)
        return Result::Failure("Refused: only the core's data is deleted with its service.");
    if (!job.GetString("moveData").empty())
        return Result::Failure("Refused: the core's data is not moved any more; it is deleted, when asked.");
    ProductLock lock;
    if (std::string busy = TakeLockOf(system, code, lock); !busy.empty())
        return Result::Failure(busy);

    Result result = RemoveServiceAsAdministrator(control, name, folder);
    if (!result.ok || !job.GetBool("removeAll"))
        return result;
    if (code == kCoreCode) {
        Firewall& firewall = system.firewall != nullptr ? *system.firewall : NetshFirewallInstance();
        if (std::string t = firewall.RemoveRule(Utf8ToWide(kCoreFirewallRule)); !t.empty())
            result.message += " Its firewall rule could not be removed: " + t;
        if (std::string t = firewall.RemoveRule(Utf8ToWide(kCoreDataFirewallRule)); !t.empty())
            result.message += " Its data connection's firewall rule could not be removed: " + t;
    }
    if (deleteData) {
        // The service just removed is left out of the search, so it cannot block the deletion of
        // its own data.
        if (std::string refusal = RefuseDataDeletion(control, locations, name, system); !refusal.empty()) {
            result.message = JoinRemovalMessage(result.message, refusal);
        } else {
            Result deleted = DeleteDataThrough(system, locations);
            result.ok = deleted.ok;
            result.message = JoinRemovalMessage(result.message, deleted.message);
        }
    }
    return result;
}

Result ApplyProduct(const Job& job, ServiceControl& control, const Locations& locations,
                    const OlderFunction& older, const JobSystem& system, const std::wstring& name,
                    const std::string& code, const std::wstring& folder) {
    // The service's name, program and arguments come from the build's table, never from the job
    // file alone: a job whose members differ is refused.
    const ServiceProductEntry* entry = FindServiceProduct(code, TableOf(system));
    // IsPairedWithCode also passes a pair that the table knows in neither half, such as
    // NorvaleOther with norvale.other; an apply of it ends here.
    if (entry == nullptr)
        return Result::Failure("Refused: " + code +
                               " is not a service product of this installer. Nothing was changed.");
    if (ToLowerWide(name) != ToLowerWide(Utf8ToWide(entry->service)))
        return Result::Failure("Refused: the service name is not the one of " + code +
                               ". Nothing was changed.");
    const std::string exe = job.GetString("exe");
    // Only the slashes of the program may differ; the arguments must match to the letter.
    if (WithForwardSlashes(exe) != WithForwardSlashes(entry->exe) ||
        job.GetString("arguments") != entry->arguments)
        return Result::Failure("Refused: the program or its arguments are not the ones of " + code +
                               ". Nothing was changed.");

    ServiceApply apply;
    // Takes the table's spelling, so a job that says norvaletool still registers NorvaleTool.
    apply.service = Utf8ToWide(entry->service);
    apply.displayName = Utf8ToWide(entry->displayName);
    apply.description = Utf8ToWide("Part of Norvale: " + std::string(entry->displayName) + ".");
    apply.code = code;
    apply.folder = folder;
    // Only compared with the job's: what is acted on is computed here.
    const std::wstring jobAside = JsonMemberWide(job, "aside");
    // Sits beside the product's folder: brenvik.core gets brenvik.core.old.
    apply.aside = folder + L".old";
    apply.exe = exe;
    apply.arguments = std::string(entry->arguments);
    apply.account = JsonMemberWide(job, "account");
    apply.download = JsonMemberWide(job, "zip");
    // Without a release object these fields stay empty; ApplyNewVersion gets them as the job gave
    // them.
    if (const Json* release = job.Find("release"); release != nullptr && release->IsObject()) {
        apply.release.code = release->GetString("code");
        apply.release.version = release->GetString("version");
        apply.release.platform = release->GetString("platform");
        apply.release.sha256 = release->GetString("sha256");
        apply.release.signature = release->GetString("signature");
        apply.release.minVersion = release->GetString("minVersion");
    }
    apply.older = job.GetBool("older");
    apply.pendingId = job.GetString("pending");

    // Compares the resolved paths, so another letter case or a ".." part that leads to the same
    // place passes. That is harmless to the result, because only the computed path is used.
    if (!IsSameFullPath(jobAside, apply.aside))
        return Result::Failure("Refused: the folder for the old version is not the product folder's own.");
    // The comparison with the table does not cover this: a table entry of ..\tool.exe would match
    // its job and still leave the folder.
    if (!SafeRelativePath(apply.exe))
        return Result::Failure("Refused: the program is not a path inside the product's folder.");
    // A job without a pending id passes.
    if (!IsPendingIdForm(apply.pendingId))
        return Result::Failure(
            "Refused: the install's mark is not one the installer makes. Nothing was changed.");
    const std::wstring expectedAccount = L"NT SERVICE\\" + apply.service;
    if (ToLowerWide(apply.account) != ToLowerWide(expectedAccount)) {
        return Result::Failure("Refused: a service runs only as its own account, NT SERVICE\\" +
                               WideToUtf8(name) + ".");
    }
    // The comparison ignored letter case; from here on the computed spelling counts.
    apply.account = expectedAccount;

    if (code == kCoreCode) {
        Firewall* firewall = nullptr;
        // With any other data root the pointer stays null, and RemoveOldTcpDoor then leaves the
        // firewall alone.
        if (IsStandardDataRoot(locations.programData))
            firewall = system.firewall != nullptr ? system.firewall : &NetshFirewallInstance();
        DataAccess* data = system.dataAccess != nullptr ? system.dataAccess : &RealDataAccess();
        // Only packed here, for the apply engine to call. The locations and the account are
        // copied, but the firewall and data objects are held by pointer and must outlive the
        // apply.
        apply.prepareData = [firewall, locations, data, expectedAccount]() {
            RemoveOldTcpDoor(firewall, locations);
            return data->PrepareCoreFolders(locations.programData, expectedAccount);
        };
    }

    // Taken after every check of this function, so a refused job never holds the product, and kept
    // through the whole of ApplyNewVersion.
    ProductLock lock;
    if (std::string busy = TakeLockOf(system, code, lock); !busy.empty())
        return Result::Failure(busy);
    return ApplyNewVersion(control, locations, std::move(apply), older, system.apply);
}

}  // namespace

std::string RefuseDataDeletion(ServiceControl& control, const Locations& locations,
                               const std::wstring& leaveOut, const JobSystem& system) {
    std::vector<std::wstring> names;
    std::string error;
    const bool listed = system.findCoreServices
                            ? system.findCoreServices(control, locations, names, error, leaveOut)
                            : FindCoreServices(control, locations, names, error, leaveOut);
    // A list that could not be read does not show that no core is installed, so the data stays.
    if (!listed) {
        return "Refused: the core's data was not deleted - this computer's services could not be read (" +
               error + ").";
    }
    if (names.empty())
        return {};
    std::string joined;
    for (const std::wstring& name : names) {
        if (!joined.empty())
            joined += ", ";
        joined += WideToUtf8(name);
    }
    return "Refused: the core's data was not deleted - a Norvale core service is installed on this computer "
           "(" +
           joined + "), maybe another Windows user's, and it uses that data. Remove that core first.";
}

void RemoveOldTcpDoor(Firewall* firewall, const Locations& locations) {
    if (firewall != nullptr) {
        if (std::string t = firewall->RemoveRule(Utf8ToWide(kCoreFirewallRule)); !t.empty())
            LogLine("the TCP door's firewall rule of before was not removed: " + t);
    }
    // An empty root would turn the path below into \BrenvikCore\tls on the current drive.
    if (locations.programData.empty())
        return;
    const std::wstring tls = locations.programData + L"\\BrenvikCore\\tls";
    DWORD attributes = GetFileAttributesW(tls.c_str());
    // A missing path and a plain file of that name both end here, without a log line.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    if (!SafeRemoveTree(tls))
        LogLine("the TCP door's TLS pair of before was not removed: " + WideToUtf8(tls));
}

Result ExecuteJob(const Job& job, ServiceControl& control, const Locations& locations,
                  const OlderFunction& older, const JobSystem& system) {
    const std::string op = job.GetString("op");
    // Comes before the name check because no service is named: a "name" in such a job is not read.
    if (op == "delete-core-data") {
        ProductLock lock;
        if (std::string busy = TakeLockOf(system, kCoreCode, lock); !busy.empty())
            return Result::Failure(busy);
        // The empty name leaves no service out, so any installed core blocks the deletion, unlike
        // in RemoveProduct.
        if (std::string refusal = RefuseDataDeletion(control, locations, L"", system); !refusal.empty())
            return Result::Failure(refusal);
        return DeleteDataThrough(system, locations);
    }

    const std::wstring name = JsonMemberWide(job, "name");
    if (!IsJobServiceName(name))
        return Result::Failure("Refused: the service name is not one of Norvale.");

    // The table is asked first; only a name it does not know needs a code whose folder holds the
    // service's program.
    if ((op == "start" || op == "stop") && !IsServiceOfTheTable(name, TableOf(system)) &&
        !BelongsToCode(control, locations, name, job.GetString("code"), TableOf(system)))
        return NotPairedRefusal(job.GetString("code"));
    if (op == "start") {
        // Must come before Start, which would otherwise run whatever a broken-off install left
        // registered.
        if (std::string t = SettleBeforeStartOrStop(control, name, locations, system); !t.empty())
            return Result::Failure("It could not be started: " + t);
        if (std::string t = control.Start(name, kJobStartWaitMs); !t.empty())
            return Result::Failure("It could not be started: " + t);
        return Ok("Started.");
    }
    if (op == "stop") {
        if (std::string t = SettleBeforeStartOrStop(control, name, locations, system); !t.empty())
            return Result::Failure("It could not be stopped: " + t);
        if (std::string t = control.Stop(name, kJobStopWaitMs); !t.empty())
            return Result::Failure("It could not be stopped: " + t);
        return Ok("Stopped.");
    }
    const std::string code = job.GetString("code");
    // This op and the next two change nothing here: ok with an empty message says that the code is
    // the core's and the service runs. For this one, AddActivationChoice puts the question
    // afterwards.
    if (op == "choose-activation") {
        if (code != kCoreCode)
            return Result::Failure("Refused: only the core has an activation password.");
        if (!IsRunning(control, name))
            return Result::Failure("The core is not running: start it, then choose its activation password.");
        return Ok();
    }
    if (op == "move-keys-to-chip") {
        if (code != kCoreCode)
            return Result::Failure("Refused: only the core has keys to move.");
        if (!IsRunning(control, name))
            return Result::Failure("The core is not running: start it, then move its keys to the chip.");
        return Ok();
    }
    if (op == "core-statement") {
        if (code != kCoreCode)
            return Result::Failure("Refused: only the core signs a registration statement.");
        // Checked before the service's state, so a bad nonce is named as the reason even while the
        // core is stopped.
        if (!IsSignableNonce(job.GetString("nonce")))
            return Result::Failure("Refused: the registration code is not one the core signs.");
        if (!IsRunning(control, name))
            return Result::Failure("The core is not running: start it, then register it.");
        return Ok();
    }

    if (!IsProgramFilesProductFolder(JsonMemberWide(job, "folder"), code, locations.programFiles))
        return Result::Failure(
            "Refused: the folder is not the product's own folder in Program Files\\Norvale.");
    // The job's folder was only compared: the folder the step acts on, and every path built from it
    // down to the service's command line, is the one computed here.
    const std::wstring folder = locations.ServiceFolder(code);
    // An apply installs only a product of the table (ApplyProduct); a removal may meet an older
    // build's service.
    if ((op == "apply" && !IsPairedWithCode(name, code, TableOf(system))) ||
        (op == "remove" && !MayRemoveUnder(control, locations, name, code, TableOf(system))))
        return NotPairedRefusal(code);
    if (op == "remove")
        return RemoveProduct(job, control, locations, system, name, code, folder);
    if (op == "apply")
        return ApplyProduct(job, control, locations, older, system, name, code, folder);
    // Reached only with a valid name and the product's own folder; a wrong op in any other job is
    // refused for one of those instead.
    return Result::Failure("Refused: unknown operation.");
}

}  // namespace nv
