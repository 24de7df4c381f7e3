#include "linux/known_hosts.h"

#include "foundation/encoding.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace nv {

void PrintTo(const HostKey& key, std::ostream* out) {
    *out << key.type << " " << key.blob;
}

namespace {

// A real ed25519 public key as ssh writes it.
const std::string kEd25519 = "AAAAC3NzaC1lZDI1NTE5AAAAIHTRy2AhxjTY5yTrh6ELYw278FAzXZ/kfd0wYovPf3C3";

TEST(KeyBlob, DecodesSshBase64AndRefusesAnythingElse) {
    struct Case {
        std::string blob;
        bool valid;
    };
    const Case cases[] = {
        {kEd25519, true}, {"QUJD", true},   {"QUI=", true},    {"QQ==", true},
        {"QUI", true},                      // no padding, length not a multiple of four
        {"QUJDRA", true}, {"QUJDR", true},  // left-over bits are dropped
        {"QQ===", false}, {"QQ=A", false},  // "=" inside a blob
        {"QU=JD", false}, {"QU JD", false}, {"QUJD\r", false}, {"QU-D", false},  // URL-safe alphabet
        {"Q", false},                                                            // six bits give no byte
        {"", false},      {"==", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeKeyBlob(c.blob).has_value(), c.valid) << c.blob;
    EXPECT_EQ(DecodeKeyBlob("QUI"), (std::vector<std::uint8_t>{'A', 'B'}));
    EXPECT_EQ(DecodeKeyBlob("QUJDR"), (std::vector<std::uint8_t>{'A', 'B', 'C'}));
    const auto decoded = DecodeKeyBlob(kEd25519);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(EncodeBase64(*decoded), kEd25519);
}

TEST(KeyBlob, UnpaddedBase64) {
    const std::vector<std::uint8_t> digest(32, 0xFF);
    const std::string text = Base64Unpadded(digest);
    EXPECT_EQ(text.size(), 43u);
    EXPECT_EQ(text, std::string(42, '/') + "8");
    EXPECT_EQ(Base64Unpadded(std::vector<std::uint8_t>{'A'}), "QQ");
    EXPECT_EQ(Base64Unpadded(std::vector<std::uint8_t>{}), "");
}

TEST(KnownHostsParse, KeepsGoodKeysInFileOrder) {
    const std::string text = "# comment ssh-ed25519 " + kEd25519 + "\n" + "@revoked * ssh-ed25519 " +
                             kEd25519 + "\r\n" + "alpha ssh-ed25519 " + kEd25519 + " root@alpha\r\n" +
                             "\r\n" + "two fields\n" + "beta x509v3-sign-rsa QUJD\n" +  // unknown prefix
                             "beta ssh-rsa QU=JD\n" +  // blob does not decode
                             "alpha,10.0.0.1\tecdsa-sha2-nistp256   QUJD \r \n" +
                             "|1|c2FsdA==|aGFzaA== sk-ssh-ed25519@openssh.com QUI\n" + "   \t  \n" +
                             "gamma ssh-rsa QQ==";  // the last line needs no line feed
    const std::vector<HostKey> expected = {
        {"ssh-ed25519", kEd25519},
        {"ecdsa-sha2-nistp256", "QUJD"},
        {"sk-ssh-ed25519@openssh.com", "QUI"},
        {"ssh-rsa", "QQ=="},
    };
    EXPECT_EQ(ParseKnownHosts(text), expected);
    EXPECT_TRUE(ParseKnownHosts("").empty());
    EXPECT_TRUE(ParseKnownHosts("\n\n\r\n").empty());
}

TEST(KnownHostsLine, BracketsEveryPortButTwentyTwo) {
    const HostKey key{"ssh-ed25519", kEd25519};
    EXPECT_EQ(MakeKnownHostsLine("Alpha", 22, key), "Alpha ssh-ed25519 " + kEd25519);
    EXPECT_EQ(MakeKnownHostsLine("alpha", 222, key), "[alpha]:222 ssh-ed25519 " + kEd25519);
    EXPECT_EQ(MakeKnownHostsLine("fe80::1", 22, key), "fe80::1 ssh-ed25519 " + kEd25519);
    EXPECT_EQ(MakeKnownHostsLine("fe80::1", 2222, key), "[fe80::1]:2222 ssh-ed25519 " + kEd25519);
}

TEST(KnownHostsRewrite, ReplacesOnlyThisServersLines) {
    const std::string before =
        "alpha ssh-ed25519 OLD22\r\n"
        "\n"
        "[alpha]:222 ssh-ed25519 PORT222\n"
        "alphabet ssh-ed25519 LONGER\n"
        "alpha.example ssh-ed25519 DOMAIN\n"
        "ALPHA ssh-rsa OLDCASE\n"
        "alpha,10.0.0.1 ssh-rsa LIST\n"
        "|1|c2FsdA==|aGFzaA== ssh-rsa HASHED\n"
        "# alpha ssh-rsa COMMENT\r\n"
        "beta ssh-rsa BETA";
    const std::string kept =
        "[alpha]:222 ssh-ed25519 PORT222\n"
        "alphabet ssh-ed25519 LONGER\n"
        "alpha.example ssh-ed25519 DOMAIN\n"
        "alpha,10.0.0.1 ssh-rsa LIST\n"
        "|1|c2FsdA==|aGFzaA== ssh-rsa HASHED\n"
        "# alpha ssh-rsa COMMENT\n"
        "beta ssh-rsa BETA\n";
    EXPECT_EQ(RewriteKnownHosts(before, "alpha", 22, HostKey{"ssh-ed25519", "NEW"}),
              kept + "alpha ssh-ed25519 NEW\n");
    // Forgetting removes every spelling; what was typed is written as typed.
    EXPECT_EQ(RewriteKnownHosts(before, "Alpha", 22, HostKey{}), kept);
    EXPECT_EQ(RewriteKnownHosts(before, "Alpha", 22, HostKey{"ssh-rsa", "K"}), kept + "Alpha ssh-rsa K\n");
}

TEST(KnownHostsRewrite, OtherPortAndEmptyFile) {
    const std::string before = "alpha ssh-rsa A22\n[Alpha]:222 ssh-rsa A222\n[alpha]:2222 ssh-rsa A2222\n";
    EXPECT_EQ(RewriteKnownHosts(before, "alpha", 222, HostKey{}),
              "alpha ssh-rsa A22\n[alpha]:2222 ssh-rsa A2222\n");
    EXPECT_EQ(RewriteKnownHosts("", "fe80::1", 2222, HostKey{"ssh-ed25519", "K"}),
              "[fe80::1]:2222 ssh-ed25519 K\n");
    EXPECT_EQ(RewriteKnownHosts("", "alpha", 22, HostKey{"ssh-ed25519", ""}), "");
    // The rewrite reads back to the one key of the server.
    const std::string after = RewriteKnownHosts(before, "alpha", 22, HostKey{"ssh-ed25519", kEd25519});
    EXPECT_EQ(ParseKnownHosts(after).back(), (HostKey{"ssh-ed25519", kEd25519}));
}

}  // namespace
}  // namespace nv
