// Field bytes written by hand, for tests of the codec and the frames: an encoder apart from
// RecordWriter, so that a misreading of the wire format in one does not pass through the other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corelink/records/record_codec.h"

namespace nv::test {

using Bytes = std::vector<std::uint8_t>;

// Raw field bytes, written by hand rather than by the writer under test.
struct Raw {
    Bytes bytes;

    Raw& U8(std::uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    Raw& U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Raw& U64(std::uint64_t v) {
        U32(static_cast<std::uint32_t>(v));
        return U32(static_cast<std::uint32_t>(v >> 32));
    }
    Raw& Str(const std::string& s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    Raw& Head(const std::string& name, std::uint8_t type) { return U32(FieldKey(name)).U8(type); }
    Raw& Bool(const std::string& name, bool v) { return Head(name, 1).U8(v ? 1 : 0); }
    Raw& I16(const std::string& name, std::int16_t v) {
        Head(name, 2);
        return U8(static_cast<std::uint8_t>(v))
            .U8(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
    }
    Raw& I32(const std::string& name, std::int32_t v) {
        return Head(name, 3).U32(static_cast<std::uint32_t>(v));
    }
    Raw& I64(const std::string& name, std::int64_t v) {
        return Head(name, 4).U64(static_cast<std::uint64_t>(v));
    }
    Raw& Text(const std::string& name, const std::string& s) {
        return Head(name, 9).U32(static_cast<std::uint32_t>(s.size())).Str(s);
    }
    Raw& Rec(const std::string& name, const Raw& inner) {
        Head(name, 11).U32(static_cast<std::uint32_t>(inner.bytes.size()));
        bytes.insert(bytes.end(), inner.bytes.begin(), inner.bytes.end());
        return *this;
    }
};

}  // namespace nv::test
