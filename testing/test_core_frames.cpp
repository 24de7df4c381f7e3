/*
 * Turns frames of the core protocol into records and readable transcript lines, and builds frames
 * field by field. A field is a four-byte key hashed from its name, a type byte and a value, with
 * numbers and lengths little-endian. Decoding takes the head off a frame, then DecodeRecord walks
 * the fields through DecodeValue, which calls back into DecodeRecord for a nested record. The
 * first failure stops the walk and leaves its reason in the record's error, so callers check that
 * before they use the fields. Writer appends to one buffer, and the frame builders start it with
 * the head bytes.
 */
#include "testing/test_core_frames.h"

#include <cstring>

namespace nv::testcore {
namespace {

// Field names the transcript shows by name; others show as their key in hexadecimal.
constexpr const char* kKnownNames[] = {
    "eMail",      "password",      "product",        "productVersion",
    "connection", "session",       "commandId",      "name",
    "nonce",      "port",          "bindAddress",    "advertisedCount",
    "advertised", "repeat",        "oldPassword",    "attached",
    "reason",     "account",       "loggedIn",       "signingIn",
    "lock",       "keyProtection", "chipCouldHold",  "extendedCommands",
    "dataDoor",   "outcome",       "currentVersion", "id",
};

// A hash cannot be turned back into a name, so the known names are hashed in turn and compared. A
// field missing from that list shows as its key, for example 0x811c9dc5.
std::string NameOfKey(std::uint32_t key) {
    for (const char* name : kKnownNames) {
        if (Key(name) == key)
            return name;
    }
    static const char* digits = "0123456789abcdef";
    std::string hex = "0x";
    // Starts at the top four bits and keeps leading zeros, so a key prints as eight digits.
    for (int shift = 28; shift >= 0; shift -= 4)
        hex += digits[(key >> shift) & 15];
    return hex;
}

// Reads little-endian values with bounds checks; any overrun fails the whole decode.
struct Cursor {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    // Subtracts rather than testing at + n, which could wrap for a large n. This relies on at
    // never passing size.
    bool Need(std::size_t n) const { return n <= size - at; }
    // Does no bounds check itself, so a Need of the same size must come first. The lowest byte
    // comes first: 70 17 00 00 gives 0x1770, which is 6000.
    std::uint64_t Le(std::size_t n) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v |= static_cast<std::uint64_t>(data[at + i]) << (8 * i);
        at += n;
        return v;
    }
};

// Reads the value that follows a type byte and moves the cursor past it. On false the reason is in
// error and the cursor stays where reading stopped, since the caller gives up the record.
bool DecodeValue(Cursor& c, std::uint8_t type, Field& field, int depth, std::string& error) {
    field.type = type;
    // The offset is where the cursor stands at the failure, counted from the start of the record
    // being read. An unknown type in the first field reports byte 5, just after its key and type
    // byte.
    auto fail = [&](const std::string& why) {
        error = why + " at byte " + std::to_string(c.at) + ".";
        return false;
    };
    switch (type) {
        case kBool:
            if (!c.Need(1))
                return fail("a truth value runs past the end");
            // Any byte other than 0 counts as true and is stored as 1.
            field.number = c.Le(1) != 0;
            return true;
        case kInt16:
            if (!c.Need(2))
                return fail("a 16-bit number runs past the end");
            // The signed 16-bit cast before widening keeps the sign: FF FF becomes -1, not 65535.
            field.number = static_cast<std::int16_t>(c.Le(2));
            return true;
        case kInt32:
        // Type 5 is read like kInt32 but keeps its own type number, so Record::Number gives the
        // caller's default for it. The same goes for type 6 below.
        case 5:
            if (!c.Need(4))
                return fail("a 32-bit value runs past the end");
            field.number = static_cast<std::int32_t>(c.Le(4));
            return true;
        case kInt64:
        case 6:
            if (!c.Need(8))
                return fail("a 64-bit value runs past the end");
            field.number = static_cast<std::int64_t>(c.Le(8));
            return true;
        case 7:
            if (!c.Need(16))
                return fail("a 16-byte value runs past the end");
            // The bytes are skipped, not kept: the field holds its type and a number of 0.
            c.at += 16;
            return true;
        case 8:
        case kText:
        case 10:
        case kRecord: {
            if (!c.Need(4))
                return fail("a length runs past the end");
            const std::int32_t length = static_cast<std::int32_t>(c.Le(4));
            // A length equal to the bytes left is accepted and one more is refused, so neither
            // branch below reads past the data.
            if (length < 0 || !c.Need(static_cast<std::size_t>(length)))
                return fail("a length does not fit");
            if (type == kRecord) {
                if (depth >= 32)
                    return fail("records nest too deep");
                // The inner record is decoded over exactly its own bytes with a new cursor, so
                // offsets in its error count from its own start. The outer message then adds the
                // position in this record.
                const Record inner = DecodeRecord(c.data + c.at, static_cast<std::size_t>(length));
                if (!inner.error.empty())
                    return fail("a nested record is damaged (" + inner.error + ")");
                field.record = inner.fields;
            } else {
                // The bytes are copied unchecked, so a text that is not UTF-8 still decodes and a
                // test can look at it.
                field.text.assign(reinterpret_cast<const char*>(c.data + c.at),
                                  static_cast<std::size_t>(length));
            }
            c.at += static_cast<std::size_t>(length);
            return true;
        }
        case kList: {
            if (!c.Need(4))
                return fail("a count runs past the end");
            const std::int32_t count = static_cast<std::int32_t>(c.Le(4));
            if (count < 0)
                return fail("a count is negative");
            // Items have no key, only a type byte and a value. Nothing is reserved from the count,
            // so a huge count with few bytes behind it fails at the first missing item.
            for (std::int32_t i = 0; i < count; ++i) {
                if (!c.Need(1))
                    return fail("a list item runs past the end");
                const std::uint8_t itemType = static_cast<std::uint8_t>(c.Le(1));
                Field item;
                if (!DecodeValue(c, itemType, item, depth + 1, error))
                    return false;
                // An item of another type is decoded all the same, to move the cursor past it, and
                // leaves a marker such as <type 3> in its place.
                field.texts.push_back(itemType == kText ? item.text
                                                        : "<type " + std::to_string(itemType) + ">");
            }
            return true;
        }
        default:
            return fail("type " + std::to_string(type) + " is not a type");
    }
}

std::string Quote(const std::string& text) {
    // Keeps invalid bytes out of the transcript line.
    if (!IsUtf8(text))
        return "<not UTF-8>";
    return "\"" + text + "\"";
}

// Each item brings its own leading space, so the result can be joined straight onto a frame's
// name. A nested record comes out as " x={ port=6000 }" when its key has a known name.
std::string DescribeMap(const std::vector<KeyedField>& fields) {
    std::string out;
    for (const auto& [key, field] : fields) {
        out += " " + NameOfKey(key) + "=";
        switch (field.type) {
            case kText:
                out += Quote(field.text);
                break;
            case kRecord:
                out += "{" + DescribeMap(field.record) + " }";
                break;
            case kList: {
                out += "[";
                for (std::size_t i = 0; i < field.texts.size(); ++i)
                    out += (i ? "," : "") + Quote(field.texts[i]);
                out += "]";
                break;
            }
            default:
                // Truth values print as 0 or 1. A type that stores no number, such as 7, prints 0.
                out += std::to_string(field.number);
        }
    }
    return out;
}

}  // namespace

