/*
 * Passes blocks to a writing thread through a single slot. Put waits until pending_ is false,
 * swaps the filled buffer into writing_ and sets pending_; Loop then runs the sink and clears it.
 * A first failure stays in failed_, which later Puts and Stop report.
 */
#include "foundation/block_writer.h"

#include <system_error>
#include <utility>

namespace nv {

BlockWriter::BlockWriter(Sink sink, std::size_t blockSize) : sink_(std::move(sink)), writing_(blockSize) {
    try {
        thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
    }
}

BlockWriter::~BlockWriter() {
    Stop();
}

bool BlockWriter::Put(std::vector<char>& block, std::size_t filled) {
    if (!thread_.joinable()) {
        if (filled != 0 && !sink_(block.data(), filled))
            failed_ = true;
        return !failed_;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return !pending_; });
    // Tested after the wait, so even an empty Put reports the failure of the block before it.
    if (failed_ || filled == 0)
        return !failed_;
    block.swap(writing_);
    pendingSize_ = filled;
    pending_ = true;
    work_.notify_one();
    return true;
}

bool BlockWriter::Stop() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        work_.notify_one();
        thread_.join();
    }
    return !failed_;
}

void BlockWriter::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return pending_ || stopping_; });
        // Testing pending_ rather than stopping_ gets a block handed over just before Stop
        // written.
        if (!pending_)
            return;
        // Unlocked while the sink runs; pending_ stays true, so Put cannot swap writing_ away
        // meanwhile.
        lock.unlock();
        const bool wrote = sink_(writing_.data(), pendingSize_);
        lock.lock();
        failed_ = failed_ || !wrote;
        pending_ = false;
        idle_.notify_one();
    }
}

}  // namespace nv
