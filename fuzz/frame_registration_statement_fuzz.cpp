// Feeds arbitrary frames to ReadRegistrationStatement and to the statement exchange: a failed read
// leaves the caller's statement as it was, every text taken is valid UTF-8, and a statement alone
// never ends the exchange.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "corelink/frames.h"
#include "corelink/records/record_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(nv::FrameKind::RegistrationStatement)};
    frame.insert(frame.end(), data, data + size);
    std::int64_t id = -5;
    nv::CoreStatement statement;
    statement.nonce = "before";
    std::string error;
    const bool ok = nv::ReadRegistrationStatement(frame, id, statement, error);
    if (ok != error.empty())
        std::abort();
    if (!ok && (id != -5 || statement.nonce != "before"))
        std::abort();
    if (ok) {
        for (const std::string* text :
             {&statement.workstationId, &statement.coreKey, &statement.relayKey, &statement.dataKey,
              &statement.keyProtection, &statement.platform, &statement.hostName, &statement.nonce,
              &statement.signature, &statement.pairingSecret, &statement.offlineDoor})
            if (!nv::IsValidUtf8(*text))
                std::abort();
    }
    nv::StatementExchange exchange;
    if (exchange.Take(frame) || exchange.Received() != (ok && id == nv::kCommandId))
        std::abort();
    return 0;
}
