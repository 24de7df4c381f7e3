/*
 * Compares what a probe reports about the computer with what a product requires, and turns the
 * shortfalls into text for the user. MissingComponents and MissingComponentLines each walk the
 * requirements themselves with the same tests: the processor first for the core product, then the
 * listed entries through FallsShort. ComponentNeedsText builds on the first and
 * MissingComponentsRefusal on the second, so a changed rule has to go into both walks or the note
 * and the refusal will disagree. ProcessorMeetsX8664V3 works apart from these, on raw CPUID facts.
 * Nothing is cached, so a new call asks the probe again.
 */
#include "products/prerequisites.h"

#include "admin/jobs.h"
#include "foundation/version.h"

namespace nv {

namespace {

constexpr std::uint32_t kLeaf1EcxSse3 = 1u << 0;
// SSSE3, FMA, CMPXCHG16B, SSE4.1, SSE4.2, MOVBE, POPCNT, F16C.
constexpr std::uint32_t kLeaf1EcxCommonMask = 0x20D83200u;
constexpr std::uint32_t kLeaf1EcxOsxsave = 1u << 27;
constexpr std::uint32_t kLeaf1EcxAvx = 1u << 28;
constexpr std::uint32_t kLeaf7EbxBmi1Bmi2 = 0x108u;
constexpr std::uint32_t kLeaf7EbxAvx2 = 1u << 5;
constexpr std::uint32_t kExtendedEcxLahfSahf = 1u << 0;
constexpr std::uint32_t kExtendedEcxLzcnt = 1u << 5;
// XCR0 bits 1 and 2 (together 6) say that the system has enabled SSE and AVX register state. AVX
// code needs both, whatever CPUID says of the processor.
constexpr std::uint64_t kXcr0SseAvxState = (1u << 1) | (1u << 2);

bool CommonSetHolds(const ProcessorFacts& f) {
    if ((f.leaf1Ecx & kLeaf1EcxSse3) == 0)
        return false;
    // Comparing with the whole mask demands every bit in it; a plain non-zero test would pass a
    // processor that has just one of them.
    if ((f.leaf1Ecx & kLeaf1EcxCommonMask) != kLeaf1EcxCommonMask)
        return false;
    if ((f.leaf7Ebx & kLeaf7EbxBmi1Bmi2) != kLeaf7EbxBmi1Bmi2)
        return false;
    // extendedEcx comes from leaf 0x80000001, so it means nothing when the highest extended leaf
    // is lower, such as 0x80000000.
    if (f.highestExtendedLeaf < 0x80000001u)
        return false;
    const std::uint32_t extended = kExtendedEcxLahfSahf | kExtendedEcxLzcnt;
    return (f.extendedEcx & extended) == extended;
}

// Absent, or older than the lowest version the product asks for.
bool FallsShort(const ComponentStatus& status, const std::string& min) {
    // An empty minimum accepts any present version. With minimum 8.0.0 an installed 8.0.0-rc.2
    // falls short, since a pre-release sorts below its release.
    return !status.present || (!min.empty() && CompareVersions(status.version, min) < 0);
}

const char kDotnetPage[] = "https://dotnet.microsoft.com/download/dotnet";
const char kWebView2Page[] = "https://developer.microsoft.com/microsoft-edge/webview2/";
const char kVcRuntimeDownload[] = "https://aka.ms/vs/17/release/vc_redist.x64.exe";

}  // namespace

bool ProcessorMeetsX8664V3(const ProcessorFacts& f) {
    if (!CommonSetHolds(f))
        return false;
    // The report from Windows stands in for the OSXSAVE, AVX, XCR0 and AVX2 tests below, but not
    // for the common set, which was already required above.
    if (f.windowsReportsAvx2)
        return true;
    const std::uint32_t osxsaveAvx = kLeaf1EcxOsxsave | kLeaf1EcxAvx;
    return f.highestBasicLeaf >= 7 && (f.leaf1Ecx & osxsaveAvx) == osxsaveAvx &&
           (f.xcr0 & kXcr0SseAvxState) == kXcr0SseAvxState && (f.leaf7Ebx & kLeaf7EbxAvx2) != 0;
}

std::string ComponentDisplayName(const std::string& id) {
    if (id == "dotnet-desktop-runtime")
        return ".NET Desktop Runtime";
    if (id == "dotnet-runtime")
        return ".NET Runtime";
    if (id == "webview2")
        return "Microsoft Edge WebView2 Runtime";
    if (id == "vc-runtime")
        return "Visual C++ Redistributable";
    if (id == kProcessorComponentId) {
        return "A processor with AVX2 (x86-64-v3: Intel from 2013, AMD from 2015-2017)";
    }
    return id;
}

std::string ComponentDownloadPage(const std::string& id) {
    if (id == "dotnet-desktop-runtime" || id == "dotnet-runtime")
        return kDotnetPage;
    if (id == "webview2")
        return kWebView2Page;
    if (id == "vc-runtime")
        return kVcRuntimeDownload;
    return {};
}

std::vector<MissingComponent> MissingComponents(const Product& product, const ComponentProbe& probe) {
    std::vector<MissingComponent> missing;
    // Only the core needs the x86-64-v3 processor level.
    if (product.code == kCoreCode) {
        ComponentStatus cpu = probe(kProcessorComponentId);
        if (!cpu.present)
            missing.push_back({kProcessorComponentId, std::move(cpu)});
    }
    for (const ComponentRequirement& entry : product.requires_) {
        ComponentStatus status = probe(entry.id);
        if (FallsShort(status, entry.min))
            missing.push_back({entry.id, std::move(status)});
    }
    return missing;
}

std::string ComponentNeedsText(const Product& product, const ComponentProbe& probe) {
    const std::vector<MissingComponent> missing = MissingComponents(product, probe);
    if (missing.empty())
        return {};
    // MissingComponents puts the core product's processor before the listed entries, so looking at
    // the front is enough to find it.
    if (missing.front().id == kProcessorComponentId)
        return "needs: a newer processor (AVX2)";
    return "needs: " + ComponentDisplayName(missing.front().id);
}

std::vector<std::string> MissingComponentLines(const Product& product, const ComponentProbe& probe) {
    std::vector<std::string> lines;
    if (product.code == kCoreCode && !probe(kProcessorComponentId).present) {
        lines.push_back(ComponentDisplayName(kProcessorComponentId) +
                        " is needed; this computer's processor does not have it");
    }
    for (const ComponentRequirement& entry : product.requires_) {
        const ComponentStatus status = probe(entry.id);
        if (!FallsShort(status, entry.min))
            continue;
        std::string line = ComponentDisplayName(entry.id);
        if (!entry.min.empty())
            line += " " + entry.min + " or newer";
        // A present component gets this far only when a minimum is set, so the text joins up as
        // "8.0 or newer is needed; this computer has 6.0.1".
        line += status.present ? " is needed; this computer has " + status.version : " is missing";
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string MissingComponentsRefusal(const Product& product, const ComponentProbe& probe) {
    const std::vector<std::string> lines = MissingComponentLines(product, probe);
    if (lines.empty())
        return {};
    std::string text = product.name + " cannot be installed yet:";
    for (const std::string& line : lines)
        text += "\n  - " + line;
    return text;
}

#if !defined(NV_WINDOWS)
// Without Windows there is no registry to read and no processor test to trust: everything is
// absent. The real probe lives with the Windows edge.
ComponentStatus ProbeComponent(const std::string&) {
    return {};
}
#endif

}  // namespace nv
