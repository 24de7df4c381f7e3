/*
 * Answers the component probe on Windows from the registry and the CPUID instruction.
 * ProbeComponent picks a reader by id: .NET versions come from the value names under a key,
 * WebView2 and Visual C++ versions from text values, and the processor from ReadProcessorFacts,
 * judged by ProcessorMeetsX8664V3. A key or value that can't be read counts as absent rather than
 * as an error.
 */
#include "products/prerequisites_win.h"

#include <immintrin.h>
#include <intrin.h>

#include "foundation/registry_key_win.h"
#include "foundation/text.h"
#include "foundation/version.h"

namespace nv {

namespace {

const wchar_t kDotnetSharedFx[] = L"SOFTWARE\\dotnet\\Setup\\InstalledVersions\\x64\\sharedfx\\";
const wchar_t kWebView2Client[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const wchar_t kVcRuntime[] = L"SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64";

// Both registry views may carry a .NET install record; the newer of the two counts.
ComponentStatus ProbeDotnet(const std::wstring& framework) {
    const std::wstring key = kDotnetSharedFx + framework;
    ComponentStatus best = HighestVersionUnderKey(key, KEY_WOW64_32KEY);
    ComponentStatus wide = HighestVersionUnderKey(key, KEY_WOW64_64KEY);
    // Presence is tested first so that a version is compared only when both views have one. On a
    // tie the 32-bit view's record stays.
    if (wide.present && (!best.present || CompareVersions(wide.version, best.version) > 0)) {
        best = std::move(wide);
    }
    return best;
}

ComponentStatus ProbeWebView2() {
    std::string version;
    // The per-user record is read only when the machine-wide one gives no text; an empty value
    // counts as none.
    if (!ReadRegistryText(HKEY_LOCAL_MACHINE, kWebView2Client, L"pv", KEY_WOW64_32KEY, version) &&
        !ReadRegistryText(HKEY_CURRENT_USER, kWebView2Client, L"pv", 0, version)) {
        return {};
    }
    // The updater leaves 0.0.0.0 behind when the runtime was removed.
    if (version == "0.0.0.0")
        return {};
    return {true, version};
}

ComponentStatus ProbeVcRuntime() {
    {
        RegistryKey key;
        if (!key.Open(HKEY_LOCAL_MACHINE, kVcRuntime, KEY_WOW64_64KEY))
            return {};
        DWORD installed = 0;
        DWORD size = sizeof(installed);
        // `size` goes in as four bytes, so a longer value makes the query fail and the runtime
        // counts as absent, as it does when the value isn't 1.
        if (RegQueryValueExW(key.Get(), L"Installed", nullptr, nullptr, reinterpret_cast<BYTE*>(&installed),
                             &size) != ERROR_SUCCESS ||
            installed != 1) {
            return {};
        }
    }
    std::string version;
    if (!ReadRegistryText(HKEY_LOCAL_MACHINE, kVcRuntime, L"Version", KEY_WOW64_64KEY, version)) {
        return {};
    }
    // ReadRegistryText returns true only with non-empty text, so the first character exists.
    // "v14.38" becomes "14.38", which can be compared with a minimum such as 14.30.
    if (version[0] == 'v' || version[0] == 'V')
        version.erase(0, 1);
    return {true, version};
}

// XGETBV is only encoded when the function is compiled for XSAVE; it is reached only after CPUID
// said the system enabled it (OSXSAVE).
__attribute__((target("xsave"))) std::uint64_t ReadXcr0() {
    return _xgetbv(0);
}

}  // namespace

// Returns true only for a non-empty REG_SZ value that fits the buffer of 128 characters; a longer
// one makes the query fail.
bool ReadRegistryText(HKEY root, const std::wstring& subkey, const std::wstring& valueName, REGSAM view,
                      std::string& text) {
    RegistryKey key;
    if (!key.Open(root, subkey, view))
        return false;
    wchar_t data[128] = {};
    DWORD type = 0;
    DWORD size = sizeof(data);
    if (RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data),
                         &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return false;
    }
    // The size is in bytes and usually counts the terminator, though the registry doesn't
    // guarantee one. "1.2" stored with its terminator is 8 bytes, so length starts at 4 and the
    // loop cuts it to 3.
    std::size_t length = size / sizeof(wchar_t);
    for (std::size_t i = 0; i < length; ++i) {
        if (data[i] == L'\0') {
            length = i;
            break;
        }
    }
    if (length == 0)
        return false;
    text = WideToUtf8(std::wstring_view(data, length));
    return !text.empty();
}

ComponentStatus HighestVersionUnderKey(const std::wstring& subkey, REGSAM view) {
    RegistryKey key;
    if (!key.Open(HKEY_LOCAL_MACHINE, subkey, view))
        return {};
    ComponentStatus best;
    for (DWORD index = 0;; ++index) {
        wchar_t name[128];
        // Set anew on each pass because RegEnumValueW overwrites it with the length of the name it
        // returned; a kept value would shrink the room for the next name.
        DWORD length = 128;
        if (RegEnumValueW(key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        std::string candidate = WideToUtf8(std::wstring_view(name, length));
        // The value names are the versions and arrive in no promised order, so each is compared:
        // 8.0.4 followed by 6.0.1 leaves 8.0.4.
        if (!best.present || CompareVersions(candidate, best.version) > 0) {
            best.present = true;
            best.version = std::move(candidate);
        }
    }
    return best;
}

ProcessorFacts ReadProcessorFacts() {
    ProcessorFacts facts;
    facts.windowsReportsAvx2 = IsProcessorFeaturePresent(40) != FALSE;  // PF_AVX2_INSTRUCTIONS_AVAILABLE
    int r[4] = {};                                                      // EAX, EBX, ECX, EDX
    __cpuid(r, 0);
    facts.highestBasicLeaf = static_cast<std::uint32_t>(r[0]);
    if (facts.highestBasicLeaf >= 1) {
        __cpuid(r, 1);
        facts.leaf1Ecx = static_cast<std::uint32_t>(r[2]);
    }
    // Leaves above the highest one must not be read, as some processors answer them with another
    // leaf's data. A skipped leaf leaves its field at zero, which fails the feature tests.
    if (facts.highestBasicLeaf >= 7) {
        __cpuidex(r, 7, 0);
        facts.leaf7Ebx = static_cast<std::uint32_t>(r[1]);
    }
    __cpuid(r, static_cast<int>(0x80000000u));
    // Kept unsigned, because as an int 0x80000008 would be negative and the comparisons with leaf
    // numbers would go wrong.
    facts.highestExtendedLeaf = static_cast<std::uint32_t>(r[0]);
    if (facts.highestExtendedLeaf >= 0x80000001u) {
        __cpuid(r, static_cast<int>(0x80000001u));
        facts.extendedEcx = static_cast<std::uint32_t>(r[2]);
    }
    // XGETBV raises an invalid-opcode fault unless the system has set OSXSAVE, which is bit 27.
    // Otherwise xcr0 stays 0 and the AVX state test fails.
    if ((facts.leaf1Ecx & (1u << 27)) != 0)
        facts.xcr0 = ReadXcr0();
    return facts;
}

ComponentStatus ProbeComponent(const std::string& id) {
    if (id == "dotnet-desktop-runtime")
        return ProbeDotnet(L"Microsoft.WindowsDesktop.App");
    if (id == "dotnet-runtime")
        return ProbeDotnet(L"Microsoft.NETCore.App");
    if (id == "webview2")
        return ProbeWebView2();
    if (id == "vc-runtime")
        return ProbeVcRuntime();
    if (id == kProcessorComponentId)
        return {ProcessorMeetsX8664V3(ReadProcessorFacts()), {}};
    return {};
}

}  // namespace nv
