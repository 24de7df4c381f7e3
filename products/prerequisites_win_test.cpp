/*
 * Checks the registry readers and ProbeComponent against real registry keys, and the processor
 * answer against the compiler's own reading. A TestKey makes a key in one registry view, the test
 * writes values through it, the probe reads the same path, and the destructor takes the key away
 * again. The view matters throughout: a key made in one view is expected to be missing from the
 * other. A test whose key could not be made is skipped, so each one asks REQUIRE_CREATED before it
 * writes.
 */
#include "products/prerequisites_win.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

namespace nv {
namespace {

// A registry key the test creates in the given view and removes again, together with every
// parent it had to create. It refuses to touch a key that already exists, so a real install
// record on the test computer is never changed.
class TestKey {
public:
    // Walks the path from the root down until a prefix does not open, and notes where the missing
    // part begins. With only SOFTWARE there, SOFTWARE\dotnet\Setup gives parent_ "SOFTWARE" and
    // first_ "dotnet", so the destructor later deletes from dotnet down and leaves SOFTWARE.
    TestKey(HKEY root, std::wstring path, REGSAM view) : root_(root), view_(view) {
        std::wstring prefix;
        std::size_t start = 0;
        while (true) {
            const std::size_t slash = path.find(L'\\', start);
            // For the last part there is no further backslash, and a count of npos takes the rest
            // of the text.
            const std::wstring part = path.substr(start, slash == std::wstring::npos ? slash : slash - start);
            const std::wstring next = prefix.empty() ? part : prefix + L"\\" + part;
            HKEY probe = nullptr;
            if (RegOpenKeyExW(root, next.c_str(), 0, KEY_READ | view, &probe) == ERROR_SUCCESS) {
                RegCloseKey(probe);
            } else {
                parent_ = prefix;
                first_ = part;
                break;
            }
            // Every part opened, so key_ stays null and created_ false, and the destructor then
            // changes nothing.
            if (slash == std::wstring::npos)
                return;  // it exists: leave it alone
            prefix = next;
            start = slash + 1;
        }
        // One call creates all the missing keys on the path, in the chosen view.
        created_ = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key_,
                                   nullptr) == ERROR_SUCCESS;
    }
    // Closes its own handle first, then deletes only what the constructor created, starting from
    // the topmost new key.
    ~TestKey() {
        if (key_ != nullptr)
            RegCloseKey(key_);
        if (!created_)
            return;
        HKEY parent = nullptr;
        // The parent must be opened in the view the key was made in, or the delete would look in
        // the other one. An empty parent_ opens the root itself.
        if (RegOpenKeyExW(root_, parent_.c_str(), 0, KEY_ALL_ACCESS | view_, &parent) == ERROR_SUCCESS) {
            RegDeleteTreeW(parent, first_.c_str());
            RegCloseKey(parent);
        }
    }
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;

    bool Created() const { return created_; }

