/*
 * Lets a blocking operation on a worker thread put questions to a person through a dialog on the
 * window thread. AdminPrompt::Ask stores the text, posts a message and sleeps; HandleAdminMessage
 * takes the text, fills the screen model and opens the question; a button or a close request ends
 * in AnswerAdminPrompt, which stores the entries and wakes the worker. RunAdminStep ties this
 * together: it resets the shared state, makes the window, starts the worker, and joins it once the
 * message loop ends.
 */
#include "app/admin_step_win.h"

#include <thread>
#include <utility>

#include "elevated/older_version_question_win.h"
#include "foundation/installer_version.h"
#include "app/messages.h"
#include "corelink/core_attach.h"
#include "foundation/text.h"
#include "ui/main_window_win.h"
#include "ui/press_ids.h"
#include "ui/text_fields_win.h"

namespace nv {

namespace {

constexpr std::uint32_t kActivationCommandTimeoutMs = 120000;

}  // namespace

// Auto-reset and initially unsignalled, so one Answer releases one wait. If creation fails the
// handle is null and Ask reports each question as cancelled.
AdminPrompt::AdminPrompt() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

AdminPrompt::~AdminPrompt() {
    if (event_ != nullptr)
        CloseHandle(event_);
}

bool AdminPrompt::Ask(std::string_view text, SecretText& first, SecretText& second) {
    if (event_ == nullptr)
        return false;
    {
        // The text is stored before the message is posted, because the window thread may handle it
        // at once. The lock ends with this block: held across the wait, it would block
        // TakeQuestion and Answer, and the event would never be set.
        std::lock_guard<std::mutex> hold(lock_);
        question_ = std::string(text);
    }
    if (!PostMessageW(window, AppMessage::AdminPrompt, 0, 0)) {
        // No window to ask in: the question counts as cancelled.
        std::lock_guard<std::mutex> hold(lock_);
        question_.reset();
        return false;
    }
    WaitForSingleObject(event_, INFINITE);
    std::lock_guard<std::mutex> hold(lock_);
    if (cancelled_)
        return false;
    first = std::move(firstAnswer_);
    second = std::move(secondAnswer_);
    return true;
}

std::optional<std::string> AdminPrompt::TakeQuestion() {
    std::lock_guard<std::mutex> hold(lock_);
    // Taking empties the slot, so a second announcement of the same question finds nothing and
    // HandleAdminMessage ignores it.
    return std::exchange(question_, std::nullopt);
}

void AdminPrompt::Answer(bool cancel, SecretText first, SecretText second) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        cancelled_ = cancel;
        if (cancel) {
            firstAnswer_.Wipe();
            secondAnswer_.Wipe();
        } else {
            firstAnswer_ = std::move(first);
            secondAnswer_ = std::move(second);
        }
    }
    // Set after the lock is released and the entries are stored, so the woken worker reads a
    // complete answer.
    SetEvent(event_);
}

// The prompt lives as long as the process, so a second run would inherit its state. A signal left
// in the event would make the next Ask return without an answer.
void AdminPrompt::Reset() {
    std::lock_guard<std::mutex> hold(lock_);
    question_.reset();
    firstAnswer_.Wipe();
    secondAnswer_.Wipe();
    cancelled_ = false;
    if (event_ != nullptr)
        ResetEvent(event_);
}

AdminWindow& TheAdminWindow() {
    static AdminWindow window;
    return window;
}

void AnswerAdminPrompt(bool cancel) {
    AdminWindow& w = TheAdminWindow();
    if (!w.asking)
        return;
    // Cleared first, so a second press or close request does nothing until the next question. The
    // dialog stays busy until that question arrives.
    w.asking = false;
    w.screens.dialogBusy = true;
    w.screens.focusField = 0;
    if (cancel) {
        ScrubSecretFields();
        w.prompt.Answer(true, {}, {});
        return;
    }
    // Both entries are read before the scrub empties the fields; a cancel scrubs them unread.
    SecretText first = ReadSecretText(PressId::SecretField1);
    SecretText second = ReadSecretText(PressId::SecretField2);
    ScrubSecretFields();
    w.prompt.Answer(false, std::move(first), std::move(second));
}

void PressAdminWindow(std::int32_t id) {
    if (id == PressId::DialogPrimary)
        AnswerAdminPrompt(false);
    else if (id == PressId::Close || id == PressId::DialogSecond)
        AnswerAdminPrompt(true);
}

