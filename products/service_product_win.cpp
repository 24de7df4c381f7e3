#include "products/service_product.h"

#include <windows.h>

#include <utility>

#include "admin/jobs.h"
#include "corelink/offline_door.h"
#include "foundation/file_handles.h"
#include "foundation/file_rules.h"
#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"
#include "products/archive.h"
#include "products/prerequisites.h"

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
                                   const std::wstring& name) {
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
    if (before.commandLine.empty())
        return {};
    ServiceDefinition old;
    old.name = name;
    old.displayName = before.displayName;
    old.description = before.description;
    old.commandLine = before.commandLine;
    old.account = before.account;
    if (std::string text = control.Register(old); !text.empty()) {
        LogLine("service install: the earlier settings of " + WideToUtf8(name) +
                " could not be put back: " + text);
        return " Its earlier service settings could not be put back: " + text;
    }
    return {};
}

}  // namespace

std::wstring ServiceCommandLine(const std::wstring& folder, const std::string& exe,
                                const std::string& arguments) {
    std::wstring line = L"\"" + folder + L"\\" + Utf8PathToWide(exe) + L"\"";
    if (!arguments.empty())
        line += L" " + Utf8ToWide(arguments);
    return line;
}

Result InstallServiceProduct(const Locations& locations, const Product& product, InstallerState& state,
                             const ProgressSink& sink, const EngineOptions& options) {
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
    if (std::string refusal = CheckPackage(download, product.exe); !refusal.empty()) {
        SafeDeleteFile(download);
        return Result::Failure(std::move(refusal));
    }
    SafeRemoveTree(DownloadsFolder(locations) + L"\\" + Utf8ToWide(product.code) + L".new");
    ReportPhase(sink, "Installing the service");

    ServiceApply apply;
    apply.service = Utf8ToWide(product.serviceName);
    apply.displayName = Utf8ToWide(product.name);
    apply.description = Utf8ToWide("Part of Norvale: " + product.name + ".");
    apply.code = product.code;
    apply.folder = locations.ServiceFolder(product.code);
    apply.download = download;
    apply.release = {product.code,   product.version,   product.platform,
                     product.sha256, product.signature, product.minVersion};
    apply.older = options.allowOlder;
    apply.aside = apply.folder + L".old";
    apply.exe = product.exe;
    apply.account = L"NT SERVICE\\" + apply.service;
    Result applied = options.installService(std::move(apply));
    SafeDeleteFile(download);
    if (!applied.ok)
        return applied;

    InstalledProduct record;
    record.code = product.code;
    record.version = product.version;
    record.channel = product.channel.empty() ? state.channel : product.channel;
    record.type = "service";
    record.folder = WideToUtf8(locations.ServiceFolder(product.code));
    record.installedUtc = UtcTimestamp();
    record.serviceName = product.serviceName;
    record.exe = product.exe;
    record.name = product.name;
    state.UpsertProduct(std::move(record));
    return Succeeded(product.name + " " + product.version + ": " + applied.message);
}

void RestartOldService(ServiceControl& control, const std::wstring& service, bool ranBefore) {
    if (ranBefore)
        control.Start(service, kServiceStopWaitMs);
}

