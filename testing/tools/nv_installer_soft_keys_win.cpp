// NorvaleInstaller.exe as the end-to-end tests run it: the same program, with the tests' software
// key stores in place of the system's, because Wine's key storage providers never keep a key (the
// device key and the seal of session.bin need one). The keys live between runs in the two files
// named by NV_TEST_KEY_FILE (".tpm" and ".software" appended), as the system keeps them between
// starts of the real program.
#include <windows.h>

#include <string>

#include "app/program_win.h"
#include "foundation/safe_file.h"
#include "testing/software_key_store.h"

namespace {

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

// The removal's finishing copy touches no key; it starts while the removing copy still runs and
// must not write back the keys that copy deletes.
bool IsFinishingCopy() {
    return std::wstring(GetCommandLineW()).find(L" --finish-removal ") != std::wstring::npos;
}

int wmain() {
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
