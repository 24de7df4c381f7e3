// Feeds arbitrary frames to ReadCommandCompleted and to the command exchange: a failed read leaves
// the caller's record as it was, and the exchange ends exactly on an unreadable answer or on id 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "corelink/frames.h"
#include "corelink/records/record_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(nv::FrameKind::CommandCompleted)};
    frame.insert(frame.end(), data, data + size);
    nv::CommandCompleted out;
    out.outcome = 77;
    std::string error;
    const bool ok = nv::ReadCommandCompleted(frame, out, error);
    if (ok != error.empty())
        std::abort();
    if (!ok && (out.outcome != 77 || !out.reason.empty()))
        std::abort();
    if (ok && !nv::IsValidUtf8(out.reason))
        std::abort();
    nv::CommandExchange exchange;
    const bool done = exchange.Take(frame);
    if (done != (!ok || out.commandId == nv::kCommandId) || exchange.AnswerRead() != (ok && done))
        std::abort();
    return 0;
}
