#include "corelink/core_channel_win.h"

#include <cstring>
#include <utility>

#include "foundation/text.h"

namespace nv {
namespace {

std::uint64_t LoadWord(const std::uint8_t* payload, std::size_t offset) {
    return __atomic_load_n(reinterpret_cast<const std::uint64_t*>(payload + offset), __ATOMIC_ACQUIRE);
}

// The core's heartbeat as a waiting connection sees it: it must move at least once in every stretch
// of the given time-out, or the core is taken for dead.
class Heartbeat {
public:
    Heartbeat(const std::uint8_t* runtime, std::uint64_t timeoutMs)
        : runtime_(runtime),
          timeoutMs_(timeoutMs),
          beat_(LoadWord(runtime, kRuntimeHeartbeatOffset)),
          since_(RingNowMs()) {}
    // True when it moved since the last look; then the time-out starts again.
    bool Moved() {
        const std::uint64_t beat = LoadWord(runtime_, kRuntimeHeartbeatOffset);
        if (beat == beat_)
            return false;
        beat_ = beat;
        since_ = RingNowMs();
        return true;
    }
    bool StandsStill() const { return RingNowMs() - since_ >= timeoutMs_; }

private:
    const std::uint8_t* runtime_;
    std::uint64_t timeoutMs_;
    std::uint64_t beat_;
    std::uint64_t since_;
};

// While an answer is awaited, the heartbeat may stand still this many heartbeat time-outs.
constexpr std::uint64_t kAnswerWaitHeartbeatFactor = 10;

void WipeFrame(Frame& frame) {
    WipeBytes(frame.data(), frame.size());
    frame.clear();
}

// Hands the core's frames to a command's exchange until it has read its completion or the time is
// up: a time-out says how long was waited, a completion that cannot be read says why.
template <class Exchange>
ChannelResult AwaitCompletion(const PlimbRing& ring, RingSignal* signal, Exchange& exchange,
                              std::uint32_t timeoutMs, const RingWatch& watch) {
    const ChannelResult waited = AwaitRingFrame(
        ring, signal, RingNowMs() + timeoutMs, [&exchange](FrameBytes got) { return exchange.Take(got); },
        kRingStuckEntryMs, watch);
    if (waited.code == kChannelTimedOut)
        return {kChannelTimedOut, AnswerTimeoutText(timeoutMs)};
    if (!waited.Ok())
        return waited;
    if (!exchange.AnswerRead())
        return {kChannelLibraryFailure, kUnreadableAnswerText + exchange.Error()};
    return {};
}

}  // namespace

bool IsAdministratorsMember() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                  0, &admins))
        return false;
    BOOL member = FALSE;
    const BOOL checked = CheckTokenMembership(nullptr, admins, &member);
    FreeSid(admins);
    return checked && member;
}

bool IsAllowedChannelOwner(const ConnectOptions& options, HANDLE object) {
    std::wstring owner;
    if (!ReadObjectOwner(object, owner).ok)
        return false;
    for (const std::wstring& allowed : options.allowedOwnerSids)
        if (owner == allowed)
            return true;
    return false;
}

PlimbResult ReadRuntimeBlock(std::wstring_view prefix, std::wstring_view name, PlimbRegion& region,
                             bool& found, bool ownerAccess) {
    found = false;
    const PlimbResult opened = OpenRegion(prefix, name, -1, false, region, found, ownerAccess);
    if (!opened.ok || !found)
        return opened;
    found = false;
    const std::string quoted = "'" + PlimbUtf8(name) + "'";
    if (region.payloadSize < static_cast<std::int64_t>(kRuntimeBlockMinSize)) {
        region.Close();
        return PlimbResult::Fail(quoted + " is too short to be a runtime block.");
    }
    const std::uint8_t* payload = region.Payload();
    if (LoadWord(payload, kRuntimePublishedOffset) == 0) {
        region.Close();
        return PlimbResult::Ok();
    }
    const bool magic = std::memcmp(payload, "NVBARUN1", 8) == 0;
    std::uint64_t format;
    std::memcpy(&format, payload + kRuntimeFormatOffset, sizeof format);
    if (magic && format == kRuntimeFormat) {
        found = true;
        return PlimbResult::Ok();
    }
    region.Close();
    if (magic)
        return PlimbResult::Fail(quoted + " is format " + std::to_string(format) + "; this build reads 2.");
    return PlimbResult::Fail(quoted + " is not a BrenvikArena runtime block.");
}

CoreChannel::~CoreChannel() {
    Disconnect();
}

bool CoreChannel::HoldsAnything() const {
    return runtime_.Mapped() || runtime_.section != nullptr || coreRegion_.section != nullptr ||
           inRegion_.section != nullptr || outRegion_.section != nullptr || coreSignal_.event != nullptr ||
           inSignal_.event != nullptr || outSignal_.event != nullptr;
}