std::string DescribeFields(const Record& record) {
    return DescribeMap(record.fields);
}

std::uint32_t Key(std::string_view name) {
    std::uint32_t hash = 2166136261u;
    for (const char c : name) {
        // The cast stops bytes above 0x7F from being sign-extended where char is signed, which
        // would change the upper bits of the hash.
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 16777619u;
    }
    return hash == 0 ? 1 : hash;
}

void Writer::U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Writer::Head(std::string_view name, std::uint8_t type) {
    U32(Key(name));
    out_.push_back(type);
}

Writer& Writer::Bool(std::string_view name, bool v) {
    Head(name, kBool);
    out_.push_back(v ? 1 : 0);
    return *this;
}

Writer& Writer::Int32(std::string_view name, std::int32_t v) {
    Head(name, kInt32);
    U32(static_cast<std::uint32_t>(v));
    return *this;
}

Writer& Writer::Int64(std::string_view name, std::int64_t v) {
    Head(name, kInt64);
    U32(static_cast<std::uint32_t>(v));
    // The low half went first, so the two four-byte writes form one little-endian eight-byte
    // value.
    U32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32));
    return *this;
}

Writer& Writer::Text(std::string_view name, std::string_view v) {
    Head(name, kText);
    U32(static_cast<std::uint32_t>(v.size()));
    out_.insert(out_.end(), v.begin(), v.end());
    return *this;
}

