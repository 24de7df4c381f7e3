/*
 * Runs the offset-based reads against real files in a temporary folder. The content comes from a
 * pattern that depends on the offset, and what is read is compared with it. Covered are the order
 * and size of the pieces, the ways a walk ends early, and single reads around the end of the file.
 */
#include "foundation/file_blocks.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/temp_folder.h"

namespace nv {
namespace {

constexpr std::size_t kBlock = 4096;

// A file of `size` bytes, each its offset's low byte mixed so that a piece read at the wrong place
// shows.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    // The i / 251 term keeps blocks apart. With i * 7 alone the bytes repeat every 256, so each
    // block of 4096 would look the same; with it, offset 0 holds 0 and offset 4096 holds 16.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// Sharing both read and write lets a test hold a reading and a writing handle to the same file at
// once. A failed open shows as an invalid handle, which callers check.
OwnedFileHandle OpenFile(const std::wstring& path, DWORD access) {
    return OwnedFileHandle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

TEST(FileBlocksTest, EachBlockComesInOrderFromTheStartWhereverThePointerStands) {
    TempFolder folder;
    // Sizes on both sides of a block's edge: nothing, less than a block, exactly one, and three
    // with a rest of 5 bytes.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, kBlock - 1, kBlock, 3 * kBlock + 5}) {
        const std::string bytes = Pattern(size);
        ASSERT_TRUE(folder.WriteFile(L"file", bytes));
        OwnedFileHandle file = OpenFile(folder.Join(L"file"), GENERIC_READ);
        ASSERT_TRUE(file.Valid());
        // Another reader left the pointer at the end.
        SetFilePointer(file.Get(), 0, nullptr, FILE_END);
        std::string seen;
        std::size_t pieces = 0;
        EXPECT_TRUE(ReadEachBlock(file.Get(), kBlock, [&](const void* data, std::size_t n) {
            EXPECT_LE(n, kBlock);
            // The receiver never gets an empty piece; for the empty file it is not called at all.
            EXPECT_GT(n, 0u);
            seen.append(static_cast<const char*>(data), n);
            ++pieces;
            return true;
        })) << size;
        EXPECT_EQ(seen, bytes) << size;
        // Rounded up: 12293 bytes give (12293 + 4095) / 4096 = 4 pieces, and 0 bytes give 0.
        EXPECT_EQ(pieces, (size + kBlock - 1) / kBlock) << size;
    }
}

TEST(FileBlocksTest, AReceiverThatStopsOrAFailedReadEndsTheWalkWithFalse) {
    TempFolder folder;
    ASSERT_TRUE(folder.WriteFile(L"file", Pattern(3 * kBlock)));
    OwnedFileHandle file = OpenFile(folder.Join(L"file"), GENERIC_READ);
    ASSERT_TRUE(file.Valid());
    int pieces = 0;
    // Answers true for the first piece and false for the second, so the third block of the file
    // must not arrive.
    EXPECT_FALSE(ReadEachBlock(file.Get(), kBlock, [&](const void*, std::size_t) { return ++pieces < 2; }));
    EXPECT_EQ(pieces, 2) << "no piece after the receiver said no";

    // Without read access ReadFile fails with an error other than the end of the file, which the
    // walk must not take for a normal end.
    OwnedFileHandle writeOnly = OpenFile(folder.Join(L"file"), GENERIC_WRITE);
    ASSERT_TRUE(writeOnly.Valid());
    pieces = 0;
    // This receiver would always answer true, so the false can only come from the failed read.
    EXPECT_FALSE(
        ReadEachBlock(writeOnly.Get(), kBlock, [&](const void*, std::size_t) { return ++pieces > 0; }));
    EXPECT_EQ(pieces, 0);
}

TEST(FileBlocksTest, AReadAtAnOffsetGivesTheBytesThereAndNothingPastTheEnd) {
    TempFolder folder;
    const std::string bytes = Pattern(kBlock + 10);
    ASSERT_TRUE(folder.WriteFile(L"file", bytes));
    OwnedFileHandle file = OpenFile(folder.Join(L"file"), GENERIC_READ);
    ASSERT_TRUE(file.Valid());
    // The last offset has only zeros in its lower 32 bits. If the upper half were lost, the read
    // would land at the start of the file and give 4 bytes instead of 0.
    struct {
        std::uint64_t offset;
        std::uint32_t count;
        std::uint32_t expected;
    } cases[] = {
        {0, 4, 4},
        {kBlock, 64, 10},  // only what is left
        {kBlock + 10, 4, 0},
        {1ull << 33, 4, 0},  // past the end, beyond 32 bits
    };
    for (const auto& c : cases) {
        std::vector<char> buffer(c.count);
        const std::uint32_t read = ReadAt(file.Get(), c.offset, buffer.data(), c.count);
        EXPECT_EQ(read, c.expected) << c.offset;
        // substr throws when its start lies beyond the size, so the offset is capped at the size,
        // where it gives an empty text.
        EXPECT_EQ(std::string(buffer.data(), read),
                  bytes.substr(std::min<std::size_t>(c.offset, bytes.size()), read))
            << c.offset;
    }
}

}  // namespace
}  // namespace nv
