// One connection of this process to the running core, as the core jobs see it: connect, attach,
// run a command, disconnect. CoreChannel (core_channel_win.h) is the real one over the shared-memory
// channel; the jobs take the interface so that their rules are tested without a core.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corelink/frames.h"
#include "corelink/plimb/plimb_result.h"

namespace nv {

// Codes of ChannelResult above the channel library's own (plimb_result.h).
inline constexpr std::int32_t kChannelNoCore = 1;
inline constexpr std::int32_t kChannelNotAlive = 2;
inline constexpr std::int32_t kChannelOwnerNotAllowed = 8;

inline constexpr std::wstring_view kCoreChannelName = L"ba-core";
inline constexpr std::string_view kInstallerProduct = "installer";

// What a caller gives CoreChannel::Connect.
struct ConnectOptions {
    std::wstring channelName{kCoreChannelName};
    std::int32_t coreRingCapacity = 0x10000;
    std::int32_t inRingCapacity = 0x400000;
    std::int32_t outRingCapacity = 0x1000000;
    std::uint32_t heartbeatTimeoutMs = 3000;
    bool global = true;            // look for the core in the Global namespace first
    bool adminMode = false;        // own objects owned by the Administrators when this process is one
    bool serviceRequired = false;  // only a core published in the Global namespace counts
    std::vector<std::wstring> allowedOwnerSids;  // not empty: the owners the core's objects must have
};

class CoreConnection {
public:
    virtual ~CoreConnection() = default;
    // An empty connection name makes a fresh one.
    virtual ChannelResult Connect(const ConnectOptions& options, std::wstring_view connectionName = {}) = 0;
    virtual ChannelResult Attach(std::string_view eMail, std::string_view password, std::string_view product,
                                 AttachAnswer& answer, std::uint32_t timeoutMs,
                                 std::string_view productVersion = {}) = 0;
    // Sends a command that carries command id 1 and waits for its completion. The frame is
    // zero-filled and emptied whatever happens.
    virtual ChannelResult Call(Frame& frame, CommandCompleted& answer, std::uint32_t timeoutMs) = 0;
    // Sends the sign-statement command for the nonce (command id 1) and waits for its completion;
    // a statement with id 1 that comes before the completion lands in `statement` and sets
    // `received`. A connection that cannot read statements only sends the command.
    virtual ChannelResult RequestStatement(std::string_view nonce, CoreStatement& statement, bool& received,
                                           CommandCompleted& completed, std::uint32_t timeoutMs);
    // Never fails; sends detach (when attached) and goodbye, and closes everything.
    virtual void Disconnect() = 0;
};

// "The core did not answer the attach within N seconds." and "The core did not answer within N
// seconds.": N is the time-out in whole seconds, rounded down.
std::string AttachTimeoutText(std::uint32_t timeoutMs);
std::string AnswerTimeoutText(std::uint32_t timeoutMs);

// The texts of the channel's results.
inline constexpr const char* kNoCoreText = "No core is running on this computer.";
inline constexpr const char* kNoCoreServiceText = "No core service is running on this computer.";
inline constexpr const char* kNoChannelText = "The core's channel is not there.";
inline constexpr const char* kNotAliveText = "The core is not answering: its heartbeat stands still.";
inline constexpr const char* kBadNameText = "The channel or the connection name cannot be a channel's name.";
inline constexpr const char* kNotConnectedText = "Connect first.";
inline constexpr const char* kOwnerNotAllowedText =
    "What serves the core's channel on this computer is not the core's service.";
inline constexpr const char* kUnreadableAnswerText = "The core's answer could not be read: ";

}  // namespace nv