ChannelResult CoreChannel::Fail(std::int32_t code, std::string text) {
    Disconnect();
    return {code, std::move(text)};
}

RingWatch CoreChannel::CoreAlive() const {
    // A core that dies after the connect (a crash right after an unlock) is noticed while waiting
    // for its answer, not only at the deadline. A core may move its heartbeat from the loop that
    // runs the command (moving keys into the chip takes a while), so while an answer is awaited the
    // heartbeat may stand still ten times as long as at the connect; the answer's own time-out
    // still ends the wait first when it is shorter.
    const std::uint64_t stillMs = std::uint64_t{options_.heartbeatTimeoutMs} * kAnswerWaitHeartbeatFactor;
    return [heartbeat = Heartbeat(runtime_.Payload(), stillMs)]() mutable -> ChannelResult {
        if (!heartbeat.Moved() && heartbeat.StandsStill())
            return {kChannelNotAlive, kNotAliveText};
        return {};
    };
}

void CoreChannel::Disconnect() {
    if (connected_) {
        // What the core did not read (a password it never took) is not left in the shared memory
        // after this connection; the entries stay, so a core that reads on walks past them.
        ScrubUnconsumedFrames(inRing_);
        if (attached_) {
            PushFrame(inRing_, &inSignal_, BuildDetachFrame());
            attached_ = false;
        }
        PushFrame(inRing_, &inSignal_, BuildGoodbyeFrame());
    }
    connected_ = false;
    attached_ = false;
    throughGlobal_ = false;
    coreRing_ = {};
    inRing_ = {};
    outRing_ = {};
    inSignal_.Close();
    outSignal_.Close();
    coreSignal_.Close();
    inRegion_.Close();
    outRegion_.Close();
    coreRegion_.Close();
    runtime_.Close();
}

ChannelResult CoreChannel::MakeOwnRing(const std::wstring& name, std::int32_t capacity, int mode,
                                       PlimbRegion& region, PlimbRing& ring, PlimbSignal& signal) {
    // A connection's own objects must be new: one that already exists was made by someone else.
    const PlimbResult made =
        OpenOrCreateRegion(L"", name, static_cast<std::int64_t>(capacity) + 1024, mode, region, true);
    if (!made.ok)
        return Fail(kChannelCannotWrite, made.error);
    const PlimbResult attached =
        AttachRing(region.Payload(), region.payloadSize, capacity, ring, region.created);
    if (!attached.ok)
        return Fail(kChannelLibraryFailure, attached.error);
    const PlimbResult signalled = MakeSignal(L"", name, mode, ring.header, signal, true);
    if (!signalled.ok)
        return Fail(kChannelCannotWrite, signalled.error);
    return {};
}

ChannelResult CoreChannel::Connect(const ConnectOptions& options, std::wstring_view connectionName) {
    Disconnect();
    options_ = options;
    connectionName_ = connectionName.empty() ? MakeConnectionName() : std::wstring(connectionName);
    if (!IsChannelName(options_.channelName) || !IsChannelName(connectionName_) ||
        connectionName_.size() >= 512)
        return {kChannelCannotWrite, kBadNameText};

    const bool checkOwner = !options_.allowedOwnerSids.empty();
    const std::wstring runtimeName = options_.channelName + L"-runtime";
    if (options_.global || options_.serviceRequired) {
        bool found = false;
        const PlimbResult read = ReadRuntimeBlock(kGlobalPrefix, runtimeName, runtime_, found, checkOwner);
        if (read.ok && found) {
            if (checkOwner && !IsAllowedChannelOwner(options_, runtime_.section))
                return Fail(kChannelOwnerNotAllowed, kOwnerNotAllowedText);
            throughGlobal_ = true;
        } else {
            runtime_.Close();
            if (options_.serviceRequired) {
                if (read.ok)
                    return {kChannelNoCore, kNoCoreServiceText};
                return {kChannelLibraryFailure, read.error};
            }
        }
    }
    if (!throughGlobal_) {
        bool found = false;
        const PlimbResult read = ReadRuntimeBlock(L"", runtimeName, runtime_, found, false);
        if (!read.ok)
            return Fail(kChannelLibraryFailure, read.error);
        if (!found)
            return Fail(kChannelNoCore, kNoCoreText);
    }

    // The core is alive only when its heartbeat moves.
    Heartbeat heartbeat(runtime_.Payload(), options_.heartbeatTimeoutMs);
    for (;;) {
        Sleep(50);
        if (heartbeat.Moved())
            break;
        if (heartbeat.StandsStill())
            return Fail(kChannelNotAlive, kNotAliveText);
    }

    const std::wstring_view prefix = throughGlobal_ ? kGlobalPrefix : std::wstring_view();
    bool found = false;
    const PlimbResult opened =
        OpenRegion(prefix, options_.channelName, static_cast<std::int64_t>(options_.coreRingCapacity) + 1024,
                   true, coreRegion_, found, checkOwner && throughGlobal_);
    if (!opened.ok)
        return Fail(kChannelLibraryFailure, opened.error);
    if (!found)
        return Fail(kChannelNoCore, kNoChannelText);
    if (checkOwner && throughGlobal_ && !IsAllowedChannelOwner(options_, coreRegion_.section))
        return Fail(kChannelOwnerNotAllowed, kOwnerNotAllowedText);
    // The core made its ring: only wait for it to be ready, never initialise it.
    const PlimbResult ring = AttachRing(coreRegion_.Payload(), coreRegion_.payloadSize,
                                        options_.coreRingCapacity, coreRing_, false);
    if (!ring.ok)
        return Fail(kChannelLibraryFailure, ring.error);
    // Without the core's signal frames wake nobody, and the core finds them by itself.
    OpenSignal(prefix, options_.channelName, coreRing_.header, coreSignal_);

    int mode = static_cast<int>(PlimbSecurity::None);
    if (options_.adminMode && IsAdministratorsMember())
        mode = static_cast<int>(PlimbSecurity::AdminUser);
    else if (throughGlobal_)
        mode = static_cast<int>(PlimbSecurity::User);
    ChannelResult own =
        MakeOwnRing(connectionName_ + L"-in", options_.inRingCapacity, mode, inRegion_, inRing_, inSignal_);
    if (!own.Ok())
        return own;
    own = MakeOwnRing(connectionName_ + L"-out", options_.outRingCapacity, mode, outRegion_, outRing_,
                      outSignal_);
    if (!own.Ok())
        return own;

    connected_ = true;
    std::int32_t session = -1;
    DWORD sessionId = 0;
    if (throughGlobal_ && ProcessIdToSessionId(GetCurrentProcessId(), &sessionId) && sessionId <= 0x7FFFFFFF)
        session = static_cast<std::int32_t>(sessionId);
    const ChannelResult pushed =
        PushFrame(coreRing_, &coreSignal_, BuildHelloFrame(PlimbUtf8(connectionName_), session));
    if (!pushed.Ok()) {
        connected_ = false;
        Disconnect();
        return pushed;
    }
    return {};
}

