/*
 * Checks the handed form from both sides: what the writer produces is read back and compared field
 * by field, and hand-made JSON in Base64 drives the reader through its refusals. The refusals
 * compare whole error texts, so they also hold the order of the reader's checks. The output
 * statement starts filled in those cases, which makes an unwanted write visible.
 */
#include "corelink/handed_statement.h"

#include <gtest/gtest.h>

#include "foundation/encoding.h"

namespace nv {
namespace {

// The values follow the declaration order of CoreStatement, as aggregate initialization needs; a
// field added in the middle shifts them.
CoreStatement Sample() {
    return {"ws-1", "ck",      "rk",  "dk",     "password",      "windows-x64",
            "host", "nonce-1", "sig", "secret", "127.0.0.1:5802"};
}

TEST(HandedStatementTest, RoundTripDropsThePairingSecret) {
    CoreStatement read;
    std::string error;
    // The blanks around the text must be trimmed by the reader, or decoding would meet them.
    ASSERT_TRUE(ReadHandedStatement(" \t" + WriteHandedStatement(Sample()) + "\r\n", read, error)) << error;
    CoreStatement expected = Sample();
    expected.pairingSecret.clear();
    EXPECT_EQ(std::tie(read.workstationId, read.coreKey, read.relayKey, read.dataKey, read.keyProtection,
                       read.platform, read.hostName, read.nonce, read.signature, read.pairingSecret,
                       read.offlineDoor),
              std::tie(expected.workstationId, expected.coreKey, expected.relayKey, expected.dataKey,
                       expected.keyProtection, expected.platform, expected.hostName, expected.nonce,
                       expected.signature, expected.pairingSecret, expected.offlineDoor));

    CoreStatement noDoor = Sample();
    noDoor.offlineDoor.clear();
    const std::string text = *DecodeBase64ToString(WriteHandedStatement(noDoor));
    EXPECT_EQ(text.find("offlineDoor"), std::string::npos);
    EXPECT_EQ(text.find("pairingSecret"), std::string::npos);
    // Looks for the value as well as the name, so a secret written under another key would be
    // caught too.
    EXPECT_EQ(text.find("secret"), std::string::npos);
}

TEST(HandedStatementTest, RefusalsLeaveTheOutputAlone) {
    const auto b64 = [](std::string_view json) { return EncodeBase64(json); };
    // Everything the reader requires before the nonce, ending in a comma so that each case can
    // append its own nonce and signature. The workstation id is empty on purpose: the reader asks
    // for a string, not for text in it.
    const std::string all = R"("workstationId":"","coreKey":"c","relayKey":"r","dataKey":"d",)"
                            R"("keyProtection":"k","platform":"p","hostName":"h",)";
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    // Valid Base64 (of zero bytes) either way: only the size tells the two apart.
    const std::string tooLong(kMaxHandedStatementBytes + 4, 'A');
    const std::string longest(kMaxHandedStatementBytes, 'A');
    const Case cases[] = {
        {"blank", " \r\n", "The core's statement is not Base64."},
        {"not Base64", "abc$", "The core's statement is not Base64."},
        {"one byte too long", tooLong, "The core's statement is not Base64."},
        {"the longest decodes", longest, "The core's statement is not a JSON object."},
        {"an array", b64("[1]"), "The core's statement is not a JSON object."},
        {"a string", b64("\"x\""), "The core's statement is not a JSON object."},
        {"nonce a number", b64("{" + all + R"("nonce":5,"signature":"s"})"),
         "The core's statement has no nonce."},
        {"first missing named", b64(R"({"relayKey":"r"})"), "The core's statement has no workstationId."},
        {"empty signature", b64("{" + all + R"("nonce":"n","signature":""})"),
         "The core's statement is not signed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoreStatement out = Sample();
        std::string error;
        EXPECT_FALSE(ReadHandedStatement(c.text, out, error));
        EXPECT_EQ(error, c.error);
        // The nonce from Sample() is still there, so the refusal did not replace the statement.
        EXPECT_EQ(out.nonce, "nonce-1");
    }
    // A pairing secret from another writer is taken.
    CoreStatement out;
    std::string error;
    EXPECT_TRUE(ReadHandedStatement(b64("{" + all + R"("nonce":"n","signature":"s","pairingSecret":"p"})"),
                                    out, error));
    EXPECT_EQ(out.pairingSecret, "p");
    EXPECT_EQ(out.workstationId, "");
}

}  // namespace
}  // namespace nv
