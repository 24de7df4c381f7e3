// The frames of the core protocol: their kind bytes, the builders of everything the installer
// sends, the readers of everything the core answers, the order in which the two sides exchange
// them, and which extended commands a core takes. A frame is its kind byte (kind 7 adds a 16-bit
// command number) followed at once by the fields of one top-level record.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corelink/core_statement.h"

namespace nv {

using Frame = std::vector<std::uint8_t>;
using FrameBytes = std::span<const std::uint8_t>;

enum class FrameKind : std::uint8_t {
    Attach = 1,
    Detach = 2,
    Hello = 4,
    Goodbye = 5,
    Extended = 7,
    Unlock = 0xC6,
    Choose = 0xC7,
    AttachAnswer = 0x3C,      // '<'
    Snapshot = 0x3D,          // '='
    CommandCompleted = 0x3E,  // '>'
    RegistrationStatement = 0xF5,
};

// The 16-bit little-endian number after the kind byte 7.
enum class ExtendedCommand : std::uint16_t {
    MoveKeysToChip = 14,
    Name = 23,
    SignStatement = 29,
    DataDoor = 30,
};

// Every command this program sends carries this id; the answer to wait for carries it too.
inline constexpr std::int64_t kCommandId = 1;

// A core announces at most this many addresses for its data door, and is sent at most as many.
inline constexpr std::size_t kMaxAdvertised = 8;

// The lock of an attach answer.
inline constexpr std::int32_t kLockOpen = 0;
inline constexpr std::int32_t kLockToChoose = 1;
inline constexpr std::int32_t kLockToType = 2;

// How the core's keys are protected, as a snapshot says it.
inline constexpr std::int32_t kKeysUnknown = 0;
inline constexpr std::int32_t kKeysInChip = 1;
inline constexpr std::int32_t kKeysByPassword = 2;

struct CoreDoor {
    std::int32_t port = 0;
    std::string bindAddress;              // empty: any computer; "127.0.0.1": this computer only
    std::vector<std::string> advertised;  // at most kMaxAdvertised
};

// What one attach learnt: the first six from the attach answer, the rest from the snapshots that
// came before it.
struct AttachAnswer {
    bool attached = false;
    std::string reason;
    bool loggedIn = false;
    std::string eMail;
    bool signingIn = false;
    std::int32_t lock = kLockOpen;
    std::int32_t keyProtection = kKeysUnknown;
    bool chipCouldHold = false;
    std::int32_t extendedCommands = 0;
    bool hasDataDoor = false;
    CoreDoor door;
};

struct CommandCompleted {
    std::int64_t commandId = 0;
    std::int32_t outcome = 0;  // 0 done; anything else refused, and reason says why
    std::string reason;
    std::int64_t currentVersion = 0;
};

// ---- builders (client frames). Texts are UTF-8. Frames that carry a password are given their
// exact final size before the first byte is written, so the buffer never moves while a secret is
// in it; the caller wipes the frame once it has been pushed.

Frame BuildDetachFrame();
Frame BuildGoodbyeFrame();
// A negative session leaves the "session" field out.
Frame BuildHelloFrame(std::string_view connectionName, std::int32_t session);
Frame BuildAttachFrame(std::string_view eMail, std::string_view password, std::string_view product,
                       std::string_view productVersion);
Frame BuildUnlockFrame(std::string_view password);
Frame BuildChooseFrame(std::string_view password, std::string_view repeat);
Frame BuildChangeFrame(std::string_view oldPassword, std::string_view newPassword);
Frame BuildMoveKeysFrame(std::string_view password);
Frame BuildNameFrame(std::string_view name);
Frame BuildNonceFrame(std::int64_t commandId, std::string_view nonce);
Frame BuildDoorFrame(const CoreDoor& door);

// ---- readers (core frames). Each reads the record after the kind byte and gives the record
// reader's first error (empty when the frame read cleanly).

// Takes what a snapshot says into `answer` in three independent passes (key protection, extended
// commands, data door), so a fault spoils only its own part; gives the first pass error.
std::string ReadSnapshot(FrameBytes frame, AttachAnswer& answer);
// Fills attached, reason, loggedIn, eMail, signingIn and lock; the answer is good when the text
// that comes back is empty.
std::string ReadAttachAnswer(FrameBytes frame, AttachAnswer& answer);
// `out` is written only when the frame reads cleanly.
bool ReadCommandCompleted(FrameBytes frame, CommandCompleted& out, std::string& error);
bool ReadRegistrationStatement(FrameBytes frame, std::int64_t& id, CoreStatement& out, std::string& error);

// ---- the exchanges, as the client's ring reader takes the core's frames one at a time. Take
// gives true once the exchange is over; frames of kinds it does not wait for are passed over.

// Attach: any number of snapshots, then one attach answer, readable or not, ends it. A snapshot
// after the answer is not taken.
class AttachExchange {
public:
    bool Take(FrameBytes frame);
    bool Answered() const { return answered_; }
    // The answer's reader error; empty for a good answer.
    const std::string& Error() const { return error_; }
    // The answer with the values of the snapshots taken before it (none: 0, false, no door).
    const AttachAnswer& Answer() const { return answer_; }

private:
    AttachAnswer answer_;
    bool answered_ = false;
    std::string error_;
};

// A command: the command completed with the command's id ends it, and so does one that cannot be
// read; one with another id is passed over.
class CommandExchange {
public:
    explicit CommandExchange(std::int64_t commandId = kCommandId) : commandId_(commandId) {}
    bool Take(FrameBytes frame);
    bool Done() const { return done_; }
    bool AnswerRead() const { return answerRead_; }
    const std::string& Error() const { return error_; }
    const CommandCompleted& Completed() const { return completed_; }

protected:
    std::int64_t commandId_;
    bool done_ = false;
    bool answerRead_ = false;
    std::string error_;
    CommandCompleted completed_;
};

// The sign-statement command: a statement with the command's id is taken only when it comes
// before the command completed; an unreadable statement, or one with another id, is dropped.
class StatementExchange : public CommandExchange {
public:
    using CommandExchange::CommandExchange;
    bool Take(FrameBytes frame);
    bool Received() const { return received_; }
    const CoreStatement& Statement() const { return statement_; }
    CoreStatement& Statement() { return statement_; }

private:
    bool received_ = false;
    CoreStatement statement_;
};

// Whether a core whose attach said `answer` takes the command: extended commands up to the number
// its snapshot announced, and the data door only when it has one. Moving the keys to the chip is
// sent without that test.
bool CoreTakesCommand(const AttachAnswer& answer, ExtendedCommand command);

}  // namespace nv
