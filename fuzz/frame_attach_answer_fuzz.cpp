// Feeds arbitrary bytes after the attach answer's kind byte to ReadAttachAnswer: the lock is one
// of the three known values and every text handed out is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "corelink/frames.h"
#include "corelink/records/record_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(nv::FrameKind::AttachAnswer)};
    frame.insert(frame.end(), data, data + size);
    nv::AttachAnswer answer;
    const std::string error = nv::ReadAttachAnswer(frame, answer);
    if (answer.lock < 0 || answer.lock > 2)
        std::abort();
    if (!nv::IsValidUtf8(answer.reason) || !nv::IsValidUtf8(answer.eMail))
        std::abort();
    // The exchange ends on the answer whatever it holds.
    nv::AttachExchange exchange;
    if (!exchange.Take(frame) || exchange.Error() != error)
        std::abort();
    return 0;
}
