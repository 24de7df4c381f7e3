/*
 * Runs the floor functions against the real registry, under a scratch key of the current user. The
 * fixture's variables and the elevation override steer GetFloorLocations there, and the resulting
 * places_ is what most tests read and write. Releases are signed by the Release helper, so a test
 * breaks a signature by clearing it, using another key or changing a field afterwards. Tests that
 * need the normal places only compare their subkeys and never read or write through them.
 */
#include "foundation/floors.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "foundation/locations.h"
#include "foundation/safe_file.h"
#include "testing/release_signer.h"
#include "testing/scoped_variable.h"

namespace nv {
namespace {

// One scratch key per test process: the runner starts the tests side by side.
const std::wstring& TestRoot() {
    // The process id keeps test processes running side by side apart. Built once, so each test of
    // this process uses the same key, and SetUp has to empty it.
    static const std::wstring root =
        L"Software\\Norvale\\InstallerTests\\Floors-" + std::to_wstring(GetCurrentProcessId());
    return root;
}

void SetVariable(const wchar_t* name, const std::optional<std::wstring>& value) {
    // A null value removes the variable, which is not the same as setting it to an empty text.
    SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
}

// Floors under a scratch key of HKEY_CURRENT_USER, reached through the floor
// key variable of an unelevated process. The variables and the elevation
// answer are put back afterwards.
class FloorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Removes what a crashed run with the same process id may have left. The result is
        // ignored, as the key is usually missing.
        RegDeleteTreeW(HKEY_CURRENT_USER, TestRoot().c_str());
        // Must come before GetFloorLocations. In an elevated test run the variables would
        // otherwise be ignored, and places_ would name the real floors, which the tests would then
        // change.
        SetElevationOverrideForTests(false);
        places_ = GetFloorLocations();
    }
    void TearDown() override {
        // The override is process-wide, so it is taken back here even when a test has set it to
        // true itself.
        SetElevationOverrideForTests(std::nullopt);
        RegDeleteTreeW(HKEY_CURRENT_USER, TestRoot().c_str());
    }

    // Writes a raw value under a place, bypassing the rules.
    static void Store(const FloorPlace& place, const wchar_t* name, DWORD type, const void* data,
                      DWORD bytes) {
        HKEY key = nullptr;
        // Always writes under HKEY_CURRENT_USER and ignores place.machine, which fits only the
        // places derived from the floor key variable. The 64-bit view matches the one ReadFloor
        // opens.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, place.subkey.c_str(), 0, nullptr, 0,
                                  KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes);
        RegCloseKey(key);
    }
    static void StoreText(const FloorPlace& place, const wchar_t* name, const std::wstring& text) {
        // Two bytes for each character, with one more for the NUL.
        Store(place, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
    }

    static Product Release(const std::string& version, const std::string& minVersion) {
        Product release;
        release.code = "brenvik.core";
        release.name = "Brenvik Core";
        release.type = ProductType::Service;
        release.version = version;
        release.minVersion = minVersion;
        release.platform = "win-x64";
        release.sha256 = std::string(64, 'c');
        // Signing comes last. A test that changes a field covered by the signature has to sign the
        // release again.
        return SignedProduct(release);
    }

    // Set before SetUp, put back after TearDown (a test may change them on the way).
    test::ScopedVariable floorKey_{L"NV_INSTALLER_FLOOR_KEY", TestRoot()};
    test::ScopedVariable root_{L"NV_INSTALLER_ROOT", std::nullopt};
    FloorLocations places_;
};

