#include "testing/test_core_frames.h"

#include <gtest/gtest.h>

#include "testing/test_core_model.h"

namespace nv::testcore {
namespace {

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
    EXPECT_EQ(Key(""), 0x811C9DC5u);
    EXPECT_EQ(Writer({}).Int32("a", 5).Done(), Cat({Le32(Key("a")), {3}, Le32(5)}));
    const std::string name(38, 'n');
    const Bytes hello = HelloFrame(name);
    ASSERT_EQ(hello.size(), 48u);
    EXPECT_EQ(hello, Cat({{4}, Le32(Key("connection")), {9}, Le32(38), Bytes(name.begin(), name.end())}));
    EXPECT_EQ(HelloFrame(name, 3), Cat({hello, Le32(Key("session")), {3}, Le32(3)}));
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
    EXPECT_EQ(
        DescribeClientFrame(decoded),
        "<- command 30 commandId=1 port=6000 bindAddress=\"\" advertised=[\"a.example\",\"b.example\"]");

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
    for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"})
        EXPECT_FALSE(IsUtf8(bad)) << bad;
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
    auto outcome = [&](const Bytes& frame) {
        const auto answers = model.Answer(DecodeClientFrame(frame));
        return answers.empty() ? -1 : DecodeCoreFrame(answers.back()).record.Number("outcome", -2);
    };
    EXPECT_EQ(outcome(Choose("short", "short")), 1);
    EXPECT_EQ(outcome(Choose("0123456789abcdef", "0123456789abcdeX")), 1);
    EXPECT_EQ(outcome(Choose("0123456789abcdef", "0123456789abcdef")), 0);
    EXPECT_EQ(model.state.lock, 0);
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
    ASSERT_EQ(attach.size(), 2u);
    EXPECT_EQ(DescribeCoreFrame(attach[0]).substr(0, 11), "-> snapshot");
    EXPECT_EQ(DecodeCoreFrame(attach[1]).record.Number("attached"), 1);

    const Bytes nonce =
        Writer(CommandFrame(kExtended, kSignStatement)).Int64("commandId", 1).Text("nonce", "n-1").Done();
    const auto signed_ = model.Answer(DecodeClientFrame(nonce));
    ASSERT_EQ(signed_.size(), 2u);
    EXPECT_EQ(signed_[0][0], kStatement);
    EXPECT_EQ(DecodeCoreFrame(signed_[0]).record.TextOf("nonce"), "n-1");
    EXPECT_EQ(signed_[1][0], kCompleted);

    model.faults.strayId = true;
    const auto stray = model.Answer(DecodeClientFrame(nonce));
    ASSERT_EQ(stray.size(), 3u);
    EXPECT_EQ(DecodeCoreFrame(stray[0]).record.Number("commandId"), 2);

    model.faults = {};
    model.faults.badType = true;
    EXPECT_NE(DecodeCoreFrame(model.AttachAnswer()).record.error, "");
    model.faults = {};
    model.faults.badUtf8 = true;
    EXPECT_FALSE(IsUtf8(DecodeCoreFrame(model.Completed(1, 0, "")).record.TextOf("reason")));
    model.faults = {};
    model.faults.noAnswer = true;
    EXPECT_TRUE(model.Answer(DecodeClientFrame(nonce)).empty());
}

}  // namespace
}  // namespace nv::testcore
