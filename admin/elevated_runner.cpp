#include "admin/elevated_runner.h"

#include <utility>

namespace nv {

namespace {

// The well-known SIDs that may own a job file besides the asking account: the administrators (the
// owner of what an elevated administrator makes) and the local system.
constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";
constexpr std::string_view kLocalSystemSid = "S-1-5-18";

std::string KeysWord(std::int32_t status) {
    switch (status) {
        case 1:
            return "moved";
        case 2:
            return "cancelled";
        case 3:
            return "refused";
        default:
            return "none";
    }
}

}  // namespace

bool JobMayChooseActivation(const Job& job) {
    const std::string op = job.GetString("op");
    return op == "choose-activation" || IsCoreApplyOrStart(job);
}

bool JobNeedsWindow(const Job& job) {
    const std::string op = job.GetString("op");
    return JobMayChooseActivation(job) || op == "move-keys-to-chip" ||
           (op == "apply" && job.GetBool("older"));
}

Result AddKeysMove(const Job& job, Result result, const KeysFunction& keys) {
    if (!result.ok || !keys || job.GetString("op") != "move-keys-to-chip")
        return result;
    const KeysMoveResult moved = keys(JobEmail(job));
    result.activation = KeysWord(moved.status);
    result.ok = moved.status == 0 || moved.status == 1;
    switch (moved.status) {
        case 0:
            result.message = !moved.message.empty() ? moved.message
                                                    : "The core does not say that this computer's chip could "
                                                      "take its keys: nothing to move.";
            break;
        case 1:
            result.message = !moved.message.empty()
                                 ? moved.message
                                 : "The core's keys are held by this computer's chip now: the core starts by "
                                   "itself after a restart or a reboot, and its activation password is not "
                                   "asked any more.";
            break;
        case 2:
            result.message = "The keys were not moved: the activation password still holds them.";
            break;
        default:
            result.message = "The keys were not moved to the chip: " + moved.message;
            break;
    }
    return result;
}

bool JobFileOwnerAccepted(std::string_view ownerSid, std::string_view person) {
    if (ownerSid.empty() || person.empty())
        return false;
    return ownerSid == person || ownerSid == kAdministratorsSid || ownerSid == kLocalSystemSid;
}

}  // namespace nv
