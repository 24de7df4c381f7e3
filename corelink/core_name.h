// The core's name: the checks on a name the user typed, whether it differs from the name offered,
// and the job that sends it to the running core. CoreJobOutcome is also the kind table of the
// data-door jobs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "corelink/core_attach.h"

namespace nv {

inline constexpr std::int32_t kJobDone = 0;
inline constexpr std::int32_t kJobNotTaken = 1;  // the core said no, or the input is not valid
inline constexpr std::int32_t kJobLocked = 2;
inline constexpr std::int32_t kJobOlderCore = 3;
inline constexpr std::int32_t kJobNotLetIn = 4;
inline constexpr std::int32_t kJobNotRunning = 5;
inline constexpr std::int32_t kJobChannelFailure = 6;

struct CoreJobOutcome {
    std::int32_t kind = kJobNotRunning;
    std::string message;
};

inline constexpr std::size_t kMaxCoreNameUnits = 80;

// Trims the name (blanks, line breaks, U+0085, U+00A0 and the system's other spaces at both ends)
// into `trimmed`, also when the name is refused, and answers the error text: more than 80 UTF-16
// units, or a control character inside. An empty name is accepted here.
std::string CheckCoreName(std::string_view name, std::string& trimmed);

// The trimmed new name when it differs (byte for byte) from the trimmed other name, else "".
std::string ChangedCoreName(std::string_view name, std::string_view other);

// Checks the name, attaches as the installer and sends it. The e-mail, when there is one, goes only
// to a checked core.
CoreJobOutcome NameCore(std::string_view eMail, std::string_view name, const ChannelOptions& options,
                        const CoreJobEnvironment& env);

// A core takes the name command from this extended-command number on.
inline constexpr std::int32_t kFirstNamingCore = 23;

// Whether the system counts a UTF-16 unit above U+00FF as a space (the Windows build asks the
// system's character types; the native build uses the Unicode space characters).
bool IsSystemSpace(char16_t unit);

// Connects and attaches as the installer for a name or door job: admin mode off, the core's owners
// checked when an e-mail goes with the attach. A failure is a kind (5 not running, 4 a channel not
// served by the core's service, 6 any other) and the sentence to show; the channel stays connected
// for the caller.
bool ConnectForCoreJob(CoreConnection& channel, std::string_view eMail, const ChannelOptions& options,
                       const CoreJobEnvironment& env, AttachAnswer& answer, CoreJobOutcome& failed);

}  // namespace nv
