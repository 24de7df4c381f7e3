// The keyed record codec every frame between the installer and the core is written in: a flat,
// self-describing run of typed little-endian fields, each found by the FNV-1a key of its name. The
// reader never fails loudly: an absent field reads as its default and the first problem met is
// kept as one error text that the caller reports after reading the whole record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

// 32-bit FNV-1a over the name's bytes; 0 becomes 1, so 0 is never a key.
std::uint32_t FieldKey(std::string_view name);

// The type byte of a field. Types 5 to 8 and 10 exist on the wire only to be stepped over.
enum class FieldType : std::uint8_t {
    Bool = 1,
    Int16 = 2,
    Int32 = 3,
    Int64 = 4,
    Text = 9,
    Record = 11,
    List = 12,
};

// Records may nest this deep, the top level included; lists inside lists likewise.
inline constexpr int kMaxRecordDepth = 32;

// Texts the frames carry are cut to this many bytes unless a frame says otherwise.
inline constexpr std::size_t kClipLimit = 512;

// The length at which the text is cut so that it holds at most `limit` bytes and does not end
// inside a UTF-8 sequence.
std::size_t ClipUtf8(std::string_view text, std::size_t limit = kClipLimit);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF; empty is valid.
bool IsValidUtf8(std::string_view bytes);

// Appends fields to a byte vector owned by the caller (the frame being built). No operation
// fails and nothing is checked: the frame builders decide what goes in.
class RecordWriter {
public:
    explicit RecordWriter(std::vector<std::uint8_t>& output) : out_(output) {}

    // The first record begun is the frame's top level and writes nothing; a nested one writes its
    // key, the type byte 11 and a length that EndRecord fills in.
    void BeginRecord(std::string_view name);
    void EndRecord();

    void WriteInt32(std::string_view name, std::int32_t value);
    void WriteInt64(std::string_view name, std::int64_t value);
    void WriteText(std::string_view name, std::string_view text);

    int Depth() const { return depth_; }

private:
    friend void WriteTextList(RecordWriter& writer, std::string_view name,
                              std::span<const std::string_view> texts);
    void Header(std::string_view name, FieldType type);
    void U32(std::uint32_t value);
    void U64(std::uint64_t value);
    void Bytes(std::string_view bytes);

    std::vector<std::uint8_t>& out_;
    std::vector<std::size_t> lengthAt_;
    int depth_ = 0;
};

// A list of texts: key, type 12, the count, then per item the byte 9, its length and its bytes.
void WriteTextList(RecordWriter& writer, std::string_view name, std::span<const std::string_view> texts);

// Reads fields out of a byte view it neither owns nor copies. Fields read in the order they were
// written cost one step each; any other order still works through a wrap-around scan, so one
// lookup walks each field of its record at most once.
class RecordReader {
public:
    RecordReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    explicit RecordReader(std::span<const std::uint8_t> bytes) : RecordReader(bytes.data(), bytes.size()) {}

    // Depth 0: enters the top level (the whole view; the name is not looked at). Deeper: enters
    // the nested record of that name. When it is absent, not a record, or an error is already
    // kept, an empty level is entered all the same and false comes back, so every read inside
    // gives its default and the matching LeaveRecord stays balanced.
    bool EnterRecord(std::string_view name);
    void LeaveRecord();

    // Whether the current record holds a field of that name (any type); the cursor stays put.
    bool Has(std::string_view name);
    bool ReadBool(std::string_view name);
    std::int32_t ReadInt32(std::string_view name);
    std::int64_t ReadInt64(std::string_view name);
    std::string ReadText(std::string_view name);

    struct Field {
        bool found = false;
        std::size_t offset = 0;  // of the value, within the view
        std::uint8_t type = 0;
    };
    // The lookup under every read: from the cursor to the record's end, then from its start up to
    // where the search began. A found field moves the cursor just past it.
    Field FindField(std::uint32_t key);
    // Steps over one value of the given type; false (offset unchanged) when it does not fit the
    // view or the type is unknown.
    bool SkipValue(std::size_t& offset, std::uint8_t type, int listDepth) const;
    // Keeps the text when none is kept yet.
    void Fail(std::string text);

    // The first error met; empty while the record reads cleanly.
    const std::string& Error() const { return error_; }
    bool Failed() const { return !error_.empty(); }
    int Depth() const { return depth_; }

    // The bytes every bound was checked against: the view's start and its length. A caller that
    // parses a private copy of a frame checks this against the copy it made.
    const std::uint8_t* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    // How far into the view the lookups have checked fields so far (the end of the farthest field
    // whose extent was proven to fit); never above Size().
    std::size_t CheckedLength() const { return checked_; }

private:
    struct Level {
        std::size_t start = 0;
        std::size_t cursor = 0;
        std::size_t end = 0;
    };
    bool Usable() const { return depth_ > 0 && error_.empty(); }
    bool ReadLength(std::size_t at, std::size_t& length) const;
    bool FieldEnd(std::size_t valueAt, std::uint8_t type, std::size_t& end) const;
    void EnterEmpty();

    const std::uint8_t* data_;
    std::size_t size_;
    Level levels_[kMaxRecordDepth];
    int depth_ = 0;
    std::size_t checked_ = 0;
    std::string error_;
};

}  // namespace nv
