#include "testing/freed_blocks.h"

#include <windows.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace nv::test {
namespace {

// A secret counts as left behind when a freed block holds any run of this many of its bytes, in
// the UTF-8 form the program keeps it in or in the UTF-16 form it hands the system: a string that
// grows by appends frees blocks that hold only a prefix of it. A secret shorter than the run is
// looked for whole.
constexpr std::size_t kRun = FreedBlockWatch::kReportedRun;
constexpr std::size_t kMaxFormSize = FreedBlockWatch::kMaxNeedleSize * 2;
constexpr std::size_t kMaxForms = FreedBlockWatch::kMaxNeedles * 2;

// One run of kRun bytes, ordered as two words so that a sorted table can be searched.
struct Run {
    std::uint64_t high;
    std::uint64_t low;
    friend bool operator<(const Run& a, const Run& b) {
        return a.high != b.high ? a.high < b.high : a.low < b.low;
    }
};
static_assert(sizeof(Run) == kRun);

Run RunAt(const char* bytes) {
    Run run;
    std::memcpy(&run, bytes, sizeof run);
    return run;
}

// Fixed storage: nothing here may allocate, since operator delete reads it. A form is complete
// before the count that publishes it grows, so a free on another thread sees only whole forms.
struct Form {
    char bytes[kMaxFormSize];
    std::size_t size;
    Run runs[kMaxFormSize];  // every run of kRun bytes, sorted; empty when the form is shorter
    std::size_t runCount;
};
Form g_forms[kMaxForms];
std::atomic<std::size_t> g_formCount{0};
// Which first two bytes some run begins with: most positions of a block are passed over by one look.
std::atomic<std::uint64_t> g_firstBytes[65536 / 64];
std::atomic<bool> g_armed{false};
std::atomic<int> g_paused{0};
std::atomic<int> g_blocksHoldingANeedle{0};
std::atomic<const void*> g_watchedBlock{nullptr};
std::atomic<std::size_t> g_watchedSize{0};
std::atomic<FreedBlockWatch::Block> g_watchedAs{FreedBlockWatch::Block::NotFreed};

unsigned FirstBytes(const char* bytes) {
    return static_cast<unsigned char>(bytes[0]) | static_cast<unsigned>(static_cast<unsigned char>(bytes[1]))
                                                      << 8;
}

void AddForm(const char* bytes, std::size_t size) {
    const std::size_t i = g_formCount.load();
    Form& form = g_forms[i];
    std::memcpy(form.bytes, bytes, size);
    form.size = size;
    form.runCount = 0;
    for (std::size_t at = 0; size >= kRun && at <= size - kRun; ++at) {
        form.runs[form.runCount++] = RunAt(bytes + at);
        const unsigned first = FirstBytes(bytes + at);
        g_firstBytes[first / 64].fetch_or(std::uint64_t{1} << (first % 64));
    }
    std::sort(form.runs, form.runs + form.runCount);
    g_formCount.store(i + 1, std::memory_order_release);
}

bool HoldsARun(const char* bytes, std::size_t size, std::size_t formCount) {
    for (std::size_t i = 0; i < formCount; ++i) {
        const Form& form = g_forms[i];
        if (form.runCount == 0 &&
            std::search(bytes, bytes + size, form.bytes, form.bytes + form.size) != bytes + size)
            return true;
    }
    for (std::size_t at = 0; size >= kRun && at <= size - kRun; ++at) {
        const unsigned first = FirstBytes(bytes + at);
        if ((g_firstBytes[first / 64].load(std::memory_order_relaxed) >> (first % 64) & 1) == 0)
            continue;
        const Run run = RunAt(bytes + at);
        for (std::size_t i = 0; i < formCount; ++i) {
            const Form& form = g_forms[i];
            if (std::binary_search(form.runs, form.runs + form.runCount, run))
                return true;
        }
    }
    return false;
}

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
    const std::size_t count = g_formCount.load(std::memory_order_acquire);
    if (count > 0 && HoldsARun(bytes, _msize(block), count))
        ++g_blocksHoldingANeedle;
}

}  // namespace

FreedBlockWatch::FreedBlockWatch(std::initializer_list<std::string_view> needles) {
    g_formCount.store(0);
    for (auto& word : g_firstBytes)
        word.store(0);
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
    g_formCount.store(0);
}

void FreedBlockWatch::AddNeedle(std::string_view needle) {
    if (needleCount_ == kMaxNeedles || needle.empty() || needle.size() > kMaxNeedleSize)
        std::abort();  // a test that asks for more is wrong, not the code under test
    ++needleCount_;
    AddForm(needle.data(), needle.size());
    // The UTF-16 form, converted into fixed storage; a needle that is not UTF-8 text (a key's
    // bytes) has none.
    static wchar_t wide[kMaxNeedleSize];
    const int units =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, needle.data(), static_cast<int>(needle.size()),
                            wide, static_cast<int>(kMaxNeedleSize));
    if (units > 0)
        AddForm(reinterpret_cast<const char*>(wide), static_cast<std::size_t>(units) * sizeof(wchar_t));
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
