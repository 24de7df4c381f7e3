// Regions: named file mappings that begin with a 64-byte header (the magic "PLIMBMEM", then the
// payload size) and carry a payload of a fixed size. This is the header's check, which needs no
// system; the regions themselves are in plimb_win.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nv {

inline constexpr std::size_t kRegionHeaderSize = 64;
inline constexpr char kRegionMagic[8] = {'P', 'L', 'I', 'M', 'B', 'M', 'E', 'M'};

// Checks a mapped region's header against the size asked for (-1: any size). Empty when it fits,
// with the stored payload size in payloadSize; else the reason, to follow "Region <name>: ". A
// stored size is believed only as far as the mapped view reaches.
std::string CheckRegionHeader(const std::uint8_t* view, std::size_t viewSize, std::int64_t requested,
                              std::int64_t& payloadSize);

}  // namespace nv
