/*
 * Checks the modular exponentiation by itself: first against a sum small enough to do by hand,
 * with two inputs it must refuse, then by raising a full-size message to the public and then the
 * private exponent of each fixture key, which must give the message back.
 */
#include "testing/software_key_store_rsa.h"

#include <gtest/gtest.h>

namespace nv::testing {
namespace {

TEST(SoftwareRsaArithmetic, ModularPowerKnownAnswer) {
    // 65^17 mod 3233 = 2790 (0x0AE6).
    EXPECT_EQ(RsaModPow("\x41", "\x11", "\x0c\xa1"), std::string("\x0a\xe6", 2));
    EXPECT_FALSE(RsaModPow("\x0c\xa1", "\x11", "\x0c\xa1").has_value());  // base not below modulus
    EXPECT_FALSE(RsaModPow("\x01", "\x11", "\x0c\xa0").has_value());      // even modulus
}

TEST(SoftwareRsaArithmetic, FixtureKeysInvertEachOther) {
    std::string message(256, '\0');
    // Byte 0 stays zero, so the big-endian message is below a 2048-bit modulus, as RsaModPow
    // requires.
    for (std::size_t i = 1; i < message.size(); ++i)
        message[i] = static_cast<char>(i * 37 + 11);
    const std::string e{'\x01', '\x00', '\x01'};
    for (std::size_t k = 0; k < FixtureRsaKeyCount(); ++k) {
        const FixtureRsaKey& key = FixtureRsaKeyAt(k);
        ASSERT_EQ(key.modulus.size(), 256u);
        std::optional<std::string> sealed = RsaModPow(message, e, key.modulus);
        ASSERT_TRUE(sealed.has_value()) << k;
        EXPECT_NE(*sealed, message);
        EXPECT_EQ(RsaModPow(*sealed, key.privateExponent, key.modulus), message) << k;
    }
    EXPECT_NE(FixtureRsaKeyAt(0).modulus, FixtureRsaKeyAt(1).modulus);
}

}  // namespace
}  // namespace nv::testing
