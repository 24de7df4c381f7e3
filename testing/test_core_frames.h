// The test core's own reading and writing of the core protocol's frames and records, written apart
// from the program's so that one misreading of the protocol cannot pass on both ends. Tests also
// use the encoders to play a client against the test core.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nv::testcore {

using Bytes = std::vector<std::uint8_t>;

// Frame kinds (the first byte) and the extended commands after kind 7.
enum Kind : std::uint8_t {
    kAttach = 1,
    kDetach = 2,
    kHello = 4,
    kGoodbye = 5,
    kExtended = 7,
    kAttachAnswer = 0x3C,
    kSnapshot = 0x3D,
    kCompleted = 0x3E,
    kUnlock = 0xC6,
    kChoose = 0xC7,
    kStatement = 0xF5,
};
enum Extended : std::uint16_t { kMoveKeys = 14, kName = 23, kSignStatement = 29, kDataDoor = 30 };

// Value types of a field.
enum Type : std::uint8_t {
    kBool = 1,
    kInt16 = 2,
    kInt32 = 3,
    kInt64 = 4,
    kText = 9,
    kRecord = 11,
    kList = 12
};

// 32-bit FNV-1a over the name's bytes; 0 becomes 1.
std::uint32_t Key(std::string_view name);

// Appends fields to a frame. Nested records are written with their final length once closed.
class Writer {
public:
    explicit Writer(Bytes head) : out_(std::move(head)) {}
    Writer& Bool(std::string_view name, bool v);
    Writer& Int32(std::string_view name, std::int32_t v);
    Writer& Int64(std::string_view name, std::int64_t v);
    Writer& Text(std::string_view name, std::string_view v);
    Writer& TextList(std::string_view name, const std::vector<std::string>& items);
    Writer& Open(std::string_view name);  // a nested record
    Writer& Close();
    // A field with any type byte and raw value bytes, for faults.
    Writer& Raw(std::string_view name, std::uint8_t type, const Bytes& value);
    Bytes Done() { return std::move(out_); }

private:
    void Head(std::string_view name, std::uint8_t type);
    void U32(std::uint32_t v);
    Bytes out_;
    std::vector<std::size_t> open_;
};

struct KeyedField;

// One decoded field. Texts keep their bytes as sent (checked for UTF-8 separately).
struct Field {
    std::uint8_t type = 0;
    std::int64_t number = 0;  // bool and whole numbers
    std::string text;
    std::vector<std::string> texts;  // a list of texts
    std::vector<KeyedField> record;  // in the order written
};

// A field with its key. A named type rather than a pair, since a pair may not hold the
// incomplete Field inside Field itself.
struct KeyedField {
    std::uint32_t first = 0;
    Field second;
};

// A record decoded whole: every field in the order written (of duplicate keys the first wins), or
// the reason it cannot be read.
struct Record {
    std::vector<KeyedField> fields;
    std::string error;

    const Field* Find(std::string_view name) const;
    std::int64_t Number(std::string_view name, std::int64_t otherwise = 0) const;
    std::string TextOf(std::string_view name) const;
    bool Has(std::string_view name) const { return Find(name) != nullptr; }
};
Record DecodeRecord(const std::uint8_t* data, std::size_t size);

bool IsUtf8(std::string_view bytes);

// A client frame as the test core reads it: kind, extended command (0 unless kind 7) and fields.
struct ClientFrame {
    std::uint8_t kind = 0;
    std::uint16_t command = 0;
    Record record;
};
ClientFrame DecodeClientFrame(const Bytes& frame);
// The fields of a record as " name=value" items (texts quoted, records in braces, lists in brackets).
std::string DescribeFields(const Record& record);
// One transcript line for a frame from a client: "<- hello connection=... session=1".
std::string DescribeClientFrame(const ClientFrame& frame);

// Client frames (tests playing the installer).
Bytes HelloFrame(std::string_view connection, std::int32_t session = -1);
Bytes AttachFrame(std::string_view eMail, std::string_view password, std::string_view product);
Bytes CommandFrame(std::uint8_t kind, std::uint16_t command = 0);  // the head only; add fields with Writer

// What a test sees of the core's answers.
struct CoreFrame {
    std::uint8_t kind = 0;
    Record record;
};
CoreFrame DecodeCoreFrame(const Bytes& frame);

}  // namespace nv::testcore
