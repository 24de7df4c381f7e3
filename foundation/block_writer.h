// Hands a stream's blocks to a thread of its own, so that the next block fills while the last one
// is written: a download reads the network while the disk and the digest take the block before.
// The writing itself is the caller's (a file and a digest on Windows, anything in a test), so the
// hand-over can be run under a race detector.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace nv {

class BlockWriter {
public:
    // Takes each block, in the order handed over, on the writer's thread (or on the caller's when
    // no thread could be started); false marks the writing as failed.
    using Sink = std::function<bool(const char* data, std::size_t size)>;

    BlockWriter(Sink sink, std::size_t blockSize);
    ~BlockWriter();
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // Takes the first `filled` bytes of `block` and gives back an empty block of the same size.
    // A block handed over waits at most for the one before it. False once a write has failed.
    bool Put(std::vector<char>& block, std::size_t filled);

    // Waits for the blocks handed over and ends the thread; false when a write failed. After it,
    // whatever the sink kept is the caller's to read.
    bool Stop();

private:
    void Loop();

    Sink sink_;
    std::vector<char> writing_;  // the block being written (only the writing thread touches it then)
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable idle_;
    std::size_t pendingSize_ = 0;
    bool pending_ = false;
    bool stopping_ = false;
    bool failed_ = false;
    std::thread thread_;
};

}  // namespace nv
