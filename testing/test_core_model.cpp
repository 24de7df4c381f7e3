/*
 * Plays the core's side of the conversation from a plain state struct. Answer takes one decoded
 * client frame and returns the encoded frames to send, in order: an attach yields a snapshot and
 * then the attach answer, while unlock, choose and extended frames go to Command, which checks
 * them against the state, changes it and ends with a completion. A change shows in the answers to
 * later frames, so frames must be fed in the order the client sent them. DescribeCoreFrame stands
 * apart from the model and turns an encoded frame back into text.
 */
#include "testing/test_core_model.h"

namespace nv::testcore {
namespace {

constexpr std::size_t kMinimumPassword = 16;

// Counts UTF-16 units of UTF-8 text the way the core counts a password's length.
std::size_t Utf16Length(const std::string& text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint8_t b = static_cast<std::uint8_t>(text[i]);
        // Bytes of the form 10xxxxxx continue a character and add nothing; a lead byte 11110xxx
        // starts a character beyond U+FFFF, which takes a surrogate pair in UTF-16. So the three
        // bytes of "€" count 1 and a four-byte emoji counts 2.
        if ((b & 0xC0) != 0x80)
            units += (b & 0xF8) == 0xF0 ? 2 : 1;
    }
    return units;
}

const char* KindName(std::uint8_t kind) {
    switch (kind) {
        case kAttachAnswer:
            return "answer";
        case kSnapshot:
            return "snapshot";
        case kCompleted:
            return "completed";
        case kStatement:
            return "statement";
        default:
            return "kind";
    }
}

}  // namespace

Bytes Model::Snapshot() const {
    Writer w({kSnapshot});
    w.Int32("keyProtection", state.keyProtection);
    w.Bool("chipCouldHold", state.chipCouldHold);
    w.Int32("extendedCommands", state.extendedCommands);
    // Without a door the whole group is left out, not written with empty values.
    if (state.hasDoor) {
        w.Open("dataDoor");
        w.Int32("port", state.doorPort).Text("bindAddress", state.doorBind);
        w.Int32("advertisedCount", static_cast<std::int32_t>(state.doorAdvertised.size()));
        w.TextList("advertised", state.doorAdvertised);
        w.Close();
    }
    return w.Done();
}

Bytes Model::AttachAnswer() const {
    Writer w({kAttachAnswer});
    if (faults.badType)
        w.Raw("noise", 0, {1, 2, 3, 4});
    const bool refused = !state.refuseReason.empty();
    // A locked core answers attached=false with an empty reason, so the client needs the lock
    // field to tell this from a refusal.
    w.Bool("attached", !refused && state.lock == 0);
    if (faults.badUtf8)
        w.Text("reason", std::string("\xC0\x80", 2));
    else
        w.Text("reason", refused ? state.refuseReason : "");
    w.Open("account")
        .Bool("loggedIn", state.loggedIn)
        .Text("eMail", state.loggedIn ? state.eMail : "")
        .Close();
    w.Bool("signingIn", false);
    w.Int32("lock", state.lock);
    return w.Done();
}

Bytes Model::Completed(std::int64_t commandId, std::int32_t outcome, const std::string& reason) {
    Writer w({kCompleted});
    if (faults.badType)
        w.Raw("noise", 0, {1, 2, 3, 4});
    w.Int64("commandId", commandId);
    w.Int32("outcome", outcome);
    // ED A0 80 would decode to the surrogate U+D800, which UTF-8 does not allow.
    w.Text("reason", faults.badUtf8 ? std::string("\xED\xA0\x80", 3) : reason);
    // Failed and stray completions take a new version too: from version 0 with strayId set, the
    // stray one carries 1 and the real one 2.
    w.Int64("currentVersion", ++state.version);
    return w.Done();
}

std::vector<Bytes> Model::Answer(const ClientFrame& frame) {
    // A frame that did not decode gets no answer and leaves the state as it was.
    if (!frame.record.error.empty())
        return {};
    switch (frame.kind) {
        case kAttach:
            if (faults.noAnswer)
                return {};
            return {Snapshot(), AttachAnswer()};
        case kUnlock:
        case kChoose:
        case kExtended:
            return Command(frame);
        default:
            return {};  // hello, detach and goodbye are not answered
    }
}

