#include "corelink/plimb/plimb_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace nv {
namespace {

// A ring over a buffer of exactly header + capacity bytes, so that AddressSanitizer catches any
// access past the data area.
struct TestRing {
    explicit TestRing(std::int32_t capacity = 1024) : memory(kRingHeaderSize + capacity) {
        const PlimbResult attached =
            AttachRing(memory.data(), static_cast<std::int64_t>(memory.size()), capacity, ring, true);
        EXPECT_TRUE(attached.ok) << attached.error;
    }
    std::uint64_t Word64(std::size_t offset) const {
        std::uint64_t v;
        std::memcpy(&v, memory.data() + offset, 8);
        return v;
    }
    void SetWord64(std::size_t offset, std::uint64_t v) { std::memcpy(memory.data() + offset, &v, 8); }
    std::uint64_t WriteCursor() const { return Word64(kRingWriteCursorOffset); }
    // Places both cursors at the same value: an empty ring whose next entry starts there.
    void StartAt(std::uint64_t cursor) {
        SetWord64(kRingWriteCursorOffset, cursor);
        SetWord64(kRingWritersCopyOffset, cursor);
        SetWord64(kRingReadCursorOffset, cursor);
    }
    void SetEntry(std::uint32_t position, std::int32_t length, std::int32_t kind) {
        std::memcpy(ring.data + position, &length, 4);
        std::memcpy(ring.data + position + 4, &kind, 4);
    }
    std::int32_t LengthAt(std::uint32_t position) const {
        std::int32_t v;
        std::memcpy(&v, ring.data + position, 4);
        return v;
    }
    std::vector<std::uint8_t> memory;
    PlimbRing ring;
};

std::vector<std::uint8_t> Frame(std::size_t n, std::uint8_t kind = 0x3E) {
    std::vector<std::uint8_t> frame(n);
    for (std::size_t i = 0; i < n; ++i)
        frame[i] = static_cast<std::uint8_t>(i * 7 + 1);
    if (n > 0)
        frame[0] = kind;
    return frame;
}

// Reads one pass and gives the frames the handler saw.
std::vector<std::vector<std::uint8_t>> Pass(const PlimbRing& ring, RingPass* out = nullptr) {
    std::vector<std::vector<std::uint8_t>> seen;
    const RingPass pass = ReadRingPass(ring, [&](std::span<const std::uint8_t> f) {
        seen.emplace_back(f.begin(), f.end());
        return false;
    });
    if (out != nullptr)
        *out = pass;
    return seen;
}

// An auto-reset event over a condition variable, counting how often it was set.
class ThreadSignal : public RingSignal {
public:
    bool HasEvent() const override { return true; }
    void Set() override {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
        ++sets;
        wake_.notify_one();
    }
    void Wait(std::uint32_t milliseconds) override {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return set_; });
        set_ = false;
    }
    std::atomic<int> sets{0};

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool set_ = false;
};

