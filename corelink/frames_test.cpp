/*
 * Checks the core protocol's frames byte for byte in both directions, then the exchanges that take
 * the core's frames and the rule for which commands a core takes. Raw writes a record field by
 * field, and Framed or Extended puts the kind in front. The result is either the expected output
 * of a builder or the input of a reader, so damaged records can be written as easily as good ones.
 * The tests share helpers but no state. Within one test an answer or error variable is often
 * reused from call to call, and there the order of the checks matters.
 */
#include "corelink/frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corelink/records/raw_record_for_tests.h"
#include "corelink/records/record_codec.h"

namespace nv {
namespace {

using test::Bytes;
using test::Raw;

// The record follows the kind byte with no length or padding between them, so an empty Raw gives a
// frame of one byte.
Bytes Framed(std::uint8_t kind, const Raw& record) {
    Bytes frame{kind};
    frame.insert(frame.end(), record.bytes.begin(), record.bytes.end());
    return frame;
}

// The command number goes low byte first, the first cast keeping only the low eight bits: 30 gives
// 07 1E 00, and 0x0102 would give 07 02 01.
Bytes Extended(std::uint16_t number, const Raw& record) {
    Bytes frame{7, static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8)};
    frame.insert(frame.end(), record.bytes.begin(), record.bytes.end());
    return frame;
}

// Hello is spelt out in plain bytes instead of through Raw, so the field layout itself is pinned
// here and not only the agreement between Raw and the builder.
TEST(FramesTest, SingleByteFramesAndHello) {
    EXPECT_EQ(BuildDetachFrame(), Bytes{0x02});
    EXPECT_EQ(BuildGoodbyeFrame(), Bytes{0x05});

    const std::string name = "ba-ui-0123456789abcdef0123456789abcdef";
    ASSERT_EQ(name.size(), 38u);
    // One kind byte, four bytes ahead of the type, the type byte 9 for text and a four-byte length
    // make 10 bytes; with the 38 of the name that is the 48 checked below.
    Bytes expected{0x04, 0xD9, 0x9E, 0xB9, 0x38, 0x09, 38, 0, 0, 0};
    expected.insert(expected.end(), name.begin(), name.end());
    const Frame local = BuildHelloFrame(name, -1);
    EXPECT_EQ(local.size(), 48u);
    EXPECT_EQ(local, expected);

    // The session adds nine bytes, 48 + 9 = 57: four ahead of the type, the type byte 3, then the
    // value in four bytes, low byte first, so 0x102 becomes 02 01 00 00.
    expected.insert(expected.end(), {0xF7, 0x4C, 0x5F, 0xC3, 0x03, 0x02, 0x01, 0x00, 0x00});
    const Frame global = BuildHelloFrame(name, 0x102);
    EXPECT_EQ(global.size(), 57u);
    EXPECT_EQ(global, expected);
    EXPECT_EQ(BuildHelloFrame(name, 0).size(), 57u);  // session 0 is a session
}

TEST(FramesTest, ClientFramesCarryTheirFieldsInOrder) {
    struct Case {
        Frame built;
        Bytes expected;
    };
    // Names and nonces are cut to 512 bytes. These 600 one-byte characters can be cut exactly
    // there, which leaves 512 of them.
    const std::string longName(600, 'n');
    // The two-byte character fills bytes 512 and 513, so a cut at 512 would leave its first half
    // behind. The builder has to step back to 511 to keep the text valid UTF-8.
    const std::string clippedName =
        std::string(511, 'n') + "\xC3\xA9" + "tail";  // byte 512 inside a character
    // The order of the rows counts: the checks of the heads after the loop pick rows 5, 6 and 9 by
    // index, so a new row belongs at the end. The rows also fix which empty texts are sent: an
    // attach frame keeps an empty eMail and password but leaves out an empty product or
    // productVersion. A change frame has the same kind as a choose frame, sends the new password
    // twice and is told apart by oldPassword at its end.
    const Case cases[] = {
        {BuildAttachFrame("me@example.com", "", "installer", ""),
         Framed(1, Raw().Text("eMail", "me@example.com").Text("password", "").Text("product", "installer"))},
        {BuildAttachFrame("", "pw", "", "2.0"),
         Framed(1, Raw().Text("eMail", "").Text("password", "pw").Text("productVersion", "2.0"))},
        {BuildUnlockFrame("sixteen-chars-pw"),
         Framed(0xC6, Raw().I64("commandId", 1).Text("password", "sixteen-chars-pw"))},
        {BuildChooseFrame("new", "again"),
         Framed(0xC7, Raw().I64("commandId", 1).Text("password", "new").Text("repeat", "again"))},
        {BuildChangeFrame("old", "new"), Framed(0xC7, Raw()
                                                          .I64("commandId", 1)
                                                          .Text("password", "new")
                                                          .Text("repeat", "new")
                                                          .Text("oldPassword", "old"))},
        {BuildMoveKeysFrame("pw"), Extended(14, Raw().I64("commandId", 1).Text("password", "pw"))},
        {BuildNameFrame("desk"), Extended(23, Raw().I64("commandId", 1).Text("name", "desk"))},
        {BuildNameFrame(longName),
         Extended(23, Raw().I64("commandId", 1).Text("name", std::string(512, 'n')))},
        {BuildNameFrame(clippedName),
         Extended(23, Raw().I64("commandId", 1).Text("name", std::string(511, 'n')))},
        {BuildNonceFrame(1, "abc"), Extended(29, Raw().I64("commandId", 1).Text("nonce", "abc"))},
        {BuildNonceFrame(1, clippedName),
         Extended(29, Raw().I64("commandId", 1).Text("nonce", std::string(511, 'n')))},
    };
    // The frames are compared whole, so a field that is missing, extra or out of order fails its
    // row; the index in the message says which one.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].built, cases[i].expected) << "case " << i;

    // The heads of the extended commands, byte for byte.
    EXPECT_EQ(Bytes(cases[5].built.begin(), cases[5].built.begin() + 3), (Bytes{0x07, 0x0E, 0x00}));
    EXPECT_EQ(Bytes(cases[6].built.begin(), cases[6].built.begin() + 3), (Bytes{0x07, 0x17, 0x00}));
    EXPECT_EQ(Bytes(cases[9].built.begin(), cases[9].built.begin() + 3), (Bytes{0x07, 0x1D, 0x00}));
}

TEST(FramesTest, FramesWithAPasswordAreSizedBeforeTheFirstByte) {
    // Reserved exactly: the buffer was never grown (and so never moved) while the secret went in.
    const std::string secret(40, 's');
    // The array elements are built in place from the returned frames. A copy made on the way would
    // get a buffer of its own, and its capacity would say nothing about how the builder filled the
    // first one.
    const Frame frames[] = {BuildUnlockFrame(secret), BuildChooseFrame(secret, secret),
                            BuildChangeFrame(secret, secret + "x"), BuildMoveKeysFrame(secret),
                            BuildAttachFrame("a@b.c", secret, "installer", "1")};
    // Taken by reference for the same reason: a copied vector need not have the capacity of the
    // one it came from. The check is strict both ways, since reserving too much fails it as well
    // as growing.
    for (const Frame& frame : frames)
        EXPECT_EQ(frame.capacity(), frame.size());
}

TEST(FramesTest, DoorFrameSendsAtMostEightClippedAddresses) {
    CoreDoor door;
    door.port = 5801;
    door.bindAddress = "";
    for (int i = 0; i < 10; ++i)
        door.advertised.push_back("10.0.0." + std::to_string(i));
    // The first address is too long as well, so one frame shows both limits: 8 items, and 512
    // bytes for an item.
    door.advertised[0] = std::string(700, 'h');
    // A list is its head with type 12, a 32-bit item count, then for each item a type byte, here 9
    // for text, a 32-bit length and the bytes. Items carry no name of their own.
    Raw list = Raw().Head("advertised", 12).U32(8).U8(9).U32(512).Str(std::string(512, 'h'));
    // Starts at 1 because item 0, the clipped one, is already in the list.
    for (int i = 1; i < 8; ++i) {
        const std::string a = "10.0.0." + std::to_string(i);
        list.U8(9).U32(static_cast<std::uint32_t>(a.size())).Str(a);
    }
    // advertisedCount must give the number of addresses sent, 8, and not the 10 the door holds;
    // the reader refuses a door whose count and list disagree.
    Raw record =
        Raw().I64("commandId", 1).I32("port", 5801).Text("bindAddress", "").I32("advertisedCount", 8);
    record.bytes.insert(record.bytes.end(), list.bytes.begin(), list.bytes.end());
    EXPECT_EQ(BuildDoorFrame(door), Extended(30, record));

    const CoreDoor none{5802, "127.0.0.1", {}};
    // With no address to announce the list is still written, as a head and a count of 0, and an
    // empty bindAddress in the frame above is likewise written and not left out.
    EXPECT_EQ(BuildDoorFrame(none), Extended(30, Raw()
                                                     .I64("commandId", 1)
                                                     .I32("port", 5802)
                                                     .Text("bindAddress", "127.0.0.1")
                                                     .I32("advertisedCount", 0)
                                                     .Head("advertised", 12)
                                                     .U32(0)));
}

// The count inside the list comes from the items, so it is right by construction. A disagreement
// is made through the separate count given to Door.
Raw TextList(const std::vector<std::string>& items) {
    Raw raw = Raw().Head("advertised", 12).U32(static_cast<std::uint32_t>(items.size()));
    for (const std::string& item : items)
        raw.U8(9).U32(static_cast<std::uint32_t>(item.size())).Str(item);
    return raw;
}

// The count and the tail are independent, so a case can announce two addresses and list one, leave
// the list out, or put a field of another type in its place.
Raw Door(int port, const std::string& bind, int count, const Raw& tail) {
    Raw inner = Raw().I32("port", port).Text("bindAddress", bind).I32("advertisedCount", count);
    inner.bytes.insert(inner.bytes.end(), tail.bytes.begin(), tail.bytes.end());
    return Raw().Rec("dataDoor", inner);
}

// The first record is taken by value, so the head shared by the cases below stays unchanged
// however often it is extended.
Raw Then(Raw first, const Raw& second) {
    first.bytes.insert(first.bytes.end(), second.bytes.begin(), second.bytes.end());
    return first;
}

// Every record starts with the same good head, and only the door differs. A door that cannot be
// used must leave the key protection and the extended commands as they were read.
TEST(FramesTest, SnapshotPartsFallBackOnTheirOwn) {
    const Raw head = Raw().I32("keyProtection", 2).Bool("chipCouldHold", true).I32("extendedCommands", 30);
    struct Case {
        const char* what;
        Raw record;
        bool hasDoor;
        std::size_t advertised;
    };
    // A door is taken whole or not at all: one unusable address or a count that does not match
    // costs the port too. With a count of 0 the list may be missing, and the door still stands.
    const Case cases[] = {
        {"two announced", Then(head, Door(5801, "", 2, TextList({"a", "b"}))), true, 2},
        {"count 2, one item", Then(head, Door(5801, "", 2, TextList({"a"}))), false, 0},
        {"count 0, no list", Then(head, Door(5801, "127.0.0.1", 0, Raw())), true, 0},
        {"nine items", Then(head, Door(5801, "", 9, TextList({"1", "2", "3", "4", "5", "6", "7", "8", "9"}))),
         false, 0},
        {"negative count", Then(head, Door(5801, "", -1, Raw())), false, 0},
        {"item not text", Then(head, Door(5801, "", 1, Raw().Head("advertised", 12).U32(1).U8(3).U32(7))),
         false, 0},
        {"item not UTF-8", Then(head, Door(5801, "", 1, TextList({"\xFF"}))), false, 0},
        {"not a list", Then(head, Door(5801, "", 0, Raw().Text("advertised", "x"))), false, 0},
        {"door not a record", Then(head, Raw().I32("dataDoor", 1)), false, 0},
        {"no door", head, false, 0},
    };
    for (const Case& c : cases) {
        AttachAnswer answer;
        // 99 appears in none of the records, so finding it afterwards proves that a refused door
        // was not written even in part, though its own port 5801 was readable.
        answer.door.port = 99;  // a door that is not replaced keeps its former value
        ReadSnapshot(Framed(0x3D, c.record), answer);
        EXPECT_EQ(answer.keyProtection, 2) << c.what;
        EXPECT_TRUE(answer.chipCouldHold) << c.what;
        EXPECT_EQ(answer.extendedCommands, 30) << c.what;
        EXPECT_EQ(answer.hasDataDoor, c.hasDoor) << c.what;
        EXPECT_EQ(answer.door.port, c.hasDoor ? 5801 : 99) << c.what;
        EXPECT_EQ(answer.door.advertised.size(), c.advertised) << c.what;
    }

    // From here the error texts are checked. One answer serves all the calls, since only the
    // returned text is looked at. The first record announces 0 addresses but lists nine, and the
    // text names the limit on items, not the mismatch.
    AttachAnswer answer;
    EXPECT_EQ(
        ReadSnapshot(
            Framed(0x3D, Then(head, Door(1, "", 0, TextList({"1", "2", "3", "4", "5", "6", "7", "8", "9"})))),
            answer),
        "'advertised' holds more items than it may.");
    // C0 80 is an overlong form of the zero character, which strict UTF-8 does not allow.
    EXPECT_EQ(ReadSnapshot(Framed(0x3D, Then(head, Door(1, "", 1, TextList({"\xC0\x80"})))), answer),
              "'advertised' is not UTF-8.");
    EXPECT_EQ(ReadSnapshot(Framed(0x3D, Then(head, Door(1, "", 0, Raw().I32("advertised", 1)))), answer),
              "'advertised' is not a list.");
    EXPECT_EQ(ReadSnapshot(
                  Framed(0x3D, Then(head, Door(1, "", 1, Raw().Head("advertised", 12).U32(1).U8(1).U8(1)))),
                  answer),
              "'advertised' holds an item that is not text.");
    EXPECT_EQ(ReadSnapshot(Bytes{0x3C}, answer), "This frame is not Snapshot.");
}

// A core could move its keys to a chip only while a password protects them, so chipCouldHold
// survives with keyProtection 2 and is dropped with 1. The unknown value 3 is read as 0, which
// drops it too, but the extended commands beside it still come through as 14.
TEST(FramesTest, SnapshotKeyProtectionAndChip) {
    struct Case {
        Raw record;
        int protection;
        bool chip;
        int extended;
    };
    const Case cases[] = {
        {Raw().I32("keyProtection", 2).Bool("chipCouldHold", true), 2, true, 0},
        {Raw().I32("keyProtection", 1).Bool("chipCouldHold", true), 1, false, 0},
        {Raw().I32("keyProtection", 3).Bool("chipCouldHold", true).I32("extendedCommands", 14), 0, false, 14},
        {Raw().I32("keyProtection", 2).Bool("chipCouldHold", true).Text("extendedCommands", "30"), 2, true,
         0},
    };
    for (const Case& c : cases) {
        AttachAnswer answer;
        // A starting value no record holds: the expected 0 shows that a missing or unreadable
        // extendedCommands resets the field instead of leaving the former number.
        answer.extendedCommands = 77;
        ReadSnapshot(Framed(0x3D, c.record), answer);
        EXPECT_EQ(answer.keyProtection, c.protection);
        EXPECT_EQ(answer.chipCouldHold, c.chip);
        EXPECT_EQ(answer.extendedCommands, c.extended);
    }
    // A first pass that cannot be read keeps the former values.
    AttachAnswer kept;
    // Set to 1 because the default 0 could not show whether the value was kept or reset.
    kept.keyProtection = 1;
    // The error of the first pass is returned, yet the second pass still runs and stores 29.
    EXPECT_EQ(ReadSnapshot(Framed(0x3D, Raw().Text("keyProtection", "2").I32("extendedCommands", 29)), kept),
              "'keyProtection' cannot be read as a whole number.");
    EXPECT_EQ(kept.keyProtection, 1);
    EXPECT_EQ(kept.extendedCommands, 29);
}

TEST(FramesTest, AttachAnswerFields) {
    AttachAnswer answer;
    // loggedIn and eMail sit one level down, in the account record, while AttachAnswer holds them
    // flat beside the other fields.
    const Raw full = Raw()
                         .Bool("attached", true)
                         .Text("reason", "")
                         .Rec("account", Raw().Bool("loggedIn", true).Text("eMail", "me@example.com"))
                         .Bool("signingIn", false)
                         .I32("lock", 2);
    EXPECT_EQ(ReadAttachAnswer(Framed(0x3C, full), answer), "");
    EXPECT_TRUE(answer.attached);
    EXPECT_TRUE(answer.loggedIn);
    EXPECT_EQ(answer.eMail, "me@example.com");
    EXPECT_EQ(answer.lock, 2);

    AttachAnswer refused;
    // A refusal may leave out attached and account, which then read as false and empty without an
    // error. Lock 5 is none of the three known values and comes out as 0, also without an error.
    EXPECT_EQ(ReadAttachAnswer(Framed(0x3C, Raw().Text("reason", "Not now.").I32("lock", 5)), refused), "");
    EXPECT_FALSE(refused.attached);
    EXPECT_EQ(refused.reason, "Not now.");
    EXPECT_FALSE(refused.loggedIn);
    EXPECT_EQ(refused.eMail, "");
    EXPECT_EQ(refused.lock, 0);

    AttachAnswer bad;
    // ED A0 80 encodes a surrogate, U+D800, which UTF-8 does not allow.
    EXPECT_EQ(
        ReadAttachAnswer(Framed(0x3C, Raw().Bool("attached", true).Text("reason", "\xED\xA0\x80")), bad),
        "'reason' is not UTF-8.");
    // An empty frame has no kind byte to compare, so it must be turned down before the first byte
    // is looked at.
    EXPECT_EQ(ReadAttachAnswer(Bytes{}, bad), "This frame is not AttachAnswer.");
}

TEST(FramesTest, CommandCompletedAndStatement) {
    CommandCompleted done;
    std::string error;
    // outcome is left out and reads as 0, which means done, so a core can report success with
    // little more than the command's id.
    ASSERT_TRUE(
        ReadCommandCompleted(Framed(0x3E, Raw().I64("commandId", 1).Text("reason", "")), done, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(done.commandId, 1);
    EXPECT_EQ(done.outcome, 0);

    // Fills done with values other than the defaults; the failed reads further down rely on them
    // to show that nothing was overwritten.
    ASSERT_TRUE(ReadCommandCompleted(
        Framed(0x3E,
               Raw().I64("commandId", 1).I32("outcome", 3).Text("reason", "No.").I64("currentVersion", 9)),
        done, error));
    EXPECT_EQ(done.outcome, 3);
    EXPECT_EQ(done.reason, "No.");
    EXPECT_EQ(done.currentVersion, 9);

    EXPECT_FALSE(ReadCommandCompleted(Bytes{}, done, error));
    EXPECT_EQ(error, "This frame is not CommandCompleted.");
    EXPECT_FALSE(ReadCommandCompleted(Framed(0xF5, Raw()), done, error));
    EXPECT_EQ(error, "This frame is not CommandCompleted.");
    // 1LL << 33 is 8589934592, above the largest Int32, 2147483647. The reader must report it,
    // since cutting it to 32 bits would give 0 and turn a refusal into success.
    EXPECT_FALSE(
        ReadCommandCompleted(Framed(0x3E, Raw().I64("commandId", 1).I64("outcome", 1LL << 33)), done, error));
    EXPECT_EQ(error, "'outcome' holds a number that is not an Int32.");
    EXPECT_EQ(done.outcome, 3);  // untouched by the failed read

    // Leaves out pairingSecret and offlineDoor, the two texts whose absence is checked below; they
    // read as empty, not as an error.
    const Raw statement = Raw()
                              .I64("id", 1)
                              .Text("workstationId", "ws")
                              .Text("coreKey", "ck")
                              .Text("relayKey", "rk")
                              .Text("dataKey", "dk")
                              .Text("keyProtection", "tpm")
                              .Text("platform", "win-x64")
                              .Text("hostName", "desk")
                              .Text("nonce", "n0")
                              .Text("signature", "sig");
    std::int64_t id = 0;
    CoreStatement read;
    ASSERT_TRUE(ReadRegistrationStatement(Framed(0xF5, statement), id, read, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(id, 1);
    EXPECT_EQ(read.workstationId, "ws");
    EXPECT_EQ(read.keyProtection, "tpm");
    EXPECT_EQ(read.signature, "sig");
    EXPECT_EQ(read.pairingSecret, "");
    EXPECT_EQ(read.offlineDoor, "");

    // The two optional fields stand in front of the others here, so the reader must find fields by
    // name and not by position.
    ASSERT_TRUE(ReadRegistrationStatement(
        Framed(0xF5, Then(Raw().Text("offlineDoor", "127.0.0.1:5802").Text("pairingSecret", "s"), statement)),
        id, read, error));
    EXPECT_EQ(read.offlineDoor, "127.0.0.1:5802");
    EXPECT_EQ(read.pairingSecret, "s");
    EXPECT_EQ(read.hostName, "desk");

    EXPECT_FALSE(ReadRegistrationStatement(Bytes{0x3E}, id, read, error));
    EXPECT_EQ(error, "This frame is not RegistrationStatement.");
    EXPECT_FALSE(
        ReadRegistrationStatement(Framed(0xF5, Raw().I32("id", 1).I32("nonce", 2)), id, read, error));
    EXPECT_EQ(error, "'nonce' cannot be read as text.");
}

// Follows one attach from start to end; each Take depends on the frames taken before it.
TEST(FramesTest, AttachTakesOnlySnapshotsBeforeItsAnswer) {
    AttachExchange attach;
    EXPECT_FALSE(attach.Take(Framed(0x3E, Raw().I64("commandId", 1))));  // another kind: passed over
    EXPECT_FALSE(attach.Take(Bytes{}));
    EXPECT_FALSE(attach.Take(Framed(0x3D, Raw().I32("keyProtection", 2).I32("extendedCommands", 23))));
    // This snapshot replaces the one before it and is not merged with it: it does not mention
    // keyProtection, so the 2 taken above falls back to 0. An empty dataDoor record still counts
    // as a door.
    EXPECT_FALSE(attach.Take(Framed(0x3D, Raw().I32("extendedCommands", 30).Rec("dataDoor", Raw()))));
    EXPECT_TRUE(attach.Take(Framed(0x3C, Raw().Bool("attached", true))));
    // Take keeps answering true once the exchange is over, but the 99 must not reach the answer,
    // which stays at 30.
    EXPECT_TRUE(attach.Take(Framed(0x3D, Raw().I32("extendedCommands", 99))));  // after the answer
    ASSERT_TRUE(attach.Answered());
    EXPECT_EQ(attach.Error(), "");
    EXPECT_TRUE(attach.Answer().attached);
    EXPECT_EQ(attach.Answer().keyProtection, 0);  // the later snapshot's word: nothing of the keys
    EXPECT_EQ(attach.Answer().extendedCommands, 30);
    EXPECT_TRUE(attach.Answer().hasDataDoor);

    AttachExchange unreadable;
    // An answer that cannot be read still ends the wait, because no second one would follow; the
    // caller learns of it from Error.
    EXPECT_TRUE(unreadable.Take(Framed(0x3C, Raw().I32("attached", 1))));
    EXPECT_EQ(unreadable.Error(), "'attached' cannot be read as true or false.");

    AttachExchange bare;
    EXPECT_TRUE(bare.Take(Framed(0x3C, Raw().Bool("attached", false))));
    EXPECT_EQ(bare.Answer().extendedCommands, 0);
    EXPECT_FALSE(bare.Answer().hasDataDoor);
}

TEST(FramesTest, CommandAndStatementWaitForTheirOwnId) {
    // Waits for the default id, kCommandId, which is 1; the completed command with id 2 below is
    // therefore somebody else's and does not end the wait.
    CommandExchange command;
    EXPECT_FALSE(command.Take(Framed(0x3D, Raw())));
    EXPECT_FALSE(command.Take(Framed(0x3E, Raw().I64("commandId", 2).I32("outcome", 1))));
    EXPECT_TRUE(
        command.Take(Framed(0x3E, Raw().I64("commandId", 1).I32("outcome", 4).Text("reason", "Wrong."))));
    EXPECT_TRUE(command.AnswerRead());
    EXPECT_EQ(command.Completed().outcome, 4);
    EXPECT_EQ(command.Completed().reason, "Wrong.");

    CommandExchange broken;
    // The head announces a 64-bit number but only four bytes follow, so the id cannot be known.
    // The exchange ends all the same, or the caller would wait on for an answer that had already
    // come. Byte 0 in the text is counted from the start of the record, after the kind byte.
    EXPECT_TRUE(broken.Take(Framed(0x3E, Raw().Head("commandId", 4).U32(1))));
    EXPECT_FALSE(broken.AnswerRead());
    EXPECT_EQ(broken.Error(), "The data is damaged at byte 0: a field there runs past what holds it.");

    // The secret is derived from the nonce, so the checks can tell which of several statements was
    // kept and that its fields belong together.
    const auto statement = [](std::int64_t id, const std::string& nonce) {
        return Framed(0xF5,
                      Raw().I64("id", id).Text("nonce", nonce).Text("pairingSecret", "secret-" + nonce));
    };
    // Take is not virtual: StatementExchange hides the one it inherits, so the exchange has to be
    // used by its own type, as here, for statements to be taken.
    StatementExchange other;
    EXPECT_FALSE(other.Take(statement(2, "two")));                  // another id: dropped
    EXPECT_FALSE(other.Take(Framed(0xF5, Raw().I32("nonce", 1))));  // unreadable: dropped
    // Taking the statement does not end the exchange; only the completed command does, which is
    // why this gives false.
    EXPECT_FALSE(other.Take(statement(1, "one")));
    EXPECT_TRUE(other.Take(Framed(0x3E, Raw().I64("commandId", 1))));
    EXPECT_TRUE(other.Take(statement(1, "late")));  // the wait is over
    EXPECT_TRUE(other.Received());
    EXPECT_EQ(other.Statement().nonce, "one");
    EXPECT_EQ(other.Statement().pairingSecret, "secret-one");
    EXPECT_TRUE(other.AnswerRead());

    StatementExchange unsignedCore;
    // A core may complete the command without having sent a statement. Received is what tells this
    // apart from success, since the exchange is over in both cases.
    EXPECT_TRUE(unsignedCore.Take(Framed(0x3E, Raw().I64("commandId", 1))));
    EXPECT_TRUE(unsignedCore.Take(statement(1, "after")));  // the wait is over: not seen
    EXPECT_FALSE(unsignedCore.Received());
}

// The snapshot's number is the highest command the core takes, so each answer here lies next to a
// border: 22 is too low for Name (23), 28 is enough for it but too low for SignStatement (29).
TEST(FramesTest, ExtendedCommandsNeedTheCoresWord) {
    AttachAnswer old;
    old.extendedCommands = 28;
    AttachAnswer signer = old;
    signer.extendedCommands = 29;
    AttachAnswer doorless = old;
    doorless.extendedCommands = 30;
    AttachAnswer door = doorless;
    door.hasDataDoor = true;
    // Holds even for an empty answer with extendedCommands 0, because moving the keys is sent
    // without asking what the core announced.
    EXPECT_TRUE(CoreTakesCommand(AttachAnswer{}, ExtendedCommand::MoveKeysToChip));
    EXPECT_TRUE(CoreTakesCommand(old, ExtendedCommand::Name));
    EXPECT_FALSE(CoreTakesCommand(old, ExtendedCommand::SignStatement));
    EXPECT_TRUE(CoreTakesCommand(signer, ExtendedCommand::SignStatement));
    EXPECT_FALSE(CoreTakesCommand(signer, ExtendedCommand::DataDoor));
    // The number 30 alone is not enough for the data door; the snapshot must have shown a door as
    // well.
    EXPECT_FALSE(CoreTakesCommand(doorless, ExtendedCommand::DataDoor));
    EXPECT_TRUE(CoreTakesCommand(door, ExtendedCommand::DataDoor));
    AttachAnswer tooOld;
    tooOld.extendedCommands = 22;
    EXPECT_FALSE(CoreTakesCommand(tooOld, ExtendedCommand::Name));
}

}  // namespace
}  // namespace nv
