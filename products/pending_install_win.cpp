#include "products/pending_install.h"

#include <memory>
#include <utility>
#include <vector>

#include "corelink/current_user.h"
#include "foundation/file_handles.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "products/copy_locks.h"
#include "products/service_control.h"
#include "products/service_product.h"

namespace nv {

PendingOutcome JudgePendingInstall(const InstalledProduct& pending, const PendingFacts& facts) {
    // Only this account's own step makes the version its own: the record of who asked names this
    // account and the mark's own id. A folder, a version and a running service alone may be another
    // account's.
    const bool askedHere = !pending.pendingId.empty() && facts.asked.pendingId == pending.pendingId &&
                           !facts.ownSid.empty() && facts.asked.sid == facts.ownSid;
    const bool versionInPlace =
        askedHere && !pending.version.empty() && facts.folderVersion == pending.version;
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
    facts.asked = ReadAskedRecord(folder);
    facts.ownSid = CurrentUserSidText();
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
    struct Settled {
        InstalledProduct mark;
        bool dropped = false;  // from the dropped records: only an installed one changes anything
        PendingOutcome outcome = PendingOutcome::Unfinished;
    };
    // The computer is read outside the state file's lock; a record changed meanwhile is left.
    std::vector<Settled> settled;
    // A pending install whose task still runs (in this copy or another) is kept: its administrator
    // step may not have begun yet.
    std::vector<std::unique_ptr<ProductTaskLock>> locks;
    for (const auto* list : {&now.pending, &now.droppedPending}) {
        const bool dropped = list == &now.droppedPending;
        for (const InstalledProduct& mark : *list) {
            auto lock = std::make_unique<ProductTaskLock>();
            if (!lock->Take(locations, mark.code))
                continue;
            locks.push_back(std::move(lock));
            const PendingOutcome outcome =
                JudgePendingInstall(mark, ReadPendingFacts(locations, mark, control));
            if (outcome == PendingOutcome::Installed || (!dropped && outcome == PendingOutcome::NotInstalled))
                settled.push_back({mark, dropped, outcome});
        }
    }
    if (settled.empty())
        return false;
    bool changed = false;
    const bool saved = UpdateState(statePath, [&](InstallerState& file) {
        for (const Settled& s : settled) {
            const InstalledProduct* still =
                s.dropped ? file.FindDroppedPending(s.mark.code) : file.FindPending(s.mark.code);
            if (still == nullptr || still->version != s.mark.version || still->pendingId != s.mark.pendingId)
                continue;
            changed = true;
            if (s.outcome != PendingOutcome::Installed) {
                // Its step may still be starting: the record is kept aside for a later settling.
                file.DropPending(s.mark.code);
                LogLine("pending install: " + s.mark.code + " " + s.mark.version +
                        " is not in place: the mark goes");
                continue;
            }
            InstalledProduct record = s.mark;
            record.pendingId.clear();
            file.UpsertProduct(std::move(record));
            file.ClearPending(s.mark.code);
            LogLine("pending install: " + s.mark.code + " " + s.mark.version +
                    " is in place, put there by this account's step: it is recorded as installed");
        }
        return changed;
    });
    return saved && changed;
}

}  // namespace nv