TEST(RingAttachTest, CapacitiesAndSizes) {
    struct Case {
        std::int32_t capacity;
        std::int64_t payload;
        const char* error;
    } cases[] = {
        {1000, 4096, "A ring's capacity is a power of two of at least 1024 bytes, not 1000."},
        {1536, 4096, "A ring's capacity is a power of two of at least 1024 bytes, not 1536."},
        {512, 4096, "A ring's capacity is a power of two of at least 1024 bytes, not 512."},
        {1024, 2047, "A region of 2047 bytes is too small; 2048 bytes are required."},
        {1024, 2048, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> memory(4096);
        PlimbRing ring;
        const PlimbResult result = AttachRing(memory.data(), c.payload, c.capacity, ring, true);
        EXPECT_EQ(result.error, c.error) << c.capacity;
        EXPECT_EQ(result.ok, ring.Attached());
    }
}

TEST(RingAttachTest, SecondAttachChecksTheCapacityAndNeverRemakes) {
    TestRing made(2048);
    ASSERT_EQ(PushFrame(made.ring, nullptr, Frame(5)).code, 0);
    PlimbRing other;
    const PlimbResult wrong = AttachRing(made.memory.data(), 8192, 1024, other, true);
    EXPECT_EQ(wrong.error,
              "The ring was created with a capacity of 2048 bytes but 1024 bytes were requested.");
    const PlimbResult joined = AttachRing(made.memory.data(), 8192, 2048, other, true);
    ASSERT_TRUE(joined.ok);
    EXPECT_EQ(Pass(other).size(), 1u);  // the frame written before is still there
}

TEST(RingAttachTest, AJoinerWaitsForTheMakerAndLeavesANewRingAlone) {
    std::vector<std::uint8_t> memory(kRingHeaderSize + 1024);
    PlimbResult joined;
    PlimbRing joinedRing;
    std::thread joiner([&] { joined = AttachRing(memory.data(), 2048, 1024, joinedRing, false); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    PlimbRing made;
    ASSERT_TRUE(AttachRing(memory.data(), 2048, 1024, made, true).ok);
    joiner.join();
    EXPECT_TRUE(joined.ok) << joined.error;
}

TEST(RingAttachTest, AJoinerOfARingThatIsNeverMadeFailsWithoutTouchingIt) {
    std::vector<std::uint8_t> memory(kRingHeaderSize + 1024);
    PlimbRing ring;
    const PlimbResult result = AttachRing(memory.data(), 2048, 1024, ring, false);
    EXPECT_EQ(result.error, "The ring was never made ready by the process that began to initialise it.");
    EXPECT_EQ(std::vector<std::uint8_t>(memory.size()), memory);
}

TEST(RingPushTest, EntrySizesAndLimits) {
    struct Case {
        std::size_t n;
        std::int32_t code;
        std::uint64_t taken;
    } cases[] = {{1, 0, 16}, {8, 0, 16}, {9, 0, 24}, {120, 0, 128}, {121, 6, 0}, {0, 6, 0}};
    for (const Case& c : cases) {
        TestRing t;
        const ChannelResult result = PushFrame(t.ring, nullptr, Frame(c.n));
        EXPECT_EQ(result.code, c.code) << c.n;
        EXPECT_EQ(t.WriteCursor(), c.taken) << c.n;
    }
    TestRing t;
    EXPECT_EQ(PushFrame(t.ring, nullptr, Frame(4, 0)).text, "The frame cannot be written to the ring.");
    EXPECT_EQ(PushFrame(PlimbRing{}, nullptr, Frame(4)).text, "Connect first.");
}

TEST(RingPushTest, FillerAtTheEndWhenTheReaderHasLeftRoomAtTheStart) {
    TestRing t;
    t.StartAt(1024 - 40);          // 40 bytes before the end, reader at 984
    const auto frame = Frame(40);  // a 48-byte entry
    ASSERT_EQ(PushFrame(t.ring, nullptr, frame).code, 0);
    EXPECT_EQ(t.LengthAt(984), 40);
    EXPECT_EQ(t.WriteCursor(), 1024u - 40 + 40 + 48);
    RingPass pass;
    const auto seen = Pass(t.ring, &pass);
    ASSERT_EQ(seen.size(), 0u);  // the filler alone: the frame sits at the start
    EXPECT_TRUE(pass.moved);
    const auto next = Pass(t.ring);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0], frame);
    EXPECT_TRUE(RingIsEmpty(t.ring));
}

TEST(RingPushTest, FillerRefusedWhileTheReaderSitsInTheFirstBytes) {
    TestRing t;
    // Writer 40 bytes before the end of its second lap, reader at position 16: 56 bytes are free
    // in all, but not 48 at the start.
    t.SetWord64(kRingWriteCursorOffset, 2048 - 40);
    t.SetWord64(kRingWritersCopyOffset, 1024 + 16);
    t.SetWord64(kRingReadCursorOffset, 1024 + 16);
    const ChannelResult full = PushFrame(t.ring, nullptr, Frame(40));
    EXPECT_EQ(full.code, 5);
    EXPECT_EQ(full.text, "The core is not keeping up: its ring is full.");
    EXPECT_EQ(t.WriteCursor(), 2048u - 40);
}

TEST(RingPushTest, FullAtCapacityUntilTheReaderConsumes) {
    TestRing t;
    for (int i = 0; i < 62; ++i)
        ASSERT_EQ(PushFrame(t.ring, nullptr, Frame(8)).code, 0);
    ASSERT_EQ(PushFrame(t.ring, nullptr, Frame(9)).code, 0);
    ASSERT_EQ(t.WriteCursor(), 1016u);  // capacity - 8
    EXPECT_EQ(PushFrame(t.ring, nullptr, Frame(1)).code, 5);
    EXPECT_EQ(t.WriteCursor(), 1016u);
    ASSERT_EQ(Pass(t.ring).size(), 1u);
    EXPECT_EQ(PushFrame(t.ring, nullptr, Frame(1)).code, 0);
}

TEST(RingPushTest, CursorsOfAHostileReaderNeverLetAWriterOverrun) {
    TestRing t;
    t.SetWord64(kRingWriteCursorOffset, 100);  // not at an entry's start
    EXPECT_EQ(PushFrame(t.ring, nullptr, Frame(4)).code, 3);
    TestRing ahead;
    ahead.SetWord64(kRingReadCursorOffset, 5000);  // a reader ahead of every writer
    ahead.SetWord64(kRingWritersCopyOffset, 5000);
    const ChannelResult refused = PushFrame(ahead.ring, nullptr, Frame(4));
    EXPECT_EQ(refused.code, 3);
    EXPECT_EQ(refused.text, "The ring is damaged: its read cursor is ahead of its write cursor.");
    EXPECT_EQ(ahead.WriteCursor(), 0u);
}

// Writer A holds a write cursor that went stale while it looked at the read cursor: another writer
// and the reader moved on in between, so the read cursor is now ahead of A's copy. The ring is
// empty, not full, and not damaged either: A loads the write cursor again and writes.
TEST(RingPushTest, AWriterWhoseWriteCursorWentStaleLoadsItAgain) {
    struct Case {
        const char* what;
        std::uint64_t start;     // both cursors
        std::uint64_t copy;      // the writers' copy of the read cursor, lagging
        std::size_t otherFrame;  // what writer B pushes between A's two loads
        std::size_t frame;       // what A pushes
        std::uint32_t at;        // where A's entry lands
    };
    const Case cases[] = {
        {"at the end of the data area", 1008, 0, 1, 16, 0},
        {"where the entry needs a filler", 2000, 1064, 40, 48, 0},
    };
    for (const Case& c : cases) {
        TestRing t;
        t.StartAt(c.start);
        t.SetWord64(kRingWritersCopyOffset, c.copy);
        int seams = 0;
        const auto frame = Frame(c.frame, 0x3C);
        const ChannelResult pushed = PushFrameSeamed(t.ring, nullptr, frame, [&] {
            if (seams++ > 0)
                return;
            ASSERT_EQ(PushFrame(t.ring, nullptr, Frame(c.otherFrame)).code, 0) << c.what;
            while (!RingIsEmpty(t.ring))
                Pass(t.ring);
        });
        ASSERT_EQ(pushed.code, 0) << c.what << ": " << pushed.text;
        EXPECT_EQ(seams, 1) << c.what;
        EXPECT_EQ(t.LengthAt(c.at), static_cast<std::int32_t>(8 + c.frame)) << c.what;
        const auto seen = Pass(t.ring);
        ASSERT_EQ(seen.size(), 1u) << c.what;
        EXPECT_EQ(seen[0], frame) << c.what;
    }
}

TEST(RingReadTest, AnIncompleteEntryBlocksTheOnesBehindIt) {
    TestRing t;
    t.SetWord64(kRingWriteCursorOffset, 16);  // a writer reserved 16 bytes and has not written them
    const auto later = Frame(8, 0x3D);
    ASSERT_EQ(PushFrame(t.ring, nullptr, later).code, 0);
    RingPass pass;
    EXPECT_TRUE(Pass(t.ring, &pass).empty());
    EXPECT_FALSE(pass.moved);
    EXPECT_EQ(t.LengthAt(16), 16);  // the later entry stays in place
    t.ring.data[8] = 0x3C;
    t.SetEntry(0, 9, 0x3C);
    const auto first = Pass(t.ring);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], std::vector<std::uint8_t>{0x3C});
    const auto second = Pass(t.ring);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0], later);
}

