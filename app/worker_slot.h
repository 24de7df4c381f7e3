// A worker-thread slot of the application object: at most one thread, started by a flow's starter
// on the window thread and joined by its completion (or by the next starter, or at shutdown).
// Starting into a slot whose last thread has ended but was not joined joins it first; the slot
// never holds two threads, so the thread a completion joins is always the one that posted.
#pragma once

#include <thread>
#include <utility>

namespace nv {

class WorkerSlot {
public:
    WorkerSlot() = default;
    WorkerSlot(const WorkerSlot&) = delete;
    WorkerSlot& operator=(const WorkerSlot&) = delete;
    // A slot still holding a thread at destruction ends the process (std::thread's own rule): the
    // shutdown joins every slot first.
    ~WorkerSlot() = default;

    bool HasThread() const { return thread_.joinable(); }

    // Joins the thread when there is one and empties the slot. Joining from that very thread
    // raises std::system_error, as std::thread does.
    void Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // Joins a previous thread, then starts `work` on a new one.
    template <class Work>
    void Start(Work&& work) {
        Join();
        thread_ = std::thread(std::forward<Work>(work));
    }

    // Moves the thread out (the sign-out worker joins two slots' threads itself).
    std::thread Take() { return std::exchange(thread_, std::thread()); }

private:
    std::thread thread_;
};

}  // namespace nv
