// Raw inflate against zlib: for every input zlib inflates completely, this
// decoder must accept it into a buffer of exactly that size and give the
// same bytes. Inputs zlib refuses still run through the decoder for its
// memory safety (it may accept some of them: it allows incomplete codes).

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "products/inflate.h"

namespace {

constexpr std::size_t kMaxOutput = 1 << 18;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::vector<std::uint8_t> reference(kMaxOutput);
    static std::vector<std::uint8_t> ours(kMaxOutput + 1);

    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        std::abort();
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = reference.data();
    z.avail_out = static_cast<uInt>(reference.size());
    const int result = inflate(&z, Z_FINISH);
    const std::size_t produced = z.total_out;
    inflateEnd(&z);

    const std::span<const std::uint8_t> input(data, size);
    if (result == Z_STREAM_END) {
        if (!nv::InflateRaw(input, {ours.data(), produced}))
            std::abort();
        if (produced != 0 && std::memcmp(ours.data(), reference.data(), produced) != 0)
            std::abort();
        // The output must be filled exactly: one byte more is a failure.
        if (nv::InflateRaw(input, {ours.data(), produced + 1}))
            std::abort();
    } else {
        nv::InflateRaw(input, {ours.data(), produced});
        nv::InflateRaw(input, {ours.data(), std::min<std::size_t>(size * 4, kMaxOutput)});
    }
    return 0;
}
