/*
 * Keeps the offline door's pairing that arrives with a signed statement, and logs the result.
 * KeepingTheDoor wraps a signer so that a signed result passes the keeper on its way back. The
 * keeper from KeeperFor stores a pairing secret itself or, when the statement names a door but
 * carries no secret, checks the file that the administrator step left. DoorStepFor builds that
 * step's own part.
 */
#include "corelink/door_keeper.h"

#include "corelink/offline_door.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace nv {

// An empty answer means kept; any other text says why not. The locations and the reason are
// copied, so the step may outlive both arguments.
DoorStep DoorStepFor(const Locations& locations, const std::string& reason) {
    return [locations, reason](const CoreStatement& statement) -> std::string {
        if (!reason.empty())
            return "The offline door's pairing was not kept: " + reason;
        std::string error;
        if (KeepDoorFile(locations, statement, &error))
            return {};
        return error.empty() ? "The offline door's pairing was not kept." : error;
    };
}

StatementSigner KeepingTheDoor(StatementSigner signer, StatementKeeper keeper) {
    return [signer = std::move(signer), keeper = std::move(keeper)](const std::string& nonce) {
        StatementResult result = signer(nonce);
        if (keeper && result.status == StatementStatus::Signed)
            keeper(result);
        return result;
    };
}

StatementKeeper KeeperFor(const Locations& locations) {
    return [locations](const StatementResult& result) {
        if (result.status != StatementStatus::Signed)
            return;
        const std::wstring log = locations.installer + L"\\installer.log";
        const CoreStatement& statement = result.statement;
        // The order matters: a secret in hand is kept, a note explains why it was not, and only a
        // door without either leads to the file. With none of the three nothing is logged.
        if (!statement.pairingSecret.empty()) {
            std::string error;
            if (KeepDoorFile(locations, statement, &error)) {
                AppendLogLine(log, "offline door: the pairing of core " + statement.workstationId +
                                       " kept for this user");
            } else {
                AppendLogLine(log, "offline door: the pairing was not kept: " + error);
            }
        } else if (!result.doorNote.empty()) {
            AppendLogLine(log, "offline door: the pairing was not kept: " + result.doorNote);
        } else if (!statement.offlineDoor.empty()) {
            std::optional<DoorPairing> kept;
            // The id becomes part of the path, so it is checked first; a bad one counts as a file
            // that could not be read.
            if (IsDoorFileId(statement.workstationId))
                kept = ReadDoorFile(DoorFilePath(locations, statement));
            // A readable file is not enough, as it may stem from an earlier pairing: both id and
            // door must match.
            const bool same =
                kept && kept->workstationId == statement.workstationId && kept->door == statement.offlineDoor;
            // Only the comparison was needed, so the secret is wiped whether or not it matched.
            if (kept)
                WipeBytes(kept->secret.data(), kept->secret.size());
            AppendLogLine(log, same ? "offline door: the pairing of core " + statement.workstationId +
                                          " kept for this user by the administrator step"
                                    : "offline door: the administrator step's file of core " +
                                          statement.workstationId + " could not be read back");
        }
    };
}

}  // namespace nv
