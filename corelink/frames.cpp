/*
 * Turns commands into the byte frames sent to the core and reads the core's frames back. A frame
 * is a kind byte, for extended commands also a two-byte number, and then one record of named
 * fields. The exchanges take incoming frames one at a time and return true once their answer is
 * complete; they skip frames that are not theirs, so other traffic may come in between.
 * CoreTakesCommand uses what the snapshot reported to decide whether a command may be sent at all.
 * Pairing secrets are wiped wherever a statement is dropped or replaced.
 */
#include "corelink/frames.h"

#include <algorithm>
#include <utility>

#include "corelink/records/record_codec.h"
#include "foundation/text.h"

namespace nv {
namespace {

// Sizes of the fields the builders write: key and type, then the value.
constexpr std::size_t kInt32Field = 5 + 4;
// Four bytes of key and one of type precede the value in each field.
constexpr std::size_t kInt64Field = 5 + 8;
// A text also carries a four-byte length: "desk" takes 5 + 4 + 4 = 13 bytes.
constexpr std::size_t TextField(std::size_t bytes) {
    return 5 + 4 + bytes;
}

// The result is a view into the caller's text, which must stay alive until the frame is written.
std::string_view Clipped(std::string_view text) {
    return text.substr(0, ClipUtf8(text));
}

// The size has to cover the whole frame. A buffer that grows while a password is being written may
// leave a copy of it in the old memory, so a new field must be added to the builder's sum too.
Frame StartFrame(FrameKind kind, std::size_t exactSize) {
    Frame frame;
    frame.reserve(exactSize);
    frame.push_back(static_cast<std::uint8_t>(kind));
    return frame;
}

Frame StartExtended(ExtendedCommand command, std::size_t exactSize) {
    Frame frame = StartFrame(FrameKind::Extended, exactSize);
    const auto number = static_cast<std::uint16_t>(command);
    // The low byte goes first: 300, or 0x012C, is sent as 2C 01.
    frame.push_back(static_cast<std::uint8_t>(number & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(number >> 8));
    return frame;
}

// The record after the kind byte of a frame of the given kind; empty when the frame is another.
bool BodyOf(FrameBytes frame, FrameKind kind, FrameBytes& body) {
    if (frame.empty() || frame[0] != static_cast<std::uint8_t>(kind))
        return false;
    body = frame.subspan(1);
    return true;
}

std::string NotThisFrame(const char* name) {
    return std::string("This frame is not ") + name + ".";
}

// The snapshot's list of announced addresses: a list of at most kMaxAdvertised texts, each UTF-8.
// An absent list holds nothing.
void ReadAdvertised(RecordReader& reader, std::vector<std::string>& items) {
    static constexpr std::string_view kName = "advertised";
    // The fields are looked up by name, and a list that is not there is no fault; the caller's
    // count then has to be 0.
    const RecordReader::Field field = reader.FindField(FieldKey(kName));
    if (!field.found)
        return;
    if (field.type != static_cast<std::uint8_t>(FieldType::List)) {
        reader.Fail("'advertised' is not a list.");
        return;
    }
    // The lookup proved that the count and every item fit inside the record.
    const std::uint8_t* data = reader.Data();
    // Puts the four bytes together low byte first, so neither the alignment of the data nor the
    // byte order of the machine matters.
    const auto load32 = [data](std::size_t at) {
        return static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
               static_cast<std::uint32_t>(data[at + 2]) << 16 |
               static_cast<std::uint32_t>(data[at + 3]) << 24;
    };
    const std::uint32_t count = load32(field.offset);
    // The count is checked before any item is stored, so the list cannot grow past the limit.
    if (count > kMaxAdvertised) {
        reader.Fail("'advertised' holds more items than it may.");
        return;
    }
    std::size_t at = field.offset + 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        // A fault partway leaves the earlier items in the list, so the caller must look at the
        // reader before using them.
        if (data[at] != static_cast<std::uint8_t>(FieldType::Text)) {
            reader.Fail("'advertised' holds an item that is not text.");
            return;
        }
        const std::size_t length = load32(at + 1);
        const std::string_view text(reinterpret_cast<const char*>(data + at + 5), length);
        if (!IsValidUtf8(text)) {
            reader.Fail("'advertised' is not UTF-8.");
            return;
        }
        items.emplace_back(text);
        // An item is one type byte, four length bytes and the text: "a:1" moves on by 8.
        at += 5 + length;
    }
}

// Turns a number this code does not know into 0, so callers compare against two known values only.
std::int32_t KnownOr0(std::int32_t value, std::int32_t a, std::int32_t b) {
    return value == a || value == b ? value : 0;
}

// The bytes are overwritten first because clear alone only sets the length to zero and leaves them
// in memory.
void WipeStatementSecret(CoreStatement& statement) {
    WipeBytes(statement.pairingSecret.data(), statement.pairingSecret.size());
    statement.pairingSecret.clear();
}

}  // namespace

// ---- builders

Frame BuildDetachFrame() {
    return Frame{static_cast<std::uint8_t>(FrameKind::Detach)};
}

Frame BuildGoodbyeFrame() {
    return Frame{static_cast<std::uint8_t>(FrameKind::Goodbye)};
}

// A negative session means none, and the field is left out. The nine bytes reserved for it then
// stay unused, which does no harm.
Frame BuildHelloFrame(std::string_view connectionName, std::int32_t session) {
    const std::string_view name = Clipped(connectionName);
    Frame frame = StartFrame(FrameKind::Hello, 1 + TextField(name.size()) + kInt32Field);
    RecordWriter writer(frame);
    writer.BeginRecord("hello");
    writer.WriteText("connection", name);
    if (session >= 0)
        writer.WriteInt32("session", session);
    writer.EndRecord();
    return frame;
}

// Product and version are clipped and left out when empty, in the sum and in the record alike. The
// address and the password go whole, since a shortened password would be a different one.
Frame BuildAttachFrame(std::string_view eMail, std::string_view password, std::string_view product,
                       std::string_view productVersion) {
    const std::string_view productText = Clipped(product);
    const std::string_view versionText = Clipped(productVersion);
    std::size_t size = 1 + TextField(eMail.size()) + TextField(password.size());
    if (!productText.empty())
        size += TextField(productText.size());
    if (!versionText.empty())
        size += TextField(versionText.size());
    Frame frame = StartFrame(FrameKind::Attach, size);
    RecordWriter writer(frame);
    writer.BeginRecord("attach");
    writer.WriteText("eMail", eMail);
    writer.WriteText("password", password);
    if (!productText.empty())
        writer.WriteText("product", productText);
    if (!versionText.empty())
        writer.WriteText("productVersion", versionText);
    writer.EndRecord();
    return frame;
}

Frame BuildUnlockFrame(std::string_view password) {
    Frame frame = StartFrame(FrameKind::Unlock, 1 + kInt64Field + TextField(password.size()));
    RecordWriter writer(frame);
    writer.BeginRecord("command");
    writer.WriteInt64("commandId", kCommandId);
    writer.WriteText("password", password);
    writer.EndRecord();
    return frame;
}

// Both entries are sent as typed; nothing here compares them.
Frame BuildChooseFrame(std::string_view password, std::string_view repeat) {
    Frame frame = StartFrame(FrameKind::Choose,
                             1 + kInt64Field + TextField(password.size()) + TextField(repeat.size()));
    RecordWriter writer(frame);
    writer.BeginRecord("command");
    writer.WriteInt64("commandId", kCommandId);
    writer.WriteText("password", password);
    writer.WriteText("repeat", repeat);
    writer.EndRecord();
    return frame;
}

// Uses the same frame kind as BuildChooseFrame; the extra oldPassword field marks it as a change.
// The new password fills both password and repeat, hence twice in the size.
Frame BuildChangeFrame(std::string_view oldPassword, std::string_view newPassword) {
    Frame frame = StartFrame(FrameKind::Choose, 1 + kInt64Field + 2 * TextField(newPassword.size()) +
                                                    TextField(oldPassword.size()));
    RecordWriter writer(frame);
    writer.BeginRecord("command");
    writer.WriteInt64("commandId", kCommandId);
    writer.WriteText("password", newPassword);
    writer.WriteText("repeat", newPassword);
    writer.WriteText("oldPassword", oldPassword);
    writer.EndRecord();
    return frame;
}

Frame BuildMoveKeysFrame(std::string_view password) {
    // The 3 stands for the kind byte and the two bytes of the command's number.
    Frame frame =
        StartExtended(ExtendedCommand::MoveKeysToChip, 3 + kInt64Field + TextField(password.size()));
    RecordWriter writer(frame);
    writer.BeginRecord("command");
    writer.WriteInt64("commandId", kCommandId);
    writer.WriteText("password", password);
    writer.EndRecord();
    return frame;
}

Frame BuildNameFrame(std::string_view name) {
    const std::string_view text = Clipped(name);
    Frame frame = StartExtended(ExtendedCommand::Name, 3 + kInt64Field + TextField(text.size()));
    RecordWriter writer(frame);
    writer.BeginRecord("command");
    writer.WriteInt64("commandId", kCommandId);
    writer.WriteText("name", text);
    writer.EndRecord();
    return frame;
}

// Takes its id from the caller, unlike the other builders here; StatementExchange accepts only a
// statement that carries the id it waits for.
Frame BuildNonceFrame(std::int64_t commandId, std::string_view nonce) {
    const std::string_view text = Clipped(nonce);
    Frame frame = StartExtended(ExtendedCommand::SignStatement, 3 + kInt64Field + TextField(text.size()));
    RecordWriter writer(frame);
    writer.BeginRecord("command");
    writer.WriteInt64("commandId", commandId);
    writer.WriteText("nonce", text);
    writer.EndRecord();
    return frame;
}

Frame BuildDoorFrame(const CoreDoor& door) {
    std::vector<std::string_view> advertised;
    // Addresses beyond the limit are dropped without a word, so the setting has to be checked
    // beforehand.
    const std::size_t count = std::min(door.advertised.size(), kMaxAdvertised);
    for (std::size_t i = 0; i < count; ++i)
        advertised.push_back(Clipped(door.advertised[i]));
    // No size is worked out here: the frame holds no password, so it may grow as it is written.
    Frame frame = StartExtended(ExtendedCommand::DataDoor, 0);
    RecordWriter writer(frame);
    writer.BeginRecord("command");
    writer.WriteInt64("commandId", kCommandId);
    writer.WriteInt32("port", door.port);
    writer.WriteText("bindAddress", Clipped(door.bindAddress));
    // Must be the length of the shortened list, not of door.advertised, so that count and list
    // agree as ReadSnapshot demands of a reported door.
    writer.WriteInt32("advertisedCount", static_cast<std::int32_t>(advertised.size()));
    WriteTextList(writer, "advertised", advertised);
    writer.EndRecord();
    return frame;
}

// ---- readers

std::string ReadSnapshot(FrameBytes frame, AttachAnswer& answer) {
    FrameBytes body;
    if (!BodyOf(frame, FrameKind::Snapshot, body))
        return NotThisFrame("Snapshot");
    // The snapshot is read in three passes, each with a fresh reader, because a failed reader
    // spoils what follows. A faulty door thus leaves the key protection and the command number
    // usable. The first error is the one returned.
    std::string firstError;
    const auto keep = [&firstError](const RecordReader& reader) {
        if (firstError.empty())
            firstError = reader.Error();
    };

    {
        RecordReader reader(body);
        reader.EnterRecord("snapshot");
        const std::int32_t protection = reader.ReadInt32("keyProtection");
        const bool chipCouldHold = reader.ReadBool("chipCouldHold");
        reader.LeaveRecord();
        if (!reader.Failed()) {
            answer.keyProtection = KnownOr0(protection, kKeysInChip, kKeysByPassword);
            // The chip hint counts only while the keys are kept by password; with any other
            // protection it is false.
            answer.chipCouldHold = answer.keyProtection == kKeysByPassword && chipCouldHold;
        }
        keep(reader);
    }
    {
        RecordReader reader(body);
        reader.EnterRecord("snapshot");
        const std::int32_t extended = reader.ReadInt32("extendedCommands");
        reader.LeaveRecord();
        // An unreadable number becomes 0, and CoreTakesCommand then refuses the commands that
        // depend on it.
        answer.extendedCommands = reader.Failed() ? 0 : extended;
        keep(reader);
    }
    {
        RecordReader reader(body);
        reader.EnterRecord("snapshot");
        bool present = false;
        CoreDoor door;
        if (reader.Has("dataDoor")) {
            reader.EnterRecord("dataDoor");
            door.port = reader.ReadInt32("port");
            door.bindAddress = reader.ReadText("bindAddress");
            const std::int32_t count = reader.ReadInt32("advertisedCount");
            ReadAdvertised(reader, door.advertised);
            reader.LeaveRecord();
            // A negative count is ruled out before the cast, which would turn it into a huge
            // number. A count of 2 with one address listed means no usable door.
            present =
                !reader.Failed() && count >= 0 && static_cast<std::size_t>(count) == door.advertised.size();
        }
        reader.LeaveRecord();
        answer.hasDataDoor = present;
        // Without a usable door answer.door keeps its old content, so hasDataDoor must be asked
        // first.
        if (present)
            answer.door = std::move(door);
        keep(reader);
    }
    return firstError;
}

// Writes straight into the answer as it reads, so after an error the answer may be half filled;
// the returned text has to be checked first.
std::string ReadAttachAnswer(FrameBytes frame, AttachAnswer& answer) {
    FrameBytes body;
    if (!BodyOf(frame, FrameKind::AttachAnswer, body))
        return NotThisFrame("AttachAnswer");
    RecordReader reader(body);
    reader.EnterRecord("attached");
    answer.attached = reader.ReadBool("attached");
    answer.reason = reader.ReadText("reason");
    reader.EnterRecord("account");
    answer.loggedIn = reader.ReadBool("loggedIn");
    answer.eMail = reader.ReadText("eMail");
    reader.LeaveRecord();
    answer.signingIn = reader.ReadBool("signingIn");
    answer.lock = KnownOr0(reader.ReadInt32("lock"), kLockToChoose, kLockToType);
    reader.LeaveRecord();
    return reader.Error();
}

bool ReadCommandCompleted(FrameBytes frame, CommandCompleted& out, std::string& error) {
    FrameBytes body;
    if (!BodyOf(frame, FrameKind::CommandCompleted, body)) {
        error = NotThisFrame("CommandCompleted");
        return false;
    }
    RecordReader reader(body);
    // Read into a local first, so that a fault halfway leaves the caller's value untouched.
    CommandCompleted read;
    reader.EnterRecord("completed");
    read.commandId = reader.ReadInt64("commandId");
    read.outcome = reader.ReadInt32("outcome");
    read.reason = reader.ReadText("reason");
    read.currentVersion = reader.ReadInt64("currentVersion");
    reader.LeaveRecord();
    error = reader.Error();
    if (reader.Failed())
        return false;
    out = std::move(read);
    return true;
}

bool ReadRegistrationStatement(FrameBytes frame, std::int64_t& id, CoreStatement& out, std::string& error) {
    FrameBytes body;
    if (!BodyOf(frame, FrameKind::RegistrationStatement, body)) {
        error = NotThisFrame("RegistrationStatement");
        return false;
    }
    RecordReader reader(body);
    // As with a completed command, id and out change only when the whole record was read.
    CoreStatement read;
    reader.EnterRecord("registrationStatement");
    const std::int64_t readId = reader.ReadInt64("id");
    read.workstationId = reader.ReadText("workstationId");
    read.coreKey = reader.ReadText("coreKey");
    read.relayKey = reader.ReadText("relayKey");
    read.dataKey = reader.ReadText("dataKey");
    read.keyProtection = reader.ReadText("keyProtection");
    read.platform = reader.ReadText("platform");
    read.hostName = reader.ReadText("hostName");
    read.nonce = reader.ReadText("nonce");
    read.signature = reader.ReadText("signature");
    // Secret and door are optional and stay empty when absent, which is how the door keeper tells
    // its cases apart.
    if (reader.Has("pairingSecret"))
        read.pairingSecret = reader.ReadText("pairingSecret");
    if (reader.Has("offlineDoor"))
        read.offlineDoor = reader.ReadText("offlineDoor");
    reader.LeaveRecord();
    error = reader.Error();
    if (reader.Failed()) {
        // The secret may have been read before a later field failed, so the local copy is wiped
        // before it is given up.
        WipeStatementSecret(read);
        return false;
    }
    id = readId;
    // The old secret goes first, for the move would release its memory without wiping it.
    WipeStatementSecret(out);
    out = std::move(read);
    return true;
}

// ---- exchanges

bool AttachExchange::Take(FrameBytes frame) {
    // Once answered, further frames change nothing, not even a late snapshot. Before that,
    // snapshot and answer fill different members of the same answer_.
    if (answered_ || frame.empty())
        return answered_;
    if (frame[0] == static_cast<std::uint8_t>(FrameKind::Snapshot)) {
        ReadSnapshot(frame, answer_);  // a spoilt snapshot does not fail the attach
        return false;
    }
    if (frame[0] != static_cast<std::uint8_t>(FrameKind::AttachAnswer))
        return false;
    // A spoilt answer ends the exchange as well, with the fault in error_; waiting longer would
    // not repair it.
    error_ = ReadAttachAnswer(frame, answer_);
    answered_ = true;
    return true;
}

// A completion that cannot be read ends the exchange with an error, since its id cannot be relied
// on. One that reads well but has another id belongs to another command and is passed over. Only
// the matching one sets answerRead_.
bool CommandExchange::Take(FrameBytes frame) {
    if (done_ || frame.empty() || frame[0] != static_cast<std::uint8_t>(FrameKind::CommandCompleted))
        return done_;
    CommandCompleted read;
    std::string error;
    if (!ReadCommandCompleted(frame, read, error)) {
        error_ = std::move(error);
        done_ = true;
        return true;
    }
    if (read.commandId != commandId_)
        return false;
    completed_ = std::move(read);
    answerRead_ = true;
    done_ = true;
    return true;
}

// The statement alone does not finish the exchange: it is stored and false returned, and the
// completion that CommandExchange handles ends it. A statement that is spoilt or has another id is
// dropped without an error, so received_ has to be checked at the end.
bool StatementExchange::Take(FrameBytes frame) {
    if (done_ || frame.empty())
        return done_;
    if (frame[0] != static_cast<std::uint8_t>(FrameKind::RegistrationStatement))
        return CommandExchange::Take(frame);
    std::int64_t id = 0;
    CoreStatement read;
    std::string error;
    if (ReadRegistrationStatement(frame, id, read, error) && id == commandId_) {
        WipeStatementSecret(statement_);
        statement_ = std::move(read);
        received_ = true;
    }
    // After a mismatch this still holds the secret, and after the move its content is unspecified,
    // so it is wiped either way.
    WipeStatementSecret(read);
    return false;
}

// Moving the keys is allowed whatever number the core reported. Any other command needs a reported
// number at least as high as its own, so a core that reports 22 takes none numbered 23 or above.
// The data door needs a door in the snapshot besides.
bool CoreTakesCommand(const AttachAnswer& answer, ExtendedCommand command) {
    if (command == ExtendedCommand::MoveKeysToChip)
        return true;
    if (answer.extendedCommands < static_cast<std::int32_t>(command))
        return false;
    return command != ExtendedCommand::DataDoor || answer.hasDataDoor;
}

}  // namespace nv
