#include "testing/freed_blocks.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace nv::test {
namespace {

// Fixed storage: nothing here may allocate, since operator delete reads it.
struct Needle {
    char bytes[FreedBlockWatch::kMaxNeedleSize];
    std::size_t size;
};
Needle g_needles[FreedBlockWatch::kMaxNeedles];
std::atomic<std::size_t> g_needleCount{0};
std::atomic<bool> g_armed{false};
std::atomic<int> g_paused{0};
std::atomic<int> g_blocksHoldingANeedle{0};
std::atomic<const void*> g_watchedBlock{nullptr};
std::atomic<std::size_t> g_watchedSize{0};
std::atomic<FreedBlockWatch::Block> g_watchedAs{FreedBlockWatch::Block::NotFreed};

void NoteFree(void* block) noexcept {
    if (block == nullptr || !g_armed.load(std::memory_order_acquire) || g_paused.load() > 0)
        return;
    const char* bytes = static_cast<const char*>(block);
    if (block == g_watchedBlock.load(std::memory_order_acquire)) {
        const std::size_t size = g_watchedSize.load();
        const bool zeroed = std::all_of(bytes, bytes + size, [](char c) { return c == 0; });
        g_watchedBlock.store(nullptr, std::memory_order_release);
        g_watchedAs.store(zeroed ? FreedBlockWatch::Block::Zeroed : FreedBlockWatch::Block::HoldingData);
    }
    const std::size_t size = _msize(block);
    const std::size_t count = g_needleCount.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
        const Needle& needle = g_needles[i];
        if (needle.size != 0 &&
            std::search(bytes, bytes + size, needle.bytes, needle.bytes + needle.size) != bytes + size)
            ++g_blocksHoldingANeedle;
    }
}

}  // namespace

FreedBlockWatch::FreedBlockWatch(std::initializer_list<std::string_view> needles) {
    g_needleCount.store(0);
    g_blocksHoldingANeedle = 0;
    g_watchedBlock.store(nullptr);
    g_watchedAs = Block::NotFreed;
    for (std::string_view needle : needles)
        AddNeedle(needle);
    g_armed.store(true, std::memory_order_release);
}

FreedBlockWatch::~FreedBlockWatch() {
    g_armed.store(false, std::memory_order_release);
    g_watchedBlock.store(nullptr);
    g_needleCount.store(0);
}

void FreedBlockWatch::AddNeedle(std::string_view needle) {
    const std::size_t i = g_needleCount.load();
    if (i == kMaxNeedles || needle.empty() || needle.size() > kMaxNeedleSize)
        std::abort();  // a test that asks for more is wrong, not the code under test
    std::memcpy(g_needles[i].bytes, needle.data(), needle.size());
    g_needles[i].size = needle.size();
    g_needleCount.store(i + 1, std::memory_order_release);
}

void FreedBlockWatch::WatchBlock(const void* block, std::size_t size) {
    g_watchedAs = Block::NotFreed;
    g_watchedSize = size;
    g_watchedBlock.store(block, std::memory_order_release);
}

int FreedBlockWatch::BlocksHoldingANeedle() const {
    return g_blocksHoldingANeedle.load();
}

FreedBlockWatch::Block FreedBlockWatch::WatchedBlock() const {
    return g_watchedAs.load();
}

FreedBlockWatch::Paused::Paused() {
    ++g_paused;
}

FreedBlockWatch::Paused::~Paused() {
    --g_paused;
}

}  // namespace nv::test

// The library's operator new takes its memory from malloc, so these give it back the same way.
void operator delete(void* block) noexcept {
    nv::test::NoteFree(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    nv::test::NoteFree(block);
    std::free(block);
}
