/*
 * Writes records as a run of fields, each a four-byte key, a type byte and a value, and reads them
 * back from bytes that may be damaged. The writer appends to the caller's vector and fills in a
 * nested record's length once its body is complete. The reader keeps a stack of levels, one per
 * entered record, each with its own cursor. Typed reads go through FindField, which proves that a
 * field fits before its value is loaded. The first error is kept, and from then on reads return
 * defaults.
 */
#include "corelink/records/record_codec.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace nv {
namespace {

// Bytes of the form 10xxxxxx, which continue a UTF-8 character and never start one.
bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Built byte by byte, so neither the alignment of `p` nor the host's byte order matters. The
// caller must already know that four bytes are there.
std::uint32_t LoadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t LoadU64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(LoadU32(p)) | static_cast<std::uint64_t>(LoadU32(p + 4)) << 32;
}

std::string Quoted(std::string_view name, const char* rest) {
    std::string text;
    text.reserve(name.size() + 48);
    text += '\'';
    text += name;
    text += '\'';
    text += rest;
    return text;
}

}  // namespace

std::uint32_t FieldKey(std::string_view name) {
    std::uint32_t hash = 2166136261u;
    for (char c : name) {
        // Without the cast, a name byte above 0x7F could be sign-extended and give another key.
        // The reader compares only keys, so two names in one record must not hash alike.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash == 0 ? 1 : hash;
}

std::size_t ClipUtf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text.size();
    // `cut` is the index of the first byte dropped. If that byte is a continuation, the cut splits
    // a character and must move back. For the bytes 61 C3 A9 and a limit of 2, the byte at 2 is
    // A9, its lead is one back, and the result is 1.
    std::size_t cut = limit;
    while (cut > 0 && IsContinuation(static_cast<unsigned char>(text[cut]))) {
        std::size_t back = 1;
        while (back <= 3 && back <= cut && IsContinuation(static_cast<unsigned char>(text[cut - back])))
            ++back;
        // A character has at most three continuation bytes, so a lead byte must turn up within
        // three steps. Otherwise the text is not UTF-8 there; the cut drops four bytes and looks
        // again, down to 0 at worst.
        if (back <= 3 && back <= cut)
            cut -= back;  // the lead byte of the character the cut fell into
        else
            cut = cut >= 4 ? cut - 4 : 0;
    }
    return std::min(text.size(), cut);
}

