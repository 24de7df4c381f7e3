/*
 * Runs the entry code against the real registry and real folders. Each test writes through the
 * functions under test and reads the values back with Text and Number, which look only at this
 * process's scratch key. The fixture deletes that key around each test, so no test sees another's
 * values. The last two tests steer the choice of key through the environment hooks instead of
 * passing it in.
 */
#include "products/uninstall_entry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/scoped_variable.h"
#include "testing/temp_folder.h"

namespace nv {
namespace {

// One scratch key per test process: the runner starts the tests side by side.
std::wstring TestKey() {
    // Process 4312 gets "Uninstall-4312" below the test prefix, a name IsTestKey accepts, so the
    // same key also works as a hook value.
    return L"Software\\Norvale\\InstallerTests\\Uninstall-" + std::to_wstring(GetCurrentProcessId());
}

std::optional<std::wstring> Text(const wchar_t* name) {
    wchar_t data[1024] = {};
    // Of the buffer's 2048 bytes 2046 are offered, so the last character stays null. A longer
    // value gives nullopt, as does one of another type.
    DWORD size = sizeof(data) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, TestKey().c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(data);
}

std::optional<DWORD> Number(const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, TestKey().c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

// Deleting beforehand matters too: process ids are reused, and a key left by an interrupted run
// would bring its old InstallDate along. The results are ignored because the key may not exist.
class UninstallEntryTest : public testing::Test {
protected:
    void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, TestKey().c_str()); }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, TestKey().c_str()); }
};

TEST_F(UninstallEntryTest, WritesEveryValueForTheKeptProgram) {
    const std::wstring program = L"C:\\Users\\a\\Products\\installer\\Norvale.Installer.exe";
    ASSERT_TRUE(WriteUninstallEntry(TestKey(), program, "1.0.17", 2048));
    EXPECT_EQ(Text(L"DisplayName"), L"Norvale Installer");
    EXPECT_EQ(Text(L"DisplayVersion"), L"1.0.17");
    EXPECT_EQ(Text(L"Publisher"), L"Norvale");
    EXPECT_EQ(Text(L"DisplayIcon"), program + L",0");
    EXPECT_EQ(Text(L"InstallLocation"), L"C:\\Users\\a\\Products\\installer");
    EXPECT_EQ(Text(L"UninstallString"), L"\"" + program + L"\" --remove");
    EXPECT_EQ(Number(L"NoModify"), 1u);
    EXPECT_EQ(Number(L"NoRepair"), 1u);
    EXPECT_EQ(Number(L"EstimatedSize"), 2048u);
    const std::optional<std::wstring> date = Text(L"InstallDate");
    // Stops the test here when the date is missing, as the next lines dereference it. Only its
    // form is checked, since the day depends on the clock.
    ASSERT_TRUE(date.has_value());
    EXPECT_EQ(date->size(), 8u);
    EXPECT_EQ(date->find_first_not_of(L"0123456789"), std::wstring::npos);

    // An empty subkey or program is refused before the registry is touched.
    EXPECT_FALSE(WriteUninstallEntry(L"", program, "1.0.17", 1));
    EXPECT_FALSE(WriteUninstallEntry(TestKey(), L"", "1.0.17", 1));
}

TEST_F(UninstallEntryTest, ARewriteKeepsTheFirstInstallDateAndUpdatesTheRest) {
    ASSERT_TRUE(WriteUninstallEntry(TestKey(), L"C:\\a\\Norvale.Installer.exe", "1.0.16", 10));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TestKey().c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    // Both writes normally fall on the same day, so an unchanged date would prove nothing. A
    // planted earlier date shows that the second write leaves it alone.
    const std::wstring earlier = L"20240131";
    RegSetValueExW(key, L"InstallDate", 0, REG_SZ, reinterpret_cast<const BYTE*>(earlier.c_str()),
                   static_cast<DWORD>((earlier.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);

    ASSERT_TRUE(WriteUninstallEntry(TestKey(), L"Norvale.Installer.exe", "1.0.17", 20));
    EXPECT_EQ(Text(L"InstallDate"), earlier);
    EXPECT_EQ(Text(L"DisplayVersion"), L"1.0.17");
    EXPECT_EQ(Number(L"EstimatedSize"), 20u);
    EXPECT_EQ(Text(L"InstallLocation"), L"");  // a program path without a folder
}

TEST_F(UninstallEntryTest, TheFolderIsMeasuredWithItsSubfolders) {
    TempFolder temp;
    ASSERT_TRUE(temp.MakeFolder(L"sub\\deeper"));
    ASSERT_TRUE(temp.WriteFile(L"a.bin", std::string(1000, 'a')));
    ASSERT_TRUE(temp.WriteFile(L"sub\\b.bin", std::string(2000, 'b')));
    ASSERT_TRUE(temp.WriteFile(L"sub\\deeper\\c.bin", std::string(100, 'c')));
    ASSERT_TRUE(temp.MakeFolder(L"empty"));
    // 1000 + 2000 + 100 bytes from three levels; the empty folder adds nothing.
    EXPECT_EQ(FolderSize(temp.Path()), 3100u);
    EXPECT_EQ(FolderSize(temp.Join(L"missing")), 0u);

    // The entry of a folder of 3100 bytes shows 3 KiB.
    test::ScopedVariable key(L"NV_INSTALLER_UNINSTALL_KEY", TestKey());
    // With both hooks set the key hook wins, because UninstallKeyFromHooks tests it first; the
    // root alone would suppress the entry.
    test::ScopedVariable root(L"NV_INSTALLER_ROOT", temp.Path());
    WriteUninstallEntryForFolder(temp.Path(), temp.Join(L"Norvale.Installer.exe"), "1.0.17");
    EXPECT_EQ(Number(L"EstimatedSize"), 3u);
    EXPECT_EQ(Text(L"DisplayVersion"), L"1.0.17");
}

TEST_F(UninstallEntryTest, UnderATestRootWithoutItsOwnKeyNoEntryIsKept) {
    TempFolder temp;
    test::ScopedVariable key(L"NV_INSTALLER_UNINSTALL_KEY", std::nullopt);
    test::ScopedVariable root(L"NV_INSTALLER_ROOT", temp.Path());
    // An empty key hook is not a test key, so the non-empty root decides and the standard key is
    // withheld. WriteUninstallEntryForFolder returns early on this empty subkey.
    EXPECT_EQ(UninstallKeyPath(), L"");
}

}  // namespace
}  // namespace nv
