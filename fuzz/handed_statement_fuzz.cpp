// Feeds arbitrary text to ReadHandedStatement, both as it comes and as the Base64 of the bytes: a
// refusal leaves the caller's statement as it was and names why; a statement read is signed, and
// written again and read back it gives the same texts without its pairing secret.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "corelink/handed_statement.h"
#include "foundation/encoding.h"

namespace {

void Check(std::string_view text) {
    nv::CoreStatement statement;
    statement.nonce = "before";
    std::string error;
    const bool ok = nv::ReadHandedStatement(text, statement, error);
    if (ok != error.empty())
        std::abort();
    if (!ok) {
        if (statement.nonce != "before")
            std::abort();
        return;
    }
    if (statement.signature.empty())
        std::abort();
    nv::CoreStatement again;
    if (!nv::ReadHandedStatement(nv::WriteHandedStatement(statement), again, error))
        std::abort();
    if (again.nonce != statement.nonce || again.signature != statement.signature ||
        again.workstationId != statement.workstationId || again.offlineDoor != statement.offlineDoor ||
        !again.pairingSecret.empty())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Check(bytes);
    Check(nv::EncodeBase64(bytes));
    return 0;
}