// Writes the count, then each item as a type byte, a length and its bytes. An empty list is just a
// count of 0.
Writer& Writer::TextList(std::string_view name, const std::vector<std::string>& items) {
    Head(name, kList);
    U32(static_cast<std::uint32_t>(items.size()));
    for (const std::string& item : items) {
        out_.push_back(kText);
        U32(static_cast<std::uint32_t>(item.size()));
        out_.insert(out_.end(), item.begin(), item.end());
    }
    return *this;
}

Writer& Writer::Open(std::string_view name) {
    Head(name, kRecord);
    // Remembers where the length will stand as an offset, since the buffer may move as it grows.
    // The 0 written next holds the place until Close.
    open_.push_back(out_.size());
    U32(0);
    return *this;
}

Writer& Writer::Close() {
    // A Close without an open record changes nothing.
    if (open_.empty())
        return *this;
    const std::size_t at = open_.back();
    open_.pop_back();
    // Leaves out the four length bytes themselves. With Open as the first call on an empty buffer,
    // at is 5; one Int32 inside adds 9 bytes, so the size is 18 and the length 18 - 5 - 4 = 9.
    const std::uint32_t length = static_cast<std::uint32_t>(out_.size() - at - 4);
    for (int i = 0; i < 4; ++i)
        out_[at + i] = static_cast<std::uint8_t>(length >> (8 * i));
    return *this;
}

// Adds no length or count of its own, so a well-formed text written this way must bring its four
// length bytes in value.
Writer& Writer::Raw(std::string_view name, std::uint8_t type, const Bytes& value) {
    Head(name, type);
    out_.insert(out_.end(), value.begin(), value.end());
    return *this;
}

