// RSA for the software key store: modular exponentiation over big numbers and
// OAEP (RFC 8017) padding, enough to wrap and unwrap a content key the way
// the system's key stores do. Keys come from a small fixed set, so no primes
// are ever generated. Test use only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nv::testing {

struct FixtureRsaKey {
    std::string modulus;          // big-endian, 256 bytes
    std::string privateExponent;  // big-endian, 256 bytes
    std::uint32_t publicExponent = 65537;
};

// The fixed 2048-bit keys the software store hands out in turn.
std::size_t FixtureRsaKeyCount();
const FixtureRsaKey& FixtureRsaKeyAt(std::size_t index);

// base ^ exponent mod modulus, all big-endian byte strings; the result has
// the modulus's length. None when the modulus is even or zero, or the base is
// not below the modulus.
std::optional<std::string> RsaModPow(std::string_view base, std::string_view exponent,
                                     std::string_view modulus);

// The "RSAPUBLICBLOB" of a key: "RSA1", bit length, exponent and modulus
// lengths, two zero prime lengths, then exponent and modulus big-endian.
std::string RsaPublicBlob(const FixtureRsaKey& key);

using HashFunction = std::function<std::optional<std::string>(std::string_view)>;

// EME-OAEP with the given 32-byte hash (also for MGF1) and an empty label, to
// `size` bytes; `seed` is the 32 random bytes the encoding needs.
std::optional<std::string> OaepEncode(std::string_view message, std::size_t size, std::string_view seed,
                                      const HashFunction& hash);
std::optional<std::string> OaepDecode(std::string_view encoded, const HashFunction& hash);

}  // namespace nv::testing
