// The reader of a handed statement leaves no copy of the pairing secret in memory handed back to
// the heap: neither the decoded text nor the parsed one, whether the statement reads or not.
#include <gtest/gtest.h>

#include "corelink/handed_statement.h"
#include "foundation/encoding.h"
#include "testing/freed_blocks.h"

namespace nv {
namespace {

TEST(HandedStatementMemoryTest, ThePairingSecretIsNotLeftInFreedMemory) {
    const std::string secret = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    const std::string members = R"({"workstationId":"ws-1","coreKey":"c","relayKey":"r","dataKey":"d",)"
                                R"("keyProtection":"k","platform":"p","hostName":"h","nonce":"n",)";
    struct Case {
        const char* what;
        std::string json;
        bool reads;
    };
    const Case cases[] = {
        {"signed",
         members + R"("signature":"s","pairingSecret":")" + secret + R"(","offlineDoor":"127.0.0.1:5802"})",
         true},
        {"not signed", members + R"("signature":"","pairingSecret":")" + secret + R"("})", false},
    };
    for (const Case& c : cases) {
        const std::string text = EncodeBase64(c.json);
        CoreStatement read;
        std::string error;
        {
            test::FreedBlockWatch watch({secret});
            EXPECT_EQ(ReadHandedStatement(text, read, error), c.reads) << c.what << ": " << error;
            EXPECT_EQ(watch.BlocksHoldingANeedle(), 0) << c.what;
        }
        EXPECT_EQ(read.pairingSecret, c.reads ? secret : "") << c.what;
    }
}

}  // namespace
}  // namespace nv
