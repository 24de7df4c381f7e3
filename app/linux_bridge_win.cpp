#include "app/linux_bridge_win.h"

#include <memory>
#include <utility>

#include "app/messages.h"

namespace nv {

LinuxBridge::LinuxBridge() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

LinuxBridge::~LinuxBridge() {
    if (event_ != nullptr) {
        CloseHandle(event_);
    }
    answer1_.Wipe();
    answer2_.Wipe();
}

void LinuxBridge::Begin(HWND window, PostedResults* results) {
    window_ = window;
    results_ = results;
    cancel_.store(false);
    if (event_ != nullptr) {
        ResetEvent(event_);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    answeredYes_ = false;
    answer1_.Wipe();
    answer2_.Wipe();
}

void LinuxBridge::Step(std::string_view word, std::string_view text, double fraction) {
    if (results_ == nullptr) {
        return;
    }
    // A server may report steps far faster than the window shows them, and every posted message
    // is handled before the user's input (Cancel): a step that comes while the last one still waits
    // for the window takes its place, and only a new entry posts a wake-up.
    PostedEntry entry{AppMessage::LinuxStep, 0, 0,
                      std::make_unique<PostedValue<StepMessage>>(
                          StepMessage{std::string(word), std::string(text), fraction})};
    if (results_->PushOrReplace(std::move(entry)) && !PostMessageW(window_, AppMessage::LinuxStep, 0, 0)) {
        // No wake-up will take it: the next step queues and posts anew.
        results_->Take(AppMessage::LinuxStep);
    }
}

bool LinuxBridge::Ask(std::uint32_t message, std::uint64_t wParam, PostedPayload* payload, SecretText* first,
                      SecretText* second) {
    std::unique_ptr<PostedPayload> owned(payload);
    if (cancel_.load() || results_ == nullptr || event_ == nullptr) {
        return false;
    }
    results_->Push(PostedEntry{message, wParam, 0, std::move(owned)});
    PostMessageW(window_, message, 0, 0);
    WaitForSingleObject(event_, INFINITE);
    std::lock_guard<std::mutex> lock(mutex_);
    const bool yes = answeredYes_ && !cancel_.load();
    if (yes && first != nullptr) {
        *first = std::move(answer1_);
    }
    if (yes && second != nullptr) {
        *second = std::move(answer2_);
    }
    answer1_.Wipe();
    answer2_.Wipe();
    return yes;
}

bool LinuxBridge::ConfirmHostKey(std::string_view /*server*/, std::string_view fingerprint) {
    return Ask(AppMessage::HostKeyQuestion, 0, new PostedValue<std::wstring>(Utf8ToWide(fingerprint)),
               nullptr, nullptr);
}

bool LinuxBridge::AskActivationPassword(bool choose, std::string_view refusal, SecretText& first,
                                        SecretText& second) {
    return Ask(AppMessage::ActivationQuestion, choose ? 1 : 0,
               new PostedValue<ActivationQuestionText>(ActivationQuestionText{Utf8ToWide(refusal)}), &first,
               &second);
}

bool LinuxBridge::AskPassword(std::string_view /*server*/, std::int32_t which, SecretText& answer) {
    return Ask(AppMessage::PasswordQuestion, static_cast<std::uint64_t>(which), nullptr, &answer, nullptr) &&
           !answer.Empty();
}

void LinuxBridge::Answer(bool yes, SecretText first, SecretText second) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answeredYes_ = yes;
        answer1_ = std::move(first);
        answer2_ = std::move(second);
    }
    if (event_ != nullptr) {
        SetEvent(event_);
    }
}

bool LinuxBridge::Cancel() {
    const bool was = cancel_.exchange(true);
    Answer(false);
    return !was;
}

}  // namespace nv
