#include "products/pending_install.h"

#include <memory>
#include <utility>
#include <vector>

#include "foundation/file_handles.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "products/copy_locks.h"
#include "products/service_control.h"
#include "products/service_product.h"

namespace nv {

PendingOutcome JudgePendingInstall(const InstalledProduct& pending, const PendingFacts& facts) {
    const bool versionInPlace = !pending.version.empty() && facts.folderVersion == pending.version;
    // Installed by the administrator side's own rule: the version in the folder counts once its run
    // confirmed it, whatever that run left beside it, and only while its service runs the program
    // there.
    const std::string installed = InstalledServiceVersion(facts.folderVersion, facts.asideVersion).installed;
    if (versionInPlace && installed == pending.version && facts.serviceInFolder)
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
    facts.asideVersion = ReadInstalledVersion(folder + L".old", pending.code);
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
    // A pending install whose task still runs (in this copy or another) is kept: its administrator
    // step may not have begun yet.
    std::vector<std::unique_ptr<ProductTaskLock>> locks;
    for (const InstalledProduct& pending : now.pending) {
        auto lock = std::make_unique<ProductTaskLock>();
        if (!lock->Take(locations, pending.code))
            continue;
        locks.push_back(std::move(lock));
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