ChannelResult CoreChannel::Attach(std::string_view eMail, std::string_view password, std::string_view product,
                                  AttachAnswer& answer, std::uint32_t timeoutMs,
                                  std::string_view productVersion) {
    if (!connected_)
        return {kChannelNotConnected, kNotConnectedText};
    Frame frame = BuildAttachFrame(eMail, password, product, productVersion);
    const ChannelResult pushed = PushFrame(inRing_, &inSignal_, frame);
    WipeFrame(frame);
    if (!pushed.Ok())
        return pushed;
    AttachExchange exchange;
    const ChannelResult waited = AwaitRingFrame(
        outRing_, &outSignal_, RingNowMs() + timeoutMs,
        [&exchange](FrameBytes got) { return exchange.Take(got); }, kRingStuckEntryMs, CoreAlive());
    if (waited.code == kChannelTimedOut)
        return {kChannelTimedOut, AttachTimeoutText(timeoutMs)};
    if (!waited.Ok())
        return waited;
    if (!exchange.Error().empty())
        return {kChannelLibraryFailure, kUnreadableAnswerText + exchange.Error()};
    answer = exchange.Answer();
    attached_ = answer.attached || answer.signingIn || answer.lock != 0;
    return {};
}

ChannelResult CoreChannel::Call(Frame& frame, CommandCompleted& answer, std::uint32_t timeoutMs) {
    if (!connected_) {
        WipeFrame(frame);
        return {kChannelNotConnected, kNotConnectedText};
    }
    const ChannelResult pushed = PushFrame(inRing_, &inSignal_, frame);
    WipeFrame(frame);
    if (!pushed.Ok())
        return pushed;
    CommandExchange exchange(kCommandId);
    if (ChannelResult waited = AwaitCompletion(outRing_, &outSignal_, exchange, timeoutMs, CoreAlive());
        !waited.Ok())
        return waited;
    answer = exchange.Completed();
    return {};
}

ChannelResult CoreChannel::RequestStatement(std::string_view nonce, CoreStatement& statement, bool& received,
                                            CommandCompleted& completed, std::uint32_t timeoutMs) {
    received = false;
    if (!connected_)
        return {kChannelNotConnected, kNotConnectedText};
    const ChannelResult pushed = PushFrame(inRing_, &inSignal_, BuildNonceFrame(kCommandId, nonce));
    if (!pushed.Ok())
        return pushed;
    // The wait ends with the completion: a statement after it is not taken.
    StatementExchange exchange(kCommandId);
    if (ChannelResult waited = AwaitCompletion(outRing_, &outSignal_, exchange, timeoutMs, CoreAlive());
        !waited.Ok())
        return waited;
    completed = exchange.Completed();
    if (exchange.Received()) {
        statement = std::move(exchange.Statement());
        received = true;
    }
    return {};
}

}  // namespace nv
