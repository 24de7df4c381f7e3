// The core's data door as the program keeps it: the port other cores fetch market data from,
// whether the door answers this computer only, and the addresses it is announced under.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// 1 to 5 ASCII digits (leading zeros allowed) with a value from 1 to 65535.
bool IsPortText(std::string_view text);

// "'{address}' is not an address other computers can reach: ..." naming the address as typed.
std::string AddressErrorText(std::string_view address);

// host:port that other computers can use: a name or dotted address of ASCII letters, digits, "-",
// "." and "_", or a bracketed IPv6 literal, then a port; 1 to 260 bytes in all.
bool IsReachableAddress(std::string_view text);

// Brings one announced address to host:port form with the door's port when it has none (an IPv6
// literal is bracketed). Answers the error text (empty when good); `out` holds the form.
std::string NormaliseAnnouncedAddress(std::string_view address, std::int32_t port, std::string& out);

// The announced text cut at blanks, line breaks, "," and ";", empty pieces dropped, order kept.
std::vector<std::string> SplitAnnouncedList(std::string_view text);

inline constexpr const char* kPortRangeText = "The port is a number from 1 to 65535.";

// The port field's text (UTF-8): trimmed, 1 to 5 digits, 1..65535; the setting's port on success,
// else the port text and the setting unchanged.
std::string ParseDoorPortText(std::string_view text, DoorSetting& setting);

// The one-line summary: "Data door: port 5801, any computer" for the default setting, else "Data
// door: port P \u00b7 this computer only|any computer" and " \u00b7 announced as ..." when announced.
std::string DescribeDoorSetting(const DoorSetting& setting);

}  // namespace nv