void HandleAdminMessage(std::uint32_t message, std::uint64_t, std::int64_t) {
    AdminWindow& w = TheAdminWindow();
    if (message == AppMessage::AdminPrompt) {
        std::optional<std::string> question = w.prompt.TakeQuestion();
        if (!question)
            return;  // nobody asked: a message from elsewhere
        w.screens.dialog = screens::Dialog::ActivationPassword;
        w.screens.activationMode = w.mode;
        w.screens.dialogBusy = false;
        // The question is shown as the dialog's error text, which lets a repeated question carry
        // the reason for asking again.
        w.screens.dialogError = Utf8ToWide(*question);
        w.screens.focusField = PressId::SecretField1;
        w.asking = true;
        if (!w.shown) {
            w.shown = true;
            ShowWindow(w.handle, SW_SHOWNORMAL);
            SetForegroundWindow(w.handle);
            // Windows can refuse to bring a background process to the front; the window and its
            // taskbar button then flash until the user switches to it.
            if (GetForegroundWindow() != w.handle) {
                FLASHWINFO flash{sizeof(FLASHWINFO), w.handle, FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0};
                FlashWindowEx(&flash);
            }
        }
    } else if (message == AppMessage::AdminStepDone) {
        if (!w.operationEnded.load())
            return;
        // Scrubbed first, since DestroyWindow takes the edit controls with it.
        ScrubSecretFields();
        DestroyWindow(w.handle);
    }
}

bool RunAdminStep(HINSTANCE instance, screens::ActivationMode mode,
                  const std::function<void(ChoosePrompt& prompt)>& operation) {
    AdminWindow& w = TheAdminWindow();
    w.mode = mode;
    w.asking = false;
    w.shown = false;
    w.operationEnded = false;
    w.prompt.Reset();
    w.screens = ScreenModel{};
    w.screens.screen = Screen::AdminStep;
    w.screens.animate = true;
    w.screens.version = Utf8ToWide(kInstallerVersion);

    WindowCallbacks callbacks;
    callbacks.press = PressAdminWindow;
    // The window never closes while the operation runs: a close request only cancels the question.
    callbacks.close = [] {
        AnswerAdminPrompt(true);
        return false;
    };
    callbacks.message = HandleAdminMessage;
    HWND window = CreateMainWindow(instance, &w.screens, std::move(callbacks), kAdminWindowClass);
    if (window == nullptr)
        return false;
    SetWindowTextW(window, kAdminWindowTitle);
    // Both handles are set before the worker starts, because its first Ask posts to prompt.window.
    w.handle = window;
    w.prompt.window = window;

    std::thread worker([&w, &operation, window] {
        operation(w.prompt);
        // Set before posting: in the other order the handler could see false, ignore the message
        // and leave the loop running.
        w.operationEnded = true;
        // The window's queue may be full for a moment; the loop ends only with this message.
        while (!PostMessageW(window, AppMessage::AdminStepDone, 0, 0) && IsWindow(window))
            Sleep(50);
    });
    RunMessageLoop(window, SW_HIDE);
    // Joined before prompt.window is cleared, and before the operation and the callers' result,
    // both captured by reference, go out of scope.
    worker.join();
    w.handle = nullptr;
    w.prompt.window = nullptr;
    return true;
}

ChooseResult ChooseInThisCopy(HINSTANCE instance, const std::string& eMail) {
    ChooseResult result;
    const bool ran = RunAdminStep(instance, screens::ActivationMode::Choose, [&](ChoosePrompt& prompt) {
        result = ChooseActivationPassword(eMail, prompt, CoreJobOptions(kActivationCommandTimeoutMs),
                                          RealCoreJobEnvironment());
    });
    // The operation never ran, so result holds nothing to report and a failure is returned in its
    // place.
    if (!ran)
        return {3, "The installer's window could not be made."};
    return result;
}

KeysMoveResult MoveInThisCopy(HINSTANCE instance, const std::string& eMail) {
    KeysMoveResult result;
    const bool ran = RunAdminStep(instance, screens::ActivationMode::MoveToChip, [&](ChoosePrompt& prompt) {
        result = MoveKeysToChip(eMail, prompt, CoreJobOptions(kActivationCommandTimeoutMs),
                                RealCoreJobEnvironment());
    });
    if (!ran)
        return {3, "The installer's window could not be made."};
    return result;
}

}  // namespace nv
