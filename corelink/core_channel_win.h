// The real connection to the running core over the shared-memory channel: it finds the core by
// the runtime block the core publishes, checks that its heartbeat moves and, when asked, who owns
// its objects; opens the core's channel ring, makes this connection's own "-in" and "-out" rings
// and says hello. One CoreChannel belongs to one thread; every call blocks it.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "corelink/core_connection.h"
#include "corelink/plimb/plimb_win.h"

namespace nv {

// The runtime block's layout (offsets from the region's payload).
inline constexpr std::size_t kRuntimeBlockMinSize = 128;
inline constexpr std::size_t kRuntimeFormatOffset = 8;
inline constexpr std::size_t kRuntimePublishedOffset = 48;
inline constexpr std::size_t kRuntimeHeartbeatOffset = 56;
inline constexpr std::uint64_t kRuntimeFormat = 2;

class CoreChannel final : public CoreConnection {
public:
    CoreChannel() = default;
    ~CoreChannel() override;
    CoreChannel(const CoreChannel&) = delete;
    CoreChannel& operator=(const CoreChannel&) = delete;

    ChannelResult Connect(const ConnectOptions& options, std::wstring_view connectionName = {}) override;
    ChannelResult Attach(std::string_view eMail, std::string_view password, std::string_view product,
                         AttachAnswer& answer, std::uint32_t timeoutMs,
                         std::string_view productVersion = {}) override;
    ChannelResult Call(Frame& frame, CommandCompleted& answer, std::uint32_t timeoutMs) override;
    ChannelResult RequestStatement(std::string_view nonce, CoreStatement& statement, bool& received,
                                   CommandCompleted& completed, std::uint32_t timeoutMs) override;
    void Disconnect() override;

    // Disconnects, then gives {code, text}.
    ChannelResult Fail(std::int32_t code, std::string text);

    bool Connected() const { return connected_; }
    bool Attached() const { return attached_; }
    bool ThroughGlobal() const { return throughGlobal_; }
    const std::wstring& ConnectionName() const { return connectionName_; }
    // Whether any kernel object of the connection is still open (for tests of the failure paths).
    bool HoldsAnything() const;

    // For the statement request, which pushes into "-in" and reads "-out" by its own rules.
    const PlimbRing& InRing() const { return inRing_; }
    const PlimbRing& OutRing() const { return outRing_; }
    PlimbSignal& InSignal() { return inSignal_; }
    PlimbSignal& OutSignal() { return outSignal_; }

private:
    // Ends a wait for the core's answer with code 2 once its heartbeat stands still for ten times
    // the heartbeat time-out.
    RingWatch CoreAlive() const;
    ChannelResult MakeOwnRing(const std::wstring& name, std::int32_t capacity, int mode, PlimbRegion& region,
                              PlimbRing& ring, PlimbSignal& signal);

    ConnectOptions options_;
    std::wstring connectionName_;
    bool throughGlobal_ = false;
    bool connected_ = false;
    bool attached_ = false;
    PlimbRegion runtime_;
    PlimbRegion coreRegion_;
    PlimbRegion inRegion_;
    PlimbRegion outRegion_;
    PlimbRing coreRing_;
    PlimbRing inRing_;
    PlimbRing outRing_;
    PlimbSignal coreSignal_;
    PlimbSignal inSignal_;
    PlimbSignal outSignal_;
};

// True when the object's owner, as a string SID, is exactly one of the allowed ones.
bool IsAllowedChannelOwner(const ConnectOptions& options, HANDLE object);

// Opens the runtime block `name` read only. Not there, or not published yet: success with found
// false. Too short, another magic or another format: a failure naming the block.
PlimbResult ReadRuntimeBlock(std::wstring_view prefix, std::wstring_view name, PlimbRegion& region,
                             bool& found, bool ownerAccess);

// Whether this process's token is a member of the built-in Administrators group.
bool IsAdministratorsMember();

}  // namespace nv