TEST(RingReadTest, AnEmptyFrameEntryIsConsumedWithoutBeingHandedOver) {
    TestRing t;
    t.SetWord64(kRingWriteCursorOffset, 8);
    t.SetEntry(0, 8, 0x3E);
    RingPass pass;
    EXPECT_TRUE(Pass(t.ring, &pass).empty());
    EXPECT_TRUE(pass.moved);
    EXPECT_TRUE(RingIsEmpty(t.ring));
}

TEST(RingReadTest, TheHandlerSeesAPrivateCopyAndTheEntryIsZeroed) {
    TestRing t;
    ASSERT_EQ(PushFrame(t.ring, nullptr, Frame(20)).code, 0);
    const std::uint8_t* seenAt = nullptr;
    ReadRingPass(t.ring, [&](std::span<const std::uint8_t> f) {
        seenAt = f.data();
        return true;
    });
    EXPECT_TRUE(seenAt < t.memory.data() || seenAt >= t.memory.data() + t.memory.size());
    EXPECT_EQ(std::vector<std::uint8_t>(t.ring.data, t.ring.data + 32), std::vector<std::uint8_t>(32));
}

TEST(RingReadTest, LengthWordsThatBreakTheLayoutMakeTheRingDamaged) {
    struct Case {
        std::uint64_t start;
        std::int32_t length;
        std::int32_t kind;
        const char* text;
    } cases[] = {
        {0, 3, 0x3E, "The ring is damaged: an entry at byte 0 is shorter than its header."},
        {0, -16, 0x3E, "The ring is damaged: an entry at byte 0 is shorter than its header."},
        {0, 8 + 121, 0x3E, "The ring is damaged: an entry at byte 0 is longer than the largest entry."},
        {1024 - 32, 33, 0x3E,
         "The ring is damaged: an entry at byte 992 runs past the end of the data area."},
        {1024 - 32, 24, -1,
         "The ring is damaged: a filler at byte 992 does not end at the end of the data area."},
        {1024 - 32, 40, -1,
         "The ring is damaged: a filler at byte 992 does not end at the end of the data area."},
    };
    for (const Case& c : cases) {
        TestRing t;
        t.StartAt(c.start);
        t.SetWord64(kRingWriteCursorOffset, c.start + 64);
        const std::uint32_t at = static_cast<std::uint32_t>(c.start) & t.ring.mask;
        t.SetEntry(at, c.length, c.kind);
        RingPass pass;
        EXPECT_TRUE(Pass(t.ring, &pass).empty());
        EXPECT_TRUE(pass.damaged);
        EXPECT_EQ(pass.damage, c.text);
        EXPECT_FALSE(pass.moved);
        EXPECT_EQ(t.LengthAt(at), c.length);  // nothing zeroed
        const ChannelResult awaited = AwaitRingFrame(t.ring, nullptr, RingNowMs() + 1000,
                                                     [](std::span<const std::uint8_t>) { return true; });
        EXPECT_EQ(awaited.code, 3);
        EXPECT_EQ(awaited.text, c.text);
    }
}

