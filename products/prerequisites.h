// Software of other publishers (runtimes) and the processor level that products need on this
// computer: what is present, what is missing or too old, and how that is told to the user.
// The decisions take the probe as a function object, so they run without the real system.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/product.h"

namespace nv {

// What the probe found for one component. `version` is empty when the probe knows none; it is
// always empty for the processor.
struct ComponentStatus {
    bool present = false;
    std::string version;
};

struct MissingComponent {
    std::string id;
    ComponentStatus status;  // as the probe answered
};

// Takes a component id ("dotnet-desktop-runtime", "dotnet-runtime", "webview2", "vc-runtime",
// "cpu-x86-64-v3") and answers what this computer has.
using ComponentProbe = std::function<ComponentStatus(const std::string& id)>;

// Asked only for the core product; a manifest never lists it.
inline constexpr const char* kProcessorComponentId = "cpu-x86-64-v3";

// The real probe: reads the registry and the processor, installs nothing. An unknown id is absent.
// Built without Windows it answers absent for everything (there is no registry to read).
ComponentStatus ProbeComponent(const std::string& id);

// The processor's x86-64-v3 level, from the raw facts the processor test reads. Kept apart from
// the instructions that gather them so the rules can be checked for any processor.
struct ProcessorFacts {
    bool windowsReportsAvx2 = false;  // IsProcessorFeaturePresent(PF_AVX2_INSTRUCTIONS_AVAILABLE)
    std::uint32_t highestBasicLeaf = 0;
    std::uint32_t leaf1Ecx = 0;
    std::uint32_t leaf7Ebx = 0;
    std::uint32_t highestExtendedLeaf = 0;
    std::uint32_t extendedEcx = 0;  // leaf 0x80000001
    std::uint64_t xcr0 = 0;
};
bool ProcessorMeetsX8664V3(const ProcessorFacts& facts);

std::string ComponentDisplayName(const std::string& id);
// The publisher's download page of the component; empty for ids without one.
std::string ComponentDownloadPage(const std::string& id);

// The processor first (core product only), then each entry of the product's `requires_` in order.
std::vector<MissingComponent> MissingComponents(const Product& product, const ComponentProbe& probe);
// The product list's note: empty, "needs: a newer processor (AVX2)" or "needs: " + display name.
std::string ComponentNeedsText(const Product& product, const ComponentProbe& probe);
// One line per missing component for the refusal of an install (no closing period).
std::vector<std::string> MissingComponentLines(const Product& product, const ComponentProbe& probe);
// The refusal of an install for those lines: the product's name, " cannot be installed yet:", and
// each line on its own "\n  - " line; empty when nothing is missing.
std::string MissingComponentsRefusal(const Product& product, const ComponentProbe& probe);

}  // namespace nv
