/*
 * Compares a mapped header with the size asked for, and hands out the payload size only when every
 * test passes.
 */
#include "corelink/plimb/plimb_region.h"

#include <cstring>

namespace nv {

std::string CheckRegionHeader(const std::uint8_t* view, std::size_t viewSize, std::int64_t requested,
                              std::int64_t& payloadSize) {
    if (view == nullptr || viewSize < kRegionHeaderSize || std::memcmp(view, kRegionMagic, 8) != 0)
        return "it exists but is not a Plimb region.";
    std::int64_t stored;
    std::memcpy(&stored, view + 8, 8);
    // The view holds at least 64 bytes here, so the subtraction cannot wrap: 8256 bytes leave room
    // for 8192.
    if (stored <= 0 || (requested >= 0 && requested != stored) ||
        static_cast<std::uint64_t>(stored) > viewSize - kRegionHeaderSize) {
        return "it already exists with a size of " + std::to_string(stored) + " bytes, but " +
               std::to_string(requested) + " bytes were requested.";
    }
    payloadSize = stored;
    return "";
}

}  // namespace nv
