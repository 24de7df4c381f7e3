/*
 * Keeps version floors in the registry and applies them to releases. GetFloorLocations picks the
 * places, ReadFloor and RaiseFloor work on one value per product code there, and EffectiveFloor
 * takes the highest floor from all sources. Floors enter through RaiseFloorsFromList, which stores
 * only what FloorFromRelease accepts, and take effect in ListOlderReleases, which drops releases
 * below them. A value that cannot be read as a version counts as no floor.
 */
#include "foundation/floors.h"

#include <windows.h>

#include <algorithm>

#include "foundation/locations.h"
#include "foundation/registry_key_win.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"
#include "foundation/version.h"

namespace nv {
namespace {

constexpr std::size_t kMaxFloorKeyLength = 511;
// 63 wide characters, one fewer than ReadFloor's buffer holds, so the zeroed last character always
// ends the text.
constexpr DWORD kFloorValueBytes = 126;

HKEY RootOf(const FloorPlace& place) {
    return place.machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// Raises `floor` to `candidate`: an empty floor takes it, otherwise it moves
// only up.
void RaiseTo(std::string& floor, const std::string& candidate) {
    if (floor.empty()) {
        floor = candidate;
    } else if (!candidate.empty() && IsOlderVersion(floor, candidate)) {
        floor = candidate;
    }
}

}  // namespace

FloorLocations GetFloorLocations() {
    // An elevated process never takes its floor places from the environment, even with the
    // test-hook mutex held: a user's variable must not point the machine's floors elsewhere.
    // Otherwise the variables pass the test-hook gate like every other hook.
    if (!IsElevated()) {
        const std::wstring floorKey = ReadTestHook(L"NV_INSTALLER_FLOOR_KEY");
        if (!floorKey.empty() && floorKey.size() <= kMaxFloorKeyLength) {
            return FloorLocations{FloorPlace{false, floorKey + L"\\User"},
                                  FloorPlace{false, floorKey + L"\\Machine"}};
        }
        // A test root without a floor key: keep away from the real floors.
        if (!ReadTestHook(L"NV_INSTALLER_ROOT").empty())
            return FloorLocations{};
    }
    return FloorLocations{FloorPlace{false, kFloorSubkey}, FloorPlace{true, kFloorSubkey}};
}

std::string ReadFloor(const FloorPlace& place, std::string_view code) {
    if (place.subkey.empty() || !IsProductCode(code))
        return {};
    RegistryKey key;
    // KEY_WOW64_64KEY makes 32-bit and 64-bit processes use the same registry view; RaiseFloor
    // must open its key with the same flag.
    if (RegOpenKeyExW(RootOf(place), place.subkey.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.Out()) !=
        ERROR_SUCCESS) {
        return {};
    }
    wchar_t buffer[64] = {};
    DWORD type = 0;
    DWORD bytes = kFloorValueBytes;
    const std::wstring name = Utf8ToWide(code);
    // A value longer than the bytes offered makes the query fail, so it ends as no floor and is
    // never cut short.
    if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return {};
    }
    // The byte count normally includes the terminating NUL, which the registry does not guarantee.
    // "2.0" arrives as 8 bytes, giving 4 characters, and the resize below cuts them to 3 at the
    // first NUL.
    std::wstring text(buffer, std::min<DWORD>(bytes / 2, 63));
    text.resize(std::wcslen(text.c_str()));
    std::string floor = WideToUtf8(text);
    return IsVersion(floor) ? floor : std::string();
}

bool RaiseFloor(const FloorPlace& place, std::string_view code, std::string_view floor) {
    if (place.subkey.empty() || !IsProductCode(code) || !IsVersion(floor))
        return false;
    const std::string stored = ReadFloor(place, code);
    // No stored floor counts as older, so the first floor is always written. An equal or lower one
    // is a success without a write: 2.0.0 leaves a stored 2.0 as it is.
    if (!IsOlderVersion(stored, floor))
        return true;
    RegistryKey key;
    if (RegCreateKeyExW(RootOf(place), place.subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_QUERY_VALUE | KEY_WOW64_64KEY, nullptr, key.Out(),
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const std::wstring name = Utf8ToWide(code);
    const std::wstring data = Utf8ToWide(floor);
    // The size is in bytes and includes the NUL: 8 for "2.0".
    return RegSetValueExW(key.Get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

std::string EffectiveFloor(const Product& release, const FloorLocations& places) {
    std::string floor = BuiltInFloor(release.code);
    RaiseTo(floor, ReadFloor(places.perUser, release.code));
    RaiseTo(floor, ReadFloor(places.perMachine, release.code));
    RaiseTo(floor, release.minVersion);
    return floor;
}

std::string FloorFromRelease(const Product& release, const ReleaseKeyList& keys) {
    if (release.minVersion.empty() || !IsVersion(release.minVersion))
        return {};
    // A release that states a floor above its own version would rule itself out, so its floor is
    // ignored.
    if (IsOlderVersion(release.version, release.minVersion))
        return {};
    // VerifyRelease returns an empty text on success. It runs after the plain checks, so a release
    // without a usable floor costs no verification.
    if (!VerifyRelease(release, keys).empty())
        return {};
    return release.minVersion;
}

void RaiseFloorsFromList(const std::vector<Product>& releases, const ReleaseKeyList& keys,
                         const FloorPlace& place) {
    if (place.subkey.empty())
        return;
    for (const Product& release : releases) {
        const std::string floor = FloorFromRelease(release, keys);
        // The result is not looked at, so one failed write does not keep the other products'
        // floors from being raised.
        if (!floor.empty())
            RaiseFloor(place, release.code, floor);
    }
}

std::vector<Product> ListOlderReleases(const std::vector<Product>& releases, std::string_view code,
                                       bool linuxFamily, std::string_view excludedVersion,
                                       const FloorLocations& places, const ReleaseKeyList& keys,
                                       std::string_view installerVersion) {
    std::vector<Product> kept;
    for (const Product& release : releases) {
        if (release.code != code)
            continue;
        const bool linuxPlatform = release.platform.starts_with("linux-");
        // The Linux family takes only services on a Linux platform; the other family takes
        // everything that is not on one. A Linux archive therefore falls into neither.
        if (linuxFamily ? !(release.type == ProductType::Service && linuxPlatform) : linuxPlatform) {
            continue;
        }
        if (!excludedVersion.empty() && CompareVersions(release.version, excludedVersion) == 0) {
            continue;
        }
        // Worked out per release, because each release's own minVersion counts towards its floor.
        if (IsOlderVersion(release.version, EffectiveFloor(release, places)))
            continue;
        if (!release.minInstallerVersion.empty() &&
            CompareVersions(release.minInstallerVersion, installerVersion) > 0) {
            continue;
        }
        if (!VerifyRelease(release, keys).empty())
            continue;
        // Comes after all the filters, so a rejected release cannot push out a good one of the
        // same version. Of equal versions, such as 1.0 and 1.0.0, the first in the list stays.
        const bool duplicate = std::any_of(kept.begin(), kept.end(), [&](const Product& earlier) {
            return CompareVersions(earlier.version, release.version) == 0;
        });
        if (!duplicate)
            kept.push_back(release);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Product& a, const Product& b) {
        return CompareVersions(a.version, b.version) > 0;
    });
    return kept;
}

}  // namespace nv
