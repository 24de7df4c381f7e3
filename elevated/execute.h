#pragma once
// The operations that run with administrator rights. ExecuteJob reads a job, refuses anything that
// is not exactly what the unelevated installer may ask for, and runs the operation through the
// service manager, the core's data folders, the firewall and the apply engine. It never asks the
// user itself; the only question it can cause is the older-version question. ExecuteJobFile
// (elevated_runner.h) is the whole "--job" mode of the elevated copy.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "admin/admin_paths.h"
#include "admin/asking_account.h"
#include "admin/jobs.h"
#include "elevated/apply.h"
#include "elevated/product_lock.h"
#include "config/service_products.h"
#include "foundation/json.h"
#include "foundation/locations.h"
#include "foundation/result.h"

namespace nv {

class ServiceControl;
class Firewall;
class DataAccess;

// The service waits of the operations.
inline constexpr std::uint32_t kJobStartWaitMs = 120000;
inline constexpr std::uint32_t kJobStopWaitMs = 60000;

// What a job reaches besides the service manager. Every empty member means the real one; the
// program always runs with the defaults, tests give doubles.
struct JobSystem {
    Firewall* firewall = nullptr;      // null: NetshFirewallInstance
    DataAccess* dataAccess = nullptr;  // null: RealDataAccess
    // The installed services that belong to the core, the given name left out; false with the error
    // text when the services cannot be listed.
    std::function<bool(ServiceControl&, const Locations&, std::vector<std::wstring>&, std::string&,
                       const std::wstring&)>
        findCoreServices;
    std::function<Result(const Locations&)> deleteCoreData;
    // The service products this build may register; empty: BuildServiceProductTable.
    std::span<const ServiceProductEntry> serviceProducts;
    ApplySystem apply;
    // Where the product locks are made; null: RealLockNamespaceCalls. A test world's locks have
    // names of their own, so that test programs side by side never meet in one product's lock.
    const LockNamespaceCalls* locks = nullptr;
    // The "--job" mode only: the account that asked for the step (empty: the account of the process
    // that started this one; none with the failure set ends the job), and the owner of the job file
    // (empty: FileOwnerSidText; the apply engine reads its download's owners through it too).
    std::function<std::optional<AskingAccount>(std::string& failure)> askingAccount;
    OwnerReader ownerOf;
};

Result ExecuteJob(const Job& job, ServiceControl& control, const Locations& locations,
                  const OlderFunction& older, const JobSystem& system = {});

// Empty when the core's data may be deleted: no service of the core but the one left out.
std::string RefuseDataDeletion(ServiceControl& control, const Locations& locations,
                               const std::wstring& leaveOut, const JobSystem& system = {});
// Removes the leftovers of the core's old TCP door; never reports.
void RemoveOldTcpDoor(Firewall* firewall, const Locations& locations);

}  // namespace nv
