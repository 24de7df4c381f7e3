#include "corelink/plimb/plimb_ring.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/text.h"

namespace nv {
namespace {

// Every shared word is reached through std::atomic_ref: the memory is plain (a mapped view or a
// buffer), and the orders below are what x86-64 gives ordinary moves anyway.
template <typename T>
std::atomic_ref<T> Word(std::uint8_t* base, std::size_t offset) {
    return std::atomic_ref<T>(*reinterpret_cast<T*>(base + offset));
}

std::atomic_ref<std::uint32_t> State(std::uint8_t* header) {
    return Word<std::uint32_t>(header, kRingStateOffset);
}
std::atomic_ref<std::uint64_t> WriteCursor(const PlimbRing& ring) {
    return Word<std::uint64_t>(ring.header, kRingWriteCursorOffset);
}
std::atomic_ref<std::uint64_t> WritersCopy(const PlimbRing& ring) {
    return Word<std::uint64_t>(ring.header, kRingWritersCopyOffset);
}
std::atomic_ref<std::uint64_t> ReadCursor(const PlimbRing& ring) {
    return Word<std::uint64_t>(ring.header, kRingReadCursorOffset);
}
std::atomic_ref<std::uint32_t> Waiting(const PlimbRing& ring) {
    return Word<std::uint32_t>(ring.header, kRingWaitingOffset);
}
std::atomic_ref<std::int32_t> EntryLength(const PlimbRing& ring, std::uint32_t position) {
    return Word<std::int32_t>(ring.data, position);
}
std::atomic_ref<std::int32_t> EntryKind(const PlimbRing& ring, std::uint32_t position) {
    return Word<std::int32_t>(ring.data, position + 4);
}

bool IsPowerOfTwo(std::int64_t value) {
    return value > 0 && (value & (value - 1)) == 0;
}

// The bytes an entry takes for a frame of n bytes: 8 + n rounded up to a multiple of 8.
std::uint32_t EntrySize(std::size_t n) {
    return static_cast<std::uint32_t>((n + 15) & ~std::size_t{7});
}

constexpr const char* kRingDamagedPrefix = "The ring is damaged: ";

ChannelResult Full() {
    return {kChannelRingFull, "The core is not keeping up: its ring is full."};
}

// The writer's view of the reader's progress, from the writers' copy or, when that shows too little
// room, from the real read cursor (which is then shared through the copy). Both come from memory
// another process writes, so a cursor ahead of the write cursor counts as no room at all.
std::uint64_t FreshReadCursor(const PlimbRing& ring) {
    const std::uint64_t c = ReadCursor(ring).load(std::memory_order_acquire);
    WritersCopy(ring).store(c, std::memory_order_release);
    return c;
}

std::uint64_t Room(const PlimbRing& ring, std::uint64_t w, std::uint64_t c) {
    const std::uint64_t used = w - c;
    return used > ring.capacity ? 0 : ring.capacity - used;
}

// Why an entry breaks the layout (empty when it does not): `left` is what remains of the data area
// from its start, `length` and `kind` its two words as read once.
std::string EntryFault(const PlimbRing& ring, std::uint32_t at, std::uint32_t left, std::int32_t length,
                       std::int32_t kind) {
    if (length < 8)
        return "an entry at byte " + std::to_string(at) + " is shorter than its header.";
    if (kind == kFillerKind) {
        if (static_cast<std::uint32_t>(length) != left)
            return "a filler at byte " + std::to_string(at) + " does not end at the end of the data area.";
        return {};
    }
    if (static_cast<std::uint32_t>(length) > ring.largest)
        return "an entry at byte " + std::to_string(at) + " is longer than the largest entry.";
    if (((static_cast<std::uint32_t>(length) + 7) & ~7u) > left)
        return "an entry at byte " + std::to_string(at) + " runs past the end of the data area.";
    return {};
}

}  // namespace

std::uint64_t RingNowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

std::string RingDamagedText(const std::string& detail) {
    return std::string(kRingDamagedPrefix) + detail;
}

bool IsBrokenRing(const ChannelResult& result) {
    return result.code == kChannelLibraryFailure &&
           (result.text.starts_with(kRingDamagedPrefix) || result.text == kRingStuckText);
}

PlimbResult AttachRing(std::uint8_t* header, std::int64_t payloadSize, std::int32_t capacity, PlimbRing& ring,
                       bool mayInitialise) {
    if (capacity < 1024 || !IsPowerOfTwo(capacity)) {
        return PlimbResult::Fail("A ring's capacity is a power of two of at least 1024 bytes, not " +
                                 std::to_string(capacity) + ".");
    }
    const std::int64_t required =
        static_cast<std::int64_t>(capacity) + static_cast<std::int64_t>(kRingHeaderSize);
    if (header == nullptr || payloadSize < required) {
        return PlimbResult::Fail("A region of " + std::to_string(payloadSize) + " bytes is too small; " +
                                 std::to_string(required) + " bytes are required.");
    }
    auto state = State(header);
    std::uint32_t expected = 0;
    if (mayInitialise &&
        state.compare_exchange_strong(expected, kRingStateMaking, std::memory_order_acq_rel)) {
        Word<std::uint32_t>(header, kRingVersionOffset).store(kRingLayoutVersion, std::memory_order_relaxed);
        Word<std::uint32_t>(header, kRingCapacityOffset)
            .store(static_cast<std::uint32_t>(capacity), std::memory_order_relaxed);
        Word<std::uint32_t>(header, kRingLargestOffset)
            .store(static_cast<std::uint32_t>(capacity / 8), std::memory_order_relaxed);
        Word<std::uint64_t>(header, kRingWriteCursorOffset).store(0, std::memory_order_relaxed);
        Word<std::uint64_t>(header, kRingWritersCopyOffset).store(0, std::memory_order_relaxed);
        Word<std::uint64_t>(header, kRingReadCursorOffset).store(0, std::memory_order_relaxed);
        state.store(kRingStateReady, std::memory_order_release);
    } else {
        // Someone else makes this ring: wait for it, yielding at first and then sleeping briefly,
        // so that a maker that died half-way costs this process no whole processor.
        const std::uint64_t start = RingNowMs();
        int spins = 0;
        while (state.load(std::memory_order_acquire) != kRingStateReady) {
            if (RingNowMs() - start >= kRingReadyWaitMs)
                return PlimbResult::Fail(
                    "The ring was never made ready by the process that began to initialise it.");
            if (++spins < 64)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const std::uint32_t version =
        Word<std::uint32_t>(header, kRingVersionOffset).load(std::memory_order_relaxed);
    if (version != kRingLayoutVersion) {
        return PlimbResult::Fail("The ring uses layout version " + std::to_string(version) +
                                 ", this build speaks " + "1" + ".");
    }
    const std::uint32_t stored =
        Word<std::uint32_t>(header, kRingCapacityOffset).load(std::memory_order_relaxed);
    if (stored != static_cast<std::uint32_t>(capacity)) {
        return PlimbResult::Fail("The ring was created with a capacity of " + std::to_string(stored) +
                                 " bytes but " + std::to_string(capacity) + " bytes were requested.");
    }
    ring.header = header;
    ring.data = header + kRingHeaderSize;
    ring.capacity = static_cast<std::uint32_t>(capacity);
    ring.mask = ring.capacity - 1;
    // The largest entry follows from the capacity this process checked, never from the header.
    ring.largest = ring.capacity / 8;
    return PlimbResult::Ok();
}

ChannelResult PushFrame(const PlimbRing& ring, RingSignal* signal, std::span<const std::uint8_t> frame) {
    static const std::function<void()> kNoSeam;
    return PushFrameSeamed(ring, signal, frame, kNoSeam);
}

ChannelResult PushFrameSeamed(const PlimbRing& ring, RingSignal* signal, std::span<const std::uint8_t> frame,
                              const std::function<void()>& beforeReadLoad) {
    if (!ring.Attached())
        return {kChannelNotConnected, "Connect first."};
    const std::size_t n = frame.size();
    if (n == 0 || frame[0] == 0 || n > ring.largest - 8)
        return {kChannelCannotWrite, "The frame cannot be written to the ring."};
    const std::uint32_t e = EntrySize(n);
    std::uint64_t c = WritersCopy(ring).load(std::memory_order_acquire);
    std::uint64_t w = WriteCursor(ring).load(std::memory_order_acquire);
    std::uint32_t position = 0;
    std::uint32_t filler = 0;
    // Loads the real read cursor. One ahead of the write cursor this writer holds is not yet damage:
    // while this writer looked, others may have written and the reader consumed past it. Only a read
    // cursor ahead of a freshly loaded write cursor is.
    enum class Fresh { Same, Moved, Damaged };
    const auto loadReadCursor = [&] {
        if (beforeReadLoad)
            beforeReadLoad();
        c = FreshReadCursor(ring);
        if (c <= w)
            return Fresh::Same;
        w = WriteCursor(ring).load(std::memory_order_acquire);
        return c <= w ? Fresh::Moved : Fresh::Damaged;
    };
    const ChannelResult damaged{kChannelLibraryFailure,
                                RingDamagedText("its read cursor is ahead of its write cursor.")};
    for (;;) {
        if (Room(ring, w, c) < e) {
            const Fresh fresh = loadReadCursor();
            if (fresh == Fresh::Damaged)
                return damaged;
            if (fresh == Fresh::Moved)
                continue;
            if (Room(ring, w, c) < e)
                return Full();
        }
        position = static_cast<std::uint32_t>(w) & ring.mask;
        if (position % 8 != 0)
            return {kChannelLibraryFailure, RingDamagedText("its write cursor is not at an entry's start.")};
        const std::uint32_t room = ring.capacity - position;
        filler = 0;
        if (e > room) {
            filler = room;
            // The entry goes to the start behind a filler: the reader must have left e bytes there,
            // and the filler's bytes count as used too.
            const auto fits = [&] {
                return Room(ring, w, c) >= std::uint64_t{filler} + e &&
                       (static_cast<std::uint32_t>(c) & ring.mask) >= e;
            };
            if (!fits()) {
                const Fresh fresh = loadReadCursor();
                if (fresh == Fresh::Damaged)
                    return damaged;
                if (fresh == Fresh::Moved)
                    continue;
                if (!fits())
                    return Full();
            }
        }
        if (WriteCursor(ring).compare_exchange_weak(w, w + filler + e, std::memory_order_acq_rel,
                                                    std::memory_order_acquire)) {
            break;
        }
    }
    if (filler != 0) {
        EntryKind(ring, position).store(kFillerKind, std::memory_order_relaxed);
        EntryLength(ring, position).store(static_cast<std::int32_t>(filler), std::memory_order_release);
        position = 0;
    }
    EntryKind(ring, position).store(frame[0], std::memory_order_relaxed);
    std::memcpy(ring.data + position + 8, frame.data(), n);
    EntryLength(ring, position).store(static_cast<std::int32_t>(8 + n), std::memory_order_release);
    if (signal != nullptr && signal->HasEvent()) {
        // A locked read of the flag is the full fence: the entry is published before the flag is
        // looked at, while the reader publishes the flag before its last look at the cursors.
        std::uint32_t one = 1;
        if (Waiting(ring).fetch_add(0, std::memory_order_seq_cst) != 0 &&
            Waiting(ring).compare_exchange_strong(one, 0, std::memory_order_seq_cst)) {
            signal->Set();
        }
    }
    return {};
}

bool RingIsEmpty(const PlimbRing& ring) {
    return WriteCursor(ring).load(std::memory_order_acquire) ==
           ReadCursor(ring).load(std::memory_order_acquire);
}

std::uint64_t RingReadCursor(const PlimbRing& ring) {
    return ReadCursor(ring).load(std::memory_order_acquire);
}

bool WaitForRingData(const PlimbRing& ring, RingSignal* signal, std::uint32_t milliseconds) {
    if (!RingIsEmpty(ring))
        return true;
    if (signal != nullptr && signal->HasEvent()) {
        Waiting(ring).exchange(1, std::memory_order_seq_cst);
        if (!RingIsEmpty(ring)) {
            Waiting(ring).exchange(0, std::memory_order_seq_cst);
            return true;
        }
        signal->Wait(milliseconds);
        Waiting(ring).exchange(0, std::memory_order_seq_cst);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::uint32_t>(milliseconds, 5)));
    }
    return !RingIsEmpty(ring);
}

RingPass ReadRingPass(const PlimbRing& ring, const RingFrameHandler& handler) {
    RingPass pass;
    const std::uint64_t r = ReadCursor(ring).load(std::memory_order_acquire);
    const std::uint32_t position = static_cast<std::uint32_t>(r) & ring.mask;
    if (position % 8 != 0) {
        pass.damaged = true;
        pass.damage = RingDamagedText("its read cursor is not at an entry's start.");
        return pass;
    }
    const std::uint32_t area = ring.capacity - position;
    std::uint32_t consumed = 0;
    while (consumed < area) {
        const std::uint32_t at = position + consumed;
        const std::uint32_t left = area - consumed;
        // The length is read once; every check and the copy below use that one value, whatever a
        // writer does to the word afterwards.
        const std::int32_t length = EntryLength(ring, at).load(std::memory_order_acquire);
        if (length == 0)
            break;  // reserved and not complete yet, or nothing more was written
        const std::int32_t kind = EntryKind(ring, at).load(std::memory_order_relaxed);
        const std::string fault = EntryFault(ring, at, left, length, kind);
        if (!fault.empty()) {
            pass.damaged = true;
            pass.damage = RingDamagedText(fault);
            return pass;
        }
        if (kind == kFillerKind) {
            consumed += static_cast<std::uint32_t>(length);
            continue;
        }
        const std::uint32_t frameSize = static_cast<std::uint32_t>(length) - 8;
        if (frameSize >= 1) {
            // Parse a private copy: the writer could change the shared bytes at any moment.
            std::vector<std::uint8_t> copy(ring.data + at + 8, ring.data + at + 8 + frameSize);
            pass.answered = handler(std::span<const std::uint8_t>(copy.data(), copy.size()));
            WipeBytes(copy.data(), copy.size());
        }
        consumed += (static_cast<std::uint32_t>(length) + 7) & ~7u;
        break;
    }
    if (consumed > 0) {
        // The zeros are in place before the cursor moves, so every entry a writer reserves later
        // starts with a length of 0 until its writer completes it.
        std::memset(ring.data + position, 0, consumed);
        ReadCursor(ring).store(r + consumed, std::memory_order_release);
        pass.moved = true;
    }
    return pass;
}

ChannelResult AwaitRingFrame(const PlimbRing& ring, RingSignal* signal, std::uint64_t deadline,
                             const RingFrameHandler& handler, std::uint64_t stuckEntryMs,
                             const RingWatch& watch) {
    if (!ring.Attached())
        return {kChannelNotConnected, "Connect first."};
    std::uint64_t stuckSince = 0;
    std::uint32_t backOff = 0;
    for (;;) {
        const RingPass pass = ReadRingPass(ring, handler);
        if (pass.damaged)
            return {kChannelLibraryFailure, pass.damage};
        if (pass.answered)
            return {};
        const std::uint64_t now = RingNowMs();
        if (now >= deadline)
            return {kChannelTimedOut, ""};
        if (pass.moved) {
            stuckSince = 0;
            backOff = 0;
            continue;
        }
        if (watch) {
            if (ChannelResult watched = watch(); !watched.Ok())
                return watched;
        }
        const std::uint64_t left = deadline - now;
        if (!RingIsEmpty(ring)) {
            // The head entry is reserved but not complete. Its writer is usually a moment away
            // from finishing, so yield first; a writer that died leaves it so for good, so back off
            // to short sleeps and give up once it has stood still too long.
            if (stuckSince == 0)
                stuckSince = now;
            else if (now - stuckSince >= stuckEntryMs)
                return {kChannelLibraryFailure, kRingStuckText};
            if (backOff < 16) {
                std::this_thread::yield();
            } else {
                const std::uint64_t sleep =
                    std::min<std::uint64_t>({std::uint64_t{1} << std::min(backOff - 16, 5u), 20, left});
                std::this_thread::sleep_for(std::chrono::milliseconds(sleep));
            }
            ++backOff;
            continue;
        }
        stuckSince = 0;
        backOff = 0;
        WaitForRingData(ring, signal, static_cast<std::uint32_t>(std::min<std::uint64_t>(left, 100)));
    }
}

int ScrubUnconsumedFrames(const PlimbRing& ring) {
    if (!ring.Attached())
        return 0;
    const std::uint64_t write = WriteCursor(ring).load(std::memory_order_acquire);
    std::uint64_t at = ReadCursor(ring).load(std::memory_order_acquire);
    if (at > write || write - at > ring.capacity || (at & 7) != 0)
        return 0;
    int scrubbed = 0;
    while (at < write) {
        const std::uint32_t position = static_cast<std::uint32_t>(at) & ring.mask;
        const std::int32_t length = EntryLength(ring, position).load(std::memory_order_acquire);
        if (length == 0)
            break;  // reserved and not complete, or consumed under our feet
        const std::int32_t kind = EntryKind(ring, position).load(std::memory_order_relaxed);
        if (!EntryFault(ring, position, ring.capacity - position, length, kind).empty())
            break;
        const std::uint32_t size = (static_cast<std::uint32_t>(length) + 7) & ~7u;
        if (kind != kFillerKind) {
            WipeBytes(ring.data + position + 8, size - 8);
            ++scrubbed;
        }
        at += size;
    }
    return scrubbed;
}

}  // namespace nv