TEST_F(FloorsTest, FloorKeyVariableMovesBothPlacesUnderTheUser) {
    EXPECT_FALSE(places_.perUser.machine);
    EXPECT_FALSE(places_.perMachine.machine);
    EXPECT_EQ(places_.perUser.subkey, TestRoot() + L"\\User");
    EXPECT_EQ(places_.perMachine.subkey, TestRoot() + L"\\Machine");

    // 511 characters is the longest floor key accepted. The limit applies to the variable alone,
    // before "\\Machine" is added.
    const std::wstring longest(511, L'k');
    SetVariable(L"NV_INSTALLER_FLOOR_KEY", longest);
    EXPECT_EQ(GetFloorLocations().perMachine.subkey, longest + L"\\Machine");

    // Too long: the normal places.
    SetVariable(L"NV_INSTALLER_FLOOR_KEY", std::wstring(512, L'k'));
    FloorLocations normal = GetFloorLocations();
    EXPECT_EQ(normal.perUser.subkey, kFloorSubkey);
    EXPECT_FALSE(normal.perUser.machine);
    EXPECT_EQ(normal.perMachine.subkey, kFloorSubkey);
    EXPECT_TRUE(normal.perMachine.machine);

    // A test root without a floor key keeps away from every floor.
    SetVariable(L"NV_INSTALLER_ROOT", std::wstring(L"C:\\test-root"));
    // The order of the checks matters: a floor key would win over the root, so it has to be gone
    // for the root alone to take effect.
    SetVariable(L"NV_INSTALLER_FLOOR_KEY", std::nullopt);
    const FloorLocations none = GetFloorLocations();
    EXPECT_TRUE(none.perUser.subkey.empty());
    EXPECT_TRUE(none.perMachine.subkey.empty());
    EXPECT_EQ(ReadFloor(none.perUser, "brenvik.core"), "");
    // An empty subkey makes a raise fail outright, so nothing can be stored by accident.
    EXPECT_FALSE(RaiseFloor(none.perUser, "brenvik.core", "1.0"));
}

TEST_F(FloorsTest, AnElevatedProcessIgnoresBothVariables) {
    SetVariable(L"NV_INSTALLER_ROOT", std::wstring(L"C:\\test-root"));
    // The fixture's floor key variable is still set at this point, so both variables are there to
    // be ignored.
    SetElevationOverrideForTests(true);
    const FloorLocations places = GetFloorLocations();
    EXPECT_EQ(places.perUser.subkey, kFloorSubkey);
    EXPECT_FALSE(places.perUser.machine);
    EXPECT_EQ(places.perMachine.subkey, kFloorSubkey);
    EXPECT_TRUE(places.perMachine.machine);
}

// The elevated job runner turns the hooks off before it reads anything; from
// then on a user's variables must not move the floors.
TEST_F(FloorsTest, TurnedOffTestHooksIgnoreBothVariables) {
    SetVariable(L"NV_INSTALLER_ROOT", std::wstring(L"C:\\test-root"));
    SetTestHooksOffForTests(true);
    const FloorLocations places = GetFloorLocations();
    // Switched back on before the checks, since TearDown does not do it and later tests rely on
    // the hooks.
    SetTestHooksOffForTests(false);
    EXPECT_EQ(places.perUser.subkey, kFloorSubkey);
    EXPECT_FALSE(places.perUser.machine);
    EXPECT_EQ(places.perMachine.subkey, kFloorSubkey);
    EXPECT_TRUE(places.perMachine.machine);
}

TEST_F(FloorsTest, ListsRaiseTheFloorAndNeverLowerIt) {
    const FloorPlace& user = places_.perUser;
    RaiseFloorsFromList({Release("2.1", "2.0")}, BuiltInReleaseKeys(), user);
    EXPECT_EQ(ReadFloor(user, "brenvik.core"), "2.0");
    // A validly signed release with a lower floor: the stored 2.0 must stay.
    RaiseFloorsFromList({Release("2.1", "1.5")}, BuiltInReleaseKeys(), user);
    EXPECT_EQ(ReadFloor(user, "brenvik.core"), "2.0");
    // A release naming a floor above itself, an unsigned one and one signed by
    // another key raise nothing.
    Product unsigned_ = Release("9.0", "8.0");
    // Its version and floor are otherwise in order, so only the missing signature can keep 8.0
    // from being stored.
    unsigned_.signature.clear();
    RaiseFloorsFromList(
        {Release("2.1", "2.2"), unsigned_, SignedProduct(Release("9.0", "8.0"), MakeTestReleaseKey())},
        BuiltInReleaseKeys(), user);
    EXPECT_EQ(ReadFloor(user, "brenvik.core"), "2.0");
    RaiseFloorsFromList({Release("3.0", "2.5")}, BuiltInReleaseKeys(), user);
    EXPECT_EQ(ReadFloor(user, "brenvik.core"), "2.5");
    // Raising the user's place must leave the other place untouched.
    EXPECT_EQ(ReadFloor(places_.perMachine, "brenvik.core"), "");
}

