/*
 * Checks the hashing functions against fixed digests, for strings and for files in a temporary
 * folder. The same one-mebibyte pattern is hashed from memory and from disk and must give the same
 * digest both ways. Other tests cover the hasher's single use and the files that cannot be opened
 * for reading.
 */
#include "foundation/sha256.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "testing/temp_folder.h"

namespace nv {
namespace {

const char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// One mebibyte of a pattern that is not the same in every block.
std::string OneMebibyte() {
    std::string bytes(1u << 20, '\0');
    // The values start 7, 38, 69; the mask wraps them, so index 9 gives 286 & 0xFF = 30.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 31 + 7) & 0xFF);
    return bytes;
}

TEST(Sha256Hex, KnownDigests) {
    // The 56-byte message is a padding edge: SHA-256 adds at least 9 bytes, which no longer fit
    // its 64-byte block, so a second one is needed.
    const std::pair<std::string, const char*> cases[] = {
        {"", kEmptyDigest},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {OneMebibyte(), "06b7bbfb7824aa03382051691630eb26de85102d1b08a81e907ec0744cd8a286"},
    };
    for (const auto& [input, digest] : cases) {
        EXPECT_EQ(Sha256Hex(input), std::optional<std::string>(digest)) << input.size() << " bytes";
    }
}

TEST(Sha256Hasher, PiecesGiveTheSameDigestAndItFinishesOnce) {
    Sha256Hasher hasher;
    ASSERT_TRUE(hasher.ok());
    EXPECT_TRUE(hasher.Update("ab", 2));
    // An empty piece may come with a null pointer; the loop in Update never runs, so the pointer
    // is not used.
    EXPECT_TRUE(hasher.Update(nullptr, 0));
    EXPECT_TRUE(hasher.Update("c"));
    const auto digest = hasher.Finish();
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(digest->size(), 32u);
    // First and last byte of the known digest of "abc", here fed as "ab" and "c".
    EXPECT_EQ(static_cast<unsigned char>((*digest)[0]), 0xBA);
    EXPECT_EQ(static_cast<unsigned char>((*digest)[31]), 0xAD);

    EXPECT_FALSE(hasher.ok());
    EXPECT_FALSE(hasher.Finish().has_value());
    EXPECT_FALSE(hasher.Update("more"));
    // Even an empty piece is refused once finished, because the flag is tested before the length.
    EXPECT_FALSE(hasher.Update(nullptr, 0));
}

TEST(Sha256HexOfFile, HashesTheFileInBlocks) {
    TempFolder folder;
    const std::string mebibyte = OneMebibyte();
    ASSERT_TRUE(folder.WriteFile(L"empty.bin", ""));
    ASSERT_TRUE(folder.WriteFile(L"exact.bin", mebibyte));
    // Files are read in blocks of 1,048,576 bytes: exact.bin fills one, and over.bin leaves a
    // single byte for a second.
    ASSERT_TRUE(folder.WriteFile(L"over.bin", mebibyte + "x"));
    EXPECT_EQ(Sha256HexOfFile(folder.Join(L"empty.bin")), std::optional<std::string>(kEmptyDigest));
    EXPECT_EQ(Sha256HexOfFile(folder.Join(L"exact.bin")),
              std::optional<std::string>("06b7bbfb7824aa03382051691630eb26de85102d1b08a81e907ec0744cd8a286"));
    EXPECT_EQ(Sha256HexOfFile(folder.Join(L"over.bin")),
              std::optional<std::string>("d108f6d96e1d7a9cf7fe33fef9e8e6047497b470bb8cc89b96c3bed32a346cc2"));
}

TEST(Sha256HexOfFile, NoDigestForAMissingOrLockedFile) {
    TempFolder folder;
    EXPECT_FALSE(Sha256HexOfFile(folder.Join(L"missing.bin")).has_value());
    // A folder's path exists, but CreateFileW does not open a directory without
    // FILE_FLAG_BACKUP_SEMANTICS.
    EXPECT_FALSE(Sha256HexOfFile(folder.Path()).has_value());

    ASSERT_TRUE(folder.WriteFile(L"held.bin", "data"));
    // Share mode 0 denies all other opens, so hashing fails until this handle is closed, and the
    // last check shows that it then works.
    HANDLE writer =
        CreateFileW(folder.Join(L"held.bin").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(Sha256HexOfFile(folder.Join(L"held.bin")).has_value());
    CloseHandle(writer);
    EXPECT_TRUE(Sha256HexOfFile(folder.Join(L"held.bin")).has_value());
}

}  // namespace
}  // namespace nv
