// The workstation id names this computer's core to the maker's API. It is
// kept as one line of text, "workstation.id", in the core's data folder; a
// new one is "ws_" and 22 URL-safe Base64 characters drawn from a digest of
// the computer's name, a fresh GUID and the time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

// The id in a workstation.id file: its first 4,096 bytes, without a whole
// UTF-8 byte-order mark, trimmed of spaces and 0x09-0x0D at both ends. None
// for an empty path, a file that cannot be opened or read, or a blank file.
// Windows build only.
std::optional<std::string> ReadWorkstationId(const std::wstring& path);

// A new id from the given texts (the computer's name, when it can be had), a
// fresh GUID and the precise system time. None when the GUID or the hashing
// fails. Windows build only.
std::optional<std::string> MakeWorkstationId(const std::vector<std::string>& texts);

// URL-safe Base64 (RFC 4648 section 5) of 16 bytes, without padding: always
// 22 characters.
std::string EncodeBase64Url16(std::span<const std::uint8_t, 16> bytes);

// The pure parts of the two operations above.

inline constexpr std::size_t kWorkstationIdReadChunk = 512;
inline constexpr std::size_t kWorkstationIdMaxBytes = 4096;

// Gathers a file's first 4,096 bytes through `read`, which fills up to the
// given count and gives how many bytes it read (0 at the end), or none when
// the read failed. None when any read failed.
std::optional<std::string> ReadFirstBytes(
    const std::function<std::optional<std::size_t>(char*, std::size_t)>& read);

// The id in the bytes of a workstation.id file, or none when it is blank.
std::optional<std::string> WorkstationIdFromFileBytes(std::string_view bytes);

// "ws_" + EncodeBase64Url16 of the digest's first 16 bytes; none for a
// digest shorter than 16 bytes.
std::optional<std::string> WorkstationIdFromDigest(std::string_view digest);

// Ticks of 100 ns since 1601-01-01 (a FILETIME) as ticks since 0001-01-01.
inline constexpr std::uint64_t kTicksFrom0001To1601 = 504911232000000000ULL;

}  // namespace nv