bool IsValidUtf8(std::string_view bytes) {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        std::uint32_t value;
        std::uint32_t least;
        // `least` is the smallest value that needs this length. It exposes overlong forms: C0 80
        // decodes to 0, below 0x80, and is refused.
        if ((lead & 0xE0) == 0xC0) {
            length = 2, value = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, value = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, value = lead & 0x07, least = 0x10000;
        } else {
            // Reached by a stray continuation byte and by leads from F8 up.
            return false;
        }
        if (n - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            if (!IsContinuation(next))
                return false;
            value = value << 6 | (next & 0x3F);
        }
        // The shape alone is not enough: ED A0 80 decodes to the surrogate D800, and F4 90 80 80
        // to 0x110000.
        if (value < least || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

// ---- writer

void RecordWriter::U32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void RecordWriter::U64(std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void RecordWriter::Bytes(std::string_view bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void RecordWriter::Header(std::string_view name, FieldType type) {
    U32(FieldKey(name));
    out_.push_back(static_cast<std::uint8_t>(type));
}

void RecordWriter::BeginRecord(std::string_view name) {
    if (depth_ > 0) {
        Header(name, FieldType::Record);
        // The place of the length is kept as an index, since the vector may move its storage as it
        // grows. Nested records close in reverse order, so the last entry belongs to the innermost
        // one.
        lengthAt_.push_back(out_.size());
        U32(0);
    }
    ++depth_;
}

void RecordWriter::EndRecord() {
    if (depth_ == 0)
        return;
    --depth_;
    // After the decrement a depth above 0 means the closed record was nested and has a length to
    // fill in; the top level has none.
    if (depth_ > 0 && !lengthAt_.empty()) {
        const std::size_t at = lengthAt_.back();
        lengthAt_.pop_back();
        // The length counts the body only. With the length at 20 and one Int32 field inside (5 + 4
        // bytes), the vector ends at 33, and 33 - 20 - 4 gives 9.
        const auto length = static_cast<std::uint32_t>(out_.size() - at - 4);
        for (int i = 0; i < 4; ++i)
            out_[at + i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
}

void RecordWriter::WriteInt32(std::string_view name, std::int32_t value) {
    Header(name, FieldType::Int32);
    U32(static_cast<std::uint32_t>(value));
}

void RecordWriter::WriteInt64(std::string_view name, std::int64_t value) {
    Header(name, FieldType::Int64);
    U64(static_cast<std::uint64_t>(value));
}

void RecordWriter::WriteText(std::string_view name, std::string_view text) {
    Header(name, FieldType::Text);
    // The length is in bytes. Text that is not UTF-8 is written as it stands, but ReadText will
    // refuse it.
    U32(static_cast<std::uint32_t>(text.size()));
    Bytes(text);
}

void WriteTextList(RecordWriter& writer, std::string_view name, std::span<const std::string_view> texts) {
    writer.Header(name, FieldType::List);
    writer.U32(static_cast<std::uint32_t>(texts.size()));
    for (std::string_view text : texts) {
        // Items carry no key, just a type byte each, which is the layout SkipValue expects inside
        // a list.
        writer.out_.push_back(static_cast<std::uint8_t>(FieldType::Text));
        writer.U32(static_cast<std::uint32_t>(text.size()));
        writer.Bytes(text);
    }
}

// ---- reader

void RecordReader::Fail(std::string text) {
    // Later problems may only follow from the first, so they do not replace it.
    if (error_.empty())
        error_ = std::move(text);
}

// A length or count at `at`: four bytes inside the view, read as signed; negative is refused.
bool RecordReader::ReadLength(std::size_t at, std::size_t& length) const {
    // Compared by subtraction because `at + 4` could wrap around.
    if (at > size_ || size_ - at < 4)
        return false;
    const auto value = static_cast<std::int32_t>(LoadU32(data_ + at));
    if (value < 0)
        return false;
    length = static_cast<std::size_t>(value);
    return true;
}

bool RecordReader::SkipValue(std::size_t& offset, std::uint8_t type, int listDepth) const {
    if (offset > size_)
        return false;
    const std::size_t left = size_ - offset;
    std::size_t width = 0;
    switch (type) {
        case 1:
            width = 1;
            break;
        case 2:
            width = 2;
            break;
        case 3:
        case 5:
            width = 4;
            break;
        case 4:
        case 6:
            width = 8;
            break;
        case 7:
            width = 16;
            break;
        case 8:
        case 9:
        case 10:
        // Types 8 to 11 share one layout, a length and then that many bytes. A record's body is
        // not looked into here; its fields are checked when lookups walk them.
        case 11: {
            std::size_t length;
            // ReadLength has shown that at least four bytes are left, so `left - 4` cannot wrap.
            // With 10 bytes left, a length of 6 fits and 7 is refused.
            if (!ReadLength(offset, length) || length > left - 4)
                return false;
            offset += 4 + length;
            return true;
        }
        case 12: {
            // Bounds the recursion on hostile nesting: a field's own list comes in at 0, so 32
            // lists inside each other pass and the next is refused.
            if (listDepth >= kMaxRecordDepth)
                return false;
            std::size_t count;
            if (!ReadLength(offset, count))
                return false;
            std::size_t at = offset + 4;
            // Every item takes at least its type byte, so the loop ends at the view's end at the
            // latest, whatever count the data claims.
            for (std::size_t i = 0; i < count; ++i) {
                if (at >= size_)
                    return false;
                const std::uint8_t itemType = data_[at++];
                if (!SkipValue(at, itemType, listDepth + 1))
                    return false;
            }
            offset = at;
            return true;
        }
        // An unknown type has no known width, so nothing after it could be located.
        default:
            return false;
    }
    if (width > left)
        return false;
    offset += width;
    return true;
}

bool RecordReader::FieldEnd(std::size_t valueAt, std::uint8_t type, std::size_t& end) const {
    std::size_t at = valueAt;
    // A list field's items are stepped over at list depth 1, as items of a list inside it at 2.
    if (!SkipValue(at, type, 0))
        return false;
    end = at;
    return true;
}

RecordReader::Field RecordReader::FindField(std::uint32_t key) {
    if (!Usable())
        return {};
    Level& level = levels_[depth_ - 1];
    // With fields A, B, C and the cursor after B, a search for A passes C, wraps to the start and
    // finds A. A search for an absent name goes C, A, B and stops back at `began`.
    const std::size_t began = level.cursor;
    std::size_t p = began;
    bool wrapped = false;
    for (;;) {
        if (p >= level.end) {
            // When the cursor was at the start, the first pass has already covered the whole
            // record, so wrapping would only repeat it. An empty level ends here too.
            if (wrapped || level.cursor == level.start)
                return {};
            p = level.start;
            wrapped = true;
        }
        if (wrapped && p >= began)
            return {};
        // Five bytes are the key and the type. This test is against the whole view; the record's
        // own end is enforced once the field's end is known.
        if (p > size_ || size_ - p < 5) {
            Fail("The data is damaged at byte " + std::to_string(p) +
                 ": a field there runs past what holds it.");
            return {};
        }
        const std::uint32_t fieldKey = LoadU32(data_ + p);
        const std::uint8_t type = data_[p + 4];
        std::size_t end;
        // A field may fit the view and still run out of its record into the bytes that follow,
        // hence the second condition.
        if (!FieldEnd(p + 5, type, end) || end > level.end) {
            Fail("The data is damaged at byte " + std::to_string(p) +
                 ": a field there runs past what holds it.");
            return {};
        }
        checked_ = std::max(checked_, end);
        if (fieldKey == key) {
            // Only a hit moves the cursor, so a lookup that misses leaves the reading order
            // intact. If a name occurs twice, the next read of it finds the later copy first.
            level.cursor = end;
            return {true, p + 5, type};
        }
        p = end;
    }
}

void RecordReader::EnterEmpty() {
    // Start and end coincide, so any lookup in this level ends at once without a hit.
    const std::size_t at = levels_[depth_ - 1].cursor;
    levels_[depth_] = {at, at, at};
    ++depth_;
}

bool RecordReader::EnterRecord(std::string_view name) {
    if (depth_ >= kMaxRecordDepth) {
        Fail("Records may nest " + std::to_string(kMaxRecordDepth) + " deep; this one goes further.");
        return false;
    }
    if (depth_ == 0) {
        // The top level has no header of its own, so it spans the whole view from byte 0.
        levels_[0] = {0, 0, size_};
        depth_ = 1;
        return true;
    }
    if (!error_.empty()) {
        EnterEmpty();
        return false;
    }
    const Field field = FindField(FieldKey(name));
    if (field.found && field.type == static_cast<std::uint8_t>(FieldType::Record)) {
        // FindField proved the length and the body fit inside the current record.
        const std::size_t length = LoadU32(data_ + field.offset);
        const std::size_t start = field.offset + 4;
        // The parent's cursor already stands past this record, so after LeaveRecord reading goes
        // on with the next field.
        levels_[depth_] = {start, start, start + length};
        ++depth_;
        return true;
    }
    // A missing record is no error and just reads as empty; a field of another type under that
    // name is one.
    if (field.found)
        Fail(Quoted(name, " is not a record."));
    EnterEmpty();
    return false;
}

void RecordReader::LeaveRecord() {
    if (depth_ > 0)
        --depth_;
}

bool RecordReader::Has(std::string_view name) {
    if (!Usable())
        return false;
    const std::size_t cursor = levels_[depth_ - 1].cursor;
    const Field field = FindField(FieldKey(name));
    // Puts back the cursor a hit has moved. Damage met on the way is still kept as an error, so
    // false can also mean that the lookup failed.
    levels_[depth_ - 1].cursor = cursor;
    return field.found;
}

bool RecordReader::ReadBool(std::string_view name) {
    if (!Usable())
        return false;
    const Field field = FindField(FieldKey(name));
    if (!field.found)
        return false;
    // Numbers are not taken as booleans, but within a Bool any nonzero byte counts as true.
    if (field.type != static_cast<std::uint8_t>(FieldType::Bool)) {
        Fail(Quoted(name, " cannot be read as true or false."));
        return false;
    }
    return data_[field.offset] != 0;
}

std::int64_t RecordReader::ReadInt64(std::string_view name) {
    if (!Usable())
        return 0;
    const Field field = FindField(FieldKey(name));
    if (!field.found)
        return 0;
    const std::uint8_t* p = data_ + field.offset;
    // Narrower types are accepted and widened. No bounds are checked here because FindField has
    // proved the value's full width.
    switch (field.type) {
        case 1:
            return p[0] != 0 ? 1 : 0;
        case 2:
            // Going through Int16 keeps the sign: the bytes FE FF make 0xFFFE, which becomes -2
            // and not 65534.
            return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
        case 3:
            return static_cast<std::int32_t>(LoadU32(p));
        case 4:
            return static_cast<std::int64_t>(LoadU64(p));
        default:
            Fail(Quoted(name, " cannot be read as a whole number."));
            return 0;
    }
}

std::int32_t RecordReader::ReadInt32(std::string_view name) {
    const std::int64_t value = ReadInt64(name);
    // The stored type does not matter, only the value: an Int64 field holding 7 reads well, while
    // 2147483648 is refused.
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        Fail(Quoted(name, " holds a number that is not an Int32."));
        return 0;
    }
    return static_cast<std::int32_t>(value);
}

std::string RecordReader::ReadText(std::string_view name) {
    if (!Usable())
        return {};
    const Field field = FindField(FieldKey(name));
    if (!field.found)
        return {};
    if (field.type != static_cast<std::uint8_t>(FieldType::Text)) {
        Fail(Quoted(name, " cannot be read as text."));
        return {};
    }
    // Lengths with the top bit set were refused during the lookup, and the body was shown to fit,
    // so the view below stays inside the data.
    const std::size_t length = LoadU32(data_ + field.offset);
    const std::string_view bytes(reinterpret_cast<const char*>(data_ + field.offset + 4), length);
    if (!IsValidUtf8(bytes)) {
        Fail(Quoted(name, " is not UTF-8."));
        return {};
    }
    // Returns a copy, so the text stays valid after the viewed bytes are gone.
    return std::string(bytes);
}

}  // namespace nv
