// The installer's operations on what protects the core's keys: choosing the first activation
// password, unlocking a locked core, changing the password, and moving the keys from the password
// to this computer's TPM chip. Each attaches as the installer on a connection of its own, sends one
// command and disconnects. Passwords go only to the core's own service (a checked connection), and
// every entry that held one is wiped before an operation returns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "corelink/core_attach.h"
#include "foundation/text.h"

namespace nv {

// Asks the user for two secret entries while an operation runs on a worker thread.
class ChoosePrompt {
public:
    virtual ~ChoosePrompt() = default;
    // Shows the question with `text` (empty the first time, afterwards why the last answer was not
    // taken) and blocks until the user answers. True when confirmed: both outputs hold the entries
    // (what they held is wiped first). False when cancelled: the outputs are not filled.
    virtual bool Ask(std::string_view text, SecretText& first, SecretText& second) = 0;
};

struct ChooseResult {
    std::int32_t status = 0;  // 0 nothing to do, 1 chosen, 2 cancelled, 3 refused or failed
    std::string message;
};

struct KeysMoveResult {
    std::int32_t status = 0;  // 0 nothing to move, 1 moved, 2 cancelled, 3 refused or failed
    std::string message;
};

inline constexpr std::uint32_t kActivationDone = 0;
inline constexpr std::uint32_t kActivationNotDone = 1;
inline constexpr std::uint32_t kActivationNotLetIn = 2;
inline constexpr std::uint32_t kActivationNotRunning = 3;
inline constexpr std::uint32_t kActivationChannelFailure = 4;

struct ActivationOutcome {
    std::uint32_t status = kActivationNotRunning;
    std::string message;
    CoreAdmission admission;
};

enum class ActivationKind : int { Choose = 0, Unlock = 1, Change = 2 };

// An activation password has at least this many UTF-16 units.
inline constexpr std::uint64_t kMinPasswordUnits = 16;

inline constexpr const char* kChooseElsewhereText =
    "Choose the activation password from an administrator's program on this computer - the installer does "
    "it.";
inline constexpr const char* kWrongPasswordText = "The activation password is not right.";
inline constexpr const char* kTooManyAttemptsText = "Too many failed attempts. Try again in a few minutes.";

// Unlock (first entry), change (first the current password, second the new one) or choose (the new
// password and its repeat). Both entries are wiped before it returns.
ActivationOutcome RunActivationCommand(ActivationKind kind, std::string_view eMail, SecretText& first,
                                       SecretText& second, const ChannelOptions& options,
                                       const CoreJobEnvironment& env);

ChooseResult ChooseActivationPassword(std::string_view eMail, ChoosePrompt& prompt,
                                      const ChannelOptions& options, const CoreJobEnvironment& env);

// The password is wiped before it returns.
ActivationOutcome SendMoveKeysCommand(std::string_view eMail, SecretText& password,
                                      const ChannelOptions& options, const CoreJobEnvironment& env);

KeysMoveResult MoveKeysToChip(std::string_view eMail, ChoosePrompt& prompt, const ChannelOptions& options,
                              const CoreJobEnvironment& env);

}  // namespace nv
