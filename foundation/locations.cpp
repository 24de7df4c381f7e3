#include "foundation/locations.h"

#include <atomic>

#ifndef NV_WINDOWS
#include <cstdlib>
#include <filesystem>
#endif

namespace nv {
namespace {

std::atomic<bool> g_testHooksOff{false};

}  // namespace

void TurnTestHooksOff() {
    g_testHooksOff.store(true);
}
bool TestHooksOff() {
    return g_testHooksOff.load();
}
void SetTestHooksOffForTests(bool off) {
    g_testHooksOff.store(off);
}

Locations LocationsUnderRoot(const std::wstring& root) {
    Locations at;
    at.roaming = root + L"\\Roaming\\Norvale";
    at.local = root + L"\\Local\\Norvale";
    at.products = at.roaming + L"\\Products";
    at.installer = at.roaming + L"\\Installer";
    at.desktop = root + L"\\Desktop";
    at.startMenu = root + L"\\StartMenu\\Norvale";
    at.programFiles = root + L"\\ProgramFiles\\Norvale";
    at.programData = root + L"\\ProgramData\\Norvale";
    return at;
}

#ifndef NV_WINDOWS
// The native build of the pure code runs on a computer without elevation or the test-hook mutex:
// there the gate is the process flag and the length rule alone.
std::wstring ReadTestHook(std::wstring_view name) {
    if (TestHooksOff())
        return {};
    std::string narrowName;
    for (wchar_t c : name)
        narrowName.push_back(static_cast<char>(c));
    const char* value = std::getenv(narrowName.c_str());
    if (value == nullptr)
        return {};
    std::wstring wide = std::filesystem::path(value).wstring();
    if (wide.empty() || wide.size() > 1023)
        return {};
    return wide;
}
#endif

}  // namespace nv
