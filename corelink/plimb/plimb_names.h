// The names of the channel's kernel objects, the test of what may name a channel, and the form of a
// connection's name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nv {

// The machine-wide namespace; the empty prefix is the caller's session.
inline constexpr std::wstring_view kGlobalPrefix = L"Global\\";

std::wstring SectionObjectName(std::wstring_view prefix, std::wstring_view name);
std::wstring MutexObjectName(std::wstring_view prefix, std::wstring_view name);
std::wstring SignalObjectName(std::wstring_view prefix, std::wstring_view name);

// False for the empty text, blanks only, or any character below U+0020 or among " * / : < > ? \ |.
bool IsChannelName(std::wstring_view name);

// "ba-ui-" followed by the 16 bytes as 32 lowercase hexadecimal digits. The bytes must come from
// the system's random numbers: the name is all that keeps other processes off a connection's rings
// before they exist.
std::wstring ConnectionNameFromBytes(std::span<const std::uint8_t, 16> bytes);

}  // namespace nv
