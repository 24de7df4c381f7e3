// Version floors: the lowest version of a product this computer may still
// install. The maker states a floor in a release's minVersion; the highest
// floor seen per product is kept in the registry (per user and per machine)
// and only ever raised, so a retired release cannot be rolled back to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/release.h"
#include "foundation/product.h"

namespace nv {

// One registry place. An empty subkey means no place: nothing is read or
// written there.
struct FloorPlace {
    bool machine = false;  // false: HKEY_CURRENT_USER, true: HKEY_LOCAL_MACHINE
    std::wstring subkey;
};

struct FloorLocations {
    FloorPlace perUser;
    FloorPlace perMachine;
};

inline constexpr wchar_t kFloorSubkey[] = L"Software\\Norvale\\Installer\\VersionFloors";

// The two places, honouring NV_INSTALLER_FLOOR_KEY in an unelevated process
// whose test hooks are on.
FloorLocations GetFloorLocations();

// A copy without one leading 'v' or 'V'.
std::string StripVersionPrefix(std::string_view text);

// False when b is empty; true when a is empty; else a < b in the version
// order, each without its leading 'v'.
bool IsOlderVersion(std::string_view a, std::string_view b);

// The highest compiled-in floor for the code; empty when there is none.
std::string BuiltInFloor(std::string_view code);

// The stored floor of a place, or empty.
std::string ReadFloor(const FloorPlace& place, std::string_view code);

// Raises the stored floor to `floor`; never lowers it. False when the place,
// code or floor is unusable or the write failed.
bool RaiseFloor(const FloorPlace& place, std::string_view code, std::string_view floor);

// The lowest version allowed for the release's product; empty: no floor.
std::string EffectiveFloor(const Product& release, const FloorLocations& places);

// Empty when the release is not older than the floor; else the user text.
std::string FloorRefusalText(const Product& release, std::string_view floor);

// The floor a verified release states, or empty.
std::string FloorFromRelease(const Product& release, const ReleaseKeyList& keys);

// Raises the place's floors from every verified release of a list.
void RaiseFloorsFromList(const std::vector<Product>& releases, const ReleaseKeyList& keys,
                         const FloorPlace& place);

// The releases of one product that the older-versions choice may offer,
// newest first.
std::vector<Product> ListOlderReleases(const std::vector<Product>& releases, std::string_view code,
                                       bool linuxFamily, std::string_view excludedVersion,
                                       const FloorLocations& places, const ReleaseKeyList& keys,
                                       std::string_view installerVersion);

}  // namespace nv