bool IsUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t b = static_cast<std::uint8_t>(bytes[i]);
        std::size_t n;
        std::uint32_t cp;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            n = 2;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            n = 3;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            n = 4;
            cp = b & 0x07;
        } else {
            return false;
        }
        // The whole sequence must be present before its later bytes are read; E2 82 at the end
        // needs a third byte and is refused.
        if (bytes.size() - i < n)
            return false;
        for (std::size_t k = 1; k < n; ++k) {
            const std::uint8_t c = static_cast<std::uint8_t>(bytes[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Indexed by sequence length, this is the smallest code point that needs that many bytes.
        // C0 80 decodes to 0, below 0x80, and is refused as overlong; ED A0 80 gives 0xD800, a
        // surrogate.
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += n;
    }
    return true;
}

// No bytes at all make a valid record without fields. After an error, the fields read before it
// stay in the result.
Record DecodeRecord(const std::uint8_t* data, std::size_t size) {
    Record record;
    Cursor c{data, size};
    while (c.at < size) {
        if (!c.Need(5)) {
            record.error = "a field head runs past the end at byte " + std::to_string(c.at) + ".";
            return record;
        }
        const std::uint32_t key = static_cast<std::uint32_t>(c.Le(4));
        const std::uint8_t type = static_cast<std::uint8_t>(c.Le(1));
        Field field;
        if (!DecodeValue(c, type, field, 1, record.error))
            return record;
        record.fields.push_back(KeyedField{key, std::move(field)});
    }
    return record;
}

const Field* Record::Find(std::string_view name) const {
    const std::uint32_t key = Key(name);
    for (const auto& [k, field] : fields) {
        if (k == key)
            return &field;
    }
    return nullptr;
}

std::int64_t Record::Number(std::string_view name, std::int64_t otherwise) const {
    const Field* f = Find(name);
    // Relies on the types from kBool to kInt64 being numbered 1 to 4 without a gap. A missing
    // field and one of another type both give the default.
    return f != nullptr && f->type >= kBool && f->type <= kInt64 ? f->number : otherwise;
}

// An absent field, one of another type and an empty text all give ""; use Has to tell whether the
// field is there.
std::string Record::TextOf(std::string_view name) const {
    const Field* f = Find(name);
    return f != nullptr && f->type == kText ? f->text : "";
}

ClientFrame DecodeClientFrame(const Bytes& frame) {
    ClientFrame out;
    if (frame.empty()) {
        out.record.error = "an empty frame.";
        return out;
    }
    out.kind = frame[0];
    std::size_t head = 1;
    if (out.kind == kExtended) {
        if (frame.size() < 3) {
            out.record.error = "an extended command without its number.";
            return out;
        }
        // The low byte comes first, so 07 1D 00 is command 29. The fields then start at byte 3
        // instead of 1.
        out.command = static_cast<std::uint16_t>(frame[1] | (frame[2] << 8));
        head = 3;
    }
    out.record = DecodeRecord(frame.data() + head, frame.size() - head);
    return out;
}

std::string DescribeClientFrame(const ClientFrame& frame) {
    std::string name;
    switch (frame.kind) {
        case kAttach:
            name = "attach";
            break;
        case kDetach:
            name = "detach";
            break;
        case kHello:
            name = "hello";
            break;
        case kGoodbye:
            name = "goodbye";
            break;
        case kUnlock:
            name = "unlock";
            break;
        case kChoose:
            name = "choose";
            break;
        case kExtended:
            name = "command " + std::to_string(frame.command);
            break;
        default:
            name = "kind " + std::to_string(frame.kind);
    }
    // An unreadable frame shows its reason instead of the fields that were read before the damage.
    if (!frame.record.error.empty())
        return "<- " + name + " unreadable: " + frame.record.error;
    return "<- " + name + DescribeFields(frame.record);
}

Bytes HelloFrame(std::string_view connection, std::int32_t session) {
    Writer w({kHello});
    w.Text("connection", connection);
    // Any negative session leaves the field out, while session 0 is written.
    if (session >= 0)
        w.Int32("session", session);
    return w.Done();
}

Bytes AttachFrame(std::string_view eMail, std::string_view password, std::string_view product) {
    Writer w({kAttach});
    // The password is written even when empty, unlike the product, which is then left out.
    w.Text("eMail", eMail).Text("password", password);
    if (!product.empty())
        w.Text("product", product);
    return w.Done();
}

// The command number is used only with kExtended; for other kinds the head is the kind byte alone.
Bytes CommandFrame(std::uint8_t kind, std::uint16_t command) {
    if (kind == kExtended)
        return {kind, static_cast<std::uint8_t>(command & 0xFF), static_cast<std::uint8_t>(command >> 8)};
    return {kind};
}

// The fields start right after the kind byte for every kind here; no command number is taken off
// as in DecodeClientFrame.
CoreFrame DecodeCoreFrame(const Bytes& frame) {
    CoreFrame out;
    if (frame.empty()) {
        out.record.error = "an empty frame.";
        return out;
    }
    out.kind = frame[0];
    out.record = DecodeRecord(frame.data() + 1, frame.size() - 1);
    return out;
}

}  // namespace nv::testcore
