/*
 * Checks the queue that carries worker results to the window thread, the worker slot's thread
 * handling and the progress fraction. Entries are pushed under a message number and taken back by
 * that number, oldest first, and their payloads are read through a type check. A counting payload
 * shows that what is never taken is freed with the queue. The slot test runs real threads that
 * push into the same queue.
 */
#include "app/posted_results.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "app/messages.h"
#include "app/worker_slot.h"

namespace nv {
namespace {

TEST(PostedResultsTest, AWakeUpTakesTheOldestEntryOfItsNumberOnly) {
    PostedResults queue;
    queue.Push(AppMessage::Progress, ProgressNote{L"first", 0.25});
    queue.Push(AppMessage::TaskResult, std::string("done"));
    queue.Push(AppMessage::Progress, ProgressNote{L"second", 0.5});

    auto entry = queue.Take(AppMessage::Progress);
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->As<ProgressNote>(), nullptr);
    EXPECT_EQ(entry->As<ProgressNote>()->text, L"first");
    // The first Take removed its entry, so the same number now yields the second note; the
    // TaskResult queued between them is passed over.
    EXPECT_EQ(queue.Take(AppMessage::Progress)->As<ProgressNote>()->text, L"second");
    // A forged or repeated wake-up finds nothing.
    EXPECT_EQ(queue.Take(AppMessage::Progress), nullptr);
    EXPECT_EQ(queue.Take(AppMessage::Load), nullptr);
    // Only the TaskResult entry is left: two of the three were taken, and the failed takes removed
    // nothing.
    EXPECT_EQ(queue.Size(), 1u);
}

TEST(PostedResultsTest, PayloadIsNeverReadAsAnotherType) {
    PostedResults queue;
    queue.Push(AppMessage::TaskResult, std::string("text"));
    auto entry = queue.Take(AppMessage::TaskResult);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->As<ProgressNote>(), nullptr);
    ASSERT_NE(entry->As<std::string>(), nullptr);

    // Numbers-only messages carry their numbers and no payload.
    queue.Push(PostedEntry{AppMessage::RemovalSteps, 3, 0, nullptr});
    entry = queue.Take(AppMessage::RemovalSteps);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->wParam, 3u);
    EXPECT_EQ(entry->As<std::string>(), nullptr);
}

// A payload whose destruction is counted: nothing queued is lost or freed twice.
struct Counted {
    explicit Counted(std::atomic<int>* alive) : alive(alive) { ++*alive; }
    // The moved-from object gives up its pointer, so however often the payload moves on its way
    // into the queue, only its last holder lowers the count.
    Counted(Counted&& other) noexcept : alive(std::exchange(other.alive, nullptr)) {}
    ~Counted() {
        if (alive != nullptr) {
            --*alive;
        }
    }
    std::atomic<int>* alive;
};

TEST(PostedResultsTest, ResultsNeverTakenAreFreedWithTheQueue) {
    // Declared outside the block because the queue's destructor still lowers this count.
    std::atomic<int> alive{0};
    {
        PostedResults queue;
        queue.Push(AppMessage::Load, Counted(&alive));
        queue.Push(AppMessage::Load, Counted(&alive));
        EXPECT_EQ(alive, 2);
        // The returned entry is a temporary that dies at the end of this statement, so the count
        // is already down from 2 to 1 at the next check.
        queue.Take(AppMessage::Load);  // taken and dropped by its handler
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);
}

TEST(WorkerSlotTest, StartJoinsTheEndedThreadFirstAndResultsArriveInOrder) {
    PostedResults queue;
    WorkerSlot slot;
    EXPECT_FALSE(slot.HasThread());
    for (int i = 0; i < 3; ++i) {
        // The previous worker has posted and ended, but nobody joined it yet.
        slot.Start([&queue, i] { queue.Push(AppMessage::TaskResult, i); });
        EXPECT_TRUE(slot.HasThread());
    }
    // Once the last worker is joined, all three results are queued, so the takes below cannot fail
    // on timing.
    slot.Join();
    EXPECT_FALSE(slot.HasThread());
    for (int i = 0; i < 3; ++i) {
        auto entry = queue.Take(AppMessage::TaskResult);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(*entry->As<int>(), i);
    }
    slot.Join();  // an empty slot joins nothing

    std::thread taken;
    slot.Start([] {});
    // The thread now belongs to the test, which must join it: destroying a joinable std::thread
    // ends the process.
    taken = slot.Take();
    EXPECT_FALSE(slot.HasThread());
    taken.join();
}

TEST(ProgressTest, FractionOfDoneAndTotal) {
    EXPECT_EQ(ProgressFraction(5, 10), 0.5);
    // A total of 0 gives -1.0 whatever is done, in place of a division by zero.
    EXPECT_EQ(ProgressFraction(0, 0), -1.0);
    EXPECT_EQ(ProgressFraction(7, 0), -1.0);
    EXPECT_EQ(ProgressFraction(10, 10), 1.0);
}

}  // namespace
}  // namespace nv