TEST(RingAwaitTest, PassesOverOtherFramesUntilTheAnswer) {
    TestRing t;
    ASSERT_EQ(PushFrame(t.ring, nullptr, Frame(3, 0x3D)).code, 0);
    ASSERT_EQ(PushFrame(t.ring, nullptr, Frame(3, 0x3C)).code, 0);
    ASSERT_EQ(PushFrame(t.ring, nullptr, Frame(3, 0x3D)).code, 0);
    int seen = 0;
    const ChannelResult result = AwaitRingFrame(t.ring, nullptr, RingNowMs() + 1000, [&](auto f) {
        ++seen;
        return f[0] == 0x3C;
    });
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(seen, 2);
    EXPECT_FALSE(RingIsEmpty(t.ring));  // the frame after the answer is left for the next wait
}

TEST(RingAwaitTest, TimeOutOnAnEmptyRing) {
    TestRing t;
    const ChannelResult result =
        AwaitRingFrame(t.ring, nullptr, RingNowMs() + 30, [](std::span<const std::uint8_t>) { return true; });
    EXPECT_EQ(result.code, 4);
    EXPECT_EQ(result.text, "");
}

TEST(RingAwaitTest, AnEntryWhoseWriterDiedFailsInsteadOfSpinning) {
    TestRing t;
    t.SetWord64(kRingWriteCursorOffset, 16);  // reserved, never completed
    const ChannelResult result = AwaitRingFrame(
        t.ring, nullptr, RingNowMs() + 60000, [](std::span<const std::uint8_t>) { return true; }, 50);
    EXPECT_EQ(result.code, 3);
    EXPECT_EQ(result.text, kRingStuckText);
}

