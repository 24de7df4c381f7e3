// Removing everything from the removal screen, end to end: the kept copy of the program (with the
// tests' key stores) started with --remove on a computer of a test root that holds two archive
// products, the core as a real Windows service, the kept installer with its links, Run value and
// Installed-apps entry, this computer's keys, the apps' sign-in files, the core's data and the
// user's own files. A secret planted in every one of them must be found nowhere afterwards, the
// kept folder included, which the finishing copy removes once the program has ended.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/json.h"
#include "foundation/locations.h"
#include "foundation/safe_file.h"
#include "foundation/state.h"
#include "foundation/text.h"
#include "products/removal.h"
#include "testing/program_copy.h"
#include "testing/scoped_variable.h"
#include "testing/software_key_store.h"
#include "testing/temp_folder.h"
#include "testing/test_service.h"
#include "testing/wait_until.h"
#include "testing/window_driver.h"
#include "ui/press_ids.h"

namespace nv {
namespace {

using test::ProgramStart;
using test::ProgramWindow;
using test::ScopedVariable;
using test::ViewNumber;

bool WriteAt(const std::wstring& path, const std::string& bytes) {
    return SafeMakeFolders(path.substr(0, path.rfind(L'\\'))) && WriteFileAtomically(path, bytes);
}

// Every file under the folder whose bytes hold the text.
void FindText(const std::wstring& folder, const std::string& text, std::vector<std::wstring>& found) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const std::wstring path = folder + L"\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            FindText(path, text, found);
        } else if (std::string bytes; ReadWholeFile(path, bytes) && bytes.find(text) != std::string::npos) {
            found.push_back(path);
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

bool KeyOrValueExists(const std::wstring& subkey, const wchar_t* value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    const bool found =
        value == nullptr || RegQueryValueExW(key, value, nullptr, nullptr, nullptr, nullptr) == 0;
    RegCloseKey(key);
    return found;
}

bool ServiceExists(const wchar_t* name) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr)
        return false;
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
    if (service != nullptr)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return service != nullptr;
}