    void SetText(const std::wstring& name, const std::wstring& text, DWORD type = REG_SZ) {
        // The size is in bytes and counts the closing zero: L"120.0" has 5 characters, so (5 + 1)
        // * 2 = 12 bytes.
        SetBytes(name, type, text.data(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    void SetNumber(const std::wstring& name, DWORD value) {
        SetBytes(name, REG_DWORD, &value, sizeof(value));
    }
    void SetBytes(const std::wstring& name, DWORD type, const void* data, DWORD size) {
        // ASSERT_EQ leaves only this method: a failed write marks the test as failed, but the test
        // body runs on.
        ASSERT_EQ(RegSetValueExW(key_, name.c_str(), 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    }

private:
    HKEY root_;
    REGSAM view_;
    HKEY key_ = nullptr;
    // The destructor's permission to delete; set only after the constructor found a missing part
    // and created the key.
    bool created_ = false;
    // The deepest key on the path that was there before; empty when even the first part was
    // missing.
    std::wstring parent_;
    // The topmost key that had to be created, relative to parent_.
    std::wstring first_;
};

// GTEST_SKIP returns from the function it stands in, so this belongs directly in the test body.
#define REQUIRE_CREATED(key) \
    if (!(key).Created())    \
    GTEST_SKIP() << "the key exists already on this computer"

// Each test works in a key of its own, directly under SOFTWARE, so that the tests may run side by
// side without one removing a parent the other still uses.
std::wstring ScratchKey(const char* test) {
    std::wstring name = L"SOFTWARE\\Norvale.Tests.prerequisites.";
    // Widens byte by byte, which is right only for ASCII test names.
    for (const char* c = test; *c != '\0'; ++c)
        name += static_cast<wchar_t>(*c);
    return name;
}

TEST(RegistryProbe, HighestValueNameWinsByVersionOrder) {
    const std::wstring path = ScratchKey("highest");
    TestKey key(HKEY_LOCAL_MACHINE, path, KEY_WOW64_64KEY);
    REQUIRE_CREATED(key);

    EXPECT_FALSE(HighestVersionUnderKey(path, KEY_WOW64_64KEY).present);  // a key with no value
    // The versions are the value names, the data is empty. Text order would put 8.0.4 above
    // 8.0.11, and "latest" above both; comparing by number makes 11 beat 4.
    for (const wchar_t* name : {L"6.0.25", L"8.0.11", L"8.0.4", L"latest"})
        key.SetText(name, L"");
    ComponentStatus s = HighestVersionUnderKey(path, KEY_WOW64_64KEY);
    EXPECT_TRUE(s.present);
    EXPECT_EQ(s.version, "8.0.11");

    // The other view does not see this key.
    EXPECT_FALSE(HighestVersionUnderKey(path, KEY_WOW64_32KEY).present);
    EXPECT_FALSE(HighestVersionUnderKey(path + L"\\missing", KEY_WOW64_64KEY).present);
}

TEST(RegistryProbe, ANameThatIsNoVersionStillTakesPart) {
    const std::wstring path = ScratchKey("names");
    TestKey key(HKEY_LOCAL_MACHINE, path, KEY_WOW64_64KEY);
    REQUIRE_CREATED(key);
    key.SetText(L"latest", L"");
    EXPECT_EQ(HighestVersionUnderKey(path, KEY_WOW64_64KEY).version, "latest");
    // "latest" was the answer while it stood alone; even a version as low as 0.1 ranks above it.
    key.SetText(L"0.1", L"");
    EXPECT_EQ(HighestVersionUnderKey(path, KEY_WOW64_64KEY).version, "0.1");
}

TEST(RegistryProbe, ReadRegistryTextTakesOnlyShortNonEmptyStrings) {
    const std::wstring path = ScratchKey("text");
    TestKey key(HKEY_LOCAL_MACHINE, path, KEY_WOW64_32KEY);
    REQUIRE_CREATED(key);
    key.SetText(L"plain", L"120.0.2210.91");
    key.SetText(L"expand", L"120.0", REG_EXPAND_SZ);
    key.SetText(L"empty", L"");
    // 127 characters are the longest text accepted; with the closing zero they fill 128 units.
    key.SetText(L"longest", std::wstring(127, L'7'));
    key.SetText(L"toolong", std::wstring(200, L'7'));
    const wchar_t inner[] = L"12.5\0rest";
    // sizeof covers both zeros, 10 units in all, so the registry really holds "rest" behind the
    // first zero and the reader has to cut it off.
    key.SetBytes(L"inner", REG_SZ, inner, sizeof(inner));
    key.SetText(L"wide", L"\u00e9t\u00e9");
    key.SetNumber(L"number", 1);

    struct Case {
        const wchar_t* value;
        bool ok;
        std::string text;
    };
    // The "wide" row shows that the text comes back as UTF-8: three characters become five bytes.
    const Case cases[] = {
        {L"plain", true, "120.0.2210.91"},         {L"expand", false, ""},  {L"empty", false, ""},
        {L"longest", true, std::string(127, '7')}, {L"toolong", false, ""}, {L"inner", true, "12.5"},
        {L"wide", true, "\xc3\xa9t\xc3\xa9"},      {L"number", false, ""},  {L"absent", false, ""},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(ReadRegistryText(HKEY_LOCAL_MACHINE, path, c.value, KEY_WOW64_32KEY, text), c.ok)
            << std::string(c.value, c.value + wcslen(c.value));
        // What the text holds after a refused read is left open here; only the return value counts
        // then.
        if (c.ok) {
            EXPECT_EQ(text, c.text);
        }
    }
    std::string text;
    EXPECT_FALSE(ReadRegistryText(HKEY_LOCAL_MACHINE, path, L"plain", KEY_WOW64_64KEY, text));
}

const wchar_t kNetCore[] =
    L"SOFTWARE\\dotnet\\Setup\\InstalledVersions\\x64\\sharedfx\\Microsoft.NETCore.App";

TEST(ComponentProbe, DotnetTakesTheHigherOfBothRegistryViews) {
    TestKey wide(HKEY_LOCAL_MACHINE, kNetCore, KEY_WOW64_64KEY);
    REQUIRE_CREATED(wide);
    wide.SetText(L"6.0.25", L"");
    wide.SetText(L"8.0.11", L"");
    ComponentStatus s = ProbeComponent("dotnet-runtime");
    EXPECT_TRUE(s.present);
    EXPECT_EQ(s.version, "8.0.11");

    {
        // The inner scope removes the 32-bit key before the last check. 8.0.4 there must not
        // displace 8.0.11 from the other view, while 9.0.0 must.
        TestKey narrow(HKEY_LOCAL_MACHINE, kNetCore, KEY_WOW64_32KEY);
        REQUIRE_CREATED(narrow);
        narrow.SetText(L"8.0.4", L"");
        EXPECT_EQ(ProbeComponent("dotnet-runtime").version, "8.0.11");
        narrow.SetText(L"9.0.0", L"");
        EXPECT_EQ(ProbeComponent("dotnet-runtime").version, "9.0.0");
    }
    // The desktop runtime is a key of its own.
    EXPECT_FALSE(ProbeComponent("dotnet-desktop-runtime").present);
}

const wchar_t kWebView2[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

TEST(ComponentProbe, WebView2LooksUnderTheUserOnlyWhenTheMachineHasNoVersion) {
    TestKey user(HKEY_CURRENT_USER, kWebView2, 0);
    REQUIRE_CREATED(user);
    user.SetText(L"pv", L"120.0.2210.91");
    {
        TestKey machine(HKEY_LOCAL_MACHINE, kWebView2, KEY_WOW64_32KEY);
        REQUIRE_CREATED(machine);
        machine.SetText(L"pv", L"0.0.0.0");
        EXPECT_FALSE(ProbeComponent("webview2").present);
        machine.SetText(L"pv", L"121.0.2277.83");
        const ComponentStatus s = ProbeComponent("webview2");
        EXPECT_TRUE(s.present);
        EXPECT_EQ(s.version, "121.0.2277.83");
    }
    // The machine key went with its scope, so now the user's value is the one found.
    const ComponentStatus s = ProbeComponent("webview2");
    EXPECT_TRUE(s.present);
    EXPECT_EQ(s.version, "120.0.2210.91");
}

const wchar_t kVcRuntime[] = L"SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64";

// Changes one value at a time: the version alone, then Installed 0, then 1, then an empty version.
// Only Installed 1 together with a version counts as present, and the leading "v" is dropped from
// the version given.
TEST(ComponentProbe, VcRuntimeNeedsInstalledOneAndAVersion) {
    TestKey key(HKEY_LOCAL_MACHINE, kVcRuntime, KEY_WOW64_64KEY);
    REQUIRE_CREATED(key);
    key.SetText(L"Version", L"v14.38.33135.00");
    EXPECT_FALSE(ProbeComponent("vc-runtime").present);  // no "Installed" yet
    key.SetNumber(L"Installed", 0);
    EXPECT_FALSE(ProbeComponent("vc-runtime").present);
    key.SetNumber(L"Installed", 1);
    const ComponentStatus s = ProbeComponent("vc-runtime");
    EXPECT_TRUE(s.present);
    EXPECT_EQ(s.version, "14.38.33135.00");
    key.SetText(L"Version", L"");
    EXPECT_FALSE(ProbeComponent("vc-runtime").present);
}

TEST(ComponentProbe, UnknownIdIsAbsent) {
    const ComponentStatus s = ProbeComponent("directx");
    EXPECT_FALSE(s.present);
    EXPECT_EQ(s.version, "");
}

// The compiler's run-time library has its own reading of the processor, kept apart from ours.
TEST(ComponentProbe, ProcessorAgreesWithTheCompilersReading) {
    // Fills in the processor data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    const bool level3 = __builtin_cpu_supports("x86-64-v3");
    const ComponentStatus s = ProbeComponent("cpu-x86-64-v3");
    EXPECT_EQ(s.present, level3);
    // This component has no version, so the text stays empty even when the processor qualifies.
    EXPECT_EQ(s.version, "");
}

}  // namespace
}  // namespace nv
