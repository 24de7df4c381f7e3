// The core's signed registration statement: the texts the core sends for one registration nonce.
// The program checks presence and the nonce, keeps the texts and forwards them unchanged.
#pragma once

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

}  // namespace nv
