// Runs a script of reads over arbitrary bytes. The first byte gives the script's length; the
// script's bytes pick an operation and one of a few names; the rest is the record. Whatever the
// bytes, the reader stays inside them, keeps its first error, gives defaults once it has one and
// hands out only valid UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "corelink/records/record_codec.h"

namespace {

constexpr std::string_view kNames[] = {"a", "b", "c", "r", "l", "t", "", "qzs0UD"};

void Check(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t scriptSize = std::min<std::size_t>(data[0] % 64, size - 1);
    const std::uint8_t* script = data + 1;
    // The record gets its own allocation so that ASan sees any read past its end.
    const std::string record(reinterpret_cast<const char*>(data + 1 + scriptSize), size - 1 - scriptSize);
    nv::RecordReader reader(reinterpret_cast<const std::uint8_t*>(record.data()), record.size());
    reader.EnterRecord("top");
    std::string firstError;
    for (std::size_t i = 0; i < scriptSize; ++i) {
        const std::uint8_t op = script[i];
        const std::string_view name = kNames[(op >> 4) & 7];
        const bool failedBefore = reader.Failed();
        std::int64_t value = 0;
        switch (op & 7) {
            case 0:
                reader.EnterRecord(name);
                break;
            case 1:
                reader.LeaveRecord();
                break;
            case 2:
                value = reader.ReadBool(name);
                break;
            case 3:
                value = reader.ReadInt32(name);
                break;
            case 4:
                value = reader.ReadInt64(name);
                break;
            case 5: {
                const std::string text = reader.ReadText(name);
                Check(nv::IsValidUtf8(text));
                value = static_cast<std::int64_t>(text.size());
                break;
            }
            case 6:
                value = reader.Has(name);
                break;
            default: {
                const nv::RecordReader::Field field = reader.FindField(nv::FieldKey(name));
                if (field.found)
                    Check(field.offset <= reader.CheckedLength());
                break;
            }
        }
        if (failedBefore)
            Check(value == 0);
        if (firstError.empty())
            firstError = reader.Error();
        Check(reader.Error() == firstError);
        Check(reader.Depth() >= 0 && reader.Depth() <= nv::kMaxRecordDepth);
        Check(reader.CheckedLength() <= record.size());
    }
    return 0;
}