std::vector<Bytes> Model::Command(const ClientFrame& frame) {
    if (faults.noAnswer)
        return {};
    const Record& r = frame.record;
    const std::int64_t id = r.Number("commandId");
    std::vector<Bytes> out;
    if (faults.strayId)
        out.push_back(Completed(id + 1, 0, ""));
    // The paths below all end here, so the completion for the command's own id is the last frame;
    // a stray completion or a statement already in out goes before it.
    auto done = [&](std::int32_t outcome, const std::string& reason) {
        out.push_back(Completed(id, outcome, reason));
        return out;
    };
    if (frame.kind == kUnlock) {
        if (state.lock != 2)
            return done(1, "The core is not locked.");
        if (r.TextOf("password") != state.password)
            return done(1, "The activation password is not right.");
        state.lock = 0;
        return done(0, "");
    }
    if (frame.kind == kChoose) {
        const std::string password = r.TextOf("password");
        if (r.Has("oldPassword") && r.TextOf("oldPassword") != state.password)
            return done(1, "The current activation password is not right.");
        // Without the old password a choice is accepted only in lock state 1, before one has been
        // made.
        if (!r.Has("oldPassword") && state.lock != 1)
            return done(1, "The activation password is chosen already.");
        if (password != r.TextOf("repeat"))
            return done(1, "The two passwords differ.");
        if (Utf16Length(password) < kMinimumPassword)
            return done(1, "The activation password is too short.");
        state.password = password;
        state.lock = 0;
        // A new password sets the protection back to password, even after the keys were moved to
        // the chip.
        state.keyProtection = 2;
        return done(0, "");
    }
    // The highest command number accepted: with 30, command 31 stops here. This comes before the
    // lock test, so a locked core still reports such a command as unknown.
    if (frame.command > static_cast<std::uint16_t>(state.extendedCommands))
        return done(1, "The core does not know this command.");
    if (state.lock != 0)
        return done(1, "The core is locked.");
    switch (frame.command) {
        case kMoveKeys:
            if (r.TextOf("password") != state.password)
                return done(1, "The activation password is not right.");
            // The client gets just a completion for this; the new protection reaches it in the
            // snapshot of its next attach.
            state.keyProtection = 1;
            state.chipCouldHold = false;
            return done(0, "");
        case kName:
            state.name = r.TextOf("name");
            return done(0, "");
        case kDataDoor: {
            state.doorPort = static_cast<std::int32_t>(r.Number("port"));
            state.doorBind = r.TextOf("bindAddress");
            const Field* list = r.Find("advertised");
            // A frame without the list clears the addresses held before.
            state.doorAdvertised = list != nullptr ? list->texts : std::vector<std::string>{};
            return done(0, "");
        }
        case kSignStatement: {
            Writer w({kStatement});
            // Fixed texts and a signature built from the nonce make the statement predictable:
            // nonce "abc" gives "signature-of-abc".
            w.Int64("id", id)
                .Text("workstationId", "test-workstation")
                .Text("coreKey", "core-key")
                .Text("relayKey", "relay-key")
                .Text("dataKey", "data-key")
                .Text("keyProtection", state.keyProtection == 1 ? "chip" : "password")
                .Text("platform", "windows-x64")
                .Text("hostName", "test-host")
                .Text("nonce", r.TextOf("nonce"))
                .Text("signature", "signature-of-" + r.TextOf("nonce"));
            // An empty pairing secret leaves out offlineDoor as well, whatever that holds.
            if (!state.pairingSecret.empty())
                w.Text("pairingSecret", state.pairingSecret).Text("offlineDoor", state.offlineDoor);
            out.push_back(w.Done());
            return done(0, "");
        }
        default:
            return done(1, "The core does not know this command.");
    }
}

std::string DescribeCoreFrame(const Bytes& frame) {
    const CoreFrame decoded = DecodeCoreFrame(frame);
    // Kind 0 is named here because KindName gives the bare word "kind" for values it does not
    // list.
    const std::string name = decoded.kind == 0 ? "kind 0" : KindName(decoded.kind);
    if (!decoded.record.error.empty())
        return "-> " + name + " unreadable: " + decoded.record.error;
    return "-> " + name + DescribeFields(decoded.record);
}

}  // namespace nv::testcore
