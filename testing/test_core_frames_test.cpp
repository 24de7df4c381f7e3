/*
 * Checks the test core's frame code in three ways: against bytes spelled out by hand, against its
 * own decoder, and against the program's builders and readers from corelink. Between these, it
 * drives a Model directly, without a process or channel: a client frame is encoded, decoded,
 * passed to Answer, and the frames that come back are decoded again. Model state carries over from
 * step to step within a test, so the order of the steps matters there.
 */
#include "testing/test_core_frames.h"

#include <gtest/gtest.h>

#include "corelink/frames.h"
#include "testing/test_core_model.h"

namespace nv::testcore {
namespace {

// Spells out little-endian bytes apart from Writer, so the expected bytes do not come from the
// code under test.
Bytes Le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The protocol's own worked examples, byte for byte.
TEST(TestCoreFramesTest, GoldenBytes) {
    // With no bytes to mix in, the hash is still its starting value.
    EXPECT_EQ(Key(""), 0x811C9DC5u);
    EXPECT_EQ(Writer({}).Int32("a", 5).Done(), Cat({Le32(Key("a")), {3}, Le32(5)}));
    const std::string name(38, 'n');
    const Bytes hello = HelloFrame(name);
    // One kind byte, a five-byte field head, four length bytes and 38 characters make 48.
    ASSERT_EQ(hello.size(), 48u);
    EXPECT_EQ(hello, Cat({{4}, Le32(Key("connection")), {9}, Le32(38), Bytes(name.begin(), name.end())}));
    // The session is appended after the connection, so the shorter frame is an exact prefix of the
    // longer one.
    EXPECT_EQ(HelloFrame(name, 3), Cat({hello, Le32(Key("session")), {3}, Le32(3)}));
    // Command 29 is 0x1D, sent low byte first.
    EXPECT_EQ(CommandFrame(kExtended, kSignStatement), (Bytes{7, 0x1D, 0}));
    EXPECT_EQ(CommandFrame(kDetach), Bytes{2});
}

TEST(TestCoreFramesTest, DecodesWhatItWritesAndRefusesDamage) {
    Bytes frame = Writer(CommandFrame(kExtended, kDataDoor))
                      .Int64("commandId", 1)
                      .Int32("port", 6000)
                      .Text("bindAddress", "")
                      .TextList("advertised", {"a.example", "b.example"})
                      .Done();
    const ClientFrame decoded = DecodeClientFrame(frame);
    ASSERT_EQ(decoded.record.error, "");
    EXPECT_EQ(decoded.command, kDataDoor);
    EXPECT_EQ(decoded.record.Number("port"), 6000);
    // All four field names are in the list of known names, so none shows as a hexadecimal key. The
    // empty address still appears, as a pair of quotes.
    EXPECT_EQ(
        DescribeClientFrame(decoded),
        "<- command 30 commandId=1 port=6000 bindAddress=\"\" advertised=[\"a.example\",\"b.example\"]");

    // The exact texts pin the offsets too. One field head takes 5 bytes, and a length or count
    // after it brings the cursor to 9. Three bytes cannot hold a head, so that error stays at byte
    // 0.
    const std::pair<Bytes, std::string> damaged[] = {
        {Writer({}).Raw("x", 0, {}).Done(), "type 0 is not a type at byte 5."},
        {Writer({}).Raw("x", kList, Le32(0xFFFFFFFF)).Done(), "a count is negative at byte 9."},
        {Writer({}).Raw("x", kText, Le32(3)).Done(), "a length does not fit at byte 9."},
        {Bytes{1, 2, 3}, "a field head runs past the end at byte 0."},
    };
    for (const auto& [bytes, error] : damaged)
        EXPECT_EQ(DecodeRecord(bytes.data(), bytes.size()).error, error);
}

TEST(TestCoreFramesTest, StrictUtf8) {
    // In order: an overlong zero, a surrogate (0xD800), a value above the last code point
    // (0x110000), and a sequence cut short.
    for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"})
        EXPECT_FALSE(IsUtf8(bad)) << bad;
    // Covers sequences of one, two, three and four bytes.
    EXPECT_TRUE(IsUtf8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
}

Bytes Choose(const std::string& password, const std::string& repeat) {
    return Writer(CommandFrame(kChoose))
        .Int64("commandId", 1)
        .Text("password", password)
        .Text("repeat", repeat)
        .Done();
}

TEST(TestCoreModelTest, ActivationAndItsRefusals) {
    Model model;
    model.state.lock = 1;
    // Takes the outcome from the last frame, as other frames may come before the completion. Gives
    // -1 for no answer and -2 for an answer without an outcome, so neither is mistaken for a real
    // 0 or 1.
    auto outcome = [&](const Bytes& frame) {
        const auto answers = model.Answer(DecodeClientFrame(frame));
        return answers.empty() ? -1 : DecodeCoreFrame(answers.back()).record.Number("outcome", -2);
    };
    EXPECT_EQ(outcome(Choose("short", "short")), 1);
    // Both entries are 16 characters long and differ only in the last, so the refusal comes from
    // the mismatch.
    EXPECT_EQ(outcome(Choose("0123456789abcdef", "0123456789abcdeX")), 1);
    EXPECT_EQ(outcome(Choose("0123456789abcdef", "0123456789abcdef")), 0);
    EXPECT_EQ(model.state.lock, 0);
    // Set by hand to test unlocking next. The password expected to work is the one chosen above,
    // so this has to stay the same model.
    model.state.lock = 2;
    const Bytes wrong = Writer(CommandFrame(kUnlock)).Int64("commandId", 1).Text("password", "nope").Done();
    EXPECT_EQ(outcome(wrong), 1);
    const Bytes right =
        Writer(CommandFrame(kUnlock)).Int64("commandId", 1).Text("password", "0123456789abcdef").Done();
    EXPECT_EQ(outcome(right), 0);
    const Bytes name =
        Writer(CommandFrame(kExtended, kName)).Int64("commandId", 1).Text("name", "desk").Done();
    EXPECT_EQ(outcome(name), 0);
    EXPECT_EQ(model.state.name, "desk");
}

TEST(TestCoreModelTest, AnswersAndFaults) {
    Model model;
    const auto attach = model.Answer(DecodeClientFrame(AttachFrame("a@example.com", "", "installer")));
    // Stops the test on a wrong count, since the lines below index into the answers. The snapshot
    // is expected before the attach answer.
    ASSERT_EQ(attach.size(), 2u);
    EXPECT_EQ(DescribeCoreFrame(attach[0]).substr(0, 11), "-> snapshot");
    EXPECT_EQ(DecodeCoreFrame(attach[1]).record.Number("attached"), 1);

    const Bytes nonce =
        Writer(CommandFrame(kExtended, kSignStatement)).Int64("commandId", 1).Text("nonce", "n-1").Done();
    const auto signed_ = model.Answer(DecodeClientFrame(nonce));
    ASSERT_EQ(signed_.size(), 2u);
    // The first byte of a frame is its kind. The statement comes first and the completion ends the
    // command.
    EXPECT_EQ(signed_[0][0], kStatement);
    EXPECT_EQ(DecodeCoreFrame(signed_[0]).record.TextOf("nonce"), "n-1");
    EXPECT_EQ(signed_[1][0], kCompleted);

    model.faults.strayId = true;
    const auto stray = model.Answer(DecodeClientFrame(nonce));
    ASSERT_EQ(stray.size(), 3u);
    // The command was sent with id 1, so the extra frame in front carries an id that nobody asked
    // for.
    EXPECT_EQ(DecodeCoreFrame(stray[0]).record.Number("commandId"), 2);

    // Clears the previous fault, so each check sees one fault alone.
    model.faults = {};
    model.faults.badType = true;
    // A single unknown type makes the whole record unreadable, since the length of its value is
    // not known.
    EXPECT_NE(DecodeCoreFrame(model.AttachAnswer()).record.error, "");
    model.faults = {};
    model.faults.badUtf8 = true;
    // The decoder does not check texts for UTF-8, so the bad bytes reach the test through TextOf.
    EXPECT_FALSE(IsUtf8(DecodeCoreFrame(model.Completed(1, 0, "")).record.TextOf("reason")));
    model.faults = {};
    model.faults.noAnswer = true;
    EXPECT_TRUE(model.Answer(DecodeClientFrame(nonce)).empty());
}

// The program's frames and the test core's, written apart, agree byte for byte on what the client
// sends and field for field on what the core answers.
TEST(TestCoreAgreementTest, TheProgramsFramesAndTheTestCoresAgree) {
    // Comparing whole frames also pins the order of the fields, not just their values.
    EXPECT_EQ(BuildHelloFrame("ba-ui-1", 4), HelloFrame("ba-ui-1", 4));
    EXPECT_EQ(BuildAttachFrame("a@example.com", "", "installer", ""),
              AttachFrame("a@example.com", "", "installer"));
    EXPECT_EQ(
        BuildNonceFrame(1, "n"),
        Writer(CommandFrame(kExtended, kSignStatement)).Int64("commandId", 1).Text("nonce", "n").Done());
    const ClientFrame door = DecodeClientFrame(BuildDoorFrame({6000, "127.0.0.1", {"a", "b"}}));
    ASSERT_EQ(door.record.error, "");
    EXPECT_EQ(door.command, kDataDoor);
    EXPECT_EQ(door.record.Number("port"), 6000);
    EXPECT_EQ(door.record.Number("advertisedCount"), 2);
    // Find returns null for an absent field; the count checked just above is a separate field and
    // does not prove that the list is there.
    EXPECT_EQ(door.record.Find("advertised")->texts, (std::vector<std::string>{"a", "b"}));
    const ClientFrame change = DecodeClientFrame(BuildChangeFrame("old-password-0001", "new-password-0001"));
    EXPECT_EQ(change.record.TextOf("oldPassword"), "old-password-0001");
    EXPECT_EQ(change.record.TextOf("repeat"), "new-password-0001");

    Model model;
    model.state.loggedIn = true;
    model.state.eMail = "a@example.com";
    model.state.keyProtection = 2;
    model.state.chipCouldHold = true;
    model.state.doorAdvertised = {"x.example"};
    AttachAnswer answer;
    // Both readers fill the same answer, snapshot first, and the checks below look at the combined
    // result. An empty string means the frame was read.
    EXPECT_EQ(ReadSnapshot(model.Snapshot(), answer), "");
    EXPECT_EQ(ReadAttachAnswer(model.AttachAnswer(), answer), "");
    EXPECT_TRUE(answer.attached);
    EXPECT_TRUE(answer.loggedIn);
    EXPECT_EQ(answer.eMail, "a@example.com");
    EXPECT_EQ(answer.keyProtection, 2);
    EXPECT_TRUE(answer.chipCouldHold);
    EXPECT_EQ(answer.extendedCommands, 30);
    EXPECT_TRUE(answer.hasDataDoor);
    EXPECT_EQ(answer.door.advertised, std::vector<std::string>{"x.example"});

    const auto statement = model.Answer(DecodeClientFrame(BuildNonceFrame(1, "nonce-1")));
    ASSERT_EQ(statement.size(), 2u);
    std::int64_t id = 0;
    CoreStatement read;
    std::string error;
    // An assertion, because the checks after it use values that are filled in only by a successful
    // read.
    ASSERT_TRUE(ReadRegistrationStatement(statement[0], id, read, error)) << error;
    EXPECT_EQ(id, 1);
    EXPECT_EQ(read.nonce, "nonce-1");
    // Compared with the model's own state, so the test does not depend on a particular value.
    EXPECT_EQ(read.pairingSecret, model.state.pairingSecret);
    EXPECT_EQ(read.offlineDoor, "127.0.0.1:5802");
    CommandCompleted completed;
    ASSERT_TRUE(ReadCommandCompleted(statement[1], completed, error)) << error;
    EXPECT_EQ(completed.commandId, 1);
    EXPECT_EQ(completed.outcome, 0);

    // The faults the test core injects are ones the program's readers refuse.
    for (const auto fault : {&AnswerFaults::badType, &AnswerFaults::badUtf8}) {
        // Clears both switches, then sets one through the member pointer, so each pass has exactly
        // one fault on.
        model.faults = {};
        model.faults.*fault = true;
        EXPECT_FALSE(ReadCommandCompleted(model.Completed(1, 1, "no"), completed, error));
        EXPECT_NE(ReadAttachAnswer(model.AttachAnswer(), answer), "");
    }
}

}  // namespace
}  // namespace nv::testcore