Result ApplyServiceInstall(ServiceControl& control, const ServiceApply& apply) {
    const ServiceStatus before = control.Query(apply.service);
    const bool ranBefore = before.state == kServiceStarting || before.state == kServiceRunning;
    if (before.state != kServiceNotInstalled && before.state != kServiceStopped) {
        if (std::string text = control.Stop(apply.service, kServiceStopWaitMs); !text.empty())
            return Result::Failure("The service could not be stopped, so nothing was changed: " + text);
    }
    const bool hadFolder = IsExistingFolder(apply.folder);

    ClearRefusalText();
    if (!SafeRemoveTree(apply.aside)) {
        std::string text = RefusalOr("An earlier old version could not be cleared.");
        RestartOldService(control, apply.service, ranBefore);
        return Result::Failure(std::move(text));
    }
    ClearRefusalText();
    if (hadFolder && !SafeMove(apply.folder, apply.aside, false)) {
        std::string text = RefusalOr(
            "The installed version could not be moved aside (a file is in use). Nothing was changed.");
        RestartOldService(control, apply.service, ranBefore);
        return Result::Failure(std::move(text));
    }
    ClearRefusalText();
    if (!SafeMove(apply.staging, apply.folder, false)) {
        const std::string refusal = LastRefusalText();
        std::string text;
        SafeRemoveTree(apply.folder);
        if (!hadFolder) {
            text =
                refusal.empty() ? "The new version could not be put in place. Nothing was changed." : refusal;
            RestartOldService(control, apply.service, ranBefore);
        } else if (MoveOldVersionBack(apply)) {
            text = refusal.empty() ? "The new version could not be put in place. The old one was kept."
                                   : refusal;
            RestartOldService(control, apply.service, ranBefore);
        } else {
            text = (refusal.empty() ? "The new version could not be put in place." : refusal) +
                   OldVersionIsAsideText(apply);
        }
        return Result::Failure(std::move(text));
    }

    ServiceDefinition definition;
    definition.name = apply.service;
    definition.displayName = apply.displayName;
    definition.description = apply.description;
    definition.commandLine = ServiceCommandLine(apply.folder, apply.exe, apply.arguments);
    definition.account = apply.account;
    if (std::string failure = control.Register(definition); !failure.empty()) {
        std::string text = "The service could not be registered: " + failure;
        // A registration can fail half way, with the new settings already written: put the old ones
        // back (or remove what it created) so the service does not point at what is rolled back.
        const std::string settings = RestoreServiceSettings(control, before, apply.service);
        SafeRemoveTree(apply.folder);
        if (!hadFolder) {
            text += " Nothing was installed." + settings;
            RestartOldService(control, apply.service, ranBefore);
        } else if (MoveOldVersionBack(apply)) {
            text += " The old version was kept." + settings;
            RestartOldService(control, apply.service, ranBefore);
        } else {
            text += OldVersionIsAsideText(apply) + settings;
        }
        return Result::Failure(std::move(text));
    }
    SafeRemoveTree(apply.aside);

    if (apply.prepareData) {
        if (std::string text = apply.prepareData(); !text.empty())
            return Succeeded("Installed, but it was not started: its data folder could not be made ready: " +
                             text);
    }
    if (std::string text = control.Start(apply.service, kServiceStartWaitMs); !text.empty())
        return Succeeded("Installed, but it did not start: " + text);
    return Succeeded("Installed and running.");
}

Result RemoveServiceAsAdministrator(ServiceControl& control, const std::wstring& service,
                                    const std::wstring& folder) {
    if (std::string text = control.Stop(service, kServiceStopWaitMs); !text.empty())
        return Result::Failure("The service could not be stopped: " + text);
    if (std::string text = control.Remove(service); !text.empty())
        return Result::Failure("The service could not be removed: " + text);
    ClearRefusalText();
    if (!SafeRemoveTree(folder)) {
        return Result::Failure(RefusalOr(
            "The service is removed, but its folder could not be removed completely (a file is in use)."));
    }
    SafeRemoveTree(folder + L".old");
    SafeRemoveTree(folder + L".new");

    // The maker's folder under Program Files goes with its last product.
    const std::size_t cut = folder.find_last_of(L"\\/");
    if (cut != std::wstring::npos && cut > 0) {
        const std::wstring parent = folder.substr(0, cut);
        const DWORD attributes = GetFileAttributesW(parent.c_str());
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
    Result removed =
        options.removeService(Utf8ToWide(installed->serviceName), code, locations.ServiceFolder(code));
    if (removed.ok) {
        state.RemoveProduct(code);
        if (code == kCoreCode)
            RemoveDoorFiles(locations);
    }
    return removed;
}

}  // namespace nv
