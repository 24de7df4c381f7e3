#include "foundation/block_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace nv {
namespace {

// A stream of `blocks` blocks of varying fill, each byte telling its place in the stream, handed to a
// writer whose sink takes its time now and then; the sink fails from block `failFrom` on.
struct Stream {
    std::string written;  // the sink's alone until the writer stops
    std::size_t sinkCalls = 0;
    std::size_t failFrom = static_cast<std::size_t>(-1);

    bool Sink(const char* data, std::size_t size) {
        if (sinkCalls++ % 3 == 0)
            std::this_thread::yield();
        if (sinkCalls > failFrom)
            return false;
        written.append(data, size);
        return true;
    }
};

TEST(BlockWriterThreadedTest, EveryBlockArrivesWholeAndInOrder) {
    constexpr std::size_t kBlock = 64;
    Stream stream;
    std::string sent;
    {
        BlockWriter writer([&stream](const char* d, std::size_t n) { return stream.Sink(d, n); }, kBlock);
        std::vector<char> block(kBlock);
        for (std::size_t b = 0; b < 500; ++b) {
            const std::size_t filled = b % 7 == 0 ? 0 : 1 + (b * 13) % kBlock;  // empty blocks too
            for (std::size_t i = 0; i < filled; ++i)
                block[i] = static_cast<char>('a' + (sent.size() + i) % 26);
            sent.append(block.data(), filled);
            ASSERT_TRUE(writer.Put(block, filled));
            ASSERT_EQ(block.size(), kBlock);  // an empty block of the same size comes back
            // The block given back is never the one still being written: scribbling on it at once
            // must not reach the sink.
            std::fill(block.begin(), block.end(), '#');
        }
        ASSERT_TRUE(writer.Stop());
    }
    EXPECT_EQ(stream.written, sent);
}

TEST(BlockWriterThreadedTest, AFailedWriteIsReportedByThePutsAfterItAndByStop) {
    for (const std::size_t failFrom : {std::size_t{1}, std::size_t{5}, std::size_t{40}}) {
        SCOPED_TRACE(failFrom);
        Stream stream;
        stream.failFrom = failFrom;
        BlockWriter writer([&stream](const char* d, std::size_t n) { return stream.Sink(d, n); }, 16);
        std::vector<char> block(16, 'x');
        std::size_t accepted = 0;
        for (std::size_t b = 0; b < 60; ++b) {
            if (!writer.Put(block, 16))
                break;
            ++accepted;
        }
        EXPECT_FALSE(writer.Stop());
        // A Put waits for the block before it: the failing block is taken, the next Put hears of it.
        EXPECT_EQ(accepted, failFrom + 1);
        EXPECT_EQ(stream.written.size(), failFrom * 16);
    }
}

TEST(BlockWriterThreadedTest, StopWritesWhatWasHandedOverAndASecondStopIsHarmless) {
    std::atomic<int> calls{0};
    std::string written;
    BlockWriter writer(
        [&](const char* d, std::size_t n) {
            std::this_thread::yield();
            written.append(d, n);
            ++calls;
            return true;
        },
        8);
    std::vector<char> block{'1', '2', '3', '4', '5', '6', '7', '8'};
    ASSERT_TRUE(writer.Put(block, 5));
    ASSERT_TRUE(writer.Stop());
    EXPECT_EQ(written, "12345");
    EXPECT_TRUE(writer.Stop());
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace nv
