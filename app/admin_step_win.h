// The elevated copy's administrator-step window. A "--job" copy has no window of its own unless the
// job must ask the user: choosing the core's activation password, or moving the core's keys to the
// chip (which asks for the password). The core operation then runs on a worker thread and asks
// through AdminPrompt, which shows the activation dialog in this window and waits for the answer.
// The window stays hidden until the first question and closes itself when the operation ends.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "corelink/activation.h"
#include "ui/screen_model.h"

namespace nv {

// The prompt handed to the core operation. A question waits in the prompt itself until the window
// takes it, and the message that announces it carries nothing: any program on the desktop can post
// messages to the window, so none may hand it memory.
class AdminPrompt final : public ChoosePrompt {
public:
    AdminPrompt();
    ~AdminPrompt() override;
    AdminPrompt(const AdminPrompt&) = delete;
    AdminPrompt& operator=(const AdminPrompt&) = delete;

    // Worker thread: shows the question and waits without a time limit for the answer.
    bool Ask(std::string_view text, SecretText& first, SecretText& second) override;

    // Window thread: the question a worker waits on, once; nothing when none was asked.
    std::optional<std::string> TakeQuestion();
    // Window thread: stores the answer (a cancel leaves both entries empty) and wakes the worker.
    void Answer(bool cancel, SecretText first, SecretText second);
    // Forgets a question and answer of an earlier window.
    void Reset();

    HWND window = nullptr;  // where questions are announced

private:
    HANDLE event_ = nullptr;  // auto-reset: an answer is stored
    std::mutex lock_;
    std::optional<std::string> question_;
    SecretText firstAnswer_;
    SecretText secondAnswer_;
    bool cancelled_ = false;
};

// The window's state, one per process.
struct AdminWindow {
    ScreenModel screens;
    AdminPrompt prompt;
    bool asking = false;  // a question is open and not yet answered
    bool shown = false;   // the window was shown once
    screens::ActivationMode mode = screens::ActivationMode::Choose;
    HWND handle = nullptr;
    // Set by the worker when the operation has ended: only then does its closing message close the
    // window (a posted copy from elsewhere would leave the worker waiting on a question forever).
    std::atomic<bool> operationEnded{false};
};
AdminWindow& TheAdminWindow();

// The two hooks of the "--job" mode: the e-mail is the job's account e-mail (empty when absent).
ChooseResult ChooseInThisCopy(HINSTANCE instance, const std::string& eMail);
KeysMoveResult MoveInThisCopy(HINSTANCE instance, const std::string& eMail);

// Makes the window, runs the operation on a worker with the window's prompt, runs the messages until
// the window is gone and joins the worker. False only when the window could not be made (the
// operation then never ran).
bool RunAdminStep(HINSTANCE instance, screens::ActivationMode mode,
                  const std::function<void(ChoosePrompt& prompt)>& operation);

// The window's callbacks (window thread).
void PressAdminWindow(std::int32_t id);
void HandleAdminMessage(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam);
// Takes the typed answer (or a cancel) for the open question; nothing when none is open.
void AnswerAdminPrompt(bool cancel);

}  // namespace nv
