#include "linux/own_key.h"

#include "foundation/encoding.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

const std::string kBlob = "AAAAC3NzaC1lZDI1NTE5AAAAIASJumX1xybW112g7bq0ltbw882IGqyzrEtBn3sC9rcp";

// An OpenSSH private key file whose body starts with the format's magic and the given cipher.
std::string PrivateKeyText(std::string_view cipher, bool crlf = false) {
    std::string body("openssh-key-v1", 14);
    body += '\0';
    body += std::string{'\0', '\0', '\0', static_cast<char>(cipher.size())};
    body += cipher;
    body += std::string(40, '\x01');
    std::string base64 = EncodeBase64(body);
    const std::string feed = crlf ? "\r\n" : "\n";
    std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----" + feed;
    for (std::size_t i = 0; i < base64.size(); i += 70)
        text += base64.substr(i, 70) + feed;
    return text + "-----END OPENSSH PRIVATE KEY-----" + feed;
}

TEST(OwnKeyRulesTest, PublicLinesAndTheirBlobs) {
    EXPECT_EQ(FirstLineTrimmed("ssh-ed25519 " + kBlob + " me@pc  \r\r\nsecond"),
              "ssh-ed25519 " + kBlob + " me@pc");
    EXPECT_EQ(FirstLineTrimmed("no line feed \t"), "no line feed \t");
    struct Case {
        std::string line, blob;
    };
    const Case cases[] = {
        {"ssh-ed25519 " + kBlob + " comment", kBlob},
        {"ssh-ed25519 " + kBlob + "\tcomment", kBlob},
        {"ssh-ed25519 " + kBlob, kBlob},
        {"ssh-rsa " + kBlob + " comment", ""},
        {"ssh-ed25519 AAAA=AAA comment", ""},
        {"ssh-ed25519  " + kBlob, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyBlobOfLine(c.line), c.blob) << c.line;
}

TEST(OwnKeyRulesTest, OnlyAnEncryptedOpensshKeyIsTaken) {
    EXPECT_TRUE(IsEncryptedOpensshKey(PrivateKeyText("aes256-ctr")));
    EXPECT_TRUE(IsEncryptedOpensshKey(PrivateKeyText("aes256-ctr", true)));
    EXPECT_FALSE(IsEncryptedOpensshKey(PrivateKeyText("none")));
    EXPECT_FALSE(IsEncryptedOpensshKey(PrivateKeyText(std::string(64, 'a'))));  // cipher name too long
    EXPECT_FALSE(
        IsEncryptedOpensshKey("-----END OPENSSH PRIVATE KEY-----\n-----BEGIN OPENSSH PRIVATE KEY-----\n"));
    EXPECT_FALSE(IsEncryptedOpensshKey("not a key"));
}

TEST(OwnKeyRulesTest, CommentPartsAreCleaned) {
    struct Case {
        std::wstring name;
        std::string clean;
    };
    const Case cases[] = {
        {L"Anna Berg", "Anna-Berg"},
        {L"J\u00f6rg.O_k-1", "J-rg.O_k-1"},
        {L"", "unknown"},
        {std::wstring(50, L'x'), std::string(40, 'x')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CleanCommentPart(c.name), c.clean);
}

TEST(OwnKeyRulesTest, TheKeyStaysOnTheServerText) {
    EXPECT_EQ(TellKeyStaysOnServer("srv", "ops", "ssh-ed25519 " + kBlob + " norvale-installer:me@pc"),
              "This computer's ssh key stays on srv: to take it off, remove the line that ends with "
              "\"norvale-installer:me@pc\" from ~/.ssh/authorized_keys of ops there. (Remove... takes it off "
              "itself "
              "while the installer can still log in.)");
    EXPECT_EQ(TellKeyStaysOnServer("srv", "ops", "ssh-ed25519 " + kBlob),
              "This computer's ssh key stays on srv: to take it off, remove the line from "
              "~/.ssh/authorized_keys of "
              "ops there. (Remove... takes it off itself while the installer can still log in.)");
    EXPECT_EQ(TellKeyStaysOnServer("srv", "ops", "ssh-rsa " + kBlob + " x"), "");
}

}  // namespace
}  // namespace nv
