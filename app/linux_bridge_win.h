// The window's side of a Linux job's prompt. The job thread reports steps and asks its questions
// here: each report or question is queued for the window with a bare wake-up message (a step that
// comes while the last one still waits for the window takes its place), and a question blocks the
// job thread on an event until the window answers through Answer. A cancel (the user's, a close
// request's or the shutdown's) turns every later question into an immediate no; each job start
// resets the flag and the event, so nothing of one job reaches the next.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "app/posted_results.h"
#include "foundation/text.h"
#include "linux/linux_job.h"

namespace nv {

// The payload of a Step report (WM_APP+30).
struct StepMessage {
    std::string word;
    std::string text;
    double fraction = -1;
};

// The text of the activation-password question (WM_APP+32; wParam 1 choose, 0 type it).
struct ActivationQuestionText {
    std::wstring refusal;
};

class LinuxBridge final : public LinuxPrompt {
public:
    LinuxBridge();
    ~LinuxBridge() override;
    LinuxBridge(const LinuxBridge&) = delete;
    LinuxBridge& operator=(const LinuxBridge&) = delete;

    // Each job start: the window and queue to post to, the cancel flag cleared, the event reset.
    void Begin(HWND window, PostedResults* results);

    void Step(std::string_view word, std::string_view text, double fraction) override;
    bool ConfirmHostKey(std::string_view server, std::string_view fingerprint) override;
    bool AskActivationPassword(bool choose, std::string_view refusal, SecretText& first,
                               SecretText& second) override;
    bool Cancelled() override { return cancel_.load(); }
    bool AskPassword(std::string_view server, std::int32_t which, SecretText& answer) override;

    // Window thread: stores the answer (the secrets are moved in, the previous ones wiped) and wakes
    // the waiting question.
    void Answer(bool yes, SecretText first = SecretText(), SecretText second = SecretText());
    // Sets the cancel flag and answers no; true when it was not set before.
    bool Cancel();
    const std::atomic<bool>* CancelFlag() const { return &cancel_; }

private:
    // Queues a question, waits for the answer and tells whether it was yes (and not cancelled); the
    // typed answers move out only then, and are wiped otherwise.
    bool Ask(std::uint32_t message, std::uint64_t wParam, PostedPayload* payload, SecretText* first,
             SecretText* second);

    HWND window_ = nullptr;
    PostedResults* results_ = nullptr;
    std::atomic<bool> cancel_{false};
    HANDLE event_ = nullptr;
    std::mutex mutex_;
    bool answeredYes_ = false;
    SecretText answer1_;
    SecretText answer2_;
};

}  // namespace nv
