#include "linux/known_hosts.h"

#include <gtest/gtest.h>

#include <string>

namespace nv {
namespace {

TEST(HostKeyFingerprint, MatchesOpenSshAndNeedsADecodableBlob) {
    const HostKey key{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIHTRy2AhxjTY5yTrh6ELYw278FAzXZ/kfd0wYovPf3C3"};
    const std::string fingerprint = FingerprintOfKeyBlob(key);
    EXPECT_EQ(fingerprint, "SHA256:GjSv3xtmZKMjjRW5Ra6N2tD2gri8yP+cn9OeKmaf2gQ");
    EXPECT_EQ(fingerprint.size(), 50u);
    EXPECT_FALSE(
        FingerprintOfKeyBlob(HostKey{"ssh-rsa", "QUJDRA"}).empty());  // length not a multiple of four
    for (const char* bad : {"QU=JD", "QQ===", "QU JD", ""})
        EXPECT_EQ(FingerprintOfKeyBlob(HostKey{"ssh-rsa", bad}), "") << bad;
}

}  // namespace
}  // namespace nv
