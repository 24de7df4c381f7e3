/*
 * Pins down the byte format RecordWriter produces and how RecordReader walks it. Expected or input
 * bytes are mostly built with Raw, whose calls append whole fields or, for lists and unusual
 * types, a head followed by loose numbers. A field is a little-endian four-byte key, a type byte
 * and a value; text and nested records put a four-byte length before their bytes, lists a
 * four-byte count. Reader tests open the outer level with EnterRecord("top"), look fields up by
 * name and compare Error(), because a failed read returns a default instead of stopping. The UTF-8
 * helpers are tested on their own at the end.
 */
#include "corelink/records/record_codec.h"

#include "corelink/records/raw_record_for_tests.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nv {
namespace {

using test::Bytes;
using test::Raw;

// The empty name gives the FNV-1a offset basis, since no byte is mixed in. Only the hash of a name
// reaches the data, so writer and reader must both move 0 to 1: if just one did, 77 would be
// stored under one key and looked up under the other.
TEST(RecordCodecTest, KeysAreFnv1aWithZeroMovedToOne) {
    EXPECT_EQ(FieldKey(""), 0x811C9DC5u);
    EXPECT_EQ(FieldKey("a"), 0xE40C292Cu);
    EXPECT_EQ(FieldKey("connection"), 0x38B99ED9u);
    // "qzs0UD" hashes to 0 under plain FNV-1a: it is written and found under key 1.
    EXPECT_EQ(FieldKey("qzs0UD"), 1u);
    Bytes out;
    RecordWriter writer(out);
    writer.BeginRecord("top");
    writer.WriteInt32("qzs0UD", 77);
    writer.EndRecord();
    // Key 1 in little-endian order, type 3, then 77 in four bytes. The name "top" leaves no bytes
    // behind, and the reader accepts it without finding a field of that name.
    EXPECT_EQ(out, (Bytes{1, 0, 0, 0, 3, 77, 0, 0, 0}));
    RecordReader reader(out);
    reader.EnterRecord("top");
    EXPECT_EQ(reader.ReadInt32("qzs0UD"), 77);
    EXPECT_EQ(reader.Error(), "");
}

TEST(RecordCodecTest, WriterProducesExactBytes) {
    Bytes out;
    RecordWriter writer(out);
    writer.BeginRecord("top");
    writer.WriteInt32("a", 5);
    writer.EndRecord();
    // No record header at the top level: the key of "a", type 3, the value.
    EXPECT_EQ(out, (Bytes{0x2C, 0x29, 0x0C, 0xE4, 3, 5, 0, 0, 0}));
    EXPECT_EQ(writer.Depth(), 0);

    // The buffer is emptied so that the comparison below covers the nested writer's bytes alone.
    out.clear();
    RecordWriter nested(out);
    nested.BeginRecord("top");
    nested.BeginRecord("inner");
    nested.WriteInt64("n", -2);
    nested.WriteText("t", "h\xC3\xA9");
    nested.BeginRecord("empty");
    nested.EndRecord();
    nested.EndRecord();
    nested.EndRecord();
    nested.EndRecord();  // one too many: nothing happens
    const Raw empty;
    const Raw inner = Raw().I64("n", -2).Text("t", "h\xC3\xA9").Rec("empty", empty);
    // The length of "inner" stands before its body but is known only once the record ends, so
    // equality here also proves that both nested lengths, 34 and 0, were filled in correctly.
    EXPECT_EQ(out, Raw().Rec("inner", inner).bytes);
    // Each field has a 5-byte head. The Int64 adds 8 bytes, the text adds a 4-byte length and 3
    // bytes of UTF-8, and the empty record adds only its 4-byte length.
    EXPECT_EQ(inner.bytes.size(), 13u + 12u + 9u);

    out.clear();
    RecordWriter list(out);
    list.BeginRecord("top");
    const std::string_view texts[] = {"ab", ""};
    WriteTextList(list, "l", texts);
    list.EndRecord();
    // List items carry a type byte but no key: after the count 2 come type 9, length 2 and "ab",
    // then type 9 and length 0 for the empty string.
    EXPECT_EQ(out, Raw().Head("l", 12).U32(2).U8(9).U32(2).Str("ab").U8(9).U32(0).bytes);
}

// Types 5, 6, 7, 8 and 10 are not read here; they are present because a lookup has to know their
// sizes to step over them. Type 7, for example, takes 16 bytes, and type 8 takes a length and that
// many bytes.
TEST(RecordCodecTest, ReadsEveryTypeInAnyOrder) {
    const Raw inner = Raw().Bool("deep", true).Text("word", "x");
    const Raw r = Raw()
                      .Bool("b", true)
                      .I16("s", -2)
                      .I32("i", -7)
                      .I64("l", 1LL << 40)
                      .Head("f5", 5)
                      .U32(9)
                      .Head("f6", 6)
                      .U64(9)
                      .Head("f7", 7)
                      .U64(1)
                      .U64(2)
                      .Head("f8", 8)
                      .U32(1)
                      .U8(0xFF)
                      .Text("t", "caf\xC3\xA9")
                      .Head("f10", 10)
                      .U32(0)
                      .Rec("r", inner)
                      .Head("list", 12)
                      .U32(2)
                      .U8(3)
                      .U32(1)
                      .U8(12)
                      .U32(1)
                      .U8(1)
                      .U8(0)
                      .I32("last", 42);
    // Reverse order of writing: every lookup wraps around and still finds its field.
    RecordReader reader(r.bytes);
    ASSERT_TRUE(reader.EnterRecord("top"));
    // The wanted field is the last one, so this first lookup crosses all the others. The list
    // stores a count and no byte length, so its end is found only by walking its items, including
    // the list inside it.
    EXPECT_EQ(reader.ReadInt32("last"), 42);
    EXPECT_TRUE(reader.Has("list"));
    ASSERT_TRUE(reader.EnterRecord("r"));
    EXPECT_EQ(reader.ReadText("word"), "x");
    EXPECT_TRUE(reader.ReadBool("deep"));
    reader.LeaveRecord();
    EXPECT_EQ(reader.ReadText("t"), "caf\xC3\xA9");
    EXPECT_EQ(reader.ReadInt64("l"), 1LL << 40);
    EXPECT_EQ(reader.ReadInt32("i"), -7);
    // Smaller types widen on reading: the Int16 keeps its sign as Int32 and as Int64, and a true
    // bool reads as 1.
    EXPECT_EQ(reader.ReadInt32("s"), -2);
    EXPECT_EQ(reader.ReadInt64("s"), -2);
    EXPECT_EQ(reader.ReadInt32("b"), 1);
    EXPECT_TRUE(reader.ReadBool("b"));
    // Absent fields read as defaults and record nothing.
    EXPECT_FALSE(reader.ReadBool("missing"));
    EXPECT_EQ(reader.ReadInt32("missing"), 0);
    EXPECT_EQ(reader.ReadText("missing"), "");
    EXPECT_FALSE(reader.Has("missing"));
    // A failed enter still adds a level, one with no fields, so callers can pair each such enter
    // with a leave whatever it returned. That is why "last" reads as 0 until LeaveRecord brings
    // the outer level back.
    EXPECT_FALSE(reader.EnterRecord("missing"));
    EXPECT_EQ(reader.ReadInt32("last"), 0);  // inside the empty level
    reader.LeaveRecord();
    EXPECT_EQ(reader.ReadInt32("last"), 42);
    reader.LeaveRecord();
    EXPECT_EQ(reader.Error(), "");
    EXPECT_EQ(reader.CheckedLength(), r.bytes.size());
    EXPECT_EQ(reader.Size(), r.bytes.size());
}

TEST(RecordCodecTest, TypeMismatchesAndRangesRecordTheirTexts) {
    struct Case {
        Raw record;
        int read;  // 0 bool, 1 int32, 2 int64, 3 text, 4 enter
        std::string error;
    };
    const std::string b = "'f' cannot be read as true or false.";
    const std::string n = "'f' cannot be read as a whole number.";
    const std::string t = "'f' cannot be read as text.";
    const std::string u = "'f' is not UTF-8.";
    // The two Int64 cases lie one step outside Int32 on either side. The bad texts are an overlong
    // zero, the surrogate U+D800, U+110000 just past the last code point, and a three-byte
    // character cut after two bytes.
    const Case cases[] = {
        {Raw().I32("f", 1), 0, b},
        {Raw().Text("f", "1"), 1, n},
        {Raw().Text("f", "1"), 2, n},
        {Raw().I64("f", 2147483648LL), 1, "'f' holds a number that is not an Int32."},
        {Raw().I64("f", -2147483649LL), 1, "'f' holds a number that is not an Int32."},
        {Raw().I32("f", 1), 3, t},
        {Raw().I32("f", 1), 4, "'f' is not a record."},
        {Raw().Text("f", "\xC0\x80"), 3, u},
        {Raw().Text("f", "\xED\xA0\x80"), 3, u},
        {Raw().Text("f", "\xF4\x90\x80\x80"), 3, u},
        {Raw().Text("f", "\xE2\x82"), 3, u},
    };
    for (const Case& c : cases) {
        // Each case needs its own reader, because the first error stays and makes later reads
        // return defaults.
        RecordReader reader(c.record.bytes);
        reader.EnterRecord("top");
        switch (c.read) {
            case 0:
                EXPECT_FALSE(reader.ReadBool("f"));
                break;
            case 1:
                EXPECT_EQ(reader.ReadInt32("f"), 0);
                break;
            case 2:
                EXPECT_EQ(reader.ReadInt64("f"), 0);
                break;
            case 3:
                EXPECT_EQ(reader.ReadText("f"), "");
                break;
            case 4:
                EXPECT_FALSE(reader.EnterRecord("f"));
                // The refused enter has opened an empty level, which is closed here.
                reader.LeaveRecord();
                break;
        }
        EXPECT_EQ(reader.Error(), c.error);
    }
    // In range at the edges of Int32, and a bool byte other than 1 is true.
    const Raw edges = Raw().I64("lo", -2147483648LL).I64("hi", 2147483647).Head("t", 1).U8(7);
    RecordReader reader(edges.bytes);
    reader.EnterRecord("top");
    EXPECT_EQ(reader.ReadInt32("lo"), INT32_MIN);
    EXPECT_EQ(reader.ReadInt32("hi"), INT32_MAX);
    EXPECT_TRUE(reader.ReadBool("t"));
    // The byte 7 is reduced to true before it becomes a number, so the result is 1 and not 7.
    EXPECT_EQ(reader.ReadInt32("t"), 1);
    EXPECT_EQ(reader.Error(), "");
}

// The reported offset is where the damaged field starts, at its key, and not the byte where the
// data runs out.
TEST(RecordCodecTest, DamagedDataNamesTheFieldsOffset) {
    struct Case {
        Bytes bytes;
        std::string error;
    };
    const auto damaged = [](int at) {
        return "The data is damaged at byte " + std::to_string(at) +
               ": a field there runs past what holds it.";
    };
    // The Int32 field takes 5 + 4 = 9 bytes, so whatever follows it starts at byte 9. That is the
    // offset expected in the cases that put a sound field first.
    Raw textOnePast = Raw().I32("x", 1).Text("t", "abc");
    textOnePast.bytes.pop_back();  // the last field's length runs one byte past the view
    Raw shortHead = Raw().I32("x", 1);
    shortHead.bytes.insert(shortHead.bytes.end(), {1, 2, 3, 4});  // fewer than 5 bytes left
    Raw nestedPast = Raw().Head("r", 11).U32(20).I32("in", 1);    // nested body shorter than its length
    const Case cases[] = {
        {textOnePast.bytes, damaged(9)},
        {shortHead.bytes, damaged(9)},
        {nestedPast.bytes, damaged(0)},
        {Raw().Head("l", 12).U32(0x80000000u).bytes, damaged(0)},               // negative count
        {Raw().Head("l", 12).U32(1).U8(0).bytes, damaged(0)},                   // item of type 0
        {Raw().Head("l", 12).U32(1).U8(9).U32(5).Str("ab").bytes, damaged(0)},  // item runs past
        {Raw().Head("l", 12).U32(3).U8(1).U8(0).bytes, damaged(0)},             // fewer items than counted
        {Raw().Head("t", 9).U32(0xFFFFFFFFu).bytes, damaged(0)},                // negative length
        {Raw().Head("z", 13).U32(0).bytes, damaged(0)},                         // unknown type
        {Raw().Head("z", 0).U32(0).bytes, damaged(0)},
        {Raw().I32("x", 1).Head("f", 7).U64(0).bytes, damaged(9)},  // 16 bytes, 8 present
    };
    for (const Case& c : cases) {
        RecordReader reader(c.bytes);
        reader.EnterRecord("top");
        // No record holds "wanted", so the lookup cannot end early on a match and has to walk on
        // until it meets the damage.
        EXPECT_EQ(reader.ReadInt32("wanted"), 0);
        EXPECT_EQ(reader.Error(), c.error);
        EXPECT_LE(reader.CheckedLength(), c.bytes.size());
    }
}

TEST(RecordCodecTest, NestedFieldMayNotRunPastItsRecord) {
    // The inner text fits the view but not the record that holds it.
    const Raw text = Raw().Text("t", "abcdef");
    // The record occupies bytes 0 to 16: a 5-byte head, a 4-byte length and a body of 8. The text
    // field starts at byte 9 and needs 5 + 4 + 6 = 15 bytes, so it would end at 24, which is the
    // end of the buffer but 7 bytes past the record.
    Raw r = Raw().Head("r", 11).U32(8);
    r.bytes.insert(r.bytes.end(), text.bytes.begin(), text.bytes.end());
    RecordReader reader(r.bytes);
    reader.EnterRecord("top");
    // The outer lookup already sees the record's declared body end before the text's end, so the
    // record itself is sound; the text inside it is not.
    ASSERT_TRUE(reader.EnterRecord("r"));
    EXPECT_EQ(reader.ReadText("t"), "");
    EXPECT_EQ(reader.Error(), "The data is damaged at byte 9: a field there runs past what holds it.");
}

TEST(RecordCodecTest, FirstErrorStaysAndLaterReadsGiveDefaults) {
    const Raw r = Raw().Text("t", "ok").I32("n", 9).Bool("b", true).Rec("r", Raw().I32("n", 1));
    RecordReader reader(r.bytes);
    reader.EnterRecord("top");
    EXPECT_EQ(reader.ReadInt32("t"), 0);
    const std::string first = reader.Error();
    EXPECT_EQ(first, "'t' cannot be read as a whole number.");
    // The field "n" is present and holds 9, yet the earlier error makes this read, and the ones
    // after it, behave as if nothing were there.
    EXPECT_EQ(reader.ReadInt32("n"), 0);
    EXPECT_FALSE(reader.ReadBool("b"));
    EXPECT_EQ(reader.ReadText("t"), "");
    EXPECT_FALSE(reader.Has("n"));
    EXPECT_FALSE(reader.EnterRecord("r"));
    EXPECT_EQ(reader.Depth(), 2);  // an empty level, so the leave stays balanced
    reader.LeaveRecord();
    // Fail keeps the first message too, so the error shown is the one that started the trouble.
    reader.Fail("later");
    EXPECT_EQ(reader.Error(), first);

    RecordReader idle(r.bytes);  // nothing entered yet: depth 0 reads nothing
    EXPECT_EQ(idle.ReadInt32("n"), 0);
    EXPECT_FALSE(idle.Has("n"));
    EXPECT_EQ(idle.Error(), "");
}

TEST(RecordCodecTest, NestingStopsAtThirtyTwoLevels) {
    // 40 records, each inside the one before.
    Raw r = Raw().I32("n", 1);
    for (int i = 0; i < 40; ++i)
        r = Raw().Rec("r", r);
    RecordReader reader(r.bytes);
    ASSERT_TRUE(reader.EnterRecord("top"));
    // "top" is level 1, and the loop enters 31 more to reach the limit of 32.
    for (int depth = 1; depth < kMaxRecordDepth; ++depth)
        ASSERT_TRUE(reader.EnterRecord("r")) << depth;
    EXPECT_EQ(reader.Depth(), 32);
    // Unlike an enter that fails for an absent field, one refused at the limit adds no level: the
    // depth stays 32, so it must not be paired with a leave.
    EXPECT_FALSE(reader.EnterRecord("r"));
    EXPECT_EQ(reader.Error(), "Records may nest 32 deep; this one goes further.");
    EXPECT_EQ(reader.Depth(), 32);

    // Lists inside lists: a list field may hold lists 31 deep, not 32.
    const auto nestedLists = [](int inner) {
        // Builds one list field whose single item is a list, and so on for the given number of
        // inner lists; the innermost holds one true bool.
        Raw deep;
        deep.Head("l", 12).U32(1);
        for (int i = 0; i < inner; ++i)
            deep.U8(12).U32(1);
        return deep.U8(1).U8(1);
    };
    const Raw fits = nestedLists(31);
    RecordReader fine(fits.bytes);
    fine.EnterRecord("top");
    EXPECT_TRUE(fine.Has("l"));
    EXPECT_EQ(fine.Error(), "");
    const Raw tooDeep = nestedLists(32);
    RecordReader lists(tooDeep.bytes);
    lists.EnterRecord("top");
    EXPECT_FALSE(lists.Has("l"));
    EXPECT_EQ(lists.Error(), "The data is damaged at byte 0: a field there runs past what holds it.");
}

TEST(RecordCodecTest, DuplicateKeysFirstFromTheCursorWins) {
    // After a hit the cursor stands behind the field found. The first read gives 1, the second
    // goes on from "m" and gives 2, and the third reaches the end, wraps to the front and gives 1
    // again.
    const Raw r = Raw().I32("n", 1).I32("m", 0).I32("n", 2);
    RecordReader reader(r.bytes);
    reader.EnterRecord("top");
    EXPECT_EQ(reader.ReadInt32("n"), 1);
    EXPECT_EQ(reader.ReadInt32("n"), 2);
    EXPECT_EQ(reader.ReadInt32("n"), 1);
    EXPECT_EQ(reader.Error(), "");
}

TEST(RecordCodecTest, ClipKeepsWholeCharacters) {
    struct Case {
        std::string text;
        std::size_t clipped;
    };
    const std::string ascii600(600, 'a');
    const std::string twoByteAt511 = std::string(511, 'a') + "\xC3\xA9";  // 513 bytes
    const std::string threeByteAt510 = std::string(510, 'a') + "\xE2\x82\xAC" + "b";
    const std::string fourByteAt509 = std::string(509, 'a') + "\xF0\x9F\x98\x80" + "b";
    const std::string allContinuation(600, '\x80');
    const std::string contTail = std::string(500, 'a') + std::string(100, '\x80');
    // With no limit given, the cut is at 512 bytes at most. In the two-, three- and four-byte
    // cases byte 512 is a continuation byte, so the cut moves back to the lead byte at 511, 510 or
    // 509 and drops the whole character.
    const Case cases[] = {
        {"", 0},
        {std::string(512, 'a'), 512},
        {ascii600, 512},
        {twoByteAt511, 511},
        {threeByteAt510, 510},
        {fourByteAt509, 509},
        {allContinuation, 0},
        // Byte 512 and the three before it are continuation bytes: back by 4 and look again, until
        // the ASCII byte at 499 is the nearest that is not one, and the cut is made before it.
        {contTail, 499},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClipUtf8(c.text), c.clipped) << c.text.size();
    // Byte 2 is the second half of the two-byte character that starts at 1, so a limit of 2 keeps
    // only "h".
    EXPECT_EQ(ClipUtf8("h\xC3\xA9llo", 2), 1u);
}

TEST(RecordCodecTest, Utf8CheckIsStrict) {
    // These sit on the edges of the allowed ranges: U+0080, U+07FF, U+0800, U+D7FF and U+E000 on
    // either side of the surrogates, U+10000 and U+10FFFF.
    const char* good[] = {"",
                          "plain",
                          "\xC2\x80",
                          "\xDF\xBF",
                          "\xE0\xA0\x80",
                          "\xED\x9F\xBF",
                          "\xEE\x80\x80",
                          "\xF0\x90\x80\x80",
                          "\xF4\x8F\xBF\xBF"};
    // Covers a lone continuation byte, overlong forms, both ends of the surrogate range, values
    // past U+10FFFF, bytes that cannot start a character, and sequences cut short. The literal
    // "\xC3" is split from "a" because a hex escape would otherwise take the "a" as another digit.
    const char* bad[] = {"\x80",
                         "\xC0\x80",
                         "\xC1\xBF",
                         "\xE0\x9F\xBF",
                         "\xED\xA0\x80",
                         "\xED\xBF\xBF",
                         "\xF0\x8F\xBF\xBF",
                         "\xF4\x90\x80\x80",
                         "\xF8\x88\x80\x80\x80",
                         "\xFF",
                         "\xE2\x82",
                         "\xC3"
                         "a",
                         "a\xC3"};
    for (const char* text : good)
        EXPECT_TRUE(IsValidUtf8(text)) << text;
    for (const char* text : bad)
        EXPECT_FALSE(IsValidUtf8(text)) << text;
    // A zero byte is a valid one-byte character. The explicit length 3 is needed because a view
    // made from the bare literal would stop after "a".
    EXPECT_TRUE(IsValidUtf8(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace nv