TEST_F(FloorsTest, FloorFromReleaseWantsAVerifiedFloorNotAboveItsVersion) {
    EXPECT_EQ(FloorFromRelease(Release("2.1", "2.0"), BuiltInReleaseKeys()), "2.0");
    // A floor equal to the release's own version is accepted, because the release is not older
    // than it.
    EXPECT_EQ(FloorFromRelease(Release("2.1", "2.1"), BuiltInReleaseKeys()), "2.1");
    EXPECT_EQ(FloorFromRelease(Release("2.1", "2.2"), BuiltInReleaseKeys()), "");
    EXPECT_EQ(FloorFromRelease(Release("2.1", ""), BuiltInReleaseKeys()), "");
    EXPECT_EQ(FloorFromRelease(Release("2.1", "2.x"), BuiltInReleaseKeys()), "");
    // With no keys to check against, even a correctly signed release states no floor.
    EXPECT_EQ(FloorFromRelease(Release("2.1", "2.0"), {}), "");
}

TEST_F(FloorsTest, StoredValuesThatAreNotStrictVersionsCountAsNoFloor) {
    const FloorPlace& user = places_.perUser;
    const DWORD number = 5;
    // Each row stores something ReadFloor must turn into an empty text. The long one has 64
    // characters, 130 bytes with its NUL against 126 offered, so the query fails. REG_EXPAND_SZ
    // holds a good version but has the wrong type.
    const std::pair<const wchar_t*, std::function<void()>> cases[] = {
        {L"prefixed", [&] { StoreText(user, L"brenvik.core", L"v2.0"); }},
        {L"too long", [&] { StoreText(user, L"brenvik.core", L"1." + std::wstring(62, L'0')); }},
        {L"not text", [&] { Store(user, L"brenvik.core", REG_DWORD, &number, sizeof(number)); }},
        {L"expandable", [&] { Store(user, L"brenvik.core", REG_EXPAND_SZ, L"3.0", 8); }},
    };
    for (const auto& [why, store] : cases) {
        // Overwrites the 1.0 left by the previous row, so every row starts from its own bad value.
        store();
        EXPECT_EQ(ReadFloor(user, "brenvik.core"), "") << why;
        // The next raise overwrites it.
        EXPECT_TRUE(RaiseFloor(user, "brenvik.core", "1.0"));
        EXPECT_EQ(ReadFloor(user, "brenvik.core"), "1.0");
    }
    // 62 characters and their NUL fill the 126 bytes offered.
    StoreText(user, L"brenvik.core", L"1." + std::wstring(60, L'0'));
    EXPECT_EQ(ReadFloor(user, "brenvik.core"), "1." + std::string(60, '0'));
}

TEST_F(FloorsTest, RaiseFloorChecksItsInputsAndKeepsAnEqualFloor) {
    const FloorPlace& user = places_.perUser;
    // Capital letters make the product code invalid; the next line fails on the prefix, which a
    // stored version may not have.
    EXPECT_FALSE(RaiseFloor(user, "Brenvik.Core", "1.0"));
    EXPECT_FALSE(RaiseFloor(user, "brenvik.core", "v1.0"));
    EXPECT_FALSE(RaiseFloor(FloorPlace{}, "brenvik.core", "1.0"));
    EXPECT_EQ(ReadFloor(user, "brenvik.core"), "");
    ASSERT_TRUE(RaiseFloor(user, "brenvik.core", "2.0"));
    // Equal in the version order, so it reports success, yet the stored text stays "2.0" and does
    // not become "2.0.0".
    EXPECT_TRUE(RaiseFloor(user, "brenvik.core", "2.0.0"));
    EXPECT_EQ(ReadFloor(user, "brenvik.core"), "2.0");
    EXPECT_TRUE(RaiseFloor(user, "brenvik.core", "1.9"));
    EXPECT_EQ(ReadFloor(user, "brenvik.core"), "2.0");
    // Floors are kept per code, so another product under the same key has none.
    EXPECT_EQ(ReadFloor(user, "brenvik.desk"), "");
}

