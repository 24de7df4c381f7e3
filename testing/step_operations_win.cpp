#include "testing/step_operations.h"

#include <windows.h>

#include <utility>

#include "elevated/apply.h"
#include "foundation/installer_version.h"
#include "app/program_win.h"
#include "foundation/locations.h"
#include "foundation/log.h"
#include "foundation/safe_file.h"
#include "foundation/sha256.h"
#include "foundation/state.h"
#include "foundation/text.h"
#include "products/keep.h"
#include "products/removal.h"
#include "products/self_update.h"
#include "products/service_product.h"
#include "products/uninstall_entry.h"
#include "testing/file_service_control.h"
#include "testing/release_signer.h"
#include "testing/zip_builder.h"

namespace nv::test {

namespace {

std::wstring StatePath(const Locations& at) {
    return at.installer + L"\\state.json";
}

// The signed release of a tiny package of the service product, written into the downloads folder
// as the user side leaves it; `download` receives its path.
Product ServicePackage(const Locations& at, const std::string& version, std::wstring& download) {
    testzip::Zip package;
    for (const auto& [name, data] : {std::pair<std::string, std::string>{"bin/", ""},
                                     {"bin/core.exe", StepServiceProgram(version)},
                                     {"bin/version.txt", version}}) {
        testzip::Entry entry;
        entry.name = name;
        entry.data = data;
        package.entries.push_back(std::move(entry));
    }
    const std::string bytes = package.Build();
    Product p;
    p.code = kStepServiceCode;
    p.name = "Norvale Core";
    p.type = ProductType::Service;
    p.version = version;
    p.platform = "win-x64";
    p.exe = kStepServiceExe;
    p.serviceName = WideToUtf8(kStepServiceName);
    p.sha256 = Sha256Hex(bytes).value_or("");
    p = SignedProduct(p);
    download = at.installer + L"\\downloads\\" + Utf8ToWide(p.code + "-" + version + ".zip");
    SafeMakeFolders(at.installer + L"\\downloads");
    WriteFileAtomically(download, bytes);
    return p;
}

// The user side of an install or update with the administrator side called directly (every
// process is elevated under Wine), as the administrator step's apply job runs it.
int ApplyService(const Locations& at, const std::wstring& root, const std::string& version) {
    std::wstring download;
    const Product product = ServicePackage(at, version, download);
    FileServiceControl control(StepServicesFile(root));
    ApplySystem system;
    system.checkFolderChain = [](const std::wstring&) { return std::string(); };
    const Result applied =
        ApplyNewVersion(control, at, ServiceApplyFor(at, product, download, false), nullptr, system);
    SafeDeleteFile(download);
    if (!applied.ok) {
        LogLine("step operation: " + applied.message);
        return 1;
    }
    UpdateState(StatePath(at), [&](InstallerState& state) {
        state.UpsertProduct(ServiceInstalledRecord(at, product, state));
        return true;
    });
    return 0;
}

int RemoveService(const Locations& at, const std::wstring& root) {
    FileServiceControl control(StepServicesFile(root));
    InstallerState state = LoadState(StatePath(at));
    EngineOptions options;
    options.removeService = [&control](const std::wstring& service, const std::string&,
                                       const std::wstring& folder) {
        return RemoveServiceAsAdministrator(control, service, folder);
    };
    const Result removed = RemoveServiceProduct(at, kStepServiceCode, state, options);
    if (!removed.ok)
        return 1;
    UpdateState(StatePath(at), [](InstallerState& file) {
        file.RemoveProduct(kStepServiceCode);
        return true;
    });
    return 0;
}

int SelfUpdate(const Locations& at) {
    std::string message;
    const UpdateOutcome outcome =
        UpdateInStagedCopy(0, GetKeptPaths(at).exe, InstallerStagingFolder(at) + L"\\Norvale.Installer.exe",
                           std::nullopt, message);
    return outcome == UpdateOutcome::Failed ? 1 : 0;
}

int Keep(const Locations& at, const std::wstring& root) {
    const Result kept =
        KeepInstaller(at, StepDownloadedInstaller(root), kInstallerVersion, KeepChoices{}, SetRunValue);
    return kept.ok ? 0 : 1;
}

int RemoveEverything(const Locations& at, const std::wstring& root) {
    FileServiceControl control(StepServicesFile(root));
    const std::wstring kept = GetKeptPaths(at).exe;
    RemovalOptions options;
    options.deleteData = true;
    options.removeService = [&control](const RemovalProduct& p, bool) {
        return RemoveServiceAsAdministrator(control, p.serviceName, p.folder);
    };
    options.serviceControl = &control;
    options.setRunValue = SetRunValue;
    options.uninstallKey = UninstallKeyPath();
    options.programPath = kept;  // run from the kept copy: its folder goes with the finishing copy
    options.isRunning = [](const std::wstring&) { return false; };
    const RemovalOutcome outcome = RunRemoval(at, options);
    if (!outcome.ok)
        return 1;
    if (outcome.keptGoesAtExit && !FinishRemoval(at, kept, options.uninstallKey))
        return 1;
    return 0;
}

}  // namespace

std::wstring StepServicesFile(const std::wstring& root) {
    return root + L"\\services.json";
}

std::string StepServiceProgram(const std::string& version) {
    return "service program " + version;
}

std::wstring StepDownloadedInstaller(const std::wstring& root) {
    return root + L"\\Downloads\\Norvale.Installer.exe";
}

int RunStepOperation(const std::wstring& operation, const std::wstring& root) {
    const Locations at = LocationsUnderRoot(root);
    if (operation == L"service-1.0" || operation == L"service-2.0")
        return ApplyService(at, root, WideToUtf8(operation.substr(8)));
    if (operation == L"service-remove")
        return RemoveService(at, root);
    if (operation == L"self-update")
        return SelfUpdate(at);
    if (operation == L"keep")
        return Keep(at, root);
    if (operation == L"removal")
        return RemoveEverything(at, root);
    if (operation == L"start") {
        PutRightWhatAnEarlierRunLeft(at);
        return 0;
    }
    return 2;
}

}  // namespace nv::test
