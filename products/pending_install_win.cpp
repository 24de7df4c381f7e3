#include "products/pending_install.h"

#include <utility>
#include <vector>

#include "foundation/file_handles.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "products/service_control.h"
#include "products/service_product.h"

namespace nv {

PendingOutcome JudgePendingInstall(const InstalledProduct& pending, const PendingFacts& facts) {
    const bool versionInPlace = !pending.version.empty() && facts.folderVersion == pending.version;
    // Once registered the new version stays, whatever an ended run left beside it.
    if (versionInPlace && facts.serviceInFolder)
        return PendingOutcome::Installed;
    if (versionInPlace || facts.workBeside)
        return PendingOutcome::Unfinished;
    return PendingOutcome::NotInstalled;
}

PendingFacts ReadPendingFacts(const Locations& locations, const InstalledProduct& pending,
                              ServiceControl* control) {
    PendingFacts facts;
    const std::wstring folder = locations.ServiceFolder(pending.code);
    if (pending.type != "service" || folder.empty())
        return facts;
    facts.folderVersion = ReadInstalledVersion(folder, pending.code);
    for (const wchar_t* suffix : {L".download", L".new", L".old"}) {
        const std::wstring beside = folder + suffix;
        facts.workBeside = facts.workBeside || IsExistingFolder(beside) || IsRegularFile(beside);
    }
    if (!pending.serviceName.empty()) {
        ServiceControl& services = control != nullptr ? *control : RealServiceControl();
        const ServiceStatus status = services.Query(Utf8ToWide(pending.serviceName));
        facts.serviceInFolder =
            status.state != kServiceNotInstalled && RunsProgramIn(status.commandLine, folder);
    }
    return facts;
}

bool ReconcilePendingInstalls(const Locations& locations, ServiceControl* control) {
    if (locations.installer.empty())
        return false;
    const std::wstring statePath = locations.installer + L"\\state.json";
    const InstallerState now = LoadState(statePath);
    // The computer is read outside the state file's lock; a record changed meanwhile is left.
    std::vector<std::pair<InstalledProduct, PendingOutcome>> settled;
    for (const InstalledProduct& pending : now.pending) {
        const PendingOutcome outcome =
            JudgePendingInstall(pending, ReadPendingFacts(locations, pending, control));
        if (outcome != PendingOutcome::Unfinished)
            settled.emplace_back(pending, outcome);
    }
    if (settled.empty())
        return false;
    bool changed = false;
    const bool saved = UpdateState(statePath, [&](InstallerState& file) {
        for (const auto& [pending, outcome] : settled) {
            const InstalledProduct* still = file.FindPending(pending.code);
            if (still == nullptr || still->version != pending.version)
                continue;
            const bool installed = outcome == PendingOutcome::Installed;
            if (installed)
                file.UpsertProduct(pending);
            file.ClearPending(pending.code);
            changed = true;
            LogLine("pending install: " + pending.code + " " + pending.version +
                    (installed ? " is in place: it is recorded as installed"
                               : " is not in place: the mark goes"));
        }
        return changed;
    });
    return saved && changed;
}

}  // namespace nv
