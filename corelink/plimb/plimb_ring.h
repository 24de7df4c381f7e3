// Rings: queues of frames in shared memory that any number of writers fill and exactly one reader
// empties, without locks. The arithmetic works on plain memory, so the same code runs between
// processes over a mapped region and between threads over a buffer (where ThreadSanitizer checks
// it). The memory a ring lives in is written by other processes too: nothing read from it is
// trusted beyond what the checks here allow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "corelink/plimb/plimb_result.h"

namespace nv {

// The ring header's layout: offsets from the start of the region's payload.
inline constexpr std::size_t kRingHeaderSize = 1024;
inline constexpr std::size_t kRingStateOffset = 0;
inline constexpr std::size_t kRingVersionOffset = 4;
inline constexpr std::size_t kRingCapacityOffset = 8;
inline constexpr std::size_t kRingLargestOffset = 12;
inline constexpr std::size_t kRingWriteCursorOffset = 128;
inline constexpr std::size_t kRingWritersCopyOffset = 256;
inline constexpr std::size_t kRingReadCursorOffset = 384;
inline constexpr std::size_t kRingWaitingOffset = 640;

inline constexpr std::uint32_t kRingStateMaking = 0x504C4949;  // 'PLII'
inline constexpr std::uint32_t kRingStateReady = 0x504C494D;   // 'PLIM'
inline constexpr std::uint32_t kRingLayoutVersion = 1;
inline constexpr std::int32_t kFillerKind = -1;

// How long an attach waits for another process to make the ring ready.
inline constexpr std::uint64_t kRingReadyWaitMs = 5000;
// How long a reader lets the entry at the head of its ring stay reserved but incomplete before it
// takes the writer for dead. A live writer fills its entry in microseconds.
inline constexpr std::uint64_t kRingStuckEntryMs = 2000;

// This process's view of one ring. Not attached while header is null.
struct PlimbRing {
    std::uint8_t* header = nullptr;
    std::uint8_t* data = nullptr;  // header + 1024
    std::uint32_t capacity = 0;
    std::uint32_t mask = 0;
    std::uint32_t largest = 0;  // capacity / 8: the largest entry

    bool Attached() const { return header != nullptr; }
};

// What wakes a ring's reader. The Windows form is a named auto-reset event (PlimbSignal); the
// threaded tests use one over a condition variable. A ring without one is polled.
class RingSignal {
public:
    virtual ~RingSignal() = default;
    // Whether there is an event to set and wait on.
    virtual bool HasEvent() const = 0;
    virtual void Set() = 0;
    // Waits at most the given time for the event; a failed wait counts as a time-out.
    virtual void Wait(std::uint32_t milliseconds) = 0;
};

// Milliseconds of a monotonic clock; the deadlines of AwaitRingFrame are on this clock.
std::uint64_t RingNowMs();

// Makes the ring ready in a new region, or waits until another process has. Only the process that
// made the region may initialise it (mayInitialise): a ring that someone else made is only waited
// for, so an attach can never leave another process's ring half made.
PlimbResult AttachRing(std::uint8_t* header, std::int64_t payloadSize, std::int32_t capacity, PlimbRing& ring,
                       bool mayInitialise);

// Writes one frame as one entry and wakes the reader when it waits. Any number of threads and
// processes may push into one ring at once. Codes 0, 5 (full), 6 (not writable), 7 (no ring) and 3
// (the ring's cursors are damaged).
ChannelResult PushFrame(const PlimbRing& ring, RingSignal* signal, std::span<const std::uint8_t> frame);

// PushFrame with a seam for tests: `beforeReadLoad` runs each time the writer, holding the write
// cursor it loaded, is about to load the real read cursor, so that a test can let other writers
// and the reader move in between.
ChannelResult PushFrameSeamed(const PlimbRing& ring, RingSignal* signal, std::span<const std::uint8_t> frame,
                              const std::function<void()>& beforeReadLoad);

bool RingIsEmpty(const PlimbRing& ring);

// The ring's read cursor (for a reader that wants to know whether a pass moved it).
std::uint64_t RingReadCursor(const PlimbRing& ring);

// Waits at most the given time until the ring holds data; true when it does.
bool WaitForRingData(const PlimbRing& ring, RingSignal* signal, std::uint32_t milliseconds);

// Given a private copy of one frame (its first byte is the kind); returns true when it was what
// the reader waits for. The copy is wiped when the handler returns.
using RingFrameHandler = std::function<bool(std::span<const std::uint8_t> frame)>;

struct RingPass {
    bool answered = false;  // the handler reported what it waits for
    bool moved = false;     // the read cursor advanced
    bool damaged = false;   // an entry broke the layout: nothing was read past it
    std::string damage;     // the text of a damaged ring
};

// The reader's step: hands the next frame (a private copy) to the handler and frees what it passed
// over (fillers included). Only the ring's one reader calls it. A length word that does not fit
// the layout makes the ring damaged; nothing is read, copied or zeroed beyond the data area.
RingPass ReadRingPass(const PlimbRing& ring, const RingFrameHandler& handler);

// Looked at by a waiting reader whenever a pass brought nothing: a result that is not ok ends the
// wait with it (the writer at the other end is known to be gone).
using RingWatch = std::function<ChannelResult()>;

// The reader's loop of passes and waits until the handler reports what it waits for (code 0) or
// the deadline (RingNowMs) passes (code 4, no text: the caller words its time-out). A damaged ring,
// or an entry that stays reserved but incomplete for stuckEntryMs, gives code 3 with its text; the
// watch (when given) ends the wait with its own result.
ChannelResult AwaitRingFrame(const PlimbRing& ring, RingSignal* signal, std::uint64_t deadline,
                             const RingFrameHandler& handler, std::uint64_t stuckEntryMs = kRingStuckEntryMs,
                             const RingWatch& watch = {});

// The writer's side of letting go of a ring: the bytes of every frame written and not yet
// consumed are zero-filled where they lie, while the entries' lengths stay, so that the reader can
// still walk past them (it is handed frames of zeros). Gives the number of frames scrubbed. A
// length that breaks the layout ends the walk.
int ScrubUnconsumedFrames(const PlimbRing& ring);

// The texts of a ring found damaged or blocked, and whether a result is one of them.
std::string RingDamagedText(const std::string& detail);
inline constexpr const char* kRingStuckText =
    "The ring is blocked: a writer reserved an entry and never completed it.";
bool IsBrokenRing(const ChannelResult& result);

}  // namespace nv