TEST(RingAwaitTest, AWatchEndsTheWaitWithItsOwnResult) {
    TestRing t;
    int looks = 0;
    const ChannelResult result = AwaitRingFrame(
        t.ring, nullptr, RingNowMs() + 600000, [](std::span<const std::uint8_t>) { return true; },
        kRingStuckEntryMs,
        [&]() -> ChannelResult {
            if (++looks < 3)
                return {};
            return {2, "gone"};
        });
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.text, "gone");
    EXPECT_EQ(looks, 3);
}

// The layout the core shares, pinned to its byte offsets through the code's own writes: a ring made
// in a new region, one frame written and read, the ring filled to 24 bytes before its end, one
// frame passed over to the start behind a filler, and a reader that waits.
TEST(RingLayoutTest, HeaderAndEntriesSitAtTheirBytes) {
    std::vector<std::uint8_t> memory(1024 + 2048, 0);
    PlimbRing ring;
    ASSERT_TRUE(AttachRing(memory.data(), 1024 + 2048, 2048, ring, true).ok);
    auto bytes = [&](std::size_t offset, std::size_t n) {
        return std::vector<std::uint8_t>(memory.begin() + offset, memory.begin() + offset + n);
    };
    using B = std::vector<std::uint8_t>;
    EXPECT_EQ(bytes(0, 4), (B{'M', 'I', 'L', 'P'}));
    EXPECT_EQ(bytes(4, 4), (B{1, 0, 0, 0}));
    EXPECT_EQ(bytes(8, 4), (B{0x00, 0x08, 0, 0}));   // capacity 2048
    EXPECT_EQ(bytes(12, 4), (B{0x00, 0x01, 0, 0}));  // largest entry 256
    EXPECT_EQ(bytes(16, 1008), B(1008, 0));

    const B frame{0x3E, 0xAA, 0xBB};
    ASSERT_EQ(PushFrame(ring, nullptr, frame).code, 0);
    EXPECT_EQ(bytes(128, 8), (B{16, 0, 0, 0, 0, 0, 0, 0}));  // write cursor
    EXPECT_EQ(bytes(1024, 16), (B{11, 0, 0, 0, 0x3E, 0, 0, 0, 0x3E, 0xAA, 0xBB, 0, 0, 0, 0, 0}));

    // The reader consumes it: the entry is zero, the read cursor at 16.
    ASSERT_EQ(Pass(ring).size(), 1u);
    EXPECT_EQ(bytes(384, 8), (B{16, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytes(1024, 16), B(16, 0));

    // Seven entries of 256 bytes and one of 216, each read: both cursors at 2024, 24 bytes before the
    // end. The writers have not looked at the read cursor since the ring was made.
    for (std::size_t n : {248, 248, 248, 248, 248, 248, 248, 208}) {
        ASSERT_EQ(PushFrame(ring, nullptr, B(n, 0x3C)).code, 0);
        ASSERT_EQ(Pass(ring).size(), 1u);
    }
    EXPECT_EQ(bytes(128, 8), (B{0xE8, 0x07, 0, 0, 0, 0, 0, 0}));  // 2024
    EXPECT_EQ(bytes(384, 8), (B{0xE8, 0x07, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytes(256, 8), B(8, 0));

    // A 32-byte entry: by the writers' copy (0) the ring has no room, so the writer loads the read
    // cursor and keeps it at byte 256; then a filler of 24 (kind -1), and the entry at 0.
    const B longer(20, 0x3D);
    ASSERT_EQ(PushFrame(ring, nullptr, longer).code, 0);
    EXPECT_EQ(bytes(256, 8), (B{0xE8, 0x07, 0, 0, 0, 0, 0, 0}));  // the writers' copy
    EXPECT_EQ(bytes(128, 8), (B{0x20, 0x08, 0, 0, 0, 0, 0, 0}));  // 2024 + 24 + 32 = 2080
    EXPECT_EQ(bytes(1024 + 2024, 8), (B{24, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    B entry{28, 0, 0, 0, 0x3D, 0, 0, 0};
    entry.insert(entry.end(), longer.begin(), longer.end());
    entry.insert(entry.end(), 4, 0);
    EXPECT_EQ(bytes(1024, 32), entry);
    // The reader passes the filler, then takes the frame at the start.
    EXPECT_TRUE(Pass(ring).empty());
    ASSERT_EQ(Pass(ring).size(), 1u);
    ASSERT_TRUE(RingIsEmpty(ring));

    // A reader that waits says so at byte 640, and the writer of the next frame clears it there
    // before it wakes the reader.
    class LookingSignal : public RingSignal {
    public:
        LookingSignal(const PlimbRing& ring, std::function<B()> flag) : ring_(ring), flag_(std::move(flag)) {}
        bool HasEvent() const override { return true; }
        void Set() override { ++sets; }
        void Wait(std::uint32_t) override {
            whileWaiting = flag_();
            EXPECT_EQ(PushFrame(ring_, this, B{0x3E}).code, 0);
            afterTheWriter = flag_();
        }
        B whileWaiting;
        B afterTheWriter;
        int sets = 0;

    private:
        const PlimbRing& ring_;
        std::function<B()> flag_;
    };
    LookingSignal signal(ring, [&] { return bytes(640, 4); });
    EXPECT_TRUE(WaitForRingData(ring, &signal, 1000));
    EXPECT_EQ(signal.whileWaiting, (B{1, 0, 0, 0}));
    EXPECT_EQ(signal.afterTheWriter, (B{0, 0, 0, 0}));
    EXPECT_EQ(signal.sets, 1);
    EXPECT_EQ(bytes(644, 380), B(380, 0));
}

TEST(RingScrubTest, UnconsumedFramesAreZeroedAndTheReaderStillWalksPastThem) {
    TestRing t;
    t.StartAt(1024 - 32);
    ASSERT_EQ(PushFrame(t.ring, nullptr, Frame(5, 0x3C)).code, 0);   // 16 bytes at 992, read below
    ASSERT_EQ(PushFrame(t.ring, nullptr, Frame(20, 0xC6)).code, 0);  // filler of 16, then 32 at 0
    ASSERT_EQ(PushFrame(t.ring, nullptr, Frame(3, 0x05)).code, 0);   // 16 at 32
    ASSERT_EQ(Pass(t.ring).size(), 1u);
    EXPECT_EQ(ScrubUnconsumedFrames(t.ring), 2);
    EXPECT_EQ(t.LengthAt(1008), 16);  // the filler stays as it was
    EXPECT_EQ(t.LengthAt(0), 28);
    EXPECT_EQ(t.LengthAt(32), 11);
    EXPECT_EQ(std::vector<std::uint8_t>(t.ring.data + 8, t.ring.data + 32), std::vector<std::uint8_t>(24));
    EXPECT_EQ(std::vector<std::uint8_t>(t.ring.data + 40, t.ring.data + 48), std::vector<std::uint8_t>(8));
    // The reader is handed the two frames, as zeros, and the ring ends empty.
    std::vector<std::vector<std::uint8_t>> seen;
    for (int i = 0; i < 3 && !RingIsEmpty(t.ring); ++i) {
        for (auto& frame : Pass(t.ring))
            seen.push_back(std::move(frame));
    }
    EXPECT_EQ(seen, (std::vector<std::vector<std::uint8_t>>{std::vector<std::uint8_t>(20),
                                                            std::vector<std::uint8_t>(3)}));
    EXPECT_TRUE(RingIsEmpty(t.ring));
    EXPECT_EQ(ScrubUnconsumedFrames(PlimbRing{}), 0);
}

TEST(RingThreadedTest, AWaitingReaderIsWokenByTheNextWriter) {
    TestRing t;
    ThreadSignal signal;
    std::thread writer([&] {
        // Push once the reader has said it waits.
        std::atomic_ref<std::uint8_t> waiting(t.memory[kRingWaitingOffset]);
        while (waiting.load() == 0)
            std::this_thread::yield();
        EXPECT_EQ(PushFrame(t.ring, &signal, Frame(5)).code, 0);
    });
    EXPECT_TRUE(WaitForRingData(t.ring, &signal, 60000));
    writer.join();
    EXPECT_EQ(signal.sets.load(), 1);
    EXPECT_EQ(t.memory[kRingWaitingOffset], 0);
}

// Many writers, one reader, a small ring: every frame arrives once, whole, and in each writer's
// order, through wraps, fillers and a full ring. ThreadSanitizer runs this one too.
TEST(RingThreadedTest, ManyWritersOneReader) {
    constexpr int kWriters = 4;
    constexpr int kFrames = 2000;
    TestRing t(1024);
    ThreadSignal signal;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kFrames; ++i) {
                // Sizes vary so that entries wrap at every offset.
                std::vector<std::uint8_t> frame(2 + (i * 13 + w * 5) % 100, static_cast<std::uint8_t>(i));
                frame[0] = static_cast<std::uint8_t>(1 + w);
                frame[1] = static_cast<std::uint8_t>(i & 0xFF);
                ChannelResult r;
                while ((r = PushFrame(t.ring, &signal, frame)).code == 5)
                    std::this_thread::yield();
                ASSERT_EQ(r.code, 0);
            }
        });
    }
    std::vector<int> next(kWriters, 0);
    int total = 0;
    bool broken = false;
    const std::uint64_t deadline = RingNowMs() + 120000;
    while (total < kWriters * kFrames && !broken && RingNowMs() < deadline) {
        const ChannelResult r = AwaitRingFrame(t.ring, &signal, RingNowMs() + 1000, [&](auto f) {
            const int w = f[0] - 1;
            if (w < 0 || w >= kWriters || f.size() < 2) {
                broken = true;
                return true;
            }
            const int i = next[w]++;
            const std::size_t size = 2 + (i * 13 + w * 5) % 100;
            if (f.size() != size || f[1] != (i & 0xFF))
                broken = true;
            for (std::size_t k = 2; k < f.size(); ++k)
                broken |= f[k] != static_cast<std::uint8_t>(i);
            ++total;
            return true;
        });
        ASSERT_NE(r.code, 3) << r.text;
    }
    for (auto& w : writers)
        w.join();
    EXPECT_FALSE(broken);
    EXPECT_EQ(total, kWriters * kFrames);
    EXPECT_TRUE(RingIsEmpty(t.ring));
}

}  // namespace
}  // namespace nv
