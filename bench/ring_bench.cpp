// Throughput of a ring between threads: frames of a few sizes pushed by one or four writers and
// taken by one reader (each through its private, wiped copy), over rings of the client's and the
// core's capacities. Prints frames per second and MB/s of frame bytes.
//
// Usage: ring_bench [frames per run, default 400000]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "corelink/plimb/plimb_ring.h"

namespace {

double Run(std::int32_t capacity, std::size_t frameSize, int writers, int frames) {
    std::vector<std::uint8_t> memory(nv::kRingHeaderSize + capacity);
    nv::PlimbRing ring;
    if (!nv::AttachRing(memory.data(), static_cast<std::int64_t>(memory.size()), capacity, ring, true).ok)
        std::abort();
    const int each = frames / writers;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&] {
            std::vector<std::uint8_t> frame(frameSize, 0x3E);
            for (int i = 0; i < each; ++i) {
                while (nv::PushFrame(ring, nullptr, frame).code == 5)
                    std::this_thread::yield();
            }
        });
    }
    int seen = 0;
    while (seen < each * writers) {
        const nv::RingPass pass = nv::ReadRingPass(ring, [&](std::span<const std::uint8_t>) {
            ++seen;
            return true;
        });
        if (!pass.moved)
            std::this_thread::yield();
    }
    for (auto& t : threads)
        t.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 400000;
    std::printf("%-10s %-8s %-8s %14s %10s\n", "capacity", "frame", "writers", "frames/s", "MB/s");
    for (const std::int32_t capacity : {65536, 4194304}) {
        for (const std::size_t size : {std::size_t{16}, std::size_t{256}, std::size_t{4096}}) {
            for (const int writers : {1, 4}) {
                const double seconds = Run(capacity, size, writers, frames);
                const double rate = frames / seconds;
                std::printf("%-10d %-8zu %-8d %14.0f %10.1f\n", capacity, size, writers, rate,
                            rate * static_cast<double>(size) / 1e6);
            }
        }
    }
    return 0;
}