TEST(RemovalRunTest, EverythingIsRemovedFromTheScreenAndNoPlantedSecretIsLeft) {
    if (!HasTrustedTestHookMutex()) {
        // Without the harness's mutex the program would ignore the test root.
        if (test::RunningInCi())
            GTEST_FAIL() << "the test-hook mutex is not held";
        GTEST_SKIP() << "the test-hook mutex is not held";
    }
    NV_REQUIRE_TEST_SERVICE();
    TempFolder root;
    TempFolder keysFolder;
    const Locations at = LocationsUnderRoot(root.Path());
    const std::string secret =
        "planted-secret-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
    const std::wstring tag =
        std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());

    // The products: two archives and the core's service with its program in Program Files.
    InstallerState state;
    for (const char* code : {"arena", "charts"}) {
        InstalledProduct p;
        p.code = code;
        p.version = "2.0.0";
        p.type = "archive";
        p.name = std::string("Brenvik ") + code;
        state.products.push_back(p);
        ASSERT_TRUE(WriteAt(at.ProductFolder(code) + L"\\settings.ini", secret));
    }
    InstalledProduct core;
    core.code = "brenvik.core";
    core.version = "3.0.0";
    core.type = "service";
    core.name = "Norvale Core";
    core.serviceName = "NorvaleCore";
    state.products.push_back(core);
    const std::wstring coreFolder = at.ServiceFolder("brenvik.core");
    ASSERT_TRUE(SafeMakeFolders(coreFolder));
    ASSERT_TRUE(SafeCopyFile(test::TestServiceProgram(), coreFolder + L"\\brenvik-core.exe", true));
    ASSERT_TRUE(WriteAt(coreFolder + L"\\core.json", secret));
    test::ServiceCleanup cleanup(L"NorvaleCore");
    {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
        ASSERT_NE(manager, nullptr);
        const std::wstring command = L"\"" + coreFolder + L"\\brenvik-core.exe\"";
        SC_HANDLE service =
            CreateServiceW(manager, L"NorvaleCore", L"Norvale Core", SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                           command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(service, nullptr) << GetLastError();
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
    }
    ASSERT_TRUE(SafeMakeFolders(at.installer));
    ASSERT_TRUE(SaveState(at.installer + L"\\state.json", state));

    // The kept installer, its links, its Run value and its Installed-apps entry.
    const KeptPaths kept = GetKeptPaths(at);
    // Its signed release record: running as administrator (as everything does under Wine), the
    // program starts its finishing copy only as a copy whose signature it can check.
    ASSERT_TRUE(test::CopySignedProgram(test::SoftKeysProgram(), kept.exe, "1.0.17"));
    ASSERT_TRUE(WriteAt(kept.versionFile, "1.0.17"));
    ASSERT_TRUE(WriteAt(kept.startMenuLink, secret));
    ASSERT_TRUE(WriteAt(kept.desktopLink, secret));
    const std::wstring runKey = L"Software\\Norvale\\InstallerTests\\Run-" + tag;
    const std::wstring uninstallKey = L"Software\\Norvale\\InstallerTests\\Uninstall-" + tag;
    ScopedVariable runKeyHook(L"NV_INSTALLER_RUN_KEY", runKey);
    ScopedVariable uninstallKeyHook(L"NV_INSTALLER_UNINSTALL_KEY", uninstallKey);
    for (const auto& [subkey, value] :
         {std::pair{runKey, L"Norvale"}, std::pair{uninstallKey, L"DisplayName"}}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        const std::wstring data = Utf8ToWide(secret);
        RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }

    // The user's data, the apps' sign-in files and the core's data.
    for (const std::wstring& file :
         {at.installer + L"\\session.bin", at.installer + L"\\account.json",
          at.installer + L"\\installer.log", at.roaming + L"\\strategies\\mean-reversion.json",
          at.local + L"\\apps\\brenvik.desk.signin", at.programData + L"\\BrenvikCore\\accounts.json",
          at.programData + L"\\Core\\core.log"}) {
        ASSERT_TRUE(WriteAt(file, secret)) << WideToUtf8(file);
    }

    // This computer's keys, held by the tests' key stores between the program's starts.
    const std::wstring deviceKey = L"E2E Device " + tag;
    const std::wstring sealKey = L"E2E Seal " + tag;
    const std::wstring otherKey = L"E2E Other " + tag;
    ScopedVariable deviceKeyHook(L"NV_INSTALLER_DEVICE_KEY", deviceKey);
    ScopedVariable sealKeyHook(L"NV_DEVICE_SEAL_KEY", sealKey);
    const std::wstring keyFile = keysFolder.Join(L"keys");
    {
        testing::ScopedSoftwareKeyStores stores;
        ASSERT_TRUE(stores.Software().PlantKey(deviceKey, KeyAlgorithm::EcdsaP256, 0));
        ASSERT_TRUE(stores.Software().PlantKey(sealKey, KeyAlgorithm::Rsa2048, 0));
        ASSERT_TRUE(stores.Software().PlantKey(otherKey, KeyAlgorithm::Rsa2048, 0));
        ASSERT_TRUE(WriteFileAtomically(keyFile + L".software", stores.Software().SaveKeys()));
        ASSERT_TRUE(WriteFileAtomically(keyFile + L".tpm", stores.Tpm().SaveKeys()));
    }

    {
        ProgramStart start;
        start.program = kept.exe;
        start.root = root.Path();
        start.keyFile = keyFile;
        start.arguments = L"--remove";
        ProgramWindow program(start);
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(program.WaitFor(
            [](const Json& v) { return ViewNumber(v, "screen") == 4 && ViewNumber(v, "removalState") == 0; },
            "the removal screen"));
        EXPECT_TRUE(program.Screenshot("e2e_removal_confirm"));
        ASSERT_TRUE(program.Press(PressId::RemovalDeleteData));
        ASSERT_TRUE(program.WaitFor([](const Json& v) { return test::ViewFlag(v, "removalDeleteData"); },
                                    "the data to be deleted too"));
        EXPECT_TRUE(program.Screenshot("e2e_removal_confirm_delete_data"));
        ASSERT_TRUE(program.Press(PressId::RemovalStart));
        auto done = program.WaitFor([](const Json& v) { return ViewNumber(v, "removalState") >= 2; },
                                    "the removal's end", 180000);
        ASSERT_TRUE(done);
        EXPECT_TRUE(program.Screenshot("e2e_removal_done"));
        ASSERT_EQ(ViewNumber(*done, "removalState"), 2) << test::ViewText(*done, "removalError");
        ASSERT_TRUE(program.Press(PressId::DialogPrimary));
        EXPECT_EQ(program.WaitForExit(60000), 0u);
    }

    // The finishing copy removes the kept folder once the program has ended, the installed-apps
    // entry after it (the folder may already be gone with the data, while the entry still waits),
    // and then the roaming root it leaves empty.
    test::WaitUntil(
        [&] {
            return GetFileAttributesW(at.products.c_str()) == INVALID_FILE_ATTRIBUTES &&
                   GetFileAttributesW(at.roaming.c_str()) == INVALID_FILE_ATTRIBUTES &&
                   !KeyOrValueExists(uninstallKey, nullptr);
        },
        120000);
    EXPECT_EQ(GetFileAttributesW(at.products.c_str()), INVALID_FILE_ATTRIBUTES) << "the kept folder stayed";
    // Nothing is left of the program's roaming and local roots either, not even an empty folder.
    for (const std::wstring* folder : {&at.startMenu, &at.installer, &at.local, &at.roaming, &coreFolder}) {
        EXPECT_EQ(GetFileAttributesW(folder->c_str()), INVALID_FILE_ATTRIBUTES) << WideToUtf8(*folder);
    }
    std::vector<std::wstring> found;
    FindText(root.Path(), secret, found);
    for (const std::wstring& path : found) {
        ADD_FAILURE() << "the planted secret is still in " << WideToUtf8(path);
    }
    EXPECT_FALSE(KeyOrValueExists(runKey, L"Norvale"));
    EXPECT_FALSE(KeyOrValueExists(uninstallKey, nullptr));
    EXPECT_FALSE(ServiceExists(L"NorvaleCore"));
    testing::SoftwareKeyStore left("software", 2, L"Microsoft Software Key Storage Provider");
    std::string keys;
    ASSERT_TRUE(ReadWholeFile(keyFile + L".software", keys));
    ASSERT_TRUE(left.LoadKeys(keys));
    EXPECT_FALSE(left.HasKey(deviceKey));
    EXPECT_FALSE(left.HasKey(sealKey));
    EXPECT_TRUE(left.HasKey(otherKey));  // a key the removal was not told of stays
    RegDeleteTreeW(HKEY_CURRENT_USER, runKey.c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, uninstallKey.c_str());
}

}  // namespace
}  // namespace nv
