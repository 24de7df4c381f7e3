// NorvaleInstaller.exe as the end-to-end tests run it: the same program, with the tests' software
// key stores in place of the system's, because Wine's key storage providers never keep a key (the
// device key and the seal of session.bin need one). The keys live between runs in the two files
// named by NV_TEST_KEY_FILE (".tpm" and ".software" appended), as the system keeps them between
// starts of the real program.
//
// The demo world of scripts/build.sh is a computer of its own: there the program's copies that it
// starts itself (the kept copy, the elevated ones) get a cleaned environment, as on Windows, and
// find the demo's settings in the registry instead (kDemoSettingsKey: a value named like one of
// kDemoVariables sets that variable when the process has none). Under Wine every process is an
// administrator's, and as one the program starts no product whose files it could not record in
// Program Files, which belongs to the Linux user there; the demo's window therefore runs as
// Windows' usual user, a standard one (NV_DEMO_STANDARD_USER), and its administrator step (--job)
// stays an administrator's.
#include <windows.h>

#include <string>

#include "app/program_win.h"
#include "foundation/safe_file.h"
#include "testing/software_key_store.h"

namespace {

constexpr wchar_t kDemoSettingsKey[] = L"Software\\Norvale\\InstallerDemo";
constexpr const wchar_t* kDemoVariables[] = {L"NV_INSTALLER_API", L"NV_TEST_KEY_FILE",
                                             L"NV_INSTALLER_VIEW_REPORT", L"NV_DEMO_STANDARD_USER"};

void TakeDemoSettings() {
    for (const wchar_t* name : kDemoVariables) {
        if (GetEnvironmentVariableW(name, nullptr, 0) > 0) {
            continue;
        }
        wchar_t value[1024] = {};
        DWORD size = sizeof(value) - sizeof(wchar_t);
        if (RegGetValueW(HKEY_CURRENT_USER, kDemoSettingsKey, name, RRF_RT_REG_SZ, nullptr, value, &size) ==
                ERROR_SUCCESS &&
            value[0] != L'\0') {
            SetEnvironmentVariableW(name, value);
        }
    }
}

std::wstring KeyFile() {
    wchar_t value[1024] = {};
    const DWORD n = GetEnvironmentVariableW(L"NV_TEST_KEY_FILE", value, 1024);
    return n > 0 && n < 1024 ? std::wstring(value, n) : std::wstring();
}

void Load(nv::testing::SoftwareKeyStore& store, const std::wstring& path) {
    std::string text;
    if (nv::ReadWholeFile(path, text)) {
        store.LoadKeys(text);
    }
}

}  // namespace

bool HasArgument(const wchar_t* argument) {
    return std::wstring(GetCommandLineW()).find(argument) != std::wstring::npos;
}

// The removal's finishing copy touches no key; it starts while the removing copy still runs and
// must not write back the keys that copy deletes.
bool IsFinishingCopy() {
    return HasArgument(L" --finish-removal ");
}

int wmain() {
    TakeDemoSettings();
    if (GetEnvironmentVariableW(L"NV_DEMO_STANDARD_USER", nullptr, 0) > 0 && !HasArgument(L" --job ")) {
        nv::SetElevationOverrideForTests(false);
    }
    const std::wstring file = IsFinishingCopy() ? std::wstring() : KeyFile();
    nv::testing::ScopedSoftwareKeyStores stores;
    if (!file.empty()) {
        Load(stores.Tpm(), file + L".tpm");
        Load(stores.Software(), file + L".software");
    }
    const int code = nv::ProgramMain(GetModuleHandleW(nullptr), SW_SHOWNORMAL);
    if (!file.empty()) {
        nv::WriteFileAtomically(file + L".tpm", stores.Tpm().SaveKeys());
        nv::WriteFileAtomically(file + L".software", stores.Software().SaveKeys());
    }
    return code;
}
