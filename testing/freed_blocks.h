// Sees whether a secret is wiped before its memory goes back to the heap. A test program that uses
// this replaces the global operator delete: every block freed through it is looked at while a watch
// is armed, then given back to malloc's heap (where the library's operator new takes it from).
// Windows build only.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace nv::test {

// While it lives, every block freed through operator delete is searched for the needles, and the
// one watched block (if any) is checked for being all zero. One watch at a time.
// A needle is reported when a freed block holds any run of kReportedRun of its bytes (the whole
// needle when it is shorter), in its UTF-8 form or in its UTF-16 form: a text that grows by appends
// frees blocks holding only a piece of it, and the system is handed secrets in UTF-16.
class FreedBlockWatch {
public:
    enum class Block { NotFreed, Zeroed, HoldingData };

    // The needles are copied; at most kMaxNeedles, each at most kMaxNeedleSize bytes.
    explicit FreedBlockWatch(std::initializer_list<std::string_view> needles = {});
    ~FreedBlockWatch();
    FreedBlockWatch(const FreedBlockWatch&) = delete;
    FreedBlockWatch& operator=(const FreedBlockWatch&) = delete;

    // A needle learnt while the watched call runs (a key the code itself makes). Blocks freed from
    // now on are searched for it too.
    void AddNeedle(std::string_view needle);

    // Watches one block: whether its first `size` bytes were all zero when it was freed.
    void WatchBlock(const void* block, std::size_t size);

    // The number of freed blocks that still held a needle.
    int BlocksHoldingANeedle() const;
    // How the watched block went back.
    Block WatchedBlock() const;

    // Frees on any thread while a Paused lives are not looked at: memory of code that stands for
    // another process (a key store double) is not ours to wipe.
    class Paused {
    public:
        Paused();
        ~Paused();
        Paused(const Paused&) = delete;
        Paused& operator=(const Paused&) = delete;
    };

    static constexpr std::size_t kMaxNeedles = 4;
    static constexpr std::size_t kMaxNeedleSize = 4096;
    static constexpr std::size_t kReportedRun = 16;

private:
    std::size_t needleCount_ = 0;
};

}  // namespace nv::test
