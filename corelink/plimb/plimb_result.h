// The two result records of the shared-memory channel: PlimbResult for the library's own steps
// (regions, rings, signals) and ChannelResult for writing frames and, above this library, for every
// operation of a connection to the core.
#pragma once

#include <cstdint>
#include <string>

namespace nv {

struct PlimbResult {
    bool ok = false;
    std::string error;  // UTF-8; empty when ok

    static PlimbResult Ok() { return {true, ""}; }
    static PlimbResult Fail(std::string text) { return {false, std::move(text)}; }
};

// Codes of ChannelResult that this library gives.
inline constexpr std::int32_t kChannelDone = 0;
inline constexpr std::int32_t kChannelLibraryFailure = 3;  // also a damaged ring
inline constexpr std::int32_t kChannelTimedOut = 4;
inline constexpr std::int32_t kChannelRingFull = 5;
inline constexpr std::int32_t kChannelCannotWrite = 6;
inline constexpr std::int32_t kChannelNotConnected = 7;

struct ChannelResult {
    std::int32_t code = kChannelDone;
    std::string text;

    bool Ok() const { return code == kChannelDone; }
};

}  // namespace nv
