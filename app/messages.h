// The application messages: every number the program posts to its main window, from WM_APP
// (0x8000) up. Worker results travel through PostedResults, never as a pointer in the message.
#pragma once

#include <cstdint>
#include <string>

namespace nv {

struct AppMessage {
    static constexpr std::uint32_t Base = 0x8000;  // WM_APP
    static constexpr std::uint32_t Progress = Base + 1;
    static constexpr std::uint32_t TaskResult = Base + 2;
    static constexpr std::uint32_t Load = Base + 4;
    static constexpr std::uint32_t SignIn = Base + 5;
    static constexpr std::uint32_t SignOut = Base + 6;
    static constexpr std::uint32_t CoreStatus = Base + 7;
    static constexpr std::uint32_t Activation = Base + 8;
    static constexpr std::uint32_t CoreName = Base + 9;
    static constexpr std::uint32_t TrayIcon = Base + 10;       // the notification-area icon
    static constexpr std::uint32_t ShowWindow = Base + 11;     // from a second start
    static constexpr std::uint32_t CloseForGood = Base + 12;   // from another copy
    static constexpr std::uint32_t ShowAndRemove = Base + 13;  // from a second start with --remove
    static constexpr std::uint32_t Registration = Base + 14;
    static constexpr std::uint32_t AdminPrompt = Base + 20;    // administrator-step window only
    static constexpr std::uint32_t AdminStepDone = Base + 21;  // administrator-step window only
    static constexpr std::uint32_t LinuxStep = Base + 30;
    static constexpr std::uint32_t HostKeyQuestion = Base + 31;
    static constexpr std::uint32_t ActivationQuestion = Base + 32;
    static constexpr std::uint32_t LinuxOutcome = Base + 33;
    static constexpr std::uint32_t PasswordQuestion = Base + 36;
    static constexpr std::uint32_t RemovalSteps = Base + 40;
    static constexpr std::uint32_t RemovalResult = Base + 41;
    static constexpr std::uint32_t OlderVersions = Base + 50;
    static constexpr std::uint32_t RenewedTokens = Base + 51;
    static constexpr std::uint32_t AppSignIns = Base + 52;
    static constexpr std::uint32_t DoorSet = Base + 53;
    static constexpr std::uint32_t DoorRead = Base + 54;
    static constexpr std::uint32_t CoreSignInWait = Base + 55;
    static constexpr std::uint32_t CoreSignIn = Base + 56;
    static constexpr std::uint32_t QuietSignIn = Base + 57;
    static constexpr std::uint32_t LiveCores = Base + 58;
};

// The payload of a task's progress report.
struct ProgressNote {
    std::wstring text;
    double fraction = -1;  // -1: no total, the bar pulses
};

// done / total when total is above 0, else -1 (unknown).
inline double ProgressFraction(std::uint64_t done, std::uint64_t total) {
    return total > 0 ? static_cast<double>(done) / static_cast<double>(total) : -1.0;
}

}  // namespace nv
