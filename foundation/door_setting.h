// The core's data door as the program keeps it: the port other cores fetch market data from,
// whether the door answers this computer only, and the addresses it is announced under.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nv {

inline constexpr std::int32_t kDefaultDoorPort = 5801;

struct DoorSetting {
    std::int32_t port = kDefaultDoorPort;
    std::string bind;       // empty: any computer; "127.0.0.1": this computer only
    std::string announced;  // addresses joined by ", "

    // Brings the three fields to their canonical form: port 0 becomes 5801; the bind becomes
    // "127.0.0.1" (any loopback literal) or empty; a "127.0.0.1" bind empties the announced text.
    void Normalise();
    static void Normalise(std::int32_t& port, std::string& bind, std::string& announced);
};

// The text without spaces, tabs, carriage returns and line feeds at both ends.
std::string TrimBlanks(std::string_view text);

// Four dot-separated parts, each 1 to 3 ASCII digits with a value of at most 255.
bool IsDottedIpv4(std::string_view text);

// An IPv6 address literal without brackets (a dotted IPv4 tail allowed).
bool IsIpv6Literal(std::string_view text);

}  // namespace nv
