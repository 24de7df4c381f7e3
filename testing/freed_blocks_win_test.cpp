// The freed-block watch itself: a piece of a secret is as much left behind as the whole of it.
#include "testing/freed_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

namespace nv::test {
namespace {

// How many freed blocks a watch for the secret reports when one block, holding the bytes amid
// filler, is freed.
int ReportedWhenFreed(const std::string& secret, const std::string& bytes) {
    FreedBlockWatch watch({secret});
    char* block = static_cast<char*>(::operator new(96));
    std::memset(block, 'x', 96);
    std::memcpy(block + 9, bytes.data(), bytes.size());
    ::operator delete(block);
    return watch.BlocksHoldingANeedle();
}

TEST(FreedBlockWatchTest, ReportsSixteenBytesOfASecretInEitherForm) {
    const std::string secret = "pairing-secret-0123456789-abcdefghij-é";
    // The UTF-16 form's bytes, as the system is handed them.
    std::string wide;
    for (unsigned char c : std::string("ring-secret-0123"))
        wide += {static_cast<char>(c), '\0'};
    struct Case {
        const char* what;
        std::string bytes;
        int reported;
    };
    const Case cases[] = {
        {"the whole secret", secret, 1},
        {"16 bytes of it", secret.substr(5, 16), 1},
        {"15 bytes of it", secret.substr(5, 15), 0},
        {"its last 16 bytes, a two-byte letter in them", secret.substr(secret.size() - 16), 1},
        {"16 bytes of its UTF-16 form", wide.substr(4, 16), 1},
        {"15 bytes of its UTF-16 form", wide.substr(4, 15), 0},
        {"16 bytes of its UTF-16 form, one byte off", wide.substr(5, 16), 1},
        {"nothing of it", std::string(40, 'x'), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReportedWhenFreed(secret, c.bytes), c.reported) << c.what;
}

// A secret shorter than the run is looked for whole, in either form.
TEST(FreedBlockWatchTest, ShortSecretsAreLookedForWhole) {
    const std::string secret = "pin-2468";
    const std::string wide("p\0i\0n\0-\0002\0004\0006\0008\0", 16);
    for (const std::string& bytes : {secret, wide, secret.substr(0, 7)})
        EXPECT_EQ(ReportedWhenFreed(secret, bytes), bytes.size() >= 8 ? 1 : 0) << bytes.size();
}

}  // namespace
}  // namespace nv::test
