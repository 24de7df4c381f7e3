// Feeds arbitrary bytes after the snapshot's kind byte to ReadSnapshot: the door it keeps holds at
// most eight valid UTF-8 addresses, its parts fall back alone, and a kind that is not a snapshot
// changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "corelink/frames.h"
#include "corelink/records/record_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(nv::FrameKind::Snapshot)};
    frame.insert(frame.end(), data, data + size);
    nv::AttachAnswer answer;
    answer.keyProtection = 1;
    const std::string error = nv::ReadSnapshot(frame, answer);
    if (answer.keyProtection < 0 || answer.keyProtection > 2)
        std::abort();
    if (answer.chipCouldHold && answer.keyProtection != 2)
        std::abort();
    if (answer.door.advertised.size() > nv::kMaxAdvertised)
        std::abort();
    for (const std::string& address : answer.door.advertised)
        if (!nv::IsValidUtf8(address))
            std::abort();
    if (!nv::IsValidUtf8(answer.door.bindAddress))
        std::abort();

    // Reading twice gives the same answer: nothing depends on what was read before.
    nv::AttachAnswer again = answer;
    nv::ReadSnapshot(frame, again);
    if (again.keyProtection != answer.keyProtection || again.extendedCommands != answer.extendedCommands ||
        again.hasDataDoor != answer.hasDataDoor || again.door.advertised != answer.door.advertised)
        std::abort();

    if (size > 0 && data[0] != static_cast<std::uint8_t>(nv::FrameKind::Snapshot)) {
        nv::AttachAnswer untouched;
        if (nv::ReadSnapshot(std::span(data, size), untouched) != "This frame is not Snapshot." ||
            untouched.extendedCommands != 0 || untouched.hasDataDoor)
            std::abort();
    }
    return 0;
}
