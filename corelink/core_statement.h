// The core's signed registration statement: the texts the core sends for one registration nonce.
// The program checks presence and the nonce, keeps the texts and forwards them unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace nv {

struct CoreStatement {
    std::string workstationId;
    std::string coreKey;
    std::string relayKey;
    std::string dataKey;
    std::string keyProtection;  // the core's own words, not the snapshot's number
    std::string platform;
    std::string hostName;
    std::string nonce;
    std::string signature;
    std::string pairingSecret;  // secret: wiped once the offline-door pairing is kept
    std::string offlineDoor;    // "127.0.0.1:PORT", or empty
};

// The answer to one statement request.
enum class StatementStatus : std::int32_t {
    Signed = 0,
    NotSigned = 1,
    Locked = 2,
    OlderCore = 3,
    NotLetIn = 4,
    NotRunning = 5,
    ChannelFailure = 6,
    OwnerNotTrusted = 7,
};

struct StatementResult {
    StatementStatus status = StatementStatus::NotRunning;
    std::string message;      // user text, empty when signed
    CoreStatement statement;  // filled only when signed
    std::string doorNote;     // the administrator step's sentence about the offline-door pairing
};

// Asks the core (through whatever road) to sign a statement for the nonce.
using StatementSigner = std::function<StatementResult(const std::string& nonce)>;
// Keeps a statement's offline-door pairing; empty when kept, else the sentence why not.
using DoorStep = std::function<std::string(const CoreStatement& statement)>;
// Keeps or checks the offline-door pairing of a signed statement in the window's copy.
using StatementKeeper = std::function<void(const StatementResult& result)>;

}  // namespace nv
