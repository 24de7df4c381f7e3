// The first half of every core job: connect, attach as the product "installer", and read what the
// core said into a CoreAdmission; the variants that attach once or keep trying while the core
// starts; and the one sentence shown for a failed channel operation. Activation passwords and the
// account's e-mail go only to the core's own service: such a job connects with the service
// required and the core's objects owned by an account of TrustedOwnerSids, and a channel served by
// anyone else is a refusal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corelink/core_connection.h"

namespace nv {

// What a caller gives a core job; every caller fills all five fields (CoreJobOptions).
struct ChannelOptions {
    std::wstring channel;
    bool global = true;
    std::uint32_t attachTimeoutMs = 0;
    std::uint32_t commandTimeoutMs = 0;
    std::uint32_t heartbeatTimeoutMs = 0;
};

// "ba-core", global, attach 10000 ms, heartbeat 3000 ms and the given command time-out: 120000 for
// status and activation, 60000 for naming, 30000 for the data door.
ChannelOptions CoreJobOptions(std::uint32_t commandTimeoutMs);

inline constexpr std::uint32_t kAdmissionLetIn = 0;
inline constexpr std::uint32_t kAdmissionRefused = 1;
inline constexpr std::uint32_t kAdmissionNotRunning = 2;
inline constexpr std::uint32_t kAdmissionChannelFailure = 3;

struct CoreAdmission {
    std::uint32_t code = kAdmissionNotRunning;
    std::int32_t lock = kLockOpen;
    std::uint32_t keyProtection = 0;
    bool chipCouldTake = false;
    bool loggedIn = false;
    std::string eMail;
    std::string message;
};

// What the core jobs need of the system: a fresh connection, a monotonic clock and a sleep (so the
// retry is tested without waiting), and the accounts that may own the core's service channel.
struct CoreJobEnvironment {
    std::function<std::unique_ptr<CoreConnection>()> newConnection;
    std::function<std::uint64_t()> nowMs;
    std::function<void(std::uint32_t)> sleepMs;
    std::function<std::vector<std::wstring>()> trustedOwners;
};

// The real one: CoreChannel, GetTickCount64, Sleep, TrustedOwnerSids of the core's service.
// Windows build only.
const CoreJobEnvironment& RealCoreJobEnvironment();

// The sentence to show for a failed channel operation. Codes 3, 5 and 6 become fixed sentences and
// their detail is logged after "core channel: "; any other code shows its own text. Code 3 from a
// damaged or blocked ring has its own sentence.
std::string ChannelErrorText(const ChannelResult& result);

inline constexpr const char* kBrokenChannelText =
    "The channel to the core is damaged or has stopped. Restart the core, then try again.";

inline constexpr const char* kNotLetInText = "The core did not let the installer in.";

// The admission a good attach answer gives (codes 0 and 1).
CoreAdmission AdmissionFromAnswer(const AttachAnswer& answer);

// Connects the unconnected channel and attaches as the installer with the e-mail (empty when
// nobody is signed in). With trusted owners the connection is checked: only the core's service in
// the Global namespace, owned by one of them. The channel stays connected; the caller disconnects.
CoreAdmission AttachAsInstaller(CoreConnection& channel, std::string_view eMail,
                                const ChannelOptions& options, bool adminMode,
                                const std::vector<std::wstring>& trustedOwners);

// A fresh connection, AttachAsInstaller with admin mode off, disconnect. The e-mail, when there is
// one, goes only to a checked core.
CoreAdmission AttachOnce(std::string_view eMail, const ChannelOptions& options,
                         const CoreJobEnvironment& env);
// AttachOnce repeated every 1000 ms for at most 30000 ms while the core is not running (2) or the
// channel fails (3); a refusal is final.
CoreAdmission AttachWithRetry(std::string_view eMail, const ChannelOptions& options,
                              const CoreJobEnvironment& env);

inline constexpr std::uint32_t kRetryEveryMs = 1000;
inline constexpr std::uint32_t kRetryForMs = 30000;

}  // namespace nv
