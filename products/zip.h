// The zip reader's decisions, apart from the file system: the end record and
// central directory, the checks made on every entry before anything is
// written, and the reading, inflating and checksumming of one entry's data.
// Product packages are hostile input until proven otherwise, so every size
// and offset is checked against the file before it is used. Pure code: the
// file is reached only through a read function handed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

// One central-directory entry.
struct ZipEntry {
    std::string name;  // UTF-8
    std::uint16_t method = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t size = 0;  // uncompressed
    std::uint32_t crc32 = 0;
    std::uint32_t localHeaderOffset = 0;
    bool isFolder = false;  // the name ends with '/' or '\'
};

inline constexpr std::uint64_t kZipMaxEntrySize = 1ull << 30;   // 1 GiB, inclusive
inline constexpr std::uint64_t kZipMaxTotalSize = 16ull << 30;  // 16 GiB, inclusive
inline constexpr std::uint64_t kZipEndRecordSize = 22;
inline constexpr std::uint64_t kZipEndSearchSpan = kZipEndRecordSize + 65535;
// Reads and writes are handed to the system in pieces of at most this size.
inline constexpr std::uint64_t kZipIoPiece = 1ull << 30;

// Reads exactly `count` bytes at `offset` of the zip file; false when they do
// not lie inside the file or cannot be read.
using ZipReadAt = std::function<bool(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t count)>;
// Turns a name stored without the UTF-8 flag (in the system's OEM code page)
// into UTF-8; empty when it does not convert.
using ZipNameDecoder = std::function<std::string(std::string_view stored)>;
// The form in which two relative paths are compared for a collision: equal
// forms name the same file on Windows.
using ZipPathFold = std::function<std::wstring(std::wstring_view relative)>;

// Reads the end record (searched in the file's last kZipEndSearchSpan bytes)
// and the central directory. On failure `error` (when given) receives the
// reader's text.
bool ReadZipDirectory(std::int64_t fileSize, const ZipReadAt& readAt, const ZipNameDecoder& decodeName,
                      std::vector<ZipEntry>& entries, std::string* error);

// Upper-cases the ASCII letters only; for the host build and tests. Windows
// compares with the system's own upper-casing.
std::wstring FoldAsciiCase(std::wstring_view relative);

// The checks of every entry before anything is written, entry by entry in
// directory order so that the first bad entry decides the text: the name must
// be a safe relative path, the method 0 (stored) or 8 (deflate), and no two
// entries may name the same path once folded. Gives the relative path of
// every entry (with '\' separators) and the sum of their declared sizes.
bool CheckZipEntries(const std::vector<ZipEntry>& entries, const ZipPathFold& fold,
                     std::vector<std::wstring>& relativePaths, std::uint64_t& total, std::string* error);

// One entry's data in memory.
struct ZipEntryData {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    std::span<const std::uint8_t> View() const { return {bytes.get(), size}; }
    std::string_view Chars() const { return {reinterpret_cast<const char*>(bytes.get()), size}; }
};

// Reads one file entry: its local header, its compressed bytes (which must
// lie inside the file before any buffer is made), the inflate of a deflate
// entry and the CRC-32 check.
bool ReadZipEntryData(std::int64_t fileSize, const ZipReadAt& readAt, const ZipEntry& entry,
                      ZipEntryData& data, std::string* error);

// The standard zip CRC-32 (reflected 0xEDB88320, started at all ones and
// inverted at the end). Pass an earlier result to continue it.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t previous = 0);

}  // namespace nv
