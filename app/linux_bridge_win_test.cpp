// The bridge's step reports against a real message queue: a job thread that reports steps without
// end must neither fill the window's queue nor hold the user's Cancel behind its messages.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/linux_bridge_win.h"
#include "app/messages.h"
#include "app/posted_results.h"

namespace nv {
namespace {

// A message-only window of the test's thread, standing for the main window.
class QueueWindow {
public:
    QueueWindow()
        : window_(
              CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr)) {}
    ~QueueWindow() {
        if (window_ != nullptr)
            DestroyWindow(window_);
    }
    HWND Handle() const { return window_; }
    // Takes the step wake-ups waiting in the queue.
    int TakeStepWakeUps() const {
        int count = 0;
        MSG msg;
        while (PeekMessageW(&msg, window_, AppMessage::LinuxStep, AppMessage::LinuxStep, PM_REMOVE))
            ++count;
        return count;
    }

private:
    HWND window_;
};

std::string StepText(PostedResults& results) {
    auto entry = results.Take(AppMessage::LinuxStep);
    if (entry == nullptr || entry->As<StepMessage>() == nullptr)
        return "(none)";
    return entry->As<StepMessage>()->word + "|" + entry->As<StepMessage>()->text;
}

TEST(LinuxBridgeStepTest, StepsFasterThanTheWindowKeepOneMessageHoldingTheLatest) {
    QueueWindow window;
    ASSERT_NE(window.Handle(), nullptr);
    PostedResults results;
    LinuxBridge bridge;
    bridge.Begin(window.Handle(), &results);
    for (int i = 0; i < 20000; ++i)
        bridge.Step("install", "part " + std::to_string(i), -1);
    EXPECT_EQ(window.TakeStepWakeUps(), 1);
    EXPECT_EQ(results.Size(), 1u);
    EXPECT_EQ(StepText(results), "install|part 19999");

    // Once the window took it, the next step comes with a wake-up of its own.
    bridge.Step("start", "Starting the core", 0.5);
    EXPECT_EQ(window.TakeStepWakeUps(), 1);
    EXPECT_EQ(StepText(results), "start|Starting the core");
}

// The job thread reports steps until it sees the cancel; the user's Cancel, posted to the window
// once thousands of steps were reported, comes after at most the one step message waiting then.
TEST(LinuxBridgeStepTest, ACancelPostedDuringAFloodOfStepsIsReachedAtOnce) {
    constexpr UINT kCancelPress = WM_APP + 200;
    QueueWindow window;
    ASSERT_NE(window.Handle(), nullptr);
    PostedResults results;
    LinuxBridge bridge;
    bridge.Begin(window.Handle(), &results);
    std::atomic<int> reported{0};
    std::thread job([&] {
        while (!bridge.Cancelled()) {
            bridge.Step("install", "part " + std::to_string(reported.load()), -1);
            reported.fetch_add(1);
        }
    });
    while (reported.load() < 10000)
        std::this_thread::yield();
    ASSERT_TRUE(PostMessageW(window.Handle(), kCancelPress, 0, 0));
    int stepsBefore = 0;
    bool cancelSeen = false;
    MSG msg;
    while (!cancelSeen && GetMessageW(&msg, window.Handle(), 0, 0) > 0) {
        if (msg.message == AppMessage::LinuxStep) {
            ++stepsBefore;
            results.Take(AppMessage::LinuxStep);
        } else if (msg.message == kCancelPress) {
            cancelSeen = bridge.Cancel();
        }
    }
    job.join();
    EXPECT_TRUE(cancelSeen);
    EXPECT_LE(stepsBefore, 1) << "step messages went ahead of the cancel";
    window.TakeStepWakeUps();
}

}  // namespace
}  // namespace nv