TEST_F(FloorsTest, EffectiveFloorIsTheHighestOfAllPlaces) {
    ASSERT_TRUE(RaiseFloor(places_.perUser, "brenvik.core", "2.0"));
    ASSERT_TRUE(RaiseFloor(places_.perMachine, "brenvik.core", "3.0"));
    // Its own floor of 2.5 lies between the version and the user's 2.0, and the machine's 3.0
    // beats both, so the release is refused.
    const Product release = Release("2.9", "2.5");
    const std::string floor = EffectiveFloor(release, places_);
    EXPECT_EQ(floor, "3.0");
    EXPECT_EQ(FloorRefusalText(release, floor),
              "Brenvik Core 2.9 is older than 3.0, the lowest version Norvale allows, so it was "
              "refused. Nothing was changed.");
    // Here the release's own 3.5 is the highest, above the stored 3.0.
    EXPECT_EQ(EffectiveFloor(Release("4.0", "3.5"), places_), "3.5");
    EXPECT_EQ(EffectiveFloor(Release("1.0", ""), FloorLocations{}), "");
}

TEST_F(FloorsTest, OlderReleasesOfferedForAChoice) {
    ASSERT_TRUE(RaiseFloor(places_.perUser, "brenvik.core", "1.0"));
    Product first = Release("1.0", "");
    first.notes = "first";
    Product same = Release("1.0.0", "");
    same.notes = "same version";
    Product newerInstaller = Release("2.5", "");
    // One step above the 1.0.17 passed below, so this release needs a newer installer. The
    // signature is left as it was made, and the installer check comes before verification.
    newerInstaller.minInstallerVersion = "1.0.18";
    Product unsigned_ = Release("2.6", "");
    unsigned_.signature.clear();
    Product otherCode = Release("2.7", "");
    otherCode.code = "brenvik.desk";
    // Signed again after the change, so that only the code can be the reason it is left out.
    otherCode = SignedProduct(otherCode);
    Product linuxCore = Release("2.8", "");
    linuxCore.platform = "linux-x64";
    linuxCore = SignedProduct(linuxCore);
    // A Linux platform belongs to neither family unless it is the core service.
    Product linuxArchive = Release("2.9", "");
    linuxArchive.type = ProductType::Archive;
    linuxArchive.platform = "linux-x64";
    linuxArchive = SignedProduct(linuxArchive);
    // Deliberately unsorted, with 1.0 before 1.0.0, so the result shows both the sorting and which
    // of two equal versions is kept.
    const std::vector<Product> list = {
        Release("0.9", ""), first,     Release("2.0", ""), same,         newerInstaller,
        unsigned_,          otherCode, linuxCore,          linuxArchive, Release("1.5", "")};

    // 0.9 is below the floor, 1.5 is excluded, 1.0.0 repeats 1.0, 2.5 wants a newer installer, 2.6
    // is unsigned, 2.7 has another code, and 2.8 and 2.9 are for Linux. That leaves 2.0 and 1.0,
    // newest first.
    std::vector<Product> offered =
        ListOlderReleases(list, "brenvik.core", false, "1.5", places_, BuiltInReleaseKeys(), "1.0.17");
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].version, "2.0");
    EXPECT_EQ(offered[1].version, "1.0");
    EXPECT_EQ(offered[1].notes, "first");

    // The empty excluded version drops nothing. Only 2.8 is a service on a Linux platform, so the
    // archive 2.9 stays out although it is newer.
    offered = ListOlderReleases(list, "brenvik.core", true, "", places_, BuiltInReleaseKeys(), "1.0.17");
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].version, "2.8");
}

}  // namespace
}  // namespace nv
