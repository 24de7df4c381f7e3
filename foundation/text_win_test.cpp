/*
 * Checks how text moves between UTF-8 and UTF-16, how names are compared without regard to case,
 * and how secret text is kept and erased. The SecretText tests build their values through
 * SecretOf, then follow the buffer by its address through moves and releases. The last two tests
 * use a FreedBlockWatch, which is set on a live block first and asked about it after the block has
 * been given up. That order matters: the address has to be taken while the owner still holds the
 * buffer.
 */
#include "foundation/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "foundation/http_rules.h"
#include "testing/freed_blocks.h"

namespace nv {
namespace {

SecretText SecretOf(const std::wstring& text) {
    return SecretText::FromWide(text.data(), text.size());
}

TEST(Utf8Conversion, EmptyInvalidAndAstralTexts) {
    EXPECT_EQ(Utf8ToWide(""), L"");
    EXPECT_EQ(WideToUtf8(L""), "");
    // 0xC3 opens a two-byte sequence, but 0x28 cannot continue one. The lead byte alone becomes
    // U+FFFD and the '(' survives.
    EXPECT_EQ(Utf8ToWide("\xC3\x28"), std::wstring(L"\xFFFD("));
    // Half a surrogate pair has no UTF-8 form, so it turns into the three bytes of U+FFFD instead
    // of making the conversion fail.
    EXPECT_EQ(WideToUtf8(std::wstring(1, L'\xD83D')), "\xEF\xBF\xBD");
    EXPECT_EQ(WideToUtf8(std::wstring(L"a\xDE00z")), "a\xEF\xBF\xBDz");

    // The last sample gives its length, 3, because a std::string made from the bare literal would
    // end at the zero byte and hold only "a".
    const std::string samples[] = {"Norvale", "caf\xC3\xA9", "\xE2\x82\xAC 5", "\xF0\x9F\x98\x80",
                                   std::string("a\0b", 3)};
    for (const std::string& utf8 : samples)
        EXPECT_EQ(WideToUtf8(Utf8ToWide(utf8)), utf8);
    EXPECT_EQ(Utf8ToWide("\xF0\x9F\x98\x80"), std::wstring(L"\xD83D\xDE00"));
}

TEST(EqualsIgnoringCase, ComparesAccountNames) {
    struct Case {
        std::string first;
        std::string second;
        bool equal;
    };
    // Two empty texts count as different, so two absent names do not pass for one account.
    const Case cases[] = {
        {"", "", false},
        {"", "a", false},
        {"User@Example.com", "user@example.COM", true},
        {"abc", "abc", true},
        {"abc", "abcd", false},
        {"abc", "abd", false},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", true},  // É/é are the same length in UTF-8
        {"ss", "\xC3\x9F", false},                         // no linguistic folding
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EqualsIgnoringCase(c.first, c.second), c.equal) << c.first << " / " << c.second;
    }
}

TEST(SecretText, FromWideCountsBytesAndUnits) {
    const SecretText astral = SecretOf(L"\xD83D\xDE00");
    EXPECT_EQ(astral.WideCount(), 2u);
    EXPECT_EQ(astral.ByteCount(), 4u);
    EXPECT_EQ(astral.View(), "\xF0\x9F\x98\x80");

    const SecretText password = SecretOf(L"correct horse \x00E9");
    // Fourteen ASCII characters and one é make 15 UTF-16 units. The é takes two bytes in UTF-8,
    // hence 16 bytes.
    EXPECT_EQ(password.WideCount(), 15u);
    EXPECT_EQ(password.ByteCount(), 16u);
    EXPECT_EQ(password.BufferSize(), 16u);  // exactly the UTF-8 length
    EXPECT_EQ(password.View(), "correct horse \xC3\xA9");

    // The count decides, not the pointer: with 0 units nothing is read and no buffer is held.
    const SecretText none = SecretText::FromWide(L"ignored", 0);
    EXPECT_TRUE(none.Empty());
    EXPECT_EQ(none.Bytes(), nullptr);
    EXPECT_EQ(none.WideCount(), 0u);
}

TEST(SecretText, MoveHandsTheBufferOverAndEmptiesTheSource) {
    SecretText target = SecretOf(L"old secret");
    SecretText source = SecretOf(L"new secret!");
    // Kept before the move, since the source gives a null pointer afterwards.
    const char* sourceBuffer = source.Bytes();
    target = std::move(source);
    EXPECT_EQ(target.Bytes(), sourceBuffer);  // taken over, not copied
    EXPECT_EQ(target.View(), "new secret!");
    EXPECT_EQ(target.WideCount(), 11u);
    EXPECT_EQ(source.Bytes(), nullptr);
    EXPECT_EQ(source.BufferSize(), 0u);
    EXPECT_EQ(source.ByteCount(), 0u);
    EXPECT_EQ(source.WideCount(), 0u);

    SecretText constructed(std::move(target));
    EXPECT_EQ(constructed.View(), "new secret!");
    EXPECT_EQ(target.Bytes(), nullptr);
    EXPECT_EQ(target.WideCount(), 0u);

    constructed.Wipe();
    EXPECT_TRUE(constructed.Empty());
    EXPECT_EQ(constructed.Bytes(), nullptr);
    EXPECT_EQ(constructed.WideCount(), 0u);
}

TEST(SecretText, BytesAreZeroedBeforeTheirMemoryIsFreed) {
    struct Case {
        const char* how;
        // Takes the secret by value, so the callee's parameter owns the buffer and has given it up
        // before the next statement of the loop runs.
        std::function<void(SecretText)> release;
    };
    const Case cases[] = {
        {"released", [](SecretText) {}},
        {"wiped", [](SecretText secret) { secret.Wipe(); }},
        {"moved over", [](SecretText secret) { secret = SecretOf(L"another secret"); }},
        {"shared block released",
         [](SecretText secret) {
             auto shared = std::make_shared<SecretText>(std::move(secret));
             shared.reset();
         }},
    };
    for (const Case& c : cases) {
        SecretText secret = SecretOf(L"correct horse battery");
        ASSERT_NE(secret.Bytes(), nullptr);
        test::FreedBlockWatch watch;
        watch.WatchBlock(secret.Bytes(), secret.BufferSize());
        c.release(std::move(secret));  // the buffer travels with the move
        EXPECT_EQ(watch.WatchedBlock(), test::FreedBlockWatch::Block::Zeroed) << c.how;
    }
}

// An answer body that holds tokens grows piece by piece: each buffer it leaves is zeroed first.
TEST(AppendWiping, TheBufferLeftBehindIsZeroedBeforeItIsFreed) {
    std::string body(64, 't');  // on the heap, full to its capacity soon
    body.shrink_to_fit();
    // One character more than the whole capacity forces a new buffer, even if shrink_to_fit, which
    // is only a request, left spare room.
    const std::string more(body.capacity() + 1, 'n');
    test::FreedBlockWatch watch;
    watch.WatchBlock(body.data(), body.size());
    AppendWiping(body, more.data(), more.size());  // needs a larger buffer
    EXPECT_EQ(watch.WatchedBlock(), test::FreedBlockWatch::Block::Zeroed);
    EXPECT_EQ(body, std::string(64, 't') + more);
}

}  // namespace
}  // namespace nv
