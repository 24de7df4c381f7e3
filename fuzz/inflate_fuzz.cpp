// Raw inflate against zlib, both ways. Every input zlib inflates completely,
// this decoder must accept into a buffer of exactly that size and give the
// same bytes. Every input this decoder accepts, zlib must inflate too, except
// where the two rules differ on purpose: this decoder allows incomplete codes,
// which zlib refuses with one of three messages.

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

// zlib's refusals of a code that is incomplete (or over-subscribed, which this
// decoder refuses too, so only the incomplete case can reach the check).
bool RefusedForAnIncompleteCode(const char* message) {
    if (message == nullptr)
        return false;
    return std::strcmp(message, "invalid code lengths set") == 0 ||
           std::strcmp(message, "invalid literal/lengths set") == 0 ||
           std::strcmp(message, "invalid distances set") == 0;
}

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
    const bool incompleteCode = RefusedForAnIncompleteCode(z.msg);
    const bool outOfRoom = z.avail_out == 0;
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
        // zlib stopped (refused, ran out of input, or out of room beyond kMaxOutput): this decoder may
        // accept only what zlib refused for an incomplete code.
        const bool acceptedShort = nv::InflateRaw(input, {ours.data(), produced});
        const bool acceptedLong =
            nv::InflateRaw(input, {ours.data(), std::min<std::size_t>(size * 4, kMaxOutput)});
        if ((acceptedShort || acceptedLong) && !incompleteCode && !outOfRoom)
            std::abort();
    }
    return 0;
}
