#include "foundation/floors.h"

#include "foundation/version.h"

namespace nv {
namespace {

struct BuiltInFloorEntry {
    const char* code;
    const char* floor;
};

// No product has a floor of its own in this build; the table keeps its one
// empty entry so that a floor can be added without touching the logic.
constexpr BuiltInFloorEntry kBuiltInFloors[] = {{nullptr, nullptr}};

}  // namespace

std::string StripVersionPrefix(std::string_view text) {
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V'))
        text.remove_prefix(1);
    return std::string(text);
}

bool IsOlderVersion(std::string_view a, std::string_view b) {
    if (b.empty())
        return false;
    if (a.empty())
        return true;
    return CompareVersions(StripVersionPrefix(a), StripVersionPrefix(b)) == -1;
}

std::string BuiltInFloor(std::string_view code) {
    std::string highest;
    for (const BuiltInFloorEntry& entry : kBuiltInFloors) {
        if (entry.code == nullptr || entry.floor == nullptr || code != entry.code)
            continue;
        if (highest.empty() || IsOlderVersion(highest, entry.floor))
            highest = entry.floor;
    }
    return highest;
}

std::string FloorRefusalText(const Product& release, std::string_view floor) {
    if (!IsOlderVersion(release.version, floor))
        return {};
    const std::string& name = release.name.empty() ? release.code : release.name;
    return name + " " + release.version + " is older than " + std::string(floor) +
           ", the lowest version Norvale allows, so it was refused. Nothing was changed.";
}

}  // namespace nv
