// How worker results reach the window thread. Any process on the desktop can post a message
// numbered from WM_APP to our window, so no message carries a pointer: a worker queues its result
// here, in a queue the application owns, and then posts a bare wake-up with the same number. The
// handler takes the oldest queued entry of that number; a forged or repeated wake-up finds nothing
// and does nothing. A result whose wake-up could not be posted stays queued and is freed with the
// queue (or taken by the next wake-up of its number), so nothing leaks either.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace nv {

// Base of every queued payload; the handler asks for the type it expects.
struct PostedPayload {
    virtual ~PostedPayload() = default;
};

template <class T>
struct PostedValue : PostedPayload {
    explicit PostedValue(T v) : value(std::move(v)) {}
    T value;
};

// One queued result: the message number it answers, the two plain numbers some messages carry,
// and the payload (null for messages that carry only numbers).
struct PostedEntry {
    std::uint32_t message = 0;
    std::uint64_t wParam = 0;
    std::int64_t lParam = 0;
    std::unique_ptr<PostedPayload> payload;

    // The payload as the type the message is known to carry; null when there is none or it is of
    // another type (a payload is never cast blindly).
    template <class T>
    T* As() {
        auto* typed = dynamic_cast<PostedValue<T>*>(payload.get());
        return typed != nullptr ? &typed->value : nullptr;
    }
};

class PostedResults {
public:
    void Push(PostedEntry entry) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(std::move(entry));
    }

    template <class T>
    void Push(std::uint32_t message, T value, std::uint64_t wParam = 0, std::int64_t lParam = 0) {
        Push(PostedEntry{message, wParam, lParam, std::make_unique<PostedValue<T>>(std::move(value))});
    }

    // Puts the entry's payload in place of that of the entry queued for its message number and
    // answers false; when none is queued, queues the entry and answers true (the caller posts its
    // wake-up then). A worker that reports faster than the window takes its reports keeps one entry,
    // holding the latest, and one wake-up in the window's queue this way.
    bool PushOrReplace(PostedEntry entry) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (PostedEntry& queued : entries_) {
            if (queued.message == entry.message) {
                queued = std::move(entry);
                return false;
            }
        }
        entries_.push_back(std::move(entry));
        return true;
    }

    // The oldest entry queued for the message number; nothing when none is queued.
    std::unique_ptr<PostedEntry> Take(std::uint32_t message) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->message == message) {
                auto taken = std::make_unique<PostedEntry>(std::move(*it));
                entries_.erase(it);
                return taken;
            }
        }
        return nullptr;
    }

    std::size_t Size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.size();
    }

    // Frees every queued entry (at shutdown, after the workers have been joined).
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::deque<PostedEntry> entries_;
};

}  // namespace nv
