/*
 * Turns the answer of the key move into the job's result: a status word for "activation", the ok
 * flag and a sentence for the user.
 */
#include "elevated/elevated_copy.h"

namespace nv {

std::string HookWord(std::int32_t status, const char* done) {
    switch (status) {
        case 1:
            return done;
        case 2:
            return "cancelled";
        case 3:
            return "refused";
        default:
            return "none";
    }
}

Result AddKeysMove(const Job& job, Result result, const KeysFunction& keys) {
    // A job that already failed keeps its own message, and the keys function is not called for it.
    if (!result.ok || !keys || job.GetString("op") != "move-keys-to-chip")
        return result;
    const KeysMoveResult moved = keys(JobEmail(job));
    result.activation = HookWord(moved.status, "moved");
    // Status 0 counts as success although nothing was moved: there was nothing to do.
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
            // Takes status 3 and any unknown one. For an unknown status "activation" reads "none",
            // yet the result is still a failure.
            result.message = "The keys were not moved to the chip: " + moved.message;
            break;
    }
    return result;
}

}  // namespace nv
