/*
 * Covers the pairing rules that need no file: which door addresses count as local, in which order
 * a statement's faults are reported, and the exact text that gets sealed. The statement cases
 * start from one good statement and change it, so each expected error comes from the change named
 * beside it.
 */
#include "corelink/offline_door.h"

#include <gtest/gtest.h>

#include "foundation/encoding.h"

namespace nv {
namespace {

// 32 bytes are ten groups of three with two left over, so the text ends in exactly one equals
// sign, which one case below takes off.
const std::string kSecret = EncodeBase64(std::string(32, '\x5a'));  // 44 characters

CoreStatement Statement() {
    CoreStatement statement;
    statement.workstationId = "ws_Core-1";
    statement.offlineDoor = "127.0.0.1:5802";
    statement.pairingSecret = kSecret;
    return statement;
}

TEST(OfflineDoorStatement, LocalDoorAddresses) {
    // Both ends of the port range are tried with their neighbours. 65536 has five digits and fails
    // on its value, while 123456 already fails on its length.
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1:5802", true},    {"127.0.0.1:1", true},     {"127.0.0.1:65535", true},
        {"127.0.0.1:00080", true},   {"127.0.0.1:0", false},    {"127.0.0.1:65536", false},
        {"127.0.0.1:123456", false}, {"localhost:5801", false}, {"127.0.0.1:", false},
        {"127.0.0.1:58a", false},    {"127.0.0.2:5801", false},
    };
    for (const auto& [text, good] : cases)
        EXPECT_EQ(IsLocalDoorAddress(text), good) << text;
}

TEST(OfflineDoorStatement, ChecksInOrder) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(CoreStatement&);
        const char* error;
    };
    const char* kNoSecret = "The core gave no pairing secret (a core of before, or not Windows).";
    const char* kBadId = "The core's workstation id cannot name the file.";
    const char* kBadDoor = "The core's offline door is not an address on this computer (127.0.0.1:PORT).";
    const char* kBadSecret = "The core's pairing secret is not 32 bytes in Base64.";
    const Case cases[] = {
        {"good", [](CoreStatement&) {}, ""},
        {"no secret and a bad id",
         [](CoreStatement& s) {
             // Two faults at once show the order: the missing secret is reported, not the id.
             s.pairingSecret.clear();
             s.workstationId = "a b";
         },
         kNoSecret},
        {"100 characters", [](CoreStatement& s) { s.workstationId = std::string(100, 'w'); }, ""},
        {"101 characters", [](CoreStatement& s) { s.workstationId = std::string(101, 'w'); }, kBadId},
        {"a dot", [](CoreStatement& s) { s.workstationId = "ws.1"; }, kBadId},
        {"a space", [](CoreStatement& s) { s.workstationId = "ws 1"; }, kBadId},
        {"empty id", [](CoreStatement& s) { s.workstationId.clear(); }, kBadId},
        {"door of another host", [](CoreStatement& s) { s.offlineDoor = "localhost:5801"; }, kBadDoor},
        {"no closing equals sign", [](CoreStatement& s) { s.pairingSecret.pop_back(); }, kBadSecret},
        {"a line break", [](CoreStatement& s) { s.pairingSecret.insert(20, "\n"); }, kBadSecret},
        {"a blank", [](CoreStatement& s) { s.pairingSecret += " "; }, kBadSecret},
        {"31 bytes", [](CoreStatement& s) { s.pairingSecret = EncodeBase64(std::string(31, 'x')); },
         kBadSecret},
        {"33 bytes", [](CoreStatement& s) { s.pairingSecret = EncodeBase64(std::string(33, 'x')); },
         kBadSecret},
        {"plus and slash digits",
         [](CoreStatement& s) { s.pairingSecret = EncodeBase64(std::string(32, '\xfb')); }, ""},
    };
    for (const Case& c : cases) {
        // A fresh statement for each case keeps one change from reaching the next.
        CoreStatement statement = Statement();
        c.change(statement);
        EXPECT_EQ(CheckDoorStatement(statement), c.error) << c.what;
    }
}

TEST(OfflineDoorStatement, FileJsonIsCompactInOrder) {
    // Compares the whole text, so a changed key order or an added space fails here.
    EXPECT_EQ(
        DoorFileJson(Statement()),
        R"({"version":1,"workstationId":"ws_Core-1","door":"127.0.0.1:5802","secret":")" + kSecret + R"("})");
}

}  // namespace
}  // namespace nv
