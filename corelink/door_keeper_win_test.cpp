/*
 * Checks the door step, the signer wrapper and the keeper with door files and a log in a temporary
 * folder, and the account's SID text. Signed makes the statement results they are fed. The
 * keeper's test calls one keeper several times in a row and then compares the whole log, so the
 * order of its calls matters.
 */
#include "corelink/door_keeper.h"

#include <gtest/gtest.h>

#include "corelink/current_user.h"
#include "corelink/offline_door.h"
#include "foundation/encoding.h"
#include "testing/software_key_store.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

// Without the secret the result looks like one whose pairing the administrator step has already
// handled; the secret itself is 32 bytes in Base64.
StatementResult Signed(const std::string& id, const std::string& door, bool withSecret) {
    StatementResult result;
    result.status = StatementStatus::Signed;
    result.statement.workstationId = id;
    result.statement.offlineDoor = door;
    if (withSecret)
        result.statement.pairingSecret = EncodeBase64(std::string(32, 'k'));
    return result;
}

class DoorKeeperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both places are the same folder, so the door files land in its offline subfolder and
        // installer.log beside that.
        locations.local = temp.Path();
        locations.installer = temp.Path();
    }
    // The log's lines without their time stamps.
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        const std::string text = temp.ReadFile(L"installer.log").value_or("");
        std::size_t start = 0;
        // Cuts the first 20 characters, the time stamp, from each line, and relies on each line
        // ending in CR LF. A line break found at 50 in the first line gives the 30 characters from
        // 20 on, and the next line starts at 52. A missing log gives no lines.
        while (start < text.size()) {
            const std::size_t end = text.find("\r\n", start);
            lines.push_back(text.substr(start + 20, end - start - 20));
            start = end + 2;
        }
        return lines;
    }
    testing::ScopedSoftwareKeyStores stores;
    TempFolder temp;
    Locations locations;
};

TEST_F(DoorKeeperTest, TheDoorStepKeepsUnlessAReasonSpeaksAgainst) {
    const StatementResult result = Signed("ws_step", "127.0.0.1:5802", true);
    const std::string reason = "the job is not in this Windows account's own installer folder.";
    // The reason wins although the statement could be kept: the same statement is stored a few
    // lines below once the reason is empty.
    EXPECT_EQ(DoorStepFor(locations, reason)(result.statement),
              "The offline door's pairing was not kept: " + reason);
    EXPECT_FALSE(temp.Exists(L"offline\\ws_step.door"));
    EXPECT_EQ(DoorStepFor(locations, "")(result.statement), "");
    EXPECT_TRUE(temp.Exists(L"offline\\ws_step.door"));
    EXPECT_EQ(DoorStepFor(locations, "")(Signed("ws_step", "localhost:1", true).statement),
              "The core's offline door is not an address on this computer (127.0.0.1:PORT).");
}

TEST_F(DoorKeeperTest, TheKeepingSignerHandsOnlySignedResultsOn) {
    // Counts the keeper's calls: a refusal must leave it at 0, and its message must still reach
    // the caller.
    int kept = 0;
    const StatementKeeper keeper = [&kept](const StatementResult&) { ++kept; };
    StatementResult refused;
    refused.status = StatementStatus::NotSigned;
    refused.message = "no";
    const StatementSigner refusing = [&refused](const std::string&) { return refused; };
    EXPECT_EQ(KeepingTheDoor(refusing, keeper)("n1").message, "no");
    EXPECT_EQ(kept, 0);
    const StatementSigner signing = [](const std::string& nonce) {
        StatementResult result = Signed("ws_a", "", false);
        result.statement.nonce = nonce;
        return result;
    };
    EXPECT_EQ(KeepingTheDoor(signing, keeper)("n2").statement.nonce, "n2");
    EXPECT_EQ(kept, 1);
    // An empty keeper is allowed: the wrapper then only passes the result through.
    EXPECT_EQ(KeepingTheDoor(signing, nullptr)("n3").statement.nonce, "n3");
}

TEST_F(DoorKeeperTest, TheKeeperLogsWhatBecameOfThePairing) {
    const StatementKeeper keeper = KeeperFor(locations);
    // Has a secret and a door, so the status alone must hold the keeper back.
    StatementResult notSigned = Signed("ws_x", "127.0.0.1:5802", true);
    notSigned.status = StatementStatus::NotSigned;
    keeper(notSigned);
    keeper(Signed("ws_x", "", false));  // nothing to keep, nothing said
    EXPECT_TRUE(LogLines().empty());

    keeper(Signed("ws_mine", "127.0.0.1:5802", true));
    EXPECT_TRUE(temp.Exists(L"offline\\ws_mine.door"));
    StatementResult noted = Signed("ws_noted", "127.0.0.1:5802", false);
    // The note already opens with the words the log line uses, which is why the expected line says
    // them twice.
    noted.doorNote = "The offline door's pairing was not kept: the folder is not yours.";
    keeper(noted);
    keeper(Signed("ws_mine", "127.0.0.1:5802", false));  // the file of that very door
    // The id matches the kept file but port 5999 does not match its 5802, so the file does not
    // count as this pairing's.
    keeper(Signed("ws_mine", "127.0.0.1:5999", false));  // a file of another door
    // An overlong id and, below, an id that was never kept end in the same kind of line; neither
    // stops the keeper from storing the next pairing.
    keeper(Signed(std::string(101, 'w'), "127.0.0.1:5802", false));
    keeper(Signed("ws_none", "127.0.0.1:5802", false));
    keeper(Signed("ws_two", "127.0.0.1:5802", true));
    EXPECT_EQ(
        LogLines(),
        (std::vector<std::string>{
            "offline door: the pairing of core ws_mine kept for this user",
            "offline door: the pairing was not kept: The offline door's pairing was not kept: the folder "
            "is not yours.",
            "offline door: the pairing of core ws_mine kept for this user by the administrator step",
            "offline door: the administrator step's file of core ws_mine could not be read back",
            "offline door: the administrator step's file of core " + std::string(101, 'w') +
                " could not be read back",
            "offline door: the administrator step's file of core ws_none could not be read back",
            "offline door: the pairing of core ws_two kept for this user",
        }));
}

TEST(CurrentUserTest, SidTextNamesThisAccount) {
    const std::string text = CurrentUserSidText();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("S-1-5-", 0), 0u) << text;
    EXPECT_FALSE(CurrentUserSid().empty());
}

}  // namespace
}  // namespace nv
