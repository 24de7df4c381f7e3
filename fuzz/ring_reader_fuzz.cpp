// A ring whose memory another process wrote as it liked: the cursors and every entry come from the
// input. The reader must hand over only frames that fit the layout, never read, copy or zero
// outside the data area, and stop at the first damaged entry; a writer over the same hostile
// cursors must stay inside the data area too. The buffer is exactly header + capacity bytes, so
// AddressSanitizer sees any access past it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "corelink/plimb/plimb_ring.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 25)
        return 0;
    const std::int32_t capacity = 1024 << (data[0] % 3);
    std::vector<std::uint8_t> memory(nv::kRingHeaderSize + capacity);
    std::uint8_t* header = memory.data();
    const std::uint32_t ready = nv::kRingStateReady;
    const std::uint32_t version = 1;
    const std::uint32_t largest = static_cast<std::uint32_t>(capacity) * (data[0] & 0x80 ? 2 : 1) / 8;
    std::memcpy(header + nv::kRingStateOffset, &ready, 4);
    std::memcpy(header + nv::kRingVersionOffset, &version, 4);
    std::memcpy(header + nv::kRingCapacityOffset, &capacity, 4);
    std::memcpy(header + nv::kRingLargestOffset, &largest, 4);  // a lying largest entry is not believed
    std::memcpy(header + nv::kRingWriteCursorOffset, data + 1, 8);
    std::memcpy(header + nv::kRingWritersCopyOffset, data + 9, 8);
    std::memcpy(header + nv::kRingReadCursorOffset, data + 17, 8);
    const std::size_t body = std::min<std::size_t>(size - 25, static_cast<std::size_t>(capacity));
    std::memcpy(memory.data() + nv::kRingHeaderSize, data + 25, body);

    nv::PlimbRing ring;
    if (!nv::AttachRing(header, static_cast<std::int64_t>(memory.size()), capacity, ring, false).ok)
        std::abort();
    for (int pass = 0; pass < 64; ++pass) {
        const nv::RingPass result = nv::ReadRingPass(ring, [&](std::span<const std::uint8_t> frame) {
            if (frame.empty() || frame.size() > ring.largest - 8)
                std::abort();
            return false;
        });
        if (result.damaged != !result.damage.empty())
            std::abort();
        if (result.damaged || !result.moved)
            break;
    }
    std::vector<std::uint8_t> frame(1 + data[0] % 200, 0x3E);
    for (int push = 0; push < 8; ++push) {
        const nv::ChannelResult pushed = nv::PushFrame(ring, nullptr, frame);
        if (pushed.code != 0 && pushed.code != 3 && pushed.code != 5 && pushed.code != 6)
            std::abort();
    }
    return 0;
}
